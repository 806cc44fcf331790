#include "types/sea/statement_request.h"

namespace quorvantel_sql_kernel::types::sea {

using util::json::JsonWriter;

namespace {

void optional_member(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
  if (value) w.member(name, std::string_view(*value));
}

}  // namespace

void write_json(JsonWriter& w, const StatementParameter& record) {
  w.begin_object();
  optional_member(w, "name", record.name);
  if (record.ordinal) w.member("ordinal", std::int64_t{*record.ordinal});
  w.member("type", std::string_view(record.type));
  w.key("value");
  if (record.value) {
    w.string(*record.value);
  } else {
    w.null();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const QueryTag& record) {
  w.begin_object();
  w.member("key", std::string_view(record.key));
  optional_member(w, "value", record.value);
  w.end_object();
}

void write_json(JsonWriter& w, const SessionVersion& record) {
  w.begin_object();
  w.member("version_id", record.version_id);
  w.end_object();
}

void write_json(JsonWriter& w, const StatementRequest& record) {
  w.begin_object();
  optional_member(w, "warehouse_id", record.warehouse_id);
  w.member("statement", std::string_view(record.statement));
  optional_member(w, "session_id", record.session_id);
  if (record.session_version) {
    w.key("session_version");
    write_json(w, *record.session_version);
  }
  optional_member(w, "catalog", record.catalog);
  optional_member(w, "schema", record.schema);
  w.member("disposition", std::string_view(record.disposition));
  w.member("format", std::string_view(record.format));
  optional_member(w, "wait_timeout", record.wait_timeout);
  optional_member(w, "on_wait_timeout", record.on_wait_timeout);
  if (record.row_limit) w.member("row_limit", *record.row_limit);
  optional_member(w, "result_compression", record.result_compression);
  if (!record.parameters.empty()) {
    w.key("parameters");
    w.begin_array();
    for (const auto& parameter : record.parameters) write_json(w, parameter);
    w.end_array();
  }
  if (!record.query_tags.empty()) {
    w.key("query_tags");
    w.begin_array();
    for (const auto& tag : record.query_tags) write_json(w, tag);
    w.end_array();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const CreateSessionRequest& record) {
  w.begin_object();
  optional_member(w, "warehouse_id", record.warehouse_id);
  optional_member(w, "catalog", record.catalog);
  optional_member(w, "schema", record.schema);
  if (!record.session_confs.empty()) {
    w.key("session_confs");
    w.begin_object();
    for (const auto& [key, value] : record.session_confs) w.member(key, std::string_view(value));
    w.end_object();
  }
  w.member("execution_mode", "FAST");
  w.end_object();
}

}  // namespace quorvantel_sql_kernel::types::sea
