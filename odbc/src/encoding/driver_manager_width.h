#pragma once

#include <cstdint>
#include <optional>

namespace quorvantel::odbc::core {

// The SQLWCHAR width of the driver manager found in this process: 2 for unixODBC (libodbc), 4 for
// iODBC (libiodbc), found by its loaded library or its exported symbols. Empty when neither or both
// are present, as with a statically linked iODBC such as Debian's iodbctest.
std::optional<uint32_t> LoadedDriverManagerWidth();

// The width that wide text handed in through the driver manager was written in, read from its first
// 4 bytes: a first character of the Basic Multilingual Plane leaves the high half of a UTF-32 unit 0,
// while in UTF-16 that half is the second character. `byte_bound` is how many bytes are known to be
// readable, or -1 for zero-terminated text. Empty when the text cannot tell (empty, or fewer than 4
// readable bytes). A zero-terminated UTF-16 text of one character reads as UTF-32; the first text a
// manager hands a driver is a connection string or a data source name, which is longer in practice.
std::optional<uint32_t> MeasureWideTextWidth(const void* text, int64_t byte_bound);

}  // namespace quorvantel::odbc::core
