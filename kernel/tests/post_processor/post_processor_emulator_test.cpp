// The client result knobs end to end: session configuration → execute → result stream.
#include <gtest/gtest.h>

#include <optional>

#include "../reader/kernel_session_fixture.h"
#include "columnar/array/array_binary.h"
#include "columnar/util/key_value_metadata.h"

namespace {

using kernel_query_test::KernelQueryTest;
using kernel_query_test::last_error_text;

// Shared steps for the tests below: open_with turns settings into an open session, run executes
// one query and collects its batches, and column_texts flattens one column into strings for
// comparison. Each test closes the session it opened.
class ResultKnobs : public KernelQueryTest {
 protected:
  // Points a new configuration at the emulator, then applies the settings and opens the session.
  // Failures are recorded with EXPECT, so the function can return null; callers must check the
  // session with ASSERT_NE before using it.
  kernel_session_t* open_with(const std::vector<std::pair<const char*, const char*>>& session_conf,
                              std::optional<bool> geospatial = std::nullopt) {
    kernel_session_config_t* config = nullptr;
    EXPECT_EQ(kernel_session_config_new(&config), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_session_config_set_http_path(config, emulator().url().c_str(), emulator().http_path().c_str()),
              KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_session_config_set_auth_pat(config, emulator().token().c_str()), KERNEL_STATUS_SUCCESS);
    for (const auto& [key, value] : session_conf) {
      EXPECT_EQ(kernel_session_config_set_session_conf(config, key, value), KERNEL_STATUS_SUCCESS) << last_error_text();
    }
    // This tests whether a value was given, not whether it is true. An explicit false still
    // reaches the setter, while nullopt leaves the option unset, so the default can be tested
    // separately from "off".
    if (geospatial) {
      EXPECT_EQ(kernel_session_config_set_enable_geospatial_support(config, *geospatial), KERNEL_STATUS_SUCCESS);
    }
    kernel_session_t* session = nullptr;
    EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_SUCCESS) << last_error_text();
    return session;
  }

  // Runs the statement from creation to close and returns the batches. The schema comes back
  // through the pointer, and only if a stream was obtained, which is why callers check it before
  // reading fields.
  std::vector<std::shared_ptr<columnar::RecordBatch>> run(kernel_session_t* session, const std::string& sql,
                                                          std::shared_ptr<columnar::Schema>* schema) {
    kernel_statement_t* stmt = nullptr;
    EXPECT_EQ(kernel_session_new_statement(session, &stmt), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_statement_set_sql(stmt, sql.c_str()), KERNEL_STATUS_SUCCESS);
    kernel_executed_statement_t* exec = nullptr;
    EXPECT_EQ(kernel_statement_execute(stmt, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
    kernel_result_stream_t* stream = nullptr;
    if (exec) {
      EXPECT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS);
    }
    std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
    if (stream) batches = read_all(stream, schema);
    // Handles are closed in the reverse order of creation: stream, executed statement, statement.
    // The null checks let the remaining ones be closed after an earlier step failed.
    if (stream) kernel_result_stream_close(stream);
    if (exec) kernel_executed_statement_close(exec);
    kernel_statement_close(stmt);
    return batches;
  }

  // Joins the rows of one column across the batches, so the expected lists don't depend on how the
  // result was split. Nulls become "<null>" to keep them apart from empty text. A column that is
  // not a string array yields a single marker with its real type, which then shows in the failed
  // comparison.
  static std::vector<std::string> column_texts(const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches,
                                               int column) {
    std::vector<std::string> out;
    for (const auto& batch : batches) {
      const auto* strings = dynamic_cast<const columnar::StringArray*>(batch->column(column).get());
      if (strings == nullptr) return {"<not text: " + batch->column(column)->type()->ToString() + ">"};
      for (int64_t i = 0; i < strings->length(); ++i) out.push_back(strings->IsNull(i) ? "<null>" : strings->GetString(i));
    }
    return out;
  }
};

// The ORDER BY matters because the expected texts are compared by position.
constexpr const char* kQuery =
    "SELECT c_array, c_struct, c_map, c_interval_ds, c_interval_ym FROM samples.demo.all_types ORDER BY id";

TEST_F(ResultKnobs, NestedAndIntervalColumnsStayNativeByDefault) {
  kernel_session_t* session = open_with({});
  ASSERT_NE(session, nullptr);
  std::shared_ptr<columnar::Schema> schema;
  auto batches = run(session, kQuery, &schema);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->field(0)->type()->id(), columnar::Type::LIST);
  EXPECT_EQ(schema->field(1)->type()->id(), columnar::Type::STRUCT);
  EXPECT_EQ(schema->field(2)->type()->id(), columnar::Type::MAP);
  // The day-time interval column is checked only for not being text, so the test doesn't depend on
  // which native interval type arrives.
  EXPECT_NE(schema->field(3)->type()->id(), columnar::Type::STRING);
  EXPECT_EQ(kernel_session_close(session), KERNEL_STATUS_SUCCESS);
}

TEST_F(ResultKnobs, KnobsTurnNestedAndIntervalColumnsIntoText) {
  // The first setting acts on the array, struct and map columns 0 to 2, the second on the interval
  // columns 3 and 4.
  kernel_session_t* session = open_with({{"complex_types_as_json", "true"}, {"intervals_as_string", "true"}});
  ASSERT_NE(session, nullptr);
  std::shared_ptr<columnar::Schema> schema;
  auto batches = run(session, kQuery, &schema);
  ASSERT_TRUE(schema);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(schema->field(i)->type()->id(), columnar::Type::STRING) << i;
    ASSERT_TRUE(schema->field(i)->metadata()) << i;  // the service type survives as field metadata
    EXPECT_TRUE(schema->field(i)->metadata()->Contains("quorvantel.type_name")) << i;
  }
  // A null inside an array is part of the JSON text, as in "[null,7]", while a row that is null as
  // a whole stays a null in the text column and is not the string "null".
  EXPECT_EQ(column_texts(batches, 0), (std::vector<std::string>{"[1,2,3]", "[]", "[null,7]", "<null>"}));
  EXPECT_EQ(column_texts(batches, 1),
            (std::vector<std::string>{R"({"a":1,"b":"x"})", R"({"a":null,"b":"ü"})", "<null>", "<null>"}));
  EXPECT_EQ(column_texts(batches, 2), (std::vector<std::string>{R"({"k1":1,"k2":2})", "{}", R"({"z":null})", "<null>"}));
  EXPECT_EQ(column_texts(batches, 3), (std::vector<std::string>{"1 02:03:04.000000000", "-3 00:00:00.000000000",
                                                                 "0 00:00:00.500000000", "<null>"}));
  EXPECT_EQ(column_texts(batches, 4), (std::vector<std::string>{"1-2", "-1-0", "0-0", "<null>"}));
  EXPECT_EQ(kernel_session_close(session), KERNEL_STATUS_SUCCESS);
}

constexpr const char* kGeometryQuery =
    "SELECT g, CAST(NULL AS VOID) AS v FROM (VALUES (1, 'POINT ZM (1 2 3 4)'::GEOMETRY('OGC:CRS84')), (2, NULL)) t(id, g) "
    "ORDER BY id";

TEST_F(ResultKnobs, GeometryIsNativeUnlessSupportIsTurnedOff) {
  // Never set: support is on and the native struct arrives tagged as the manifest describes it.
  kernel_session_t* session = open_with({});
  ASSERT_NE(session, nullptr);
  std::shared_ptr<columnar::Schema> schema;
  auto batches = run(session, kGeometryQuery, &schema);
  ASSERT_TRUE(schema);
  const auto& geometry = *schema->field(0)->type();
  ASSERT_EQ(geometry.id(), columnar::Type::STRUCT);
  ASSERT_EQ(geometry.num_fields(), 2);
  // The coordinate system is read from metadata on the struct's second field, where it is a string
  // and not a number.
  EXPECT_EQ(geometry.field(1)->metadata()->Get("srid").ValueOrDie(), "4326");
  // A null-typed column is text of nulls, whatever the switches.
  EXPECT_EQ(schema->field(1)->type()->id(), columnar::Type::STRING);
  EXPECT_EQ(column_texts(batches, 1), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(kernel_session_close(session), KERNEL_STATUS_SUCCESS);

  // Here the option is set to false explicitly. The geometry then arrives as text with its SRID in
  // front, and the GEOMETRY type name is still in the field metadata.
  session = open_with({}, false);
  ASSERT_NE(session, nullptr);
  batches = run(session, kGeometryQuery, &schema);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->field(0)->metadata()->Get("quorvantel.type_name").ValueOrDie(), "GEOMETRY");
  EXPECT_EQ(column_texts(batches, 0), (std::vector<std::string>{"SRID=4326;POINT ZM (1 2 3 4)", "<null>"}));
  EXPECT_EQ(kernel_session_close(session), KERNEL_STATUS_SUCCESS);
}

}  // namespace
