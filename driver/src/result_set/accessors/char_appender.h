#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvantel::odbc {

// `text` and a terminator into `out` when both fit in `capacity`; returns the text's length.
inline size_t WriteTextIfItFits(std::string_view text, char* out, size_t capacity) {
  if (text.size() < capacity) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  return text.size();
}

// Gives the SQL_C_CHAR text of a cell whole: preformatting collects a column's text into one
// buffer with it, and the fetch copies it straight into a bound buffer.
class CharAppender {
 public:
  virtual ~CharAppender() = default;
  // The text of a non-NULL cell, without terminator; valid until the next call.
  virtual std::string_view CellText(int64_t row) = 0;
  // The text of a non-NULL cell and a terminator straight into `out` when both fit in `capacity`;
  // returns the text's complete length. When it is capacity or more, what `out` holds is
  // unspecified and the caller takes CellText instead.
  virtual size_t WriteCellText(int64_t row, char* out, size_t capacity) {
    return WriteTextIfItFits(CellText(row), out, capacity);
  }
  void AppendCellText(int64_t row, std::vector<char>& out) {
    const std::string_view text = CellText(row);
    out.insert(out.end(), text.begin(), text.end());
  }
};

}  // namespace quorvantel::odbc
