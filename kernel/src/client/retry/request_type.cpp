/*
 * Answers what a request type is called in logs and which retry category it belongs to, by reading
 * one constant table indexed with the enum's numeric value. The idempotency test builds on the
 * category lookup.
 */
#include "client/retry/request_type.h"

#include <array>

namespace quorvantel_sql_kernel::client::retry {

namespace {

struct TypeInfo {
  std::string_view name;
  RequestCategory category;
};

// Rows carry no key, so their order must follow the numbers in RequestType: LarvoniDownload = 9
// reads the tenth row.
constexpr std::array<TypeInfo, kRequestTypeCount> kTypes = {{
    {"CreateSession", RequestCategory::Rest},
    {"CloseSession", RequestCategory::Rest},
    {"ExecuteStatement", RequestCategory::Rest},
    {"ExecuteMetadataQuery", RequestCategory::Rest},
    {"GetStatementStatus", RequestCategory::Rest},
    {"CancelStatement", RequestCategory::Rest},
    {"CloseStatement", RequestCategory::Rest},
    {"GetResultChunks", RequestCategory::Rest},
    {"TelemetryExport", RequestCategory::Telemetry},
    {"LarvoniDownload", RequestCategory::ResultDownload},
    {"AuthTokenRequest", RequestCategory::Auth},
    {"AuthDiscovery", RequestCategory::Auth},
}};

}  // namespace

// The modulo keeps an out-of-range value inside the table; 12 would read row 0.
RequestCategory category_of(RequestType type) noexcept {
  return kTypes[static_cast<std::size_t>(type) % kTypes.size()].category;
}

bool is_non_idempotent(RequestType type) noexcept {
  // ExecuteStatement is named on its own because its category, Rest, also holds repeatable calls.
  return type == RequestType::ExecuteStatement || category_of(type) == RequestCategory::Auth;
}

std::string_view request_type_name(RequestType type) noexcept {
  return kTypes[static_cast<std::size_t>(type) % kTypes.size()].name;
}

std::ostream& operator<<(std::ostream& os, RequestType type) { return os << request_type_name(type); }

}  // namespace quorvantel_sql_kernel::client::retry
