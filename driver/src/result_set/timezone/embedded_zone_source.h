#pragma once

#include <cctz/zone_info_source.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorvantel::odbc::embedded_tzdata {

// One zone's TZif bytes read straight out of the embedded blob; owns nothing.
class EmbeddedZoneSource : public cctz::ZoneInfoSource {
 public:
  EmbeddedZoneSource(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  size_t Read(void* buffer, size_t n) override;
  int Skip(size_t n) override;
  std::string Version() const override;

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// The source for a zone name: the embedded zone when there is one; otherwise, for a well-formed
// zone identifier only, whatever the fallback factory gives; null for anything else.
std::unique_ptr<cctz::ZoneInfoSource> MakeZoneSource(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback);

// Referenced by the timestamp code so that static links of the driver carry the cctz hook too.
const char* InstalledTzdataVersion();

}  // namespace quorvantel::odbc::embedded_tzdata
