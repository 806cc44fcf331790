#pragma once

#include <string>
#include <vector>

namespace quorvantel::odbc::core::config {

// Reads data-source entries through the driver manager's SQLGetPrivateProfileStringW, found at run
// time (the library never links the installer library). Strings are exchanged in the process's
// SQLWCHAR width.
class ProfileReader {
 public:
  virtual ~ProfileReader() = default;
  // Entry names of a section, in the installer's order.
  virtual std::vector<std::string> ListEntries(const std::string& section) = 0;
  // The entry's value; empty when it is missing.
  virtual std::string ReadEntry(const std::string& section, const std::string& entry) = 0;
};

ProfileReader& GetProfileReader();
// Lets tests read DSN entries from memory; null restores the installer-backed reader.
void SetProfileReaderForTesting(ProfileReader* reader);

}  // namespace quorvantel::odbc::core::config
