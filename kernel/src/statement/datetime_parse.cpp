/*
 * Reads date and timestamp texts with a cursor that gathers raw numbers into Fields; ranges, the
 * calendar and the shift to UTC are dealt with only after the whole text has been read. Once a
 * read has failed, the later field readers return without moving, so the parsers call them in a
 * row and test failed() at the end. The timestamp reader tries its forms in turn, each with a new
 * cursor, and the first that yields a value wins.
 */
#include "statement/datetime_parse.h"

#include <cstdint>

namespace quorvantel_sql_kernel::statement {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text; the first failure sticks.
class Scanner {
 public:
  // The text is viewed, not copied, so it must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  bool failed() const { return failure_ != nullptr; }
  const char* failure() const { return failure_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // Has no bounds check: call it only while at_end() is false.
  char peek() const { return text_[pos_]; }
  void fail(const char* reason) {
    if (failure_ == nullptr) failure_ = reason;
  }

  void literal(char wanted) {
    if (failed()) return;
    if (at_end()) return fail(kTooShort);
    if (text_[pos_] != wanted) return fail(kInvalid);
    ++pos_;
  }

  // One to `max_digits` digits.
  std::int64_t number(int max_digits) {
    if (failed()) return 0;
    if (at_end()) {
      fail(kTooShort);
      return 0;
    }
    std::int64_t value = 0;
    int digits = 0;
    // Stops at `max_digits` even when more digits follow: a month written "123" gives 12, and the
    // '-' expected next then meets the 3 and fails as invalid.
    while (digits < max_digits && !at_end() && is_digit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) fail(kInvalid);
    return value;
  }

  // Exactly `digits` digits (RFC 3339 fields).
  std::int64_t fixed_number(int digits) {
    if (failed()) return 0;
    std::int64_t value = 0;
    for (int i = 0; i < digits; ++i) {
      if (at_end()) {
        fail(kTooShort);
        return 0;
      }
      if (!is_digit(text_[pos_])) {
        fail(kInvalid);
        return 0;
      }
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // "%Y": one to four digits, or a sign and more.
  std::int64_t year() {
    if (failed()) return 0;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      const bool negative = text_[pos_] == '-';
      ++pos_;
      // Nine digits cannot overflow here; resolve_date rejects years outside the civil range
      // later.
      const std::int64_t magnitude = number(9);
      return negative ? -magnitude : magnitude;
    }
    return number(4);
  }

  // "%.f": nothing, or "." and at least one digit; digits after the ninth are read and ignored.
  std::uint32_t optional_fraction() {
    if (failed() || at_end() || text_[pos_] != '.') return 0;
    ++pos_;
    if (at_end()) {
      fail(kTooShort);
      return 0;
    }
    if (!is_digit(text_[pos_])) {
      fail(kInvalid);
      return 0;
    }
    std::uint32_t nanos = 0;
    int digits = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      // A tenth digit is dropped, not rounded, which also keeps the value within 32 bits.
      if (digits < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        ++digits;
      }
      ++pos_;
    }
    // Scales a short fraction up to nanoseconds: ".5" reads one digit, and eight multiplications
    // turn 5 into 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
    return nanos;
  }

  // "+hh:mm" / "-hh:mm" in seconds east of UTC.
  std::int64_t offset(bool allow_z) {
    if (failed()) return 0;
    if (at_end()) {
      fail(kTooShort);
      return 0;
    }
    const char sign = text_[pos_];
    if (allow_z && (sign == 'Z' || sign == 'z')) {
      ++pos_;
      return 0;
    }
    if (sign != '+' && sign != '-') {
      fail(kInvalid);
      return 0;
    }
    ++pos_;
    const std::int64_t hours = fixed_number(2);
    literal(':');
    const std::int64_t minutes = fixed_number(2);
    // After a failed read the numbers may be 0, but fail() keeps the earlier reason. "+05:30"
    // gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
    if (hours > 23 || minutes > 59) fail(kOutOfRange);
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return sign == '-' ? -seconds : seconds;
  }

  void finish() {
    if (!failed() && !at_end()) fail(kTooLong);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  const char* failure_ = nullptr;
};

// Numbers as read, not yet checked; the wide signed type holds any year the scanner accepts until
// resolve_date narrows it.
struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};

// The range test comes first, so month 13 is "out of range" while 30 February passes it and is
// refused as impossible. It also makes the narrowing casts below lossless.
std::variant<CivilDate, ParseFailure> resolve_date(const Fields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.year < kMinCivilYear ||
      f.year > kMaxCivilYear) {
    return ParseFailure{kOutOfRange};
  }
  if (!is_valid_civil_date(f.year, f.month, f.day)) return ParseFailure{kImpossible};
  return CivilDate{static_cast<std::int32_t>(f.year), static_cast<std::uint32_t>(f.month),
                   static_cast<std::uint32_t>(f.day)};
}

std::optional<CivilDateTime> resolve_date_time(const Fields& f, std::optional<std::int64_t> offset) {
  auto date = resolve_date(f);
  if (!std::holds_alternative<CivilDate>(date)) return std::nullopt;
  // Only upper bounds are tested, since the time readers never return a negative number. Second 60
  // is let through for leap seconds.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  CivilDateTime local{std::get<CivilDate>(date), static_cast<std::uint32_t>(f.hour),
                      static_cast<std::uint32_t>(f.minute), static_cast<std::uint32_t>(f.second),
                      f.nanosecond};
  if (!offset || *offset == 0) return local;
  // Shift to UTC; a leap second keeps its 60 after the shift.
  const bool leap = local.second == 60;
  // As 59 the second stays within its minute during the epoch arithmetic. Offsets are whole
  // minutes, so the shifted second is 59 again and can be set back to 60.
  if (leap) local.second = 59;
  // An offset east of UTC is subtracted: 10:00 at +02:00 is 7200 seconds less, 08:00 UTC.
  const std::int64_t utc_seconds = epoch_seconds(local) - *offset;
  std::optional<CivilDateTime> utc = civil_from_epoch(utc_seconds, 1);
  if (!utc) return std::nullopt;
  utc->nanosecond = f.nanosecond;
  if (leap) utc->second = 60;
  return utc;
}

// Unlike the RFC 3339 form, accepts one-digit months and days, as in "2024-1-5", and a signed
// year.
void read_date(Scanner& s, Fields& f) {
  f.year = s.year();
  s.literal('-');
  f.month = s.number(2);
  s.literal('-');
  f.day = s.number(2);
}

void read_time(Scanner& s, Fields& f) {
  f.hour = s.number(2);
  s.literal(':');
  f.minute = s.number(2);
  s.literal(':');
  f.second = s.number(2);
  f.nanosecond = s.optional_fraction();
}

std::optional<CivilDateTime> parse_rfc3339(std::string_view text) {
  Scanner s(text);
  Fields f;
  f.year = s.fixed_number(4);
  s.literal('-');
  f.month = s.fixed_number(2);
  s.literal('-');
  f.day = s.fixed_number(2);
  // Must come before peek(), which would read past the end of a text holding only a date.
  if (s.failed() || s.at_end()) return std::nullopt;
  const char separator = s.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  s.literal(separator);
  f.hour = s.fixed_number(2);
  s.literal(':');
  f.minute = s.fixed_number(2);
  s.literal(':');
  f.second = s.fixed_number(2);
  f.nanosecond = s.optional_fraction();
  const std::int64_t offset = s.offset(/*allow_z=*/true);
  s.finish();
  if (s.failed()) return std::nullopt;
  return resolve_date_time(f, offset);
}

std::optional<CivilDateTime> parse_with_format(std::string_view text, char separator, bool with_offset) {
  Scanner s(text);
  Fields f;
  read_date(s, f);
  s.literal(separator);
  read_time(s, f);
  std::optional<std::int64_t> offset;
  // Without an offset the value stays empty and resolve_date_time leaves the time unshifted.
  if (with_offset) offset = s.offset(/*allow_z=*/false);
  s.finish();
  if (s.failed()) return std::nullopt;
  return resolve_date_time(f, offset);
}

}  // namespace

std::variant<CivilDate, ParseFailure> parse_date_text(std::string_view text) {
  Scanner s(text);
  Fields f;
  read_date(s, f);
  s.finish();
  if (s.failed()) return ParseFailure{s.failure()};
  return resolve_date(f);
}

std::optional<CivilDateTime> parse_timestamp_text(std::string_view text) {
  if (auto value = parse_rfc3339(text)) return value;
  if (auto value = parse_with_format(text, ' ', /*with_offset=*/true)) return value;
  // Dropped only after both offset forms have failed. "2024-1-5 1:2:3Z" is refused by the first
  // for its one-digit month and by the second for its 'Z', then reads here with its time
  // unchanged, which is already UTC.
  if (text.ends_with('Z')) text.remove_suffix(1);
  if (auto value = parse_with_format(text, ' ', /*with_offset=*/false)) return value;
  return parse_with_format(text, 'T', /*with_offset=*/false);
}

}  // namespace quorvantel_sql_kernel::statement
