/*
 * Writes request records as JSON through one shared JsonWriter. Each overload emits exactly one
 * complete object and no key, so a containing record writes the key first and then calls the
 * overload for the value.
 */
#include "types/sea/statement_request.h"

namespace quorvantel_sql_kernel::types::sea {

using util::json::JsonWriter;

void write_json(JsonWriter& w, const StatementParameter& record) {
  w.begin_object();
  w.optional_member("name", record.name);
  // The test is on presence, not on the number, so an ordinal of 0 is written too.
  if (record.ordinal) w.member("ordinal", std::int64_t{*record.ordinal});
  w.member("type", std::string_view(record.type));
  // An empty string is still a value and is written as "", distinct from null.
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
  w.optional_member("value", record.value);
  w.end_object();
}

void write_json(JsonWriter& w, const SessionVersion& record) {
  w.begin_object();
  w.member("version_id", record.version_id);
  w.end_object();
}

void write_json(JsonWriter& w, const StatementRequest& record) {
  w.begin_object();
  w.optional_member("warehouse_id", record.warehouse_id);
  w.member("statement", std::string_view(record.statement));
  w.optional_member("session_id", record.session_id);
  if (record.session_version) {
    w.key("session_version");
    write_json(w, *record.session_version);
  }
  w.optional_member("catalog", record.catalog);
  w.optional_member("schema", record.schema);
  // disposition and format are plain strings with defaults, so both are written in every statement
  // request.
  w.member("disposition", std::string_view(record.disposition));
  w.member("format", std::string_view(record.format));
  w.optional_member("wait_timeout", record.wait_timeout);
  w.optional_member("on_wait_timeout", record.on_wait_timeout);
  if (record.row_limit) w.member("row_limit", *record.row_limit);
  w.optional_member("result_compression", record.result_compression);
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
  w.optional_member("warehouse_id", record.warehouse_id);
  w.optional_member("catalog", record.catalog);
  w.optional_member("schema", record.schema);
  // session_confs is a std::map, so its keys come out sorted and equal settings give equal text.
  if (!record.session_confs.empty()) {
    w.key("session_confs");
    w.begin_object();
    for (const auto& [key, value] : record.session_confs) w.member(key, std::string_view(value));
    w.end_object();
  }
  // ExecutionMode has Fast as its one value, so the text is written without reading
  // record.execution_mode; a further enumerator needs a mapping here.
  w.member("execution_mode", "FAST");
  w.end_object();
}

}  // namespace quorvantel_sql_kernel::types::sea
