/*
 * Turns a wire link record into the kernel's own link, and prints a link with its credentials
 * hidden. The conversion parses the expiration before it copies anything, so a bad timestamp
 * yields an error and no half-filled link. The parser moves a cursor over the text from left to
 * right, and the first step that fails leaves its message in `error`. The date and time of day are
 * checked against their ranges only once the whole text has been read.
 */
#include "types/larvoni/larvoni_link.h"

#include "types/sea/debug_form.h"

namespace quorvantel_sql_kernel::types::larvoni {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Does not check for the end: callers must test at_end() first.
  char peek() const { return text_[pos_]; }

  // Reads exactly `count` digits; sets error on a short or non-digit input.
  bool digits(int count, int& out, std::string& error) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) {
        error = "premature end of input";
        return false;
      }
      char c = text_[pos_];
      if (c < '0' || c > '9') {
        error = "input contains invalid characters";
        return false;
      }
      // Builds the number from the left: "45" gives 4, then 4 * 10 + 5 = 45.
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }

  // Consumes one character, which may be any of those in `accepted`; on failure the cursor stays
  // where it is.
  bool literal(std::string_view accepted, std::string& error) {
    if (at_end()) {
      error = "premature end of input";
      return false;
    }
    if (accepted.find(text_[pos_]) == std::string_view::npos) {
      error = "input contains invalid characters";
      return false;
    }
    ++pos_;
    return true;
  }

  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text, std::string& error) {
  Cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The widths are fixed, so "2024-1-05" fails at the "-" where the month's second digit belongs.
  // The chain stops at the first failure, which keeps a later step from overwriting its message.
  if (!c.digits(4, year, error) || !c.literal("-", error) || !c.digits(2, month, error) ||
      !c.literal("-", error) || !c.digits(2, day, error) || !c.literal("Tt ", error) ||
      !c.digits(2, hour, error) || !c.literal(":", error) || !c.digits(2, minute, error) ||
      !c.literal(":", error) || !c.digits(2, second, error)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    int count = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits after the ninth are consumed but dropped, so the fraction is cut off, not rounded,
      // and `nanos` stays below one second.
      if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++count;
      c.advance();
    }
    if (count == 0) {
      error = c.at_end() ? "premature end of input" : "input contains invalid characters";
      return std::nullopt;
    }
    // Scales a short fraction up to nanoseconds: ".25" gives 25 with count 2, and seven more
    // factors of ten make 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  // The zone designator is mandatory, and peek() below needs a character to read.
  if (c.at_end()) {
    error = "premature end of input";
    return std::nullopt;
  }
  int offset_minutes = 0;
  char designator = c.peek();
  if (designator == 'Z' || designator == 'z') {
    c.advance();
  } else if (designator == '+' || designator == '-') {
    c.advance();
    int offset_hour = 0, offset_minute = 0;
    if (!c.digits(2, offset_hour, error) || !c.literal(":", error) || !c.digits(2, offset_minute, error)) {
      return std::nullopt;
    }
    if (offset_hour > 23 || offset_minute > 59) {
      error = "input is out of range";
      return std::nullopt;
    }
    // Minutes east of UTC, subtracted from the local time below: "-05:30" gives -330, so 10:00
    // local becomes 15:30 UTC.
    offset_minutes = (offset_hour * 60 + offset_minute) * (designator == '-' ? -1 : 1);
  } else {
    error = "input contains invalid characters";
    return std::nullopt;
  }
  if (!c.at_end()) {
    error = "trailing input";
    return std::nullopt;
  }
  using namespace std::chrono;
  // Four-digit years and two-digit months and days: chrono's calendar holds every candidate.
  const year_month_day calendar_date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
  // ok() also rejects days the month lacks, such as 30 February. A leap second written as 60 is
  // refused.
  if (!calendar_date.ok() || hour > 23 || minute > 59 || second > 59) {
    error = "input is out of range";
    return std::nullopt;
  }
  const sys_days date{calendar_date};
  // Whole seconds first: nanoseconds since the epoch reach only the years 1677 to 2262. An instant
  // beyond them is kept as the last (or first) one they can hold, which compares the same against
  // any clock reading: such a link never expires (or has always expired).
  const sys_seconds at = sys_seconds(date) + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
  // The spare second at either end leaves room for the fraction: the largest whole second accepted
  // plus 999999999 nanoseconds still fits, so the final addition cannot overflow.
  constexpr auto kLast = floor<seconds>(UtcTime::max().time_since_epoch()) - seconds{1};
  constexpr auto kFirst = ceil<seconds>(UtcTime::min().time_since_epoch()) + seconds{1};
  if (at.time_since_epoch() > kLast) return UtcTime::max();
  if (at.time_since_epoch() < kFirst) return UtcTime::min();
  return time_point_cast<nanoseconds>(at) + nanoseconds{nanos};
}

kernel_error::Result<LarvoniLink> LarvoniLink::from_external_link(const sea::ExternalLink& link) {
  std::string error;
  std::optional<UtcTime> expiration = parse_rfc3339(link.expiration, error);
  if (!expiration) {
    return kernel_error::Error::invalid_argument().context("Invalid expiration timestamp: " + error);
  }
  LarvoniLink out;
  out.url = link.external_link;
  out.expiration = *expiration;
  // A record without headers leaves the map empty.
  if (link.http_headers) out.http_headers = *link.http_headers;
  out.chunk_index = link.chunk_index;
  out.row_offset = link.row_offset;
  out.row_count = link.row_count;
  out.byte_count = link.byte_count;
  out.next_chunk_index = link.next_chunk_index;
  return out;
}

// Header names stay readable and only their values are hidden. An expiration clamped by the parser
// shows up here as the largest or smallest 64-bit count.
std::string LarvoniLink::debug_string() const {
  std::string headers = "{";
  bool first = true;
  for (const auto& [name, value] : http_headers) {
    headers += first ? "" : ", ";
    first = false;
    headers += sea::debug::quoted(name) + ": <redacted>";
  }
  headers += "}";
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(expiration.time_since_epoch());
  return sea::debug::Struct("LarvoniLink")
      .field("url", "<redacted>")
      .field("expiration_unix_nanos", std::to_string(since_epoch.count()))
      .field("http_headers", headers)
      .field("chunk_index", sea::debug::value(chunk_index))
      .field("row_offset", sea::debug::value(row_offset))
      .field("row_count", sea::debug::value(row_count))
      .field("byte_count", sea::debug::value(byte_count))
      .field("next_chunk_index", sea::debug::value(next_chunk_index))
      .finish();
}

}  // namespace quorvantel_sql_kernel::types::larvoni
