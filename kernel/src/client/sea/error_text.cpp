#include "client/sea/error_text.h"

#include "client/http/http_request.h"
#include "columnar/util/trim.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

bool is_blank(char c) { return columnar::util::IsBlankChar(c, columnar::util::kJsonWhiteSpace); }

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// End of the JSON string whose opening quote is at `open` (index of the closing quote, or npos).
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Copies `text` with the string value after `"name"\s*:\s*` redacted; with `whole_object` the value is
// an object whose string members are all redacted.
std::string redact_member(std::string_view text, std::string_view name, bool whole_object) {
  std::string needle = "\"";  // appended: GCC 12 at -O3 misreads "literal" + std::string as overlapping
  needle.append(name).append("\"");
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t at = text.find(needle, search);
    if (at == std::string_view::npos) break;
    std::size_t pos = skip_blanks(text, at + needle.size());
    search = at + needle.size();
    if (pos >= text.size() || text[pos] != ':') continue;
    pos = skip_blanks(text, pos + 1);
    if (pos >= text.size()) break;
    if (!whole_object) {
      if (text[pos] != '"') continue;
      std::size_t end = string_end(text, pos);
      out.append(text.substr(copied, pos + 1 - copied));
      out += "<redacted>";
      copied = end == std::string_view::npos ? text.size() : end;
      search = copied;
      continue;
    }
    if (text[pos] != '{') continue;
    // Redact every string that follows a ':' inside this object (nested objects included).
    int depth = 0;
    bool after_colon = false;
    std::size_t i = pos;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      } else if (c == ':') {
        after_colon = true;
      } else if (c == '"') {
        std::size_t end = string_end(text, i);
        if (after_colon) {
          out.append(text.substr(copied, i + 1 - copied));
          out += "<redacted>";
          copied = end == std::string_view::npos ? text.size() : end;
        }
        after_colon = false;
        if (end == std::string_view::npos) {
          i = text.size();
          break;
        }
        i = end;
      } else if (!is_blank(c)) {
        after_colon = false;
      }
    }
    search = i;
  }
  out.append(text.substr(copied));
  return out;
}

// "?query" of every http:// or https:// URL becomes "?<redacted>".
std::string redact_url_queries(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t at = text.find("http", search);
    if (at == std::string_view::npos) break;
    search = at + 4;
    std::string_view rest = text.substr(at);
    if (rest.rfind("http://", 0) != 0 && rest.rfind("https://", 0) != 0) continue;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end]) && text[end] != '"' && text[end] != '\\' &&
           text[end] != '\'' && text[end] != '<' && text[end] != '>') {
      ++end;
    }
    std::size_t query = text.substr(at, end - at).find('?');
    if (query != std::string_view::npos) {
      out.append(text.substr(copied, at + query + 1 - copied));
      out += "<redacted>";
      copied = end;
    }
    search = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string quote_for_error(std::string_view text) {
  std::string safe = http::to_utf8_lossy(text);
  safe = redact_member(safe, "external_link", false);
  safe = redact_member(safe, "http_headers", true);
  safe = redact_url_queries(safe);
  if (safe.size() <= kMaxQuotedBody) return safe;
  std::size_t cut = kMaxQuotedBody;
  // Step back to the start of a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  std::string out = safe.substr(0, cut);
  out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

}  // namespace quorvantel_sql_kernel::client::sea
