/*
 * Forks a child to run the given checks and carries their text back through a pipe, which the
 * parent drains before it reaps the child. Waiting first could deadlock, since a report larger
 * than the pipe's capacity blocks the child in write. An empty result means a pass; setup
 * failures, timeouts and signals come back as text too.
 */
#include "forked_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "eventually.h"

namespace quorvantel::testing {

std::string RunInChild(const std::function<void(ChildReport&)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    ChildReport report;
    body(report);
    const std::string& out = report.text();
    for (size_t written = 0; written < out.size();) {
      const ssize_t n = write(fds[1], out.data() + written, out.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    _exit(out.empty() ? 0 : 1);
  }
  // While the parent held its own write end open, read could not return 0 when the child exits.
  close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kEventuallyBound;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fds[0], POLLIN, 0};
    // The 100 ms limit lets the loop recheck the deadline while the child is silent.
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) ended = true;
  }
  close(fds[0]);
  int status = 0;
  // The report ends when the child closes the pipe, just before it exits.
  const bool exited = ended && eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "the child did not finish in time; it had reported:\n" + output;
  }
  if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status)) + "\n" + output;
  // Covers a body that ends the process itself with a nonzero status, before its report is
  // written.
  if (WEXITSTATUS(status) != 0 && output.empty()) return "the child failed without a report";
  return output;
}

}  // namespace quorvantel::testing
