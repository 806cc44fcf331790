#pragma once
// The sockets of the kernel's transfers. libcurl opens them through these callbacks, so that each is
// close-on-exec (a program the process executes never inherits a connection to the server) and
// known to the process: a child made by fork() closes every one it inherited as it starts, with
// close() alone. Neither shutdown() nor a TLS close_notify is ever sent from the child: the
// connections are the parent's, and the parent goes on using them.

#include <curl/curl.h>

namespace quorvantel_sql_kernel::client::http {

// Has libcurl open and close the sockets of `easy`'s transfers through this registry.
void use_transfer_sockets(CURL* easy);

}  // namespace quorvantel_sql_kernel::client::http
