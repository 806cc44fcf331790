/*
 * Loads a size-limited regular file into a string. The checks run on the opened descriptor rather
 * than on the path, so the file that was examined is the one that gets read, and the size is
 * compared with the limit before the buffer is allocated.
 */
#include "util/file/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvantel_sql_kernel::util {

namespace {

using kernel_error::Error;

// Closes the descriptor on each return path; a failed open leaves a negative value, which is not
// closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error file_error(std::string message) { return Error::invalid_argument().with_retryable(false).context(message); }

// 1048576 gives "1 MiB", while 1500000 is no whole multiple and gives "1500000 bytes".
std::string size_text(std::size_t bytes) {
  return bytes % (std::size_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

kernel_error::Result<void> read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out) {
  out.clear();
  // O_NOCTTY keeps a terminal path from becoming the controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of programs started through exec.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return file_error("cannot open '" + path + "': " + std::strerror(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return file_error("cannot read '" + path + "'");
  if (!S_ISREG(info.st_mode)) return file_error("'" + path + "' is not a regular file");
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > max_bytes) return file_error("'" + path + "' is larger than " + size_text(max_bytes));
  // One byte of room shows a file that grew since fstat.
  out.resize(size + 1);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(file.get(), out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error("cannot read '" + path + "'");
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > size) return file_error("'" + path + "' changed while it was read");
  // A file that shrank since fstat is accepted with the bytes that were there.
  out.resize(filled);
  return {};
}

}  // namespace quorvantel_sql_kernel::util
