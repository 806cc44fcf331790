#include "client/http/transfer_sockets.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvantel_sql_kernel::client::http {

namespace {

// Every socket open for a transfer of this process. Its lock is held across fork(), so that a child
// finds the list whole, and a socket is opened or closed under it, so that no child inherits one
// the list does not name.
class SocketRegistry {
 public:
  static SocketRegistry& instance() {
    // Never destroyed: pooled connections close while the process exits.
    static SocketRegistry* const registry = [] {
      auto* made = new SocketRegistry();
      pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                     [] { instance().close_inherited(); });
      return made;
    }();
    return *registry;
  }

  curl_socket_t open(int family, int type, int protocol) {
    std::lock_guard lock(mutex_);
    open_.reserve(open_.size() + 1);  // the one step that may fail comes first
#ifdef SOCK_CLOEXEC
    const int socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
    const int socket = ::socket(family, type, protocol);
    if (socket >= 0) ::fcntl(socket, F_SETFD, FD_CLOEXEC);
#endif
    if (socket < 0) return CURL_SOCKET_BAD;
    open_.push_back(socket);
    return socket;
  }

  int close(curl_socket_t socket) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(open_.begin(), open_.end(), socket);
    if (found != open_.end()) {
      *found = open_.back();
      open_.pop_back();
    }
    return ::close(socket);
  }

 private:
  SocketRegistry() = default;

  // In a child, with the lock the fork took: the parent's connections, closed here and never shut
  // down, stay open for the parent. The list keeps its storage, so nothing is freed this early.
  void close_inherited() noexcept {
    for (const curl_socket_t socket : open_) ::close(socket);
    open_.clear();
    mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<curl_socket_t> open_;
};

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  try {
    return SocketRegistry::instance().open(address->family, address->socktype, address->protocol);
  } catch (...) {
    return CURL_SOCKET_BAD;
  }
}

int close_socket(void*, curl_socket_t socket) { return SocketRegistry::instance().close(socket) == 0 ? 0 : 1; }

}  // namespace

void use_transfer_sockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, nullptr);
}

}  // namespace quorvantel_sql_kernel::client::http
