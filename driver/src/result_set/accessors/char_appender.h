#pragma once

#include <cstdint>
#include <vector>

namespace quorvantel::odbc {

// Lets preformatting collect the SQL_C_CHAR text of a whole column into one buffer.
class CharAppender {
 public:
  virtual ~CharAppender() = default;
  // Appends the text of a non-NULL cell, without terminator.
  virtual void AppendCellText(int64_t row, std::vector<char>& out) = 0;
};

}  // namespace quorvantel::odbc
