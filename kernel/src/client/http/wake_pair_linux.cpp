#ifdef __linux__
// The kernel's own view, without a call on any descriptor of another thread's: the sockets open are
// read from /proc/self/fd as link texts, and a socket's peer and receive queue come from the kernel's
// socket diagnostics by inode. Only the two descriptors found to be the new handle's pair are then
// changed; curl_multi_init made them on this thread, and nobody else closes them.

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "client/http/wake_pair.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

// The sockets open in the process, in ascending order of descriptor.
template <class Descriptor>
std::vector<Descriptor> open_sockets() {
  std::vector<Descriptor> found;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return found;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    std::array<char, 64> link{};
    const ssize_t length = ::readlinkat(own, entry->d_name, link.data(), link.size() - 1);
    unsigned long inode = 0;
    if (length > 0 && std::sscanf(link.data(), "socket:[%lu]", &inode) == 1) {
      found.push_back({static_cast<int>(fd), static_cast<ino_t>(inode), 0});
    }
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

struct UnixSocketState {
  ino_t peer = 0;
  std::uint32_t queued = 0;  // bytes waiting to be read
};

// A socket for the kernel's socket diagnostics, asked about one local stream socket at a time.
class SocketDiagnostics {
 public:
  SocketDiagnostics() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~SocketDiagnostics() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketDiagnostics(const SocketDiagnostics&) = delete;
  SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

  bool usable() const { return fd_ >= 0; }

  // Nothing when `inode` is no connected local stream socket (any more).
  std::optional<UnixSocketState> state(ino_t inode) {
    struct {
      nlmsghdr header;
      unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = static_cast<std::uint32_t>(inode);
    message.request.udiag_show = UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
    message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u;  // any
    if (::send(fd_, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return std::nullopt;
    // The answer is queued before the request's send returns.
    alignas(nlmsghdr) std::array<char, 1024> answer{};
    const ssize_t length = ::recv(fd_, answer.data(), answer.size(), MSG_DONTWAIT);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (length < 0 || !NLMSG_OK(header, static_cast<std::uint32_t>(length)) || header->nlmsg_seq != sequence_ ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
      return std::nullopt;
    }
    const auto* found = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (found->udiag_ino != inode || found->udiag_type != SOCK_STREAM) return std::nullopt;
    UnixSocketState state;
    bool has_peer = false;
    bool has_queue = false;
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (const auto* attribute = reinterpret_cast<const nlattr*>(found + 1);
         left >= static_cast<int>(sizeof(nlattr)) && attribute->nla_len >= sizeof(nlattr) && attribute->nla_len <= left;
         left -= NLA_ALIGN(attribute->nla_len),
                    attribute = reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(attribute) +
                                                                NLA_ALIGN(attribute->nla_len))) {
      const void* payload = reinterpret_cast<const char*>(attribute) + NLA_HDRLEN;
      const std::size_t size = attribute->nla_len - NLA_HDRLEN;
      if (attribute->nla_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
        state.peer = *static_cast<const std::uint32_t*>(payload);
        has_peer = true;
      } else if (attribute->nla_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
        state.queued = static_cast<const unix_diag_rqlen*>(payload)->udiag_rqueue;
        has_queue = true;
      }
    }
    if (!has_peer || !has_queue) return std::nullopt;
    return state;
  }

 private:
  int fd_;
  std::uint32_t sequence_ = 0;
};

void set_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A pair is the handle's once it alone has grown with this many wakes (another thread's pair may
// be written to once meanwhile). Should more than one still grow in step after the most, the pair
// is left as it is.
constexpr int kFewestWakes = 2;
constexpr int kMostWakes = 8;

}  // namespace

WakePairSearch::WakePairSearch() : before_(open_sockets<Descriptor>()) {}

// The pair is two connected local stream sockets, both new, and waking the handle writes one byte to
// it: the end whose queue grows by one at every wake is the handle's, the end it reads from.
void WakePairSearch::mark_close_on_exec(CURLM* multi) const {
  const std::vector<Descriptor> after = open_sockets<Descriptor>();
  SocketDiagnostics diagnostics;
  if (!diagnostics.usable()) return;
  std::vector<Descriptor> added;
  std::set_difference(after.begin(), after.end(), before_.begin(), before_.end(), std::back_inserter(added));
  struct End {
    int fd;
    ino_t inode;
    int peer_fd;
    std::uint32_t queued;
  };
  std::vector<End> ends;
  for (const Descriptor& socket : added) {
    const std::optional<UnixSocketState> state = diagnostics.state(socket.inode);
    if (!state) continue;
    const auto peer = std::find_if(added.begin(), added.end(), [&](const Descriptor& d) { return d.inode == state->peer; });
    if (peer != added.end()) ends.push_back({socket.fd, socket.inode, peer->fd, state->queued});
  }
  for (int wakes = 1; wakes <= kMostWakes && !ends.empty(); ++wakes) {
    if (curl_multi_wakeup(multi) != CURLM_OK) return;
    std::erase_if(ends, [&](End& end) {
      const std::optional<UnixSocketState> state = diagnostics.state(end.inode);
      if (!state || state->queued != end.queued + 1) return true;
      end.queued = state->queued;
      return false;
    });
    if (ends.size() == 1 && wakes >= kFewestWakes) {
      set_close_on_exec(ends.front().fd);
      set_close_on_exec(ends.front().peer_fd);
      return;  // the bytes stay for the handle's first poll, which reads them as after any wake
    }
  }
}

}  // namespace quorvantel_sql_kernel::client::http

#endif
