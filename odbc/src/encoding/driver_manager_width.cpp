#include "encoding/driver_manager_width.h"

#include <dlfcn.h>
#include <link.h>

#include <bit>
#include <cstring>
#include <string_view>

namespace quorvantel::odbc::core {

namespace {

struct FoundManagers {
  bool unixodbc = false;
  bool iodbc = false;
};

bool HasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int NoteLoadedObject(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<FoundManagers*>(data);
  std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (HasPrefix(name, "libodbc.so")) found->unixodbc = true;
  if (HasPrefix(name, "libiodbc.so")) found->iodbc = true;
  return 0;
}

uint16_t ReadHalf(const void* text, size_t index) {
  uint16_t half;
  std::memcpy(&half, static_cast<const uint8_t*>(text) + index * 2, 2);
  return half;
}

}  // namespace

std::optional<uint32_t> LoadedDriverManagerWidth() {
  FoundManagers found;
  // Every loaded object, also those opened with RTLD_LOCAL (Python loads pyodbc, and with it
  // libodbc, that way), which a global symbol lookup would not see.
  dl_iterate_phdr(NoteLoadedObject, &found);
  // A manager linked into the program finds itself only by symbols it exports.
  if (::dlsym(RTLD_DEFAULT, "iodbc_version") != nullptr) found.iodbc = true;
  if (::dlsym(RTLD_DEFAULT, "uodbc_get_stats") != nullptr) found.unixodbc = true;
  if (found.unixodbc == found.iodbc) return std::nullopt;
  return found.iodbc ? 4u : 2u;
}

std::optional<uint32_t> MeasureWideTextWidth(const void* text, int64_t byte_bound) {
  if (text == nullptr || (byte_bound >= 0 && byte_bound < 4)) return std::nullopt;
  // The first character's low half leads in little-endian memory. Zero there means an empty text,
  // whose second half may not be readable; otherwise 4 bytes are readable in both widths (a UTF-32
  // unit, or a UTF-16 character and the next unit, its terminator at least). Big-endian text leads
  // with the high half and is read only within a known bound.
  constexpr bool kLittle = std::endian::native == std::endian::little;
  if (kLittle ? byte_bound < 0 && ReadHalf(text, 0) == 0 : byte_bound < 0) return std::nullopt;
  const uint16_t low = ReadHalf(text, kLittle ? 0 : 1);
  const uint16_t high = ReadHalf(text, kLittle ? 1 : 0);
  if (low == 0 && high == 0) return std::nullopt;
  return high == 0 ? 4u : 2u;
}

}  // namespace quorvantel::odbc::core
