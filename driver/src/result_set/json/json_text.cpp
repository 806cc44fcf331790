/*
 * Builds JSON strings and numbers by appending to the caller's string, whose earlier content stays
 * in place. The two functions share no state, so a larger value can be put together from them in
 * any order. Doubles get their digits from RapidJSON's Grisu2, and their layout is chosen here.
 */
#include "result_set/json/json_text.h"

#include <rapidjson/internal/dtoa.h>

#include <cmath>

namespace quorvantel::odbc {

void AppendJsonString(const uint8_t* data, size_t length, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Unescaped bytes are copied in runs: for a"b this appends a, the switch appends the escaped
    // quote, and b goes out with the append after the loop.
    out.append(reinterpret_cast<const char*>(data) + run_start, i - run_start);
    run_start = i + 1;
    switch (byte) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
        break;
    }
  }
  out.append(reinterpret_cast<const char*>(data) + run_start, length - run_start);
  out.push_back('"');
}

void AppendJsonDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Zero is handled apart because Grisu2 needs a positive value. signbit is needed since -0.0
  // compares equal to 0.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char digits[32];
  int length = 0;
  int exponent = 0;
  rapidjson::internal::Grisu2(value, digits, &length, &exponent);
  const int point = length + exponent;  // 10^(point-1) <= value < 10^point
  // Digits 12345 with exponent -1 give point 4 and 1234.5; digits 12 with exponent 1 give point 3
  // and 120.0; digits 123 with exponent -5 give point -2 and 0.00123. At point 8, digit 1 becomes
  // 1.0E7.
  if (point >= -2 && point <= 7) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out.append(digits, static_cast<size_t>(length));
    } else if (exponent < 0) {
      out.append(digits, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits + point, static_cast<size_t>(length - point));
    } else {
      out.append(digits, static_cast<size_t>(length));
      out.append(static_cast<size_t>(exponent), '0');
      out += ".0";
    }
    return;
  }
  out.push_back(digits[0]);
  out.push_back('.');
  if (length > 1) {
    out.append(digits + 1, static_cast<size_t>(length - 1));
  } else {
    out.push_back('0');
  }
  out.push_back('E');
  out += std::to_string(point - 1);
}


}  // namespace quorvantel::odbc
