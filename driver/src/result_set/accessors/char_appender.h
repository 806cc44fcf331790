#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvantel::odbc {

// Gives the SQL_C_CHAR text of a cell whole: preformatting collects a column's text into one
// buffer with it, and the fetch copies it straight into a bound buffer.
class CharAppender {
 public:
  virtual ~CharAppender() = default;
  // The text of a non-NULL cell, without terminator; valid until the next call.
  virtual std::string_view CellText(int64_t row) = 0;
  void AppendCellText(int64_t row, std::vector<char>& out) {
    const std::string_view text = CellText(row);
    out.insert(out.end(), text.begin(), text.end());
  }
};

}  // namespace quorvantel::odbc
