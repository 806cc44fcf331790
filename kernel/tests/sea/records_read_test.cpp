// Strict reading of the service's reply records.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "types/larvoni/larvoni_link.h"
#include "types/sea/statement_response.h"
#include "util/codec/base64.h"

namespace sea = quorvantel_sql_kernel::types::sea;
namespace larvoni = quorvantel_sql_kernel::types::larvoni;

namespace {

// The argument lands right after the schema object and inside the manifest, so it must be empty or
// begin with a comma, as in `,"truncated":null`. The final two braces close the manifest and then
// the whole response.
std::string response_with_manifest(const std::string& manifest_members) {
  return R"({"statement_id":"s","status":{"state":"SUCCEEDED"},"manifest":{"format":"ARROW_STREAM",)"
         R"("schema":{"column_count":1,"columns":[{"name":"a","type_name":"INT","type_text":"INT","position":0}]})" +
         manifest_members + "}}";
}

// Takes a complete JSON value, not a list of members as response_with_manifest does, so callers
// bring their own braces.
std::string response_with_result(const std::string& result) {
  return R"({"statement_id":"s","status":{"state":"SUCCEEDED"},"result":)" + result + "}";
}

// Builds one external link with six members. `extra` goes in before the closing brace and must
// start with a comma; `drop` is the bare name of a member to leave out, which is how the
// missing-field case is made from an otherwise good link.
std::string link(const std::string& extra = "", const std::string& drop = "") {
  std::string members[] = {R"("external_link":"https://store/x?sig=1")", R"("expiration":"2030-01-01T00:00:00Z")",
                           R"("chunk_index":0)", R"("row_offset":0)", R"("row_count":2)", R"("byte_count":10)"};
  std::string out = "{";
  bool first = true;
  for (const auto& m : members) {
    // Compares the quoted name at offset 0, so only the member's own name can match, not the same
    // text inside a value.
    if (!drop.empty() && m.find("\"" + drop + "\"") == 0) continue;
    // The comma depends on whether anything has been kept so far, not on the array index, so
    // dropping the first member leaves no stray comma.
    out += (first ? "" : ",") + m;
    first = false;
  }
  return out + extra + "}";
}

struct BadCase {
  // Becomes the last part of the test's name through the lambda at the end of the suite, so it
  // must be unique and use only letters, digits and underscores.
  const char* label;
  std::string body;
  // Only the beginning of the error is fixed; whatever the reader appends after it may change
  // without breaking the case.
  std::string message_start;
};

class ResponseRefused : public testing::TestWithParam<BadCase> {};

TEST_P(ResponseRefused, WithReaderMessage) {
  // Searching backwards from position 0 can match only at offset 0, so this is a prefix test: a
  // message that holds the text further on gives npos and fails.
  auto parsed = sea::parse_statement_execution_response(GetParam().body);
  ASSERT_FALSE(parsed.ok()) << GetParam().body;
  EXPECT_EQ(parsed.error().rfind(GetParam().message_start, 0), 0u) << parsed.error();
}

// Cases run from status through manifest to result. The integers sit just past a limit or far over
// it: 2147483648 is 2^31, one above the largest i32, and 18446744073709551615 is 2^64-1, which
// fits only an unsigned 64-bit type. In `QU*D` the star is byte 42 at offset 2. In `QR==` two
// symbols carry 12 bits for one byte, so the last four must be zero; R is 17, binary 010001, which
// leaves a 1 there, and the message names it by its character code 82.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseRefused,
    testing::Values(
        BadCase{"no_status", R"({"statement_id":"s"})", "missing field `status`"},
        BadCase{"no_state", R"({"status":{}})", "missing field `state`"},
        BadCase{"null_statement_id", R"({"statement_id":null,"status":{"state":"RUNNING"}})",
                "invalid type: null, expected a string"},
        BadCase{"unknown_state", R"({"status":{"state":"running"}})",
                "unknown variant `running`, expected one of `PENDING`, `RUNNING`, `SUCCEEDED`, `FAILED`, "
                "`CANCELED`, `CLOSED`"},
        BadCase{"state_not_string", R"({"status":{"state":1}})",
                "invalid type: integer `1`, expected enum StatementState"},
        BadCase{"duplicate_status", R"({"status":{"state":"RUNNING"},"status":{"state":"RUNNING"}})",
                "duplicate field `status`"},
        BadCase{"duplicate_inner", R"({"status":{"state":"RUNNING","sql_state":"1","sql_state":"1"}})",
                "duplicate field `sql_state`"},
        BadCase{"rows_as_float", R"({"status":{"state":"SUCCEEDED","num_modified_rows":3.0}})",
                "invalid type: floating point `3.0`, expected i64"},
        BadCase{"rows_quoted", R"({"status":{"state":"SUCCEEDED","num_modified_rows":"3"}})",
                "invalid type: string \"3\", expected i64"},
        BadCase{"version_missing", R"({"status":{"state":"RUNNING","session_version":{}}})",
                "missing field `version_id`"},
        BadCase{"version_too_big",
                R"({"status":{"state":"RUNNING","session_version":{"version_id":18446744073709551615}}})",
                "invalid value: integer `18446744073709551615`, expected i64"},
        BadCase{"status_not_object", R"({"status":"RUNNING"})",
                "invalid type: string \"RUNNING\", expected struct StatementStatus"},
        BadCase{"second_object", R"({"status":{"state":"RUNNING"}} {})", "trailing characters"},
        BadCase{"empty", "", "EOF while parsing a value"},
        BadCase{"no_schema", R"({"status":{"state":"SUCCEEDED"},"manifest":{"format":"ARROW_STREAM"}})",
                "missing field `schema`"},
        BadCase{"null_schema", R"({"status":{"state":"SUCCEEDED"},"manifest":{"format":"x","schema":null}})",
                "invalid type: null, expected struct ResultSchema"},
        BadCase{"null_columns",
                R"({"status":{"state":"SUCCEEDED"},"manifest":{"format":"x","schema":{"column_count":0,"columns":null}}})",
                "invalid type: null, expected a sequence"},
        BadCase{"null_truncated", response_with_manifest(R"(,"truncated":null)"),
                "invalid type: null, expected a boolean"},
        BadCase{"position_i32",
                R"({"status":{"state":"SUCCEEDED"},"manifest":{"format":"x","schema":{"column_count":1,"columns":[)"
                R"({"name":"a","type_name":"INT","type_text":"INT","position":2147483648}]}}})",
                "invalid value: integer `2147483648`, expected i32"},
        BadCase{"total_rows_fraction", response_with_manifest(R"(,"total_row_count":1.5)"),
                "invalid type: floating point `1.5`"},
        BadCase{"null_row_count_in_chunk",
                response_with_manifest(R"(,"chunks":[{"chunk_index":0,"row_offset":0,"row_count":null}])"),
                "invalid type: null, expected i64"},
        BadCase{"unpadded_base64", response_with_manifest(R"(,"arrow_schema":"QUJDRA")"), "Invalid padding"},
        BadCase{"bad_base64_symbol", response_with_result(R"({"attachment":"QU*D"})"), "Invalid symbol 42, offset 2."},
        BadCase{"bad_last_symbol", response_with_result(R"({"attachment":"QR=="})"), "Invalid last symbol 82"},
        BadCase{"attachment_number", response_with_result(R"({"attachment":12})"),
                "invalid type: integer `12`, expected a base64-encoded string or null"},
        BadCase{"link_no_byte_count", response_with_result(R"({"external_links":[)" + link("", "byte_count") + "]}"),
                "missing field `byte_count`"},
        BadCase{"header_number", response_with_result(R"({"external_links":[)" + link(R"(,"http_headers":{"x":1})") + "]}"),
                "invalid type: integer `1`, expected a string"},
        BadCase{"data_array_null", response_with_result(R"({"data_array":[["a",null]]})"),
                "invalid type: null, expected a string"}),
    [](const testing::TestParamInfo<BadCase>& param_info) { return param_info.param.label; });

TEST(ResponseRecords, MinimalStatusReads) {
  auto parsed = sea::parse_statement_execution_response(R"({"statement_id":"abc","status":{"state":"RUNNING"}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& response = parsed.value();
  EXPECT_EQ(response.statement_id, "abc");
  EXPECT_EQ(response.status.state, sea::StatementState::Running);
  // Members missing from the JSON must read as unset, not as an error. One expression covers six
  // of them, so a failure here does not tell which one was set.
  EXPECT_FALSE(response.status.error || response.status.sql_state || response.status.session_version ||
               response.status.num_modified_rows || response.manifest || response.result);
}

// Unknown members are skipped at both levels, inside `status` and beside it, even when they hold
// nested arrays and nulls. The text ends in a space and a newline, which must be accepted, whereas
// the second_object case shows that further JSON is not.
TEST(ResponseRecords, OptionalsNullOrMissingAndUnknownMembersSkipped) {
  auto parsed = sea::parse_statement_execution_response(
      R"({"status":{"state":"FAILED","error":{"message":"boom","error_code":null},"sql_state":null,)"
      R"("num_modified_rows":-2,"future":{"deep":[1,{"x":null}]}},"manifest":null,"result":null,"extra":[]})"
      " \n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& status = parsed.value().status;
  // A missing statement id reads as an empty string, while an explicit null is refused by the
  // null_statement_id case. Missing and null are therefore not interchangeable for this field.
  EXPECT_EQ(parsed.value().statement_id, "");
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message, "boom");
  EXPECT_FALSE(status.error->error_code);
  // Negative counts pass through as sent; the reader checks the type, not the sign.
  EXPECT_EQ(status.num_modified_rows, -2);
  EXPECT_FALSE(parsed.value().manifest);
}

TEST(ResponseRecords, ManifestDefaultsAndBase64) {
  auto parsed = sea::parse_statement_execution_response(
      response_with_manifest(R"(,"arrow_schema":"QUJD","total_row_count":-1,"chunks":[{"chunk_index":0,)"
                             R"("row_offset":0,"row_count":3,"byte_count":null}],"result_compression":"lz4_frame")"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& manifest = *parsed.value().manifest;
  // Leaving `truncated` out gives false, but writing it as null is an error, as the null_truncated
  // case shows.
  EXPECT_FALSE(manifest.truncated);
  // Four symbols make three bytes: `QUJD` decodes to ABC with no padding.
  EXPECT_EQ(manifest.arrow_schema, (sea::Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(manifest.total_row_count, -1);
  ASSERT_TRUE(manifest.chunks);
  // Within a chunk `byte_count` may be null, but a null `row_count` is refused by the
  // null_row_count_in_chunk case.
  EXPECT_FALSE((*manifest.chunks)[0].byte_count);
  // The lower-case spelling must not count as LZ4. Requests ask for it as LZ4_FRAME, in capitals.
  EXPECT_FALSE(manifest.is_lz4_compressed());
  EXPECT_EQ(manifest.schema.columns.at(0).name, "a");

  // The column list may be absent although column_count says 3: the reader does not compare the
  // two. An explicit null list is still refused by the null_columns case.
  auto empty_schema = sea::parse_statement_execution_response(
      R"({"status":{"state":"SUCCEEDED"},"manifest":{"format":"x","schema":{"column_count":3},"arrow_schema":""}})");
  ASSERT_TRUE(empty_schema.ok()) << empty_schema.error();
  EXPECT_TRUE(empty_schema.value().manifest->schema.columns.empty());
  // An empty base64 string reads as no schema at all, not as a schema of zero bytes.
  EXPECT_FALSE(empty_schema.value().manifest->arrow_schema);
}

// Two links share one page, the first with null headers and the second with a repeated header
// name, so the optional and the map handling are both seen side by side.
TEST(ResponseRecords, ResultPageAndLinks) {
  auto parsed = sea::parse_statement_execution_response(response_with_result(
      R"({"attachment":"","data_array":[[]],"external_links":[)" + link(R"(,"http_headers":null)") + "," +
      link(R"(,"http_headers":{"x-a":"1","x-a":"2"},"next_chunk_index":1)") + "]}"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& result = *parsed.value().result;
  // An empty attachment counts as none, so code that tests for its presence will not try to decode
  // zero bytes.
  EXPECT_FALSE(result.attachment);
  ASSERT_TRUE(result.data_array);
  // `[[]]` is one row without cells, which must stay distinct from having no rows.
  EXPECT_TRUE(result.data_array->at(0).empty());
  ASSERT_EQ(result.external_links->size(), 2u);
  EXPECT_FALSE(result.external_links->at(0).http_headers);
  // In a free-form map the later of two equal keys wins, here 2 over 1. Fixed fields differ:
  // repeating `status` or `sql_state` is an error.
  EXPECT_EQ(result.external_links->at(1).http_headers->at("x-a"), "2");
  EXPECT_EQ(result.external_links->at(1).next_chunk_index, 1);
  // Credentials stay out of the diagnostic form.
  EXPECT_EQ(result.debug_string().find("sig=1"), std::string::npos);
}

TEST(ResponseRecords, ChunksResponseAndSessionResponse) {
  // An empty object is a valid chunks reply, since none of its members is required.
  auto empty = sea::parse_get_chunks_response("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value().attachment || empty.value().external_links || empty.value().next_chunk_index);
  auto with_byte_count = sea::parse_get_chunks_response(R"({"byte_count":5,"row_count":2,"attachment":"AA=="})");
  ASSERT_TRUE(with_byte_count.ok()) << with_byte_count.error();
  // `AA==` holds twelve zero bits, which make one byte of value zero. The braces therefore mean a
  // single zero element, not an empty buffer.
  EXPECT_EQ(with_byte_count.value().attachment, (sea::Bytes{0}));

  auto session = sea::parse_create_session_response(R"({"session_id":"x","session_version":{"version_id":7}})");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session.value().session_version->version_id, 7);
  // The null version is let through and the missing id is what gets reported. Here the id is
  // required, unlike the statement id in a statement response.
  auto no_id = sea::parse_create_session_response(R"({"session_version":null})");
  ASSERT_FALSE(no_id.ok());
  EXPECT_EQ(no_id.error().rfind("missing field `session_id`", 0), 0u);
}

TEST(ResponseRecords, StatusDebugFormHidesServiceTexts) {
  sea::StatementStatus status;
  // One accented letter that takes two bytes in UTF-8. The expected `<2 chars>` shows that the
  // debug form counts bytes, not letters.
  status.display_message = "\xc3\xa9";
  status.diagnostic_info = "secret stuff";
  std::string text = status.debug_string();
  EXPECT_NE(text.find("display_message: Some(<2 chars>)"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(LarvoniLink, ExpirationParsing) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only when `ok` is true; the zeros in the refused rows are filler.
    std::int64_t unix_seconds;
  };
  // The first three rows are the same second: 14:00 at +02:00 is 12:00 UTC, and 11:30:00.5 at
  // -00:30 is 12:00:00.5, whose half second is floored away. 29 February exists in 2024 but not in
  // 2023. A date without a time, a time without an offset, and text after the Z are all refused.
  const Case cases[] = {
      {"2024-01-01T12:00:00Z", true, 1704110400},
      {"2024-01-01T14:00:00+02:00", true, 1704110400},
      {"2024-01-01T11:30:00.5-00:30", true, 1704110400},
      {"2024-02-29T00:00:00Z", true, 1709164800},
      {"2023-02-29T00:00:00Z", false, 0},
      {"2024-01-01", false, 0},
      {"2024-01-01T12:00:00", false, 0},
      {"2024-01-01T12:00:00Zx", false, 0},
      {"not a date", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    sea::ExternalLink wire;
    wire.expiration = c.text;
    // A negative row count must reach the link unchanged, so conversion does not validate it.
    wire.row_count = -3;
    auto link = larvoni::LarvoniLink::from_external_link(wire);
    ASSERT_EQ(link.has_value(), c.ok) << c.text;
    if (c.ok) {
      auto seconds = std::chrono::floor<std::chrono::seconds>(link->expiration).time_since_epoch().count();
      EXPECT_EQ(seconds, c.unix_seconds) << c.text;
      // Headers unset on the wire become an empty map on the link, so users of the link need no
      // separate check for absence.
      EXPECT_TRUE(link->http_headers.empty());
      EXPECT_EQ(link->row_count, -3);
    } else {
      // The prefix is pinned because it tells a bad timestamp apart from other failures; the rest
      // of the message is left open.
      EXPECT_EQ(link.error().message.rfind("Invalid expiration timestamp: ", 0), 0u) << link.error().message;
    }
  }
}

// Found by fuzzing: instants past 2262 overflowed the nanosecond count.
TEST(LarvoniLink, ExpirationsOutsideTheNanosecondRangeSaturate) {
  const auto now = std::chrono::system_clock::now();
  // The flag says whether the instant lies in the past. A signed 64-bit nanosecond count ends on
  // 2262-04-11 at about 23:47:16 UTC, so midnight of the 12th is already outside. At the other
  // end, 1677-09-21T00:00:00+23:59 is 00:01 UTC on the 20th, before the earliest instant on the
  // 21st at about 00:12.
  const std::pair<const char*, bool> cases[] = {
      {"9999-12-31T23:59:59.999999999Z", false}, {"2262-04-12T00:00:00Z", false},
      {"3000-01-01T00:00:00-23:59", false},      {"0000-01-01T00:00:00Z", true},
      {"1677-09-21T00:00:00+23:59", true},
  };
  for (const auto& [text, past] : cases) {
    sea::ExternalLink wire;
    wire.expiration = text;
    auto link = larvoni::LarvoniLink::from_external_link(wire);
    ASSERT_TRUE(link.has_value()) << text;
    EXPECT_EQ(link->expiration, past ? larvoni::UtcTime::min() : larvoni::UtcTime::max()) << text;
    // The check must also hold at the two extremes: with the thirty-second margin applied, the
    // largest time still reads as live and the smallest as expired, without wrapping round.
    EXPECT_EQ(link->is_expired_at(now), past) << text;
  }
  // The last midnight that still fits must be converted exactly, not saturated: 9223286400 seconds
  // is below the limit of about 9223372036, with less than a day to spare.
  sea::ExternalLink last_ordinary;
  last_ordinary.expiration = "2262-04-11T00:00:00Z";
  auto link = larvoni::LarvoniLink::from_external_link(last_ordinary);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(link->expiration).time_since_epoch().count(), 9223286400);
}

// The margin includes its edge: 31 seconds left is still usable, exactly 30 is already expired.
// Setting and testing use the same `now`, so time spent running the test cannot move the boundary.
TEST(LarvoniLink, ExpiresThirtySecondsEarly) {
  larvoni::LarvoniLink link;
  auto now = std::chrono::system_clock::now();
  link.expiration = std::chrono::time_point_cast<std::chrono::nanoseconds>(now) + std::chrono::seconds(31);
  EXPECT_FALSE(link.is_expired_at(now));
  link.expiration = std::chrono::time_point_cast<std::chrono::nanoseconds>(now) + std::chrono::seconds(30);
  EXPECT_TRUE(link.is_expired_at(now));
}

}  // namespace

// Long attachments are decoded in slices at the same time; bytes and verdicts must be those of the
// one-pass decoder wherever the fault lies.
TEST(ResponseRecords, LongAttachmentsDecodeLikeShortOnes) {
  // 7 MiB is 7340032 bytes, one more than a multiple of three, so the text has 9786712 symbols and
  // ends in two padding signs. The faults near the end below rely on that.
  std::string bytes(7 * 1024 * 1024, '\0');
  // Varied bytes make a slice written to the wrong place show up; a buffer of equal bytes would
  // hide it.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string text = quorvantel_sql_kernel::util::base64_encode(bytes);
  ASSERT_EQ(text.substr(text.size() - 2), "==");

  sea::Bytes decoded;
  std::string error;
  ASSERT_TRUE(sea::decode_base64(text, decoded, error)) << error;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == bytes);

  struct Fault {
    std::size_t at;
    char symbol;
  };
  const std::size_t n = text.size();
  // The faults hit the first symbol, the middle, the last complete group of four and each of the
  // final three places. The middle, n / 2 = 4893356, is a multiple of four, so n / 2 + 3 closes a
  // group: a padding sign there would pass if that group were taken for the end of a text.
  for (const Fault& fault : {Fault{0, '*'}, Fault{n / 2 + 1, '-'}, Fault{n / 2 + 3, '='}, Fault{n - 5, '\n'},
                             Fault{n - 3, '*'}, Fault{n - 2, 'B'}, Fault{n - 1, 'A'}}) {
    std::string broken = text;
    broken[fault.at] = fault.symbol;
    sea::Bytes one_pass;
    std::string expected;
    // The one-pass decoder supplies the expected message, so the test needs no list of its own.
    ASSERT_FALSE(quorvantel_sql_kernel::util::base64_decode(broken, one_pass, expected)) << fault.at;
    // Starts with one byte in it, so finding it empty afterwards proves that a failed decode
    // clears the output.
    sea::Bytes sliced{1};
    std::string got;
    EXPECT_FALSE(sea::decode_base64(broken, sliced, got)) << fault.at;
    // Messages can carry an offset, which must count from the start of the whole text and not from
    // the start of a slice.
    EXPECT_EQ(got, expected) << fault.at;
    EXPECT_TRUE(sliced.empty()) << fault.at;
  }
  // Taking off one padding sign leaves a length that is not a multiple of four.
  std::string shortened = text.substr(0, n - 1);
  EXPECT_FALSE(sea::decode_base64(shortened, decoded, error));
  EXPECT_EQ(error, "Invalid padding");
}
