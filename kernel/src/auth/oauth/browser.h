#pragma once
// Opens a URL in the user's browser: `xdg-open URL` (or the program named by
// QUORVANTEL_BROWSER_LAUNCHER, e.g. a test stand-in for the browser), started directly with an
// argument vector, never through a shell, and waited for. Only http and https URLs are opened.

#include <string>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::oauth::browser {

inline constexpr const char* kLauncherEnv = "QUORVANTEL_BROWSER_LAUNCHER";
inline constexpr const char* kDefaultLauncher = "xdg-open";

// The launcher's outcome: success when it exited with status 0. The error text says why not
// (refused URL, program not started, exit status or signal). Blocks until the launcher exits.
kernel_error::Result<void> open_url(const std::string& url);

}  // namespace quorvantel_sql_kernel::auth::oauth::browser
