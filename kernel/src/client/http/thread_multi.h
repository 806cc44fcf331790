#pragma once
// Transfers run to their end on the calling thread as curl_easy_perform runs them, but through one
// libcurl multi handle that the thread keeps. curl_easy_perform makes a multi handle of its own for
// every transfer, and with it a socket pair to wake its poll that libcurl may create without
// close-on-exec (7.88 does), so that a program the process executes while the transfer runs would
// inherit it. A kept handle's pair is found once, as the handle is made, and marked close-on-exec.

#include <curl/curl.h>

namespace quorvantel_sql_kernel::client::http {

// Performs the transfer of `easy` (not in any multi handle) and returns its result. The pool keeps
// up to `max_connects` idle connections after it (the easy handle's CURLOPT_MAXCONNECTS, which the
// pool reads from the multi handle the transfer runs in).
CURLcode perform_transfer(CURL* easy, long max_connects);

}  // namespace quorvantel_sql_kernel::client::http
