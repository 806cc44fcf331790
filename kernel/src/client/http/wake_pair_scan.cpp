#ifndef __linux__
// Without the kernel's socket diagnostics: the pair is the two local sockets without close-on-exec
// that making the handle added, one of which then holds the byte that waking the handle writes.
// Anything else found is left as it is, and so is the pair when another thread made such sockets
// meanwhile.

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "client/http/wake_pair.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

// The descriptors open in the process, in ascending order, without the one that lists them.
template <class Descriptor>
std::vector<Descriptor> open_descriptors() {
  std::vector<Descriptor> found;
  DIR* listing = ::opendir("/dev/fd");
  if (listing == nullptr) return found;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    struct stat status {};
    if (end == entry->d_name || *end != '\0' || fd == own || ::fstat(static_cast<int>(fd), &status) != 0) continue;
    found.push_back({static_cast<int>(fd), status.st_ino, status.st_dev});
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

bool is_inheritable_local_socket(int fd) {
  struct stat status {};
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int flags = ::fcntl(fd, F_GETFD);
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && flags >= 0 && (flags & FD_CLOEXEC) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_UNIX;
}

int bytes_waiting(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

}  // namespace

WakePairSearch::WakePairSearch() : before_(open_descriptors<Descriptor>()) {}

void WakePairSearch::mark_close_on_exec(CURLM* multi) const {
  std::vector<int> added;
  for (const Descriptor& open : open_descriptors<Descriptor>()) {
    if (!std::binary_search(before_.begin(), before_.end(), open) && is_inheritable_local_socket(open.fd)) {
      added.push_back(open.fd);
    }
  }
  if (added.size() != 2 || bytes_waiting(added[0]) != 0 || bytes_waiting(added[1]) != 0) return;
  if (curl_multi_wakeup(multi) != CURLM_OK) return;
  const auto reader = std::find_if(added.begin(), added.end(), [](int fd) { return bytes_waiting(fd) == 1; });
  if (reader == added.end()) return;
  for (const int fd : added) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  char byte = 0;
  (void)::recv(*reader, &byte, 1, MSG_DONTWAIT);  // as the handle's next poll would
}

}  // namespace quorvantel_sql_kernel::client::http

#endif
