/*
 * Reads typed values from the flat token list of a parsed Document, moving a cursor, pos_, forward
 * one token at a time. Callers open a container, then alternate next_key or next_element with a
 * read of the value, which must be consumed whole before the next step. Faults are thrown as
 * ReadError with a line and column, and FieldTracker adds checks for duplicate and missing fields
 * on top.
 */
#include "util/json/json_reader.h"

#include <charconv>
#include <limits>

namespace quorvantel_sql_kernel::util::json {

namespace {

// Goes by spelling, not value: "1.0" and "1e3" are not integer literals.
bool is_integer_literal(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

TokenKind ValueReader::peek() const {
  if (at_end()) fail("EOF while parsing a value");
  return doc_.tokens()[pos_].kind;
}

std::string ValueReader::describe(const Token& token) const {
  switch (token.kind) {
    case TokenKind::BeginObject:
      return "map";
    case TokenKind::BeginArray:
      return "sequence";
    case TokenKind::String:
    case TokenKind::Key:
      return "string \"" + std::string(doc_.text(token)) + "\"";
    case TokenKind::Number: {
      std::string_view text = doc_.text(token);
      return (is_integer_literal(text) ? "integer `" : "floating point `") + std::string(text) + "`";
    }
    case TokenKind::True:
      return "boolean `true`";
    case TokenKind::False:
      return "boolean `false`";
    case TokenKind::Null:
      return "null";
    case TokenKind::EndObject:
    case TokenKind::EndArray:
      break;
  }
  return "end of container";
}

// Reports the token before the cursor, the one last consumed, or the first token if none was. The
// index is capped at the last token, and a document without tokens gives offset 0.
void ValueReader::fail(const std::string& message) const {
  std::size_t offset = 0;
  if (!doc_.tokens().empty()) {
    std::size_t idx = pos_ == 0 ? 0 : pos_ - 1;
    if (idx >= doc_.tokens().size()) idx = doc_.tokens().size() - 1;
    offset = doc_.tokens()[idx].input_end;
  }
  throw ReadError(message + doc_.position(offset));
}

// Unlike fail, points at the token under the cursor, so it must be called before that token is
// consumed and with the cursor not at the end. A preceding peek ensures the latter.
void ValueReader::fail_type(std::string_view expected) const {
  const Token& token = doc_.tokens()[pos_];
  throw ReadError("invalid type: " + describe(token) + ", expected " + std::string(expected) +
                  doc_.position(token.input_end));
}

void ValueReader::fail_value(const std::string& found, std::string_view expected) const {
  fail("invalid value: " + found + ", expected " + std::string(expected));
}

void ValueReader::fail_variant(std::string_view value, std::initializer_list<std::string_view> accepted) const {
  std::string message = "unknown variant `" + std::string(value) + "`, expected one of ";
  bool first = true;
  for (std::string_view name : accepted) {
    if (!first) message += ", ";
    first = false;
    message.append("`").append(name).append("`");
  }
  fail(message);
}

const Token& ValueReader::next(TokenKind kind, std::string_view expected) {
  if (peek() != kind) fail_type(expected);
  return doc_.tokens()[pos_++];
}

bool ValueReader::take_null() {
  if (peek() != TokenKind::Null) return false;
  ++pos_;
  return true;
}

std::string ValueReader::read_string(std::string_view expected) { return std::string(read_string_view(expected)); }

// The view points into the document's text, so it is valid only as long as the document;
// read_string makes a copy.
std::string_view ValueReader::read_string_view(std::string_view expected) {
  return doc_.text(next(TokenKind::String, expected));
}

std::string ValueReader::number_text(std::string_view expected) {
  if (peek() != TokenKind::Number) fail_type(expected);
  std::string_view text = doc_.text(doc_.tokens()[pos_]);
  if (!is_integer_literal(text)) fail_type(expected);
  // Moves on only after both type checks, as fail_type needs the token under the cursor. A later
  // range fault goes through fail, which then finds this number just behind it.
  ++pos_;
  return std::string(text);
}

std::int64_t ValueReader::read_i64() {
  std::string text = number_text("i64");
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) fail_value("integer `" + text + "`", "i64");
  return value;
}

std::int32_t ValueReader::read_i32() {
  std::string text = number_text("i32");
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches numbers too large for the type: 2147483648 is an integer literal but out of range
  // here, giving "invalid value: integer `2147483648`, expected i32".
  if (ec != std::errc() || end != text.data() + text.size()) fail_value("integer `" + text + "`", "i32");
  return value;
}

bool ValueReader::read_bool() {
  TokenKind kind = peek();
  if (kind != TokenKind::True && kind != TokenKind::False) fail_type("a boolean");
  ++pos_;
  return kind == TokenKind::True;
}

void ValueReader::begin_object(std::string_view expected) { next(TokenKind::BeginObject, expected); }

std::optional<std::string> ValueReader::next_key() {
  // Relies on the cursor standing at a key or closing brace, so the previous member's value must
  // have been read or skipped. The closing brace is consumed as well.
  const Token& token = doc_.tokens()[pos_++];  // the tokenizer guarantees a key or the closing brace
  if (token.kind == TokenKind::EndObject) return std::nullopt;
  return std::string(doc_.text(token));
}

void ValueReader::begin_array(std::string_view expected) { next(TokenKind::BeginArray, expected); }

bool ValueReader::next_element() {
  // Only the closing bracket is consumed; an element stays under the cursor for the caller to
  // read.
  if (peek() == TokenKind::EndArray) {
    ++pos_;
    return false;
  }
  return true;
}

// Stops when the depth is back at zero. A scalar takes one round; for {"a":[1]} the depth runs 1,
// 1, 2, 2, 1, 0 over six tokens.
void ValueReader::skip_value() {
  int depth = 0;
  do {
    TokenKind kind = peek();
    ++pos_;
    if (kind == TokenKind::BeginObject || kind == TokenKind::BeginArray) ++depth;
    if (kind == TokenKind::EndObject || kind == TokenKind::EndArray) --depth;
    // A key inside a skipped object is followed by its value; the loop just walks on.
  } while (depth > 0);
}

void ValueReader::finish() const {
  if (!at_end()) fail("trailing characters");
}

// Called right after next_key, a duplicate is reported at the repeated key, the token just
// consumed.
void FieldTracker::mark(std::size_t index, std::string_view name) {
  if (seen_.test(index)) reader_.fail("duplicate field `" + std::string(name) + "`");
  seen_.set(index);
}

// Meant for after the last key: once next_key has consumed the closing brace, that is the position
// reported.
void FieldTracker::require(std::size_t index, std::string_view name) const {
  if (!seen_.test(index)) reader_.fail("missing field `" + std::string(name) + "`");
}

}  // namespace quorvantel_sql_kernel::util::json
