#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel_sql_kernel::util::json {

// A fault found while reading JSON. The message already carries the line and column of the fault.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TokenKind : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,
  String,
  Number,  // kept as its literal text so integer widths can be checked exactly
  True,
  False,
  Null,
};

struct Token {
  TokenKind kind;
  // Decoded text of keys and strings, literal text of numbers: a slice of Document::text_.
  std::size_t text_offset = 0;
  std::size_t text_length = 0;
  // Byte offset in the input just past the token, for line and column in messages.
  std::size_t input_end = 0;
};

// Deepest nesting of arrays and objects accepted; a value nested this deep or deeper is refused.
inline constexpr int kMaxNesting = 128;

// One whole JSON text, checked and flattened into tokens in a single pass with RapidJSON.
// Refuses: syntax errors, invalid UTF-8 in strings, nesting of kMaxNesting levels or more, and any
// non-blank text after the value. Object members keep their order; duplicates are the readers' affair.
class Document {
 public:
  // Throws ReadError.
  static Document parse(std::string_view input);

  const std::vector<Token>& tokens() const { return tokens_; }
  std::string_view text(const Token& token) const {
    return std::string_view(text_).substr(token.text_offset, token.text_length);
  }
  std::string_view input() const { return input_; }

  // "line L column C" of a byte offset (1-based line, column counts bytes of that line up to the offset).
  std::string position(std::size_t input_offset) const;

 private:
  template <typename Stream>
  friend class TokenCollector;
  std::string_view input_;
  std::vector<Token> tokens_;
  std::string text_;
};

// The serde-style position suffix " at line L column C" for a byte offset of an input.
std::string position_of(std::string_view input, std::size_t input_offset);

}  // namespace quorvantel_sql_kernel::util::json
