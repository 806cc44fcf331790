#pragma once
// The workspace host as the feature-flag cache knows it, and the URL of the flag request.

#include <string>
#include <string_view>

#include "feature_flags/client_identity.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::feature_flags {

// The host as a URL without path, query or fragment, scheme and host name in lower case, the
// default port dropped and no trailing "/". A host given without a scheme is taken as https. Text
// that does not parse as a URL comes back unchanged.
std::string canonical_host(std::string_view host);

// "<canonical host>/api/2.0/connector-service/feature-flags/<client kind>/<version>", the version
// percent-encoded as one path segment. InvalidArgument when the host is not a usable http(s) URL.
kernel_error::Result<std::string> feature_flags_url(std::string_view host, const ClientIdentity& identity);

}  // namespace quorvantel_sql_kernel::feature_flags
