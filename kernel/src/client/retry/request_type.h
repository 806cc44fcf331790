#pragma once
// What an outgoing request is for, and the retry class that follows from it.

#include <cstdint>
#include <ostream>
#include <string_view>

namespace quorvantel_sql_kernel::client::retry {

enum class RequestType : std::uint8_t {
  CreateSession = 0,
  CloseSession = 1,
  ExecuteStatement = 2,
  ExecuteMetadataQuery = 3,
  GetStatementStatus = 4,
  CancelStatement = 5,
  CloseStatement = 6,
  GetResultChunks = 7,
  TelemetryExport = 8,
  LarvoniDownload = 9,
  AuthTokenRequest = 10,
  AuthDiscovery = 11,
};

inline constexpr int kRequestTypeCount = 12;

// The key of the retry table; the numbers are fixed.
enum class RequestCategory : std::uint8_t {
  Rest = 0,            // statement-execution REST calls
  ResultDownload = 1,  // result chunks from presigned cloud-storage links
  Auth = 2,            // identity provider: token requests and discovery
  Telemetry = 3,       // telemetry export
};

inline constexpr int kRequestCategoryCount = 4;
inline constexpr RequestCategory kAllCategories[kRequestCategoryCount] = {
    RequestCategory::Rest, RequestCategory::ResultDownload, RequestCategory::Auth, RequestCategory::Telemetry};

RequestCategory category_of(RequestType type) noexcept;

// A request whose every delivery acts on the server: running a statement (an INSERT applied twice)
// and the identity provider's token requests (single-use codes and assertions). It is sent again
// only when the server certainly did not process it.
bool is_non_idempotent(RequestType type) noexcept;

// The variant name ("CreateSession", ...): the first field of every retry log line.
std::string_view request_type_name(RequestType type) noexcept;

std::ostream& operator<<(std::ostream& os, RequestType type);

}  // namespace quorvantel_sql_kernel::client::retry
