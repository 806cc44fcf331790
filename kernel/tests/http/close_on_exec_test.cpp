// A program the process executes inherits none of the descriptors of the kernel's transfers (their
// connections and each thread's multi handle with its wake-up pair), however other threads open and
// close sockets and socket pairs and look up host names meanwhile, while new threads make handles.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/http/connection_client.h"
#include "eventually.h"
#include "http_test_fixture.h"

extern char** environ;

namespace quorvantel_sql_kernel::client::http {
namespace {

using testing::Emulator;

// Descriptors of the test's own are made close-on-exec at once, some in a second step as much code
// does (socket(), then fcntl()): those steps and every program start take this lock, so that only a
// descriptor of the kernel's can reach a program.
std::mutex g_starting;

// The descriptors above standard error that a program started now inherits, each with what it
// refers to (as `ls -l /proc/self/fd` shows them in the program).
std::map<int, std::string> inherited_by_program() {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return {{-1, "pipe2 failed"}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  char ls[] = "ls";
  char long_form[] = "-l";
  char listed[] = "/proc/self/fd";
  char* argv[] = {ls, long_form, listed, nullptr};
  pid_t pid = -1;
  int spawned = 0;
  {
    std::lock_guard lock(g_starting);
    spawned = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(output[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {{-1, "ls failed"}};
  }
  std::map<int, std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t name = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(name, arrow - name));
    const std::string target = line.substr(arrow + 4);
    if (fd > STDERR_FILENO && !target.starts_with("/proc/")) found[fd] = target;  // not the listing's own
  }
  return found;
}

// Runs `work` on `count` threads until the object goes.
class Busy {
 public:
  Busy(int count, std::function<void()> work) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, work] {
        while (!stop_.load()) work();
      });
    }
  }
  ~Busy() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(CloseOnExecTest, ProgramsInheritNoDescriptorOfTransfersWhileOtherThreadsOpenSocketsAndResolveNames) {
  Emulator emulator;
  auto client = HttpConnectionClient::create(ConnectionSettings{});
  ASSERT_TRUE(client.has_value());
  const std::map<int, std::string> inherited_before = inherited_by_program();  // the emulator's pipes

  const Busy sockets(2, [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) close(fd);
  });
  const Busy pairs(2, [] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    (void)write(pair[1], "x", 1);  // a byte of its own in the queue
    close(pair[0]);
    close(pair[1]);
  });
  const Busy pairs_marked_later(2, [] {
    int pair[2];
    {
      std::lock_guard lock(g_starting);
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
      std::this_thread::yield();  // others run before it is marked
      for (const int fd : pair) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    close(pair[0]);
    close(pair[1]);
  });
  const Busy lookups(2, [] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", "80", &hints, &found) == 0) freeaddrinfo(found);
  });

  // Each round, new threads make their handles with transfers the emulator holds, so that their
  // connections are open while a program starts; then the held answers arrive.
  constexpr int kRounds = 8;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    emulator.clear_journal();
    emulator.add_fault(R"({"path":"^/t/held$","action":"hold"})");
    std::atomic<int> answered{0};
    std::vector<std::thread> transfers;
    for (int i = 0; i < kThreads; ++i) {
      transfers.emplace_back([&] {
        auto request = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/held").build();
        const std::atomic<bool> abort{false};
        const SendOutcome outcome = (*client)->perform(*request, abort);
        if (std::holds_alternative<HttpResponse>(outcome)) ++answered;
      });
    }
    ASSERT_TRUE(quorvantel::testing::eventually(
        [&] { return emulator.journal().size() >= static_cast<std::size_t>(kThreads); }));
    EXPECT_EQ(inherited_by_program(), inherited_before);
    emulator.clear_faults();
    for (std::thread& thread : transfers) thread.join();
    EXPECT_EQ(answered.load(), kThreads);
  }
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
