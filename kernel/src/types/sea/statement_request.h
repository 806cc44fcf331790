#pragma once
// Request bodies the kernel writes: the statement request of every execute call and the session
// request of the session create call. Members are written in declaration order; absent optional
// members and empty lists are left out (never written as null), except a parameter's `value`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/sea/statement_response.h"
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::types::sea {

struct StatementParameter {
  std::optional<std::string> name;     // named parameters
  std::optional<std::int32_t> ordinal;  // positional parameters
  std::string type;                     // the service's type name of the value
  std::optional<std::string> value;     // null for a SQL NULL

  bool operator==(const StatementParameter&) const = default;
};

struct QueryTag {
  std::string key;
  std::optional<std::string> value;

  bool operator==(const QueryTag&) const = default;
};

struct StatementRequest {
  std::optional<std::string> warehouse_id;
  std::string statement;
  std::optional<std::string> session_id;
  std::optional<SessionVersion> session_version;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::string disposition = "INLINE_OR_EXTERNAL_LINKS";
  std::string format = "ARROW_STREAM";
  std::optional<std::string> wait_timeout;
  std::optional<std::string> on_wait_timeout;
  std::optional<std::int64_t> row_limit;
  std::optional<std::string> result_compression;
  std::vector<StatementParameter> parameters;
  std::vector<QueryTag> query_tags;
};

enum class ExecutionMode { Fast };

struct CreateSessionRequest {
  std::optional<std::string> warehouse_id;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::map<std::string, std::string> session_confs;
  ExecutionMode execution_mode = ExecutionMode::Fast;
};

void write_json(util::json::JsonWriter& w, const StatementParameter& record);
void write_json(util::json::JsonWriter& w, const QueryTag& record);
void write_json(util::json::JsonWriter& w, const SessionVersion& record);
void write_json(util::json::JsonWriter& w, const StatementRequest& record);
void write_json(util::json::JsonWriter& w, const CreateSessionRequest& record);

// The compact JSON text of a request record.
template <class Record>
std::string to_json(const Record& record) {
  std::string out;
  util::json::JsonWriter w(out);
  write_json(w, record);
  return out;
}

}  // namespace quorvantel_sql_kernel::types::sea
