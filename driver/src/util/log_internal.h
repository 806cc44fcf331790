#pragma once

#include "quorvantel/odbc/logger.h"

namespace quorvantel::odbc {

// One "ODBC: "-prefixed line of the driver log, written only when the level admits it.
template <class... Args>
void LogDriver(OdbcLogLevel level, const Args&... parts) {
  OdbcLogger& logger = OdbcLogger::Instance();
  if (!logger.IsEnabled(level)) return;
  OdbcLogger::LogLine line(logger, level);
  line << "ODBC: ";
  (line << ... << parts);
}

}  // namespace quorvantel::odbc
