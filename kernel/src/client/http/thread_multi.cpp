#include "client/http/thread_multi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

// An open descriptor and the file it refers to (a descriptor closed and reused by another thread
// refers to another file).
struct Descriptor {
  int fd;
  ino_t inode;
  dev_t device;
  bool operator<(const Descriptor& other) const {
    return std::tie(fd, inode, device) < std::tie(other.fd, other.inode, other.device);
  }
};

// The descriptors open in the process, in ascending order, without the one that lists them.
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

// libcurl tells nobody the descriptors of a multi handle's wake-up pair. They are the two local
// sockets without close-on-exec that making the handle added, one of which then holds the byte that
// waking the handle writes; anything else found is left as it is.
void mark_wake_pair_close_on_exec(CURLM* multi, const std::vector<Descriptor>& before) {
  std::vector<int> added;
  for (const Descriptor& open : open_descriptors()) {
    if (!std::binary_search(before.begin(), before.end(), open) && is_inheritable_local_socket(open.fd)) {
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

// Handles are made one at a time, so that no other thread's new pair is seen; a child has a lock
// of its own.
util::runtime::PerProcess<std::mutex> g_making;

// A thread's multi handle. One made before the process was forked is the parent's: the thread
// that forked leaves it alone in the child and makes its own.
class ThreadMulti {
 public:
  ThreadMulti() {
    std::lock_guard lock(g_making.get());
    const std::vector<Descriptor> before = open_descriptors();
    multi_ = curl_multi_init();
    if (multi_ != nullptr) mark_wake_pair_close_on_exec(multi_, before);
  }
  ~ThreadMulti() {
    if (multi_ != nullptr && made_here()) curl_multi_cleanup(multi_);
  }
  ThreadMulti(const ThreadMulti&) = delete;
  ThreadMulti& operator=(const ThreadMulti&) = delete;

  bool made_here() const { return made_in_ == util::runtime::process_generation(); }
  CURLM* get() const { return made_here() ? multi_ : nullptr; }

 private:
  const std::uint64_t made_in_ = util::runtime::process_generation();
  CURLM* multi_ = nullptr;
};

// The loop of curl_easy_perform, over the thread's handle.
CURLcode run_to_end(CURLM* multi, CURL* easy) {
  CURLMcode failed = CURLM_OK;
  while (failed == CURLM_OK) {
    failed = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    int running = 0;
    if (failed == CURLM_OK) failed = curl_multi_perform(multi, &running);
    if (failed != CURLM_OK || running != 0) continue;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    return CURLE_BAD_FUNCTION_ARGUMENT;  // ended without a result: never seen
  }
  return failed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

CURLcode perform_transfer(CURL* easy, long max_connects) {
  thread_local std::unique_ptr<ThreadMulti> thread_multi;
  if (thread_multi != nullptr && !thread_multi->made_here()) {
    (void)thread_multi.release();  // the parent's, on the thread that forked: left alone
  }
  if (thread_multi == nullptr) thread_multi = std::make_unique<ThreadMulti>();
  CURLM* multi = thread_multi->get();
  if (multi == nullptr) return curl_easy_perform(easy);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connects);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return curl_easy_perform(easy);
  const CURLcode result = run_to_end(multi, easy);
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace quorvantel_sql_kernel::client::http
