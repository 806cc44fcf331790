#pragma once
// Catalog calls through the kernel's C interface against the emulator: each call's stream read back
// into its schema and rows of text, and the emulator's own view of what happened.

#include <rapidjson/document.h>

// GCC 12 under ASan reports std::function members of std::regex's automaton as maybe-uninitialized: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "../reader/kernel_session_fixture.h"
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"

namespace kernel_query_test {

// One catalog result: its schema and every row as texts (null as "null").
struct CatalogResult {
  std::shared_ptr<columnar::Schema> schema;
  std::vector<std::vector<std::string>> rows;

  int column(const std::string& name) const { return schema->GetFieldIndex(name); }
  // The values of the named columns, row by row.
  std::vector<std::vector<std::string>> pick(const std::vector<std::string>& names) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : rows) {
      std::vector<std::string> values;
      for (const auto& name : names) values.push_back(row.at(static_cast<std::size_t>(column(name))));
      out.push_back(std::move(values));
    }
    return out;
  }
  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& row : pick({name})) out.push_back(row[0]);
    return out;
  }
};

inline std::string cell_text(const columnar::Array& column, std::int64_t row) {
  if (column.IsNull(row)) return "null";
  switch (column.type()->id()) {
    case columnar::Type::STRING: return std::string(static_cast<const columnar::StringArray&>(column).GetView(row));
    case columnar::Type::INT8: return std::to_string(static_cast<const columnar::Int8Array&>(column).Value(row));
    case columnar::Type::INT16: return std::to_string(static_cast<const columnar::Int16Array&>(column).Value(row));
    case columnar::Type::INT32: return std::to_string(static_cast<const columnar::Int32Array&>(column).Value(row));
    case columnar::Type::BOOL: return static_cast<const columnar::BooleanArray&>(column).Value(row) ? "true" : "false";
    default: return std::string("<").append(column.type()->ToString()).append(">");
  }
}

class CatalogCallTest : public KernelQueryTest {
 protected:
  void SetUp() override {
    KernelQueryTest::SetUp();
    // Catalog statements answer in the execute response, as the warehouse does for metadata queries.
    emulator().configure(R"({"defaultWaitSeconds":5})");
  }

  // The stream of a successful call, read to its end and closed.
  static CatalogResult read(KernelStatusCode status, kernel_result_stream_t* stream) {
    CatalogResult result;
    EXPECT_EQ(status, KERNEL_STATUS_SUCCESS) << last_error_text();
    if (status != KERNEL_STATUS_SUCCESS || stream == nullptr) return result;
    for (const auto& batch : read_all(stream, &result.schema)) {
      EXPECT_TRUE(batch->schema()->Equals(*result.schema)) << batch->schema()->ToString();
      for (std::int64_t row = 0; row < batch->num_rows(); ++row) {
        std::vector<std::string> values;
        for (int c = 0; c < batch->num_columns(); ++c) values.push_back(cell_text(*batch->column(c), row));
        result.rows.push_back(std::move(values));
      }
    }
    EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
    return result;
  }

  // Runs a catalog call given as a lambda taking the out-pointer and reads its result.
  template <class Call>
  static CatalogResult call(Call&& invoke) {
    kernel_result_stream_t* stream = nullptr;
    const KernelStatusCode status = invoke(&stream);
    return read(status, stream);
  }

  // A call that must fail: its status and last-error message (no stream is made).
  template <class Call>
  static std::pair<KernelStatusCode, std::string> failure(Call&& invoke) {
    kernel_result_stream_t* stream = nullptr;
    const KernelStatusCode status = invoke(&stream);
    EXPECT_EQ(stream, nullptr);
    kernel_last_error_t error{};
    const bool has_error = kernel_get_last_error(&error);
    EXPECT_TRUE(has_error);
    return {status, has_error && error.message ? error.message : ""};
  }

  // Statement requests the emulator received so far, with their SQL texts.
  static std::vector<std::string> statements_sent() {
    std::vector<std::string> sql;
    for (const auto& entry : emulator().journal()) {
      if (entry.method != "POST" || entry.path.find("/statements") == std::string::npos) continue;
      rapidjson::Document body;
      body.Parse(entry.body.c_str());
      if (!body.HasParseError() && body.IsObject() && body.HasMember("statement") && body["statement"].IsString()) {
        sql.emplace_back(body["statement"].GetString(), body["statement"].GetStringLength());
      }
    }
    return sql;
  }

  // A counter of the emulator's catalog statement statistics ("started", "maxInFlight").
  static int catalog_stat(const std::string& name) {
    const std::string body = emulator().control("GET", "catalog-stats");
    std::smatch match;
    if (!std::regex_search(body, match, std::regex("\"" + name + "\":(\\d+)"))) return -1;
    return std::stoi(match[1]);
  }

  static void sql(const std::string& text) { emulator().run_sql(text); }
};

// A name in DuckDB's double quotes.
inline std::string duck_quoted(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace kernel_query_test
