#include "util/json/json_document.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "columnar/util/trim.h"

namespace quorvantel_sql_kernel::util::json {

std::string position_of(std::string_view input, std::size_t input_offset) {
  if (input_offset > input.size()) input_offset = input.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < input_offset; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(input_offset - line_start);
}

std::string Document::position(std::size_t input_offset) const { return position_of(input_, input_offset); }

// SAX handler that appends one token per event. Only the stream offset is known inside a callback,
// so the collector reads it through the stream it is given.
class TokenCollector {
 public:
  TokenCollector(Document& doc, const rapidjson::MemoryStream& stream) : doc_(doc), stream_(stream) {}

  bool Null() { return push(TokenKind::Null); }
  bool Bool(bool b) { return push(b ? TokenKind::True : TokenKind::False); }
  // Numbers arrive as raw text (kParseNumbersAsStringsFlag); these are never called.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return push_text(TokenKind::Number, str, length);
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return push_text(TokenKind::String, str, length);
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) { return push_text(TokenKind::Key, str, length); }
  bool StartObject() { return open(TokenKind::BeginObject); }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return push(TokenKind::EndObject);
  }
  bool StartArray() { return open(TokenKind::BeginArray); }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return push(TokenKind::EndArray);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool open(TokenKind kind) {
    if (++depth_ >= kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    return push(kind);
  }
  bool push(TokenKind kind) {
    doc_.tokens_.push_back(Token{kind, 0, 0, stream_.Tell()});
    return true;
  }
  bool push_text(TokenKind kind, const char* str, std::size_t length) {
    Token token{kind, doc_.text_.size(), length, stream_.Tell()};
    doc_.text_.append(str, length);
    doc_.tokens_.push_back(token);
    return true;
  }

  Document& doc_;
  const rapidjson::MemoryStream& stream_;
  int depth_ = 0;
  bool too_deep_ = false;
};

namespace {

bool is_blank(char c) { return columnar::util::IsBlankChar(c, columnar::util::kJsonWhiteSpace); }

}  // namespace

Document Document::parse(std::string_view input) {
  Document doc;
  doc.input_ = input;
  rapidjson::MemoryStream stream(input.data(), input.size());
  TokenCollector collector(doc, stream);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, collector);
  if (collector.too_deep()) {
    throw ReadError("recursion limit exceeded" + position_of(input, stream.Tell()));
  }
  if (result.IsError()) {
    std::string what;
    switch (result.Code()) {
      case rapidjson::kParseErrorDocumentEmpty:
        what = "EOF while parsing a value";
        break;
      case rapidjson::kParseErrorStringInvalidEncoding:
        what = "invalid unicode code point";
        break;
      default:
        what = rapidjson::GetParseError_En(result.Code());
        break;
    }
    throw ReadError(what + position_of(input, result.Offset()));
  }
  // MemoryStream reports NUL at its end; an embedded NUL stops RapidJSON early and shows up here.
  for (std::size_t i = stream.Tell(); i < input.size(); ++i) {
    if (!is_blank(input[i])) throw ReadError("trailing characters" + position_of(input, i + 1));
  }
  return doc;
}

}  // namespace quorvantel_sql_kernel::util::json
