/*
 * Supplies the default whole-cell write, which goes through the virtual CellText.
 */
#include "result_set/accessors/char_appender.h"

namespace quorvantel::odbc {

bool CharAppender::WriteWholeCellText(int64_t row, char* out, size_t capacity, int64_t* indicator) {
  return WriteTextIfItFits(CellText(row), out, capacity, indicator);
}

}  // namespace quorvantel::odbc
