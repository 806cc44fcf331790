#pragma once
// Values that cross the statement transport interface: execution settings and time limits, the
// transport's form of a statement response, a finished execution, and result chunk pages.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport/in_flight_statement_id.h"
#include "telemetry/models.h"
#include "types/larvoni/larvoni_link.h"
#include "types/sea/statement_request.h"
#include "types/sea/statement_response.h"

namespace quorvantel_sql_kernel::reader {
class ResultReader;
}

namespace quorvantel_sql_kernel::client::transport {

using MonotonicClock = std::chrono::steady_clock;

// Client-side time limit of one execution.
class ExecutionTimeout {
 public:
  enum class Kind : std::uint8_t {
    TransportDefault,  // no client deadline; polling stops after the transport's poll_timeout
    NoLimit,           // poll until the statement is terminal
    Deadline,          // give up at a monotonic instant
  };

  static ExecutionTimeout transport_default() { return ExecutionTimeout(Kind::TransportDefault, {}); }
  static ExecutionTimeout no_limit() { return ExecutionTimeout(Kind::NoLimit, {}); }
  static ExecutionTimeout at(MonotonicClock::time_point deadline) { return ExecutionTimeout(Kind::Deadline, deadline); }
  // A user statement's limit: a deadline when one is given, otherwise no limit at all.
  static ExecutionTimeout from_explicit_deadline(std::optional<MonotonicClock::time_point> deadline) {
    return deadline ? at(*deadline) : no_limit();
  }

  Kind kind() const { return kind_; }
  bool is_transport_default() const { return kind_ == Kind::TransportDefault; }
  // The deadline of the Deadline form, otherwise none.
  std::optional<MonotonicClock::time_point> deadline() const {
    return kind_ == Kind::Deadline ? std::optional(deadline_) : std::nullopt;
  }

 private:
  ExecutionTimeout(Kind kind, MonotonicClock::time_point deadline) : kind_(kind), deadline_(deadline) {}
  Kind kind_;
  MonotonicClock::time_point deadline_;
};

using SharedInFlightStatementId = std::shared_ptr<InFlightStatementId>;

// Per-request settings of one execution. The transport copies what it sends and writes only the
// in-flight statement id.
struct ExecuteOptions {
  std::optional<std::int64_t> row_limit;
  std::vector<types::sea::StatementParameter> parameters;
  std::vector<types::sea::QueryTag> query_tags;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::optional<std::string> wait_timeout;
  std::optional<std::string> on_wait_timeout;
  SharedInFlightStatementId in_flight_statement_id;
};

// The first result page of a statement response, with its download links already converted.
struct ResultPage {
  std::optional<std::int64_t> chunk_index;
  std::optional<std::int64_t> row_offset;
  std::optional<std::int64_t> row_count;
  std::optional<std::int64_t> next_chunk_index;
  std::optional<std::string> next_chunk_internal_link;
  std::optional<std::vector<types::larvoni::LarvoniLink>> external_links;
  std::optional<types::sea::Bytes> attachment;
};

// The transport's form of a statement response.
struct ExecuteResponse {
  types::sea::StatementStatus status;
  std::optional<types::sea::ResultManifest> manifest;
  std::optional<ResultPage> result;
  std::string statement_id;
};

// A finished execution handed to the statement layer.
struct ExecuteResult {
  std::string statement_id;
  std::unique_ptr<reader::ResultReader> reader;
  std::optional<types::sea::ResultManifest> manifest;
  telemetry::models::ExecutionResultFormat telemetry_result_format =
      telemetry::models::ExecutionResultFormat::FORMAT_UNSPECIFIED;
  bool telemetry_is_compressed = false;
  types::sea::StatementStatus status;

  ExecuteResult();
  ExecuteResult(ExecuteResult&&) noexcept;
  ExecuteResult& operator=(ExecuteResult&&) noexcept;
  ~ExecuteResult();

  // The reader shows as "<dyn ResultReader>".
  std::string debug_string() const;
};

// The catalog operation of a metadata statement; the header value is the name itself.
enum class MetadataOperationType : std::uint8_t {
  GetCatalogs,
  GetSchemas,
  GetTables,
  GetColumns,
  GetFunctions,
  GetPrimaryKeys,
  GetCrossReference,
  GetProcedures,
  GetProcedureColumns,
};

std::string_view metadata_operation_name(MetadataOperationType operation);
// GetCatalogs up to GetCrossReference ask for the native metadata shape.
inline bool wants_native_metadata(MetadataOperationType operation) {
  return operation <= MetadataOperationType::GetCrossReference;
}

struct TransportConfig {
  std::chrono::milliseconds poll_timeout{600'000};
  std::chrono::milliseconds poll_interval{500};
  bool larvoni_enabled = true;

  std::string debug_string() const;
};

// A page of download links from the result chunk endpoint.
struct ChunkLinksPage {
  std::vector<types::larvoni::LarvoniLink> links;
  std::optional<std::int64_t> next_chunk_index;
  std::optional<std::int64_t> next_row_offset;
  bool has_more = false;
};

// One inline result chunk from the result chunk endpoint.
struct InlineChunkPage {
  std::int64_t chunk_index = 0;
  std::int64_t row_offset = 0;
  std::int64_t row_count = 0;
  std::optional<std::int64_t> next_chunk_index;
  types::sea::Bytes attachment;
};

}  // namespace quorvantel_sql_kernel::client::transport
