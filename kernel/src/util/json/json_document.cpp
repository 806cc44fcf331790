#include "util/json/json_document.h"

#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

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
template <typename Stream>
class TokenCollector {
 public:
  // With `in_place`, strings are decoded inside the document's text (parsed in situ) and only
  // located there; otherwise they are appended to it.
  TokenCollector(Document& doc, Stream& stream, const char* in_place = nullptr)
      : doc_(doc), stream_(stream), in_place_(in_place) {}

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
    if (in_place_ != nullptr) {
      doc_.tokens_.push_back(
          Token{kind, static_cast<std::size_t>(str - in_place_), length, in_place_end(kind, stream_.Tell())});
      return true;
    }
    Token token{kind, doc_.text_.size(), length, stream_.Tell()};
    doc_.text_.append(str, length);
    doc_.tokens_.push_back(token);
    return true;
  }

  // Parsing in place, RapidJSON reads a string or number through a copy of the stream, so the
  // stream still stands at the token's start when it is handed over; its end is found in the
  // untouched input instead: past the closing quote that no backslash escapes, or past the number.
  std::size_t in_place_end(TokenKind kind, std::size_t start) const {
    const std::string_view input = doc_.input_;
    std::size_t i = start;
    if (kind == TokenKind::Number) {
      while (i < input.size() && std::strchr("0123456789+-.eE", input[i]) != nullptr && input[i] != '\0') ++i;
      return i;
    }
    for (i = start + 1; i < input.size(); ++i) {
      const void* quote = std::memchr(input.data() + i, '"', input.size() - i);
      if (quote == nullptr) return input.size();
      i = static_cast<std::size_t>(static_cast<const char*>(quote) - input.data());
      std::size_t backslashes = 0;
      while (i - backslashes > start + 1 && input[i - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i + 1;
    }
    return input.size();
  }

  Document& doc_;
  Stream& stream_;  // only asked where it stands (InsituStringStream::Tell is not const)
  const char* in_place_;
  int depth_ = 0;
  bool too_deep_ = false;
};

namespace {

bool is_blank(char c) { return columnar::util::IsBlankChar(c, columnar::util::kJsonWhiteSpace); }

// Text without a NUL and without a byte above 0x7F: nothing in it can be invalid UTF-8.
bool is_plain_ascii(std::string_view input) {
  if (std::memchr(input.data(), 0, input.size()) != nullptr) return false;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    seen |= word;
  }
  for (; i < input.size(); ++i) seen |= static_cast<unsigned char>(input[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

constexpr unsigned kBaseFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;

}  // namespace

Document Document::parse(std::string_view input) {
  Document doc;
  doc.input_ = input;
  rapidjson::ParseResult result;
  std::size_t end = 0;
  bool too_deep = false;
  if (is_plain_ascii(input)) {
    // Encoding checks cannot fail here. Without them, a copy of the input is parsed in place: its
    // strings are decoded where they stand and become the document's text.
    doc.text_.assign(input);
    rapidjson::InsituStringStream stream(doc.text_.data());
    TokenCollector<rapidjson::InsituStringStream> collector(doc, stream, doc.text_.data());
    rapidjson::Reader reader;
    result = reader.Parse<kBaseFlags | rapidjson::kParseInsituFlag>(stream, collector);
    end = stream.Tell();
    too_deep = collector.too_deep();
  } else {
    // Every key and string is at most as long as the input: one allocation for all of them.
    doc.text_.reserve(input.size());
    rapidjson::MemoryStream stream(input.data(), input.size());
    TokenCollector<rapidjson::MemoryStream> collector(doc, stream);
    rapidjson::Reader reader;
    result = reader.Parse<kBaseFlags | rapidjson::kParseValidateEncodingFlag>(stream, collector);
    end = stream.Tell();
    too_deep = collector.too_deep();
  }
  if (too_deep) throw ReadError("recursion limit exceeded" + position_of(input, end));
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
  for (std::size_t i = end; i < input.size(); ++i) {
    if (!is_blank(input[i])) throw ReadError("trailing characters" + position_of(input, i + 1));
  }
  return doc;
}

}  // namespace quorvantel_sql_kernel::util::json
