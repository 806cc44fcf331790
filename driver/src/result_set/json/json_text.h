#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text pieces shared by the JSON renderers of result values.
namespace quorvantel::odbc {

// A quoted JSON string: control characters, '"' and '\' escaped; every other byte (UTF-8
// included) copied as it is, unvalidated.
void AppendJsonString(const uint8_t* data, size_t length, std::string& out);

// Number text of nested-column values: NaN, Infinity, -Infinity and 0.0 / -0.0 bare; plain
// notation for 0.001 <= |x| < 1e7 (always with a fraction), otherwise d.dddE<exponent>.
void AppendJsonDouble(std::string& out, double value);

}  // namespace quorvantel::odbc
