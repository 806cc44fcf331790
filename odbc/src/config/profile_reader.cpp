#include "config/profile_reader.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core::config {

namespace {

// The installer's prototype; the wide type is the driver manager's SQLWCHAR, whose width we
// measure at run time, so text is passed as raw units of that width.
using GetPrivateProfileStringWFn = int (*)(const void* section, const void* entry, const void* default_value,
                                           void* buffer, int buffer_size, const void* file_name);

GetPrivateProfileStringWFn ResolveInstallerFunction() {
  static GetPrivateProfileStringWFn function = [] {
    void* symbol = ::dlsym(RTLD_DEFAULT, "SQLGetPrivateProfileStringW");
    if (symbol == nullptr) {
      // The driver manager may have been loaded privately (RTLD_LOCAL); its installer library is
      // then already in the process and dlopen only returns it. Never unloaded.
      const bool iodbc = GetSqlWCharSize() == 4;
      const char* first = iodbc ? "libiodbcinst.so.2" : "libodbcinst.so.2";
      const char* second = iodbc ? "libodbcinst.so.2" : "libiodbcinst.so.2";
      for (const char* name : {first, second}) {
        if (void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
          symbol = ::dlsym(library, "SQLGetPrivateProfileStringW");
          if (symbol != nullptr) break;
        }
      }
    }
    return reinterpret_cast<GetPrivateProfileStringWFn>(symbol);
  }();
  return function;
}

// UTF-8 text as zero-terminated units of the SQLWCHAR width.
std::vector<uint8_t> ToWide(const std::string& text) {
  std::vector<uint8_t> wide(text.size() * 4 + 4 + 4, 0);
  const size_t bytes = ODBC::ConvertToSqlWChar(text, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                               static_cast<int64_t>(wide.size()));
  wide.resize(bytes + GetSqlWCharSize(), 0);
  std::memset(wide.data() + bytes, 0, GetSqlWCharSize());
  return wide;
}

std::string UnitsToUtf8(const uint8_t* units, size_t count) {
  std::string out;
  ODBC::SetAttributeSQLWCHAR(units, static_cast<int32_t>(count * GetSqlWCharSize()), out);
  return out;
}

class InstallerProfileReader : public ProfileReader {
 public:
  std::vector<std::string> ListEntries(const std::string& section) override {
    std::vector<std::string> names;
    size_t count = 0;
    std::vector<uint8_t> buffer = Call(section, nullptr, count);
    const uint32_t width = GetSqlWCharSize();
    size_t index = 0;
    while (index < count) {
      size_t length = 0;
      while (index + length < count && !IsZeroUnit(buffer, index + length, width)) ++length;
      if (length == 0) break;
      names.push_back(UnitsToUtf8(buffer.data() + index * width, length));
      index += length + 1;
    }
    return names;
  }

  std::string ReadEntry(const std::string& section, const std::string& entry) override {
    size_t count = 0;
    std::vector<uint8_t> buffer = Call(section, &entry, count);
    if (count == 0) return {};
    return UnitsToUtf8(buffer.data(), count);
  }

 private:
  static bool IsZeroUnit(const std::vector<uint8_t>& buffer, size_t index, uint32_t width) {
    for (uint32_t b = 0; b < width; ++b) {
      if (buffer[index * width + b] != 0) return false;
    }
    return true;
  }

  // Calls the installer with a 1024-unit buffer, and once more with a larger one when the answer
  // did not fit. count receives the characters written (0 on failure).
  static std::vector<uint8_t> Call(const std::string& section, const std::string* entry, size_t& count) {
    count = 0;
    const uint32_t width = GetSqlWCharSize();
    GetPrivateProfileStringWFn function = ResolveInstallerFunction();
    if (function == nullptr) return {};
    const std::vector<uint8_t> wide_section = ToWide(section);
    std::vector<uint8_t> wide_entry;
    if (entry != nullptr) wide_entry = ToWide(*entry);
    const std::vector<uint8_t> empty_default(width, 0);
    int size = 1024;
    std::vector<uint8_t> buffer;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // One spare unit so the scan always finds a terminator.
      buffer.assign((static_cast<size_t>(size) + 1) * width, 0);
      const int result = function(wide_section.data(), entry ? wide_entry.data() : nullptr, empty_default.data(),
                                  buffer.data(), size, nullptr);
      if (result <= 0) return buffer;
      if (result <= size || attempt == 1) {
        count = static_cast<size_t>(result < size ? result : size);
        return buffer;
      }
      size = result + 1;
    }
    return buffer;
  }
};

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}
ProfileReader* override_reader = nullptr;

}  // namespace

ProfileReader& GetProfileReader() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  if (override_reader != nullptr) return *override_reader;
  static InstallerProfileReader installer;
  return installer;
}

void SetProfileReaderForTesting(ProfileReader* reader) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  override_reader = reader;
}

}  // namespace quorvantel::odbc::core::config
