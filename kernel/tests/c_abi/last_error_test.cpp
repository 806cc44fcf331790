/*
 * Tests how a failure inside the kernel is kept for the C caller and read back with
 * kernel_get_last_error. Some tests provoke the failure through an exported function, others hand
 * an Error straight to set_last_error to control its fields. The pending error belongs to the
 * calling thread and survives repeated reads. The last test covers the helpers that check text
 * arguments and supply the messages such errors carry.
 */
#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <cstring>
#include <thread>

#include "c_abi/args.h"
#include "c_abi/last_error.h"
#include "util/text/utf8.h"

namespace ca = quorvantel_sql_kernel::c_abi;
using quorvantel_sql_kernel::kernel_error::Error;

TEST(LastError, NullOutAndNoPendingError) {
  EXPECT_FALSE(kernel_get_last_error(nullptr));
  kernel_session_config_t* config = nullptr;
  ASSERT_EQ(kernel_session_config_new(&config), KERNEL_STATUS_SUCCESS);
  kernel_last_error_t record;
  // Fills the record with a known pattern, so any write by a read that finds no error would show.
  // Four bytes of 0x5A give the code compared below.
  std::memset(&record, 0x5A, sizeof record);
  EXPECT_FALSE(kernel_get_last_error(&record));
  EXPECT_EQ(record.code, 0x5A5A5A5A);  // untouched
  kernel_session_config_free(config);
}

// Reading does not consume the error: both reads succeed and return the same message pointer.
// Fields the failure did not set read as null or 0.
TEST(LastError, StableViewOfOneFailure) {
  EXPECT_EQ(kernel_session_config_new(nullptr), KERNEL_STATUS_INVALID_ARGUMENT);
  kernel_last_error_t first{}, second{};
  ASSERT_TRUE(kernel_get_last_error(&first));
  ASSERT_TRUE(kernel_get_last_error(&second));
  EXPECT_EQ(first.code, 1);
  EXPECT_STREQ(first.message, "kernel_session_config_new: out must not be null");
  EXPECT_EQ(first.message, second.message);  // same address, no copy
  EXPECT_EQ(first.sql_state, nullptr);
  EXPECT_EQ(first.query_id, nullptr);
  EXPECT_EQ(first.vendor_code, 0);
  EXPECT_EQ(first.http_status, 0);
  EXPECT_EQ(first.retryable, 0);
  // Freeing a configuration (even NULL) leaves the pending error alone.
  kernel_session_config_free(nullptr);
  EXPECT_TRUE(kernel_get_last_error(&second));
}

TEST(LastError, ServiceCodeNulBytesAndFields) {
  struct Case {
    std::string message;
    std::optional<std::string> code;
    std::string expected;
  };
  // The service code is appended after "; ", or stands alone when the message is empty. The
  // explicit length 3 keeps the NUL inside the string. It must become '?', because a C reader
  // would otherwise stop after "a".
  const Case cases[] = {
      {"", "E1", "error_code=E1"},
      {"boom", "E1", "boom; error_code=E1"},
      {"plain", std::nullopt, "plain"},
      {std::string("a\0b", 3), std::nullopt, "a?b"},
  };
  for (const auto& c : cases) {
    Error e = Error::sql_error();
    e.message = c.message;
    e.error_code = c.code;
    // set_last_error also returns the status belonging to the error, so an export can record a
    // failure and return its code in one step.
    EXPECT_EQ(ca::set_last_error(std::move(e)), KERNEL_STATUS_SQL_ERROR);
    kernel_last_error_t record{};
    ASSERT_TRUE(kernel_get_last_error(&record));
    EXPECT_EQ(std::string(record.message), c.expected);
  }
  auto full = Error::unavailable()
                  .context("down")
                  .with_sql_state("08S01")
                  .with_vendor_code(-7)
                  .with_http_status(503)
                  .with_query_id("q-1");
  EXPECT_EQ(ca::set_last_error(std::move(full)), KERNEL_STATUS_UNAVAILABLE);
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  EXPECT_STREQ(record.sql_state, "08S01");
  EXPECT_STREQ(record.query_id, "q-1");
  EXPECT_EQ(record.vendor_code, -7);
  EXPECT_EQ(record.http_status, 503);
  EXPECT_EQ(record.retryable, 1);
}

TEST(LastError, LongMessagesAreCutOnACharacterBoundary) {
  // "é" is two bytes and starts at odd offsets here, so the cut at 16384 bytes would split one.
  std::string long_text = "a";
  // This gives 1 + 2 * 20000 = 40001 bytes. The expected note counts 23618 as cut, so 16383 are
  // kept, one below the limit, because the character starting at offset 16383 would not fit whole.
  for (int i = 0; i < 20000; ++i) long_text += "\xC3\xA9";
  Error e = Error::sql_error();
  e.message = long_text;
  e.error_code = "E1";
  ca::set_last_error(std::move(e));
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  const std::string message = record.message;
  // The margin of 100 leaves room for the cut note and the service code, which are added after the
  // cut and so are not lost.
  EXPECT_LT(message.size(), 16384u + 100);
  EXPECT_TRUE(quorvantel_sql_kernel::util::is_valid_utf8(message.c_str()));
  EXPECT_NE(message.find(" ... [cut: 23618 more bytes of 40001]; error_code=E1"), std::string::npos)
      << message.substr(16000);
}

TEST(LastError, PerThread) {
  EXPECT_EQ(kernel_session_config_new(nullptr), KERNEL_STATUS_INVALID_ARGUMENT);
  // Starts as true, so a false afterwards must come from the read in the other thread. The join
  // makes it ready to inspect.
  bool other_sees = true;
  std::thread([&] {
    kernel_last_error_t record{};
    other_sees = kernel_get_last_error(&record);
  }).join();
  EXPECT_FALSE(other_sees);
  kernel_last_error_t record{};
  EXPECT_TRUE(kernel_get_last_error(&record));
}

TEST(TextArguments, RequiredOptionalAndUtf8) {
  auto missing = ca::req_cstr_arg(nullptr, "host");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "host must not be null");
  const char bad[] = {'\xFF', '\0'};
  auto invalid = ca::opt_cstr_arg(bad, "proxy username");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "proxy username is not valid UTF-8");
  // The outer result tells whether the argument was acceptable, the inner optional whether it was
  // given. NULL is thus a success without a value.
  EXPECT_FALSE(ca::opt_cstr_arg(nullptr, "x")->has_value());
  EXPECT_EQ(**ca::opt_cstr_arg("", "x"), "");
  struct Case {
    const char* bytes;
    bool valid;
  };
  // Accepted rows hold characters of one to four bytes. \xE2\x82 is the accepted three-byte row
  // without its last byte, so a truncated character must fail.
  const Case cases[] = {{"ascii", true},         {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},
                        {"\xF0\x9F\x98\x80", true}, {"\xC0\x80", false},          {"\xED\xA0\x80", false},
                        {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false},         {"\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(quorvantel_sql_kernel::util::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}
