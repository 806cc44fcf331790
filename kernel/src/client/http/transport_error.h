#pragma once
// A failed send: no usable HTTP response arrived. Shaped after the layered errors of HTTP client
// libraries: the error itself, then its chain of causes, each with a display and a debug text, and
// the classification the retry policy needs.

#include <string>
#include <vector>

namespace quorvantel_sql_kernel::client::http {

enum class TransportErrorKind {
  Builder,   // the request could not be made (bad URL, unsupported scheme)
  Connect,   // no connection: refused, name resolution, TLS handshake, proxy tunnel
  Timeout,   // the connect or request time-out ran out
  Request,   // the connection failed while the request was sent or before the response head
  Redirect,  // a redirect could not or must not be followed
  Body,      // the response body failed after its head
  Cancelled, // the caller abandoned the transfer
};

struct TransportErrorLink {
  std::string display;
  std::string debug;
  // The link comes from the TLS layer.
  bool tls_layer = false;
  // The TLS layer reported a failed certificate verification (recognised from its error code,
  // where the texts of this platform's TLS stack do not carry the usual phrases).
  bool certificate_verification = false;
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Request;
  // A connect-phase time-out is both a time-out and a failure to connect.
  bool connect_phase = false;
  // The host (or proxy) name did not resolve.
  bool name_resolution = false;
  // The same request would fail the same way again: a TLS handshake or protocol failure, a proxy
  // that refused the connection or the tunnel, a request too large for the server.
  bool persistent = false;
  // The error itself first, then each cause in turn.
  std::vector<TransportErrorLink> chain;

  bool is_timeout() const { return kind == TransportErrorKind::Timeout; }
  bool is_connect() const { return kind == TransportErrorKind::Connect || connect_phase; }
  bool is_request() const { return kind == TransportErrorKind::Request; }

  // The display texts of the chain, consecutive duplicates dropped, joined with ": ".
  std::string full_text() const;
};

}  // namespace quorvantel_sql_kernel::client::http
