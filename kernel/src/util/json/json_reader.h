#pragma once

#include <bitset>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json/json_document.h"

namespace quorvantel_sql_kernel::util::json {

// Strict pull reader over a parsed Document. Objects with known members are read from a table of
// them (util/json/record_reader.h); free-form values (maps, lists) are walked top to bottom.
//
// Every fault throws ReadError with a serde-style message ("invalid type: string \"3\", expected i64
// at line 1 column 17"). Values are never coerced: an integer member takes only a JSON integer of its
// width, a text member only a string.
class ValueReader {
 public:
  explicit ValueReader(const Document& doc) : doc_(doc) {}

  TokenKind peek() const;
  bool at_end() const { return pos_ >= doc_.tokens().size(); }

  // Consumes a null when the next value is one; for optional members.
  bool take_null();

  std::string read_string(std::string_view expected = "a string");
  // The same without a copy: valid as long as the document.
  std::string_view read_string_view(std::string_view expected = "a string");
  std::int64_t read_i64();
  std::int32_t read_i32();
  bool read_bool();

  // Objects: begin_object, then next_key until it gives nothing (the closing brace is consumed).
  void begin_object(std::string_view expected);
  std::optional<std::string> next_key();

  // Arrays: begin_array, then next_element until it gives false (the closing bracket is consumed).
  void begin_array(std::string_view expected);
  bool next_element();

  // Skips one whole value, whatever it is.
  void skip_value();

  // Checks that the whole document was consumed.
  void finish() const;

  // Throw ReadError with the message and the position of the last token read.
  [[noreturn]] void fail(const std::string& message) const;
  // "invalid type: {found}, expected {expected}" for the next, unconsumed value.
  [[noreturn]] void fail_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}" for the value just read.
  [[noreturn]] void fail_value(const std::string& found, std::string_view expected) const;
  // "unknown variant `{value}`, expected one of `A`, `B`" for the string just read.
  [[noreturn]] void fail_variant(std::string_view value, std::initializer_list<std::string_view> accepted) const;

 private:
  const Token& next(TokenKind kind, std::string_view expected);
  std::string describe(const Token& token) const;
  std::string number_text(std::string_view expected);

  const Document& doc_;
  std::size_t pos_ = 0;
};

// Which known members an object has shown so far; catches duplicates and missing required members
// (the table reader in record_reader.h keeps one per object).
class FieldTracker {
 public:
  explicit FieldTracker(const ValueReader& reader) : reader_(reader) {}
  // Records member `index`; a member seen before fails with "duplicate field `{name}`".
  void mark(std::size_t index, std::string_view name);
  bool seen(std::size_t index) const { return seen_.test(index); }
  // Fails with "missing field `{name}`" when member `index` never came.
  void require(std::size_t index, std::string_view name) const;

 private:
  const ValueReader& reader_;
  std::bitset<64> seen_;
};

// Outcome of reading a whole text: a value or the reader's message.
template <typename T>
class Parsed {
 public:
  static Parsed success(T value) { return Parsed(std::move(value), {}); }
  static Parsed failure(std::string message) { return Parsed(std::nullopt, std::move(message)); }

  bool ok() const { return value_.has_value(); }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const std::string& error() const { return error_; }

 private:
  Parsed(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// Parses `input` and reads exactly one value with `read` (a callable taking ValueReader&).
template <typename T, typename ReadFn>
Parsed<T> read_whole(std::string_view input, ReadFn&& read) {
  try {
    Document doc = Document::parse(input);
    ValueReader reader(doc);
    T value = read(reader);
    reader.finish();
    return Parsed<T>::success(std::move(value));
  } catch (const ReadError& e) {
    return Parsed<T>::failure(e.what());
  }
}

}  // namespace quorvantel_sql_kernel::util::json
