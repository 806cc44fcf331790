#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "result_set/cell_copy.h"

namespace quorvantel::odbc {

// `text` and a terminator into `out` and its length into `*indicator` (when not null) when both
// fit in `capacity`: true; else false, nothing written.
inline bool WriteTextIfItFits(std::string_view text, char* out, size_t capacity, int64_t* indicator) {
  if (text.size() >= capacity) return false;
  CopyCellBytes(reinterpret_cast<uint8_t*>(out), text.data(), text.size());
  out[text.size()] = '\0';
  if (indicator != nullptr) *indicator = static_cast<int64_t>(text.size());
  return true;
}

// Gives the SQL_C_CHAR text of a cell whole: preformatting collects a column's text into one
// buffer with it, and the fetch copies it straight into a bound buffer.
class CharAppender {
 public:
  virtual ~CharAppender() = default;
  // The text of a non-NULL cell, without terminator; valid until the next call.
  virtual std::string_view CellText(int64_t row) = 0;
  // The text of a non-NULL cell and a terminator straight into `out`, and its length into
  // `*indicator` (when not null), when both fit in `capacity`: true. False when they do not: what
  // `out` holds is then unspecified, the indicator is untouched, and the caller takes CellText.
  // (The default is defined out of line: a body in sight has the compiler guess it at every call.)
  virtual bool WriteWholeCellText(int64_t row, char* out, size_t capacity, int64_t* indicator);
  void AppendCellText(int64_t row, std::vector<char>& out) {
    const std::string_view text = CellText(row);
    out.insert(out.end(), text.begin(), text.end());
  }
};

}  // namespace quorvantel::odbc
