/*
 * Reads a whole file named by a connection key into memory, up to a limit the caller gives. The
 * path is opened once and the descriptor is then inspected and read, so the type and size checks
 * apply to the file that is read. A failed open, check or read throws a DriverException (08001)
 * that names the key and the path.
 */
#include "connection/property_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would both close the same descriptor.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whole multiples of 1 MiB are shown as such: 4194304 gives "4 MiB", 1000 gives "1000 bytes".
std::string SizeText(uint64_t bytes) {
  return bytes % (uint64_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::vector<uint8_t> ReadPropertyFile(const std::string& path, const char* display_name, uint64_t max_bytes) {
  const std::string subject = std::string(display_name) + " file '" + path + "'";
  // Always throws; the return type only lets callers write "return fail(...)".
  auto fail = [](std::string message) -> std::vector<uint8_t> {
    throw core::DriverException(std::move(message), "08001", 100);
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check follows.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return fail("Failed to open " + subject);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail("Failed to read " + subject);
  if (!S_ISREG(info.st_mode)) return fail(subject + " is not a regular file");
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return fail(subject + " is larger than " + SizeText(max_bytes));
  // Read to the end, in case the file grew since fstat, but never past the limit.
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    // A signal interrupted the read before it delivered data, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Failed to read " + subject);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Checked after each chunk, so the buffer passes the limit by at most 16384 bytes.
    if (bytes.size() > max_bytes) return fail(subject + " is larger than " + SizeText(max_bytes));
  }
  if (bytes.empty()) return fail(subject + " is empty");
  return bytes;
}

}  // namespace quorvantel::odbc
