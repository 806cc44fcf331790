#pragma once
// The kernel's own form of one presigned download link of a result chunk, made once from the wire
// record with its expiration parsed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kernel_error/result.h"
#include "types/sea/result_data.h"

namespace quorvantel_sql_kernel::types::larvoni {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// A link is treated as expired this long before the instant the service gives.
inline constexpr std::chrono::seconds kExpiryMargin{30};

struct LarvoniLink {
  std::string url;  // presigned: a credential, never logged
  UtcTime expiration{};
  std::map<std::string, std::string> http_headers;  // values may be credentials too
  std::int64_t chunk_index = 0;
  std::int64_t row_offset = 0;
  std::int64_t row_count = 0;
  std::int64_t byte_count = 0;
  std::optional<std::int64_t> next_chunk_index;

  // InvalidArgument "Invalid expiration timestamp: {}" when the expiration does not parse.
  static kernel_error::Result<LarvoniLink> from_external_link(const sea::ExternalLink& link);

  // True from kExpiryMargin before the expiration on (equality counts as expired).
  bool is_expired() const { return is_expired_at(std::chrono::system_clock::now()); }
  bool is_expired_at(std::chrono::system_clock::time_point now) const {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(now) + kExpiryMargin >= expiration;
  }

  // URL and header values redacted.
  std::string debug_string() const;
};

// Parses an RFC 3339 date-time with "Z" or a numeric offset, optional fractional seconds, into the
// UTC instant. On failure gives none and a description in `error`.
std::optional<UtcTime> parse_rfc3339(std::string_view text, std::string& error);

}  // namespace quorvantel_sql_kernel::types::larvoni
