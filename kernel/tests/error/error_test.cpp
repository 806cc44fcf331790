/*
 * Covers the kernel's error value and the Result type that carries it. Errors are made by a
 * factory per kind or converted from an HTTP status, a statement status or a columnar status, then
 * extended through chained calls that add context and details. The last tests pass such errors
 * through the propagation macros and check that kind and message survive.
 */
#include "kernel_error/error.h"

#include <columnar/status.h>
#include <gtest/gtest.h>

#include "kernel_error/result.h"

namespace ke = quorvantel_sql_kernel::kernel_error;
using ke::Error;
using ke::ErrorKind;

namespace {

// The functions under test accept this local type, so they must be templates that find these
// members by name; the names and optional types have to match what they read.
struct StatementStatusFixture {
  struct ServiceError {
    std::optional<std::string> message;
  };
  std::optional<std::string> sql_state;
  std::optional<ServiceError> error;
  std::optional<std::string> display_message;
  std::optional<std::string> diagnostic_info;
  std::optional<std::string> error_details_json;
};

}  // namespace

TEST(ErrorDisplay, KindsMessagesAndOptionalParts) {
  // Not each factory has a kind of its own: invalid_state prints as InvalidArgument and io as
  // Internal.
  EXPECT_EQ(Error::internal().to_string(), "Internal: (no message)");
  EXPECT_EQ(Error::invalid_state().to_string(), "InvalidArgument: (no message)");
  EXPECT_EQ(Error::io().to_string(), "Internal: (no message)");
  EXPECT_EQ(Error::network_error().context("x").to_string(), "NetworkError: x");

  // Query id and HTTP status are set here but do not appear in the text, so a caller who wants
  // them must read the fields.
  auto full = Error::sql_error()
                  .context("boom")
                  .with_sql_state("42000")
                  .with_error_code("E1")
                  .with_vendor_code(-5)
                  .with_location("L")
                  .with_query_id("q")
                  .with_http_status(500);
  EXPECT_EQ(full.to_string(), "SqlError: boom [SQLSTATE 42000] [error_code E1] [vendor -5] (at L)");
  auto partial = Error::sql_error().context("boom").with_sql_state("42000").with_error_code("E1");
  EXPECT_EQ(partial.to_string(), "SqlError: boom [SQLSTATE 42000] [error_code E1]");
  std::ostringstream os;
  os << partial;
  EXPECT_EQ(os.str(), partial.to_string());
}

TEST(ErrorContext, JoinsWithSemicolons) {
  struct Case {
    std::vector<std::string> parts;
    std::string expected;
  };
  // The separator depends on the message so far, not on the new part: {"a", ""} ends in "; ",
  // while {"", "b"} is plain "b" because the message was still empty.
  const Case cases[] = {
      {{"b"}, "b"}, {{"a", "b"}, "a; b"}, {{"a", "b", "c"}, "a; b; c"}, {{"a", ""}, "a; "}, {{"", "b"}, "b"},
  };
  for (const auto& c : cases) {
    Error e = Error::invalid_argument();
    for (const auto& p : c.parts) e = std::move(e).context(p);
    EXPECT_EQ(e.message, c.expected);
  }
  EXPECT_EQ(Error::internal().format("{} of {} ({}) {{}}", 3, "x", true).message, "3 of x (true) {}");
  EXPECT_EQ(Error::internal().context("a").context_string("b").message, "a; b");
}

TEST(ErrorKinds, DefaultRetryableAndCodes) {
  EXPECT_TRUE(Error::resource_exhausted().retryable);
  EXPECT_TRUE(Error::unavailable().retryable);
  EXPECT_TRUE(Error::timeout().retryable);
  EXPECT_TRUE(Error::network_error().retryable);
  EXPECT_FALSE(Error::internal().retryable);
  EXPECT_FALSE(Error::sql_error().retryable);
  // Pins the number, not just the name, so a shift in the enumerator's value fails here.
  EXPECT_EQ(static_cast<int>(ErrorKind::SqlError), 12);
}

TEST(ErrorFromHttpStatus, MapsStatusesToKinds) {
  struct Case {
    std::uint16_t status;
    ErrorKind kind;
    bool retryable;
  };
  // Statuses with a meaning of their own come first. Of the others, 4xx becomes InvalidArgument,
  // and what lies outside that range, even 200 or 600, becomes Internal. Note that 502 is not
  // retryable, unlike 503 and 504.
  const Case cases[] = {
      {401, ErrorKind::Unauthenticated, false}, {403, ErrorKind::PermissionDenied, false},
      {404, ErrorKind::NotFound, false},        {429, ErrorKind::ResourceExhausted, true},
      {503, ErrorKind::Unavailable, true},      {504, ErrorKind::Timeout, true},
      {400, ErrorKind::InvalidArgument, false}, {405, ErrorKind::InvalidArgument, false},
      {409, ErrorKind::InvalidArgument, false}, {499, ErrorKind::InvalidArgument, false},
      {200, ErrorKind::Internal, false},        {302, ErrorKind::Internal, false},
      {500, ErrorKind::Internal, false},        {502, ErrorKind::Internal, false},
      {600, ErrorKind::Internal, false},
  };
  for (const auto& c : cases) {
    auto e = Error::from_http_status(c.status);
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.retryable, c.retryable) << c.status;
    EXPECT_EQ(e.http_status, c.status);
    // The conversion leaves the message empty, so the first context added becomes the whole
    // message, without a separator.
    EXPECT_TRUE(e.message.empty());
  }
}

TEST(ExtractSqlState, FirstMarkerOnly) {
  struct Case {
    std::string message;
    std::optional<std::string> expected;
  };
  // After the marker, white space is skipped and five ASCII letters or digits must follow; what
  // comes after them is ignored, so "22003x" gives 22003. The marker is case-sensitive. When the
  // first one is followed by something unusable, as in "word!", the search does not go on to the
  // second.
  const Case cases[] = {
      {"x SQLSTATE:42P01 y", "42P01"},
      {"SQLSTATE:\t 22003x", "22003"},
      {"SQLSTATE: 42P0", std::nullopt},
      {"SQLSTATE: 42-01", std::nullopt},
      {"sqlstate: 42P01", std::nullopt},
      {"SQLSTATE: 4200\xC3\xA9", std::nullopt},
      {"SQLSTATE: word! SQLSTATE: 42000", std::nullopt},
      {"ends with SQLSTATE:", std::nullopt},
      {"SQLSTATE: HY000", "HY000"},
      {"SQLSTATE:\xE3\x80\x80" "42000", "42000"},  // ideographic space is white space
      {"no marker", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ke::extract_sqlstate_from_message(c.message), c.expected) << c.message;
}

TEST(SqlStateFromStatus, FiveByteStateWinsElseMessage) {
  StatementStatusFixture status;
  status.sql_state = "42000";
  status.error = StatementStatusFixture::ServiceError{"SQLSTATE: 22003"};
  EXPECT_EQ(Error::sql_state_from_status(status), "42000");
  // Four bytes are not a valid state, so the one in the error message is used instead.
  status.sql_state = "4200";
  EXPECT_EQ(Error::sql_state_from_status(status), "22003");
  status.error = StatementStatusFixture::ServiceError{std::nullopt};
  EXPECT_EQ(Error::sql_state_from_status(status), std::nullopt);
  status.error.reset();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 at -O3: the reset optional's members are never read
  EXPECT_EQ(Error::sql_state_from_status(status), std::nullopt);
#pragma GCC diagnostic pop
}

TEST(ServiceDetails, PresentFieldsReplaceAbsentKeep) {
  StatementStatusFixture status;
  status.display_message = "shown";
  auto e = Error::sql_error();
  // The status carries a display message but no diagnostic info: the first is taken over, and this
  // older value must not be wiped.
  e.diagnostic_info = "old";
  e = std::move(e).with_service_details(status);
  EXPECT_EQ(e.display_message, "shown");
  EXPECT_EQ(e.diagnostic_info, "old");
  EXPECT_EQ(e.error_details_json, std::nullopt);
}

TEST(ErrorCause, OwnedAndDeepCopied) {
  auto e = Error::data_loss().context("outer").with_cause(Error::internal().context("first"));
  // A second cause replaces the first; causes do not chain by repeated calls.
  e = std::move(e).with_cause(Error::timeout().context("second"));
  ASSERT_TRUE(e.cause);
  EXPECT_EQ(e.cause->message, "second");
  Error copy = e;
  ASSERT_TRUE(copy.cause);
  // The copy owns a separate cause, yet both errors compare equal, so equality has to look at the
  // cause's content and not its address.
  EXPECT_NE(copy.cause.get(), e.cause.get());
  EXPECT_EQ(copy, e);
}

TEST(ArrowConversion, CategoriesMapToKindsAndMessages) {
  using columnar::ErrorCategory;
  using columnar::Status;
  using columnar::StatusCode;
  struct Case {
    ErrorCategory category;
    std::int64_t detail;
    ErrorKind kind;
    std::string message;
  };
  // The detail number matters in the overflow row, where it becomes "size 10". Division by zero
  // and dictionary key overflow use a fixed text and drop the status's own.
  const Case cases[] = {
      {ErrorCategory::kDivideByZero, 0, ErrorKind::DataLoss, "divide by zero"},
      {ErrorCategory::kInvalidArgument, 0, ErrorKind::InvalidArgument, "text"},
      {ErrorCategory::kNotYetImplemented, 0, ErrorKind::InvalidArgument, "text"},
      {ErrorCategory::kOffsetOverflow, 10, ErrorKind::DataLoss, "offset overflowed at size 10"},
      {ErrorCategory::kCast, 0, ErrorKind::Internal, "cast error: text"},
      {ErrorCategory::kIpc, 0, ErrorKind::Internal, "IPC error: text"},
      {ErrorCategory::kJson, 0, ErrorKind::InvalidArgument, "JSON error: text"},
      {ErrorCategory::kCDataInterface, 0, ErrorKind::Internal, "C Data interface error: text"},
      {ErrorCategory::kDictionaryKeyOverflow, 0, ErrorKind::DataLoss, "dictionary key overflowed"},
  };
  for (const auto& c : cases) {
    auto e = Error::from_arrow_error(Status(StatusCode::Invalid, "text", c.category, c.detail));
    EXPECT_EQ(e.kind, c.kind) << c.message;
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.cause);
  }
}

namespace {
ke::Result<int> parse_positive(int v) {
  if (v <= 0) return Error::invalid_argument().context("not positive");
  return v;
}
ke::Result<int> doubled(int v) {
  // On failure the macro returns from doubled with the error, so the multiplication runs only on a
  // positive number.
  KERNEL_TRY_ASSIGN(int parsed, parse_positive(v));
  return parsed * 2;
}
ke::Result<void> check(int v) {
  // The error crosses from Result<int> to Result<void>; the success value is dropped.
  KERNEL_TRY(parse_positive(v));
  return {};
}
}  // namespace

TEST(ResultType, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*doubled(4), 8);
  auto failed = doubled(-1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "not positive");
  EXPECT_TRUE(check(1).has_value());
  EXPECT_EQ(check(0).error().kind, ErrorKind::InvalidArgument);
  // Adding context to a failed result appends to the error it already holds, in the same "; "
  // form.
  EXPECT_EQ(std::move(failed).context("while doubling").error().message, "not positive; while doubling");
  ke::Result<std::string> text = "abc";
  EXPECT_EQ(text->size(), 3u);
}
