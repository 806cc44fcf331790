/*
 * Works out how long to wait before another attempt. calculate_backoff uses the server's retry
 * value when it parses, either as plain seconds or as a date measured against the system clock,
 * and otherwise doubles the minimum wait with each attempt; either result is capped and then
 * lengthened by random jitter. The date parser moves strictly left to right through a Scanner.
 * Text that does not parse yields no value rather than an error, which leads to the doubling wait.
 * Apart from each thread's random generator, no state is kept between calls.
 */
#include "client/retry/backoff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <limits>
#include <random>
#include <string>

#include "columnar/util/trim.h"

namespace quorvantel_sql_kernel::client::retry {

namespace {

using std::chrono::milliseconds;

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_delta_seconds(std::string_view text) {
  // One leading plus sign is accepted: "+5" gives 5, while a bare "+" gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 still fits as the 64-bit maximum, and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A cursor over text it does not own, so the text must outlive it. A failed number() does not give
// back the digits it passed; the callers drop the whole parse at that point.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void skip_blanks() {
    while (pos_ < text_.size() && columnar::util::IsBlankChar(text_[pos_])) ++pos_;
  }
  bool done() const { return pos_ >= text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view word() {
    const auto start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Up to max_digits digits; none when there are fewer than min_digits.
  std::optional<std::int64_t> number(std::size_t min_digits, std::size_t max_digits, std::size_t* count = nullptr) {
    const auto start = pos_;
    std::int64_t value = 0;
    while (pos_ < text_.size() && pos_ - start < max_digits && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ - start < min_digits) return std::nullopt;
    if (count) *count = pos_ - start;
    return value;
  }
  // The null character stands for the end of the text; it is neither a letter nor a sign, so
  // callers need no separate end check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Sunday has to stay at index 0, because parse_rfc2822 compares the index with a weekday computed
// on that numbering.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zone offset in seconds east of UTC.
std::optional<std::int64_t> parse_zone(Scanner& s) {
  if (s.peek() == '+' || s.peek() == '-') {
    const bool negative = s.peek() == '-';
    s.take(s.peek());
    std::size_t digits = 0;
    auto hhmm = s.number(4, 4, &digits);
    if (!hhmm) return std::nullopt;
    // The four digits are read as one number and split: "-0830" gives 830, so 8 hours and 30
    // minutes, and an offset of -30600. The caller subtracts it to reach UTC.
    const std::int64_t hours = *hhmm / 100;
    const std::int64_t minutes = *hhmm % 100;
    if (minutes > 59) return std::nullopt;
    const std::int64_t offset = hours * 3600 + minutes * 60;
    return negative ? -offset : offset;
  }
  const std::string_view name = s.word();
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Zone, 11> kZones = {{{"GMT", 0}, {"UT", 0}, {"UTC", 0}, {"EST", -5}, {"EDT", -4},
                                                   {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8},
                                                   {"PDT", -7}}};
  for (const auto& zone : kZones) {
    if (equals_ignore_case(name, zone.name)) return std::int64_t{zone.hours} * 3600;
  }
  // Military single-letter zones carry no reliable meaning; they count as UTC.
  if (name.size() == 1 && !equals_ignore_case(name, "J")) return 0;
  return std::nullopt;
}

// One generator per thread, each seeded separately, so draws need no lock.
thread_local std::mt19937_64 jitter_rng{std::random_device{}()};

}  // namespace

std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  Scanner s(columnar::util::Trim(text));
  s.skip_blanks();
  // The weekday may be left out; when given, it must be followed by a comma and agree with the
  // date.
  std::optional<int> weekday;
  if (std::isalpha(static_cast<unsigned char>(s.peek()))) {
    const std::string_view name = s.word();
    auto it = std::find_if(kWeekdays.begin(), kWeekdays.end(), [&](auto w) { return equals_ignore_case(name, w); });
    if (it == kWeekdays.end()) return std::nullopt;
    weekday = static_cast<int>(it - kWeekdays.begin());
    s.skip_blanks();
    if (!s.take(',')) return std::nullopt;
    s.skip_blanks();
  }
  auto day = s.number(1, 2);
  if (!day) return std::nullopt;
  s.skip_blanks();
  const std::string_view month_name = s.word();
  auto month_it =
      std::find_if(kMonths.begin(), kMonths.end(), [&](auto m) { return equals_ignore_case(month_name, m); });
  if (month_it == kMonths.end()) return std::nullopt;
  const unsigned month = static_cast<unsigned>(month_it - kMonths.begin()) + 1;
  s.skip_blanks();
  std::size_t year_digits = 0;
  auto year = s.number(2, 4, &year_digits);
  if (!year) return std::nullopt;
  // Short years are widened by the count of digits written, not by value: "49" becomes 2049, "50"
  // becomes 1950 and "100" becomes 2000, while a four-digit "0049" stays 49.
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_digits == 3) *year += 1900;
  s.skip_blanks();
  auto hour = s.number(2, 2);
  if (!hour || !s.take(':')) return std::nullopt;
  auto minute = s.number(2, 2);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  if (s.take(':')) {
    auto sec = s.number(2, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  s.skip_blanks();
  auto zone = parse_zone(s);
  if (!zone) return std::nullopt;
  s.skip_blanks();
  if (!s.done()) return std::nullopt;
  // Years have at most four digits and days two, so chrono's calendar holds every candidate.
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{month},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // The calendar check refuses days such as 30 February. Second 60 is let through for leap
  // seconds.
  if (!date.ok() || *hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  if (weekday) {
    // The remainder is negative for dates before 1970, and adding 7 brings it back into range: day
    // -5 gives 6, a Saturday.
    const std::int64_t wd = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    if (wd != *weekday) return std::nullopt;
  }
  // A leap second is folded into the next second.
  return days * 86400 + *hour * 3600 + *minute * 60 + second - *zone;
}

std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value,
                                                       std::chrono::system_clock::time_point now) {
  const std::string_view text = columnar::util::Trim(value);
  // This tests for presence, not for a nonzero value, so "0" is an answer and is not tried as a
  // date.
  if (auto seconds = parse_delta_seconds(text)) return seconds;
  auto when = parse_rfc2822(text);
  if (!when) return std::nullopt;
  const auto now_ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  // Years of at most four digits keep the milliseconds far inside 64 bits.
  const std::int64_t delta_ms = *when * 1000 - now_ms;
  if (delta_ms <= 0) return 0;
  // Part seconds are dropped: a date 2500 ms ahead gives 2.
  return static_cast<std::uint64_t>(delta_ms / 1000);
}

Duration calculate_backoff(const RetryConfig& config, std::uint32_t attempt, std::optional<std::string_view> retry_after) {
  // A maximum set below the minimum is raised to it, which std::clamp below needs: its lower bound
  // must not exceed its upper one.
  const Duration cap = std::max(config.min_wait, config.max_wait);
  Duration base;
  std::optional<std::uint64_t> server_seconds;
  if (retry_after) server_seconds = parse_retry_after_seconds(*retry_after, std::chrono::system_clock::now());
  if (server_seconds) {
    // Clamp before converting so a huge value cannot overflow the duration.
    const auto cap_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(cap).count()) + 1;
    // The limit is the cap in whole seconds plus one. With a cap of 2.5 s it is 3, so a server
    // asking for 10 gives 3 s here and 2.5 s after the clamp; a limit of 2 would end short of the
    // cap.
    const Duration asked = std::chrono::seconds(static_cast<std::int64_t>(std::min(*server_seconds, cap_seconds)));
    base = std::clamp(asked, config.min_wait, cap);
  } else {
    // Attempt 0 waits the minimum itself and attempt 3 eight times that. From 32 on the factor
    // stays fixed, since a shift by 64 or more would be undefined.
    const std::uint64_t multiplier = attempt >= 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << attempt);
    const auto unit = static_cast<std::uint64_t>(std::max<Duration::rep>(config.min_wait.count(), 0));
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max());
    // Dividing first shows whether the product would pass the limit, without computing it; the
    // zero test guards that division.
    const std::uint64_t product = unit != 0 && multiplier > limit / unit ? limit : unit * multiplier;
    base = std::min(Duration(static_cast<Duration::rep>(std::min(product, limit))), cap);
  }
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<milliseconds>(base).count(), 0));
  // Jitter is drawn from 5 to 25 percent of the base, with a floor of 50 ms and a range that is
  // never empty: a base of 10 s gives 500 to 2500 ms, and one of 100 ms gives 50 or 51. It is
  // added after the cap, so the returned wait can exceed the cap.
  const std::uint64_t low = std::max<std::uint64_t>(ms * 5 / 100, 50);
  const std::uint64_t high = std::max<std::uint64_t>(ms * 25 / 100, low + 1);
  std::uniform_int_distribution<std::uint64_t> draw(low, high);
  // The jitter is at most a quarter of the base in milliseconds, so it always fits; the sum saturates.
  const Duration jitter = milliseconds(static_cast<std::int64_t>(draw(jitter_rng)));
  // The comparison comes before the addition because signed overflow in the sum would be
  // undefined.
  return base > Duration::max() - jitter ? Duration::max() : base + jitter;
}

}  // namespace quorvantel_sql_kernel::client::retry
