/*
 * Starts the launcher program with a URL as its single argument and turns the way it ends into a
 * result. The URL is checked before anything is started; then the child is spawned with its
 * standard streams redirected to /dev/null and waited for, which blocks the calling thread. Exit
 * status 0 is success, and other endings become non-retryable errors.
 */
#include "auth/oauth/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "util/url/url.h"

extern char** environ;

namespace quorvantel_sql_kernel::auth::oauth::browser {

using kernel_error::Error;

kernel_error::Result<void> open_url(const std::string& url) {
  auto parsed = util::url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return Error::invalid_argument().with_retryable(false).context("refusing to open a URL that is not http or https");
  }
  const char* configured = std::getenv(kLauncherEnv);
  const std::string program = configured != nullptr && configured[0] != '\0' ? configured : kDefaultLauncher;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The launcher's output is discarded; its standard input is empty.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so both strings are copied; the copies must outlive the
  // spawn call.
  std::string arg0 = program;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // A name without a slash is searched in PATH. Failure is reported through the return value, not
  // errno, and pid is meaningful only when that value is 0.
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return Error::internal().with_retryable(false).context("cannot start " + program + ": " +
                                                            std::error_code(spawned, std::generic_category()).message());
  }
  int status = 0;
  // A signal handler may interrupt the wait; EINTR therefore repeats it instead of leaving the
  // child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Error::internal().with_retryable(false).context("cannot wait for " + program + ": " + std::strerror(errno));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return Error::internal().with_retryable(false).context(program + " exited with status " +
                                                            std::to_string(WEXITSTATUS(status)));
  }
  return Error::internal().with_retryable(false).context(program + " ended by signal " +
                                                          std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::browser
