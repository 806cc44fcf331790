#include "result_set/timezone/embedded_zone_source.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "result_set/timezone/embedded_tzdata.h"
#include "result_set/timezone/zone_name.h"

namespace quorvantel::odbc::embedded_tzdata {

size_t EmbeddedZoneSource::Read(void* buffer, size_t n) {
  const size_t count = std::min(n, size_ - position_);
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return count;
}

int EmbeddedZoneSource::Skip(size_t n) {
  position_ += std::min(n, size_ - position_);
  return 0;
}

std::string EmbeddedZoneSource::Version() const { return kTzdataVersion; }

const ZoneEntry* FindZone(const char* name, size_t length) {
  const std::string_view wanted(name, length);
  const ZoneEntry* end = kZones + kZoneCount;
  const ZoneEntry* it = std::lower_bound(
      kZones, end, wanted, [](const ZoneEntry& entry, std::string_view key) { return std::string_view(entry.name) < key; });
  if (it == end || std::string_view(it->name) != wanted) return nullptr;
  return it;
}

std::unique_ptr<cctz::ZoneInfoSource> MakeZoneSource(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  if (const ZoneEntry* entry = FindZone(name.data(), name.size())) {
    return std::make_unique<EmbeddedZoneSource>(kBlob + entry->offset, entry->size);
  }
  // cctz's own source opens files named after the zone (and takes absolute paths and "file:"
  // names as they stand), so only plain zone identifiers may go on to it.
  if (!IsWellFormedZoneName(name)) return nullptr;
  return fallback(name);
}

const char* InstalledTzdataVersion() { return kTzdataVersion; }

}  // namespace quorvantel::odbc::embedded_tzdata

namespace cctz_extension {
namespace {

std::unique_ptr<cctz::ZoneInfoSource> EmbeddedFactory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  return quorvantel::odbc::embedded_tzdata::MakeZoneSource(name, fallback);
}

}  // namespace

// cctz declares this hook weak with its own default; this definition takes its place (the shared
// library exports it so that the system's libcctz binds to it, hence the default visibility). It is
// set while the library loads, before any of our code can ask cctz for a zone.
__attribute__((visibility("default"))) ZoneInfoSourceFactory zone_info_source_factory = EmbeddedFactory;

}  // namespace cctz_extension
