#pragma once

namespace quorvantel::odbc::core {

// The form text takes at the ODBC boundary: SQLCHAR (UTF-8 as it is, through the ANSI entry points)
// or SQLWCHAR of the process's width (through the wide ones).
enum class TextForm { kNarrow, kWide };

}  // namespace quorvantel::odbc::core
