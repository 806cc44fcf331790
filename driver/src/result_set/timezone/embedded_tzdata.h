#pragma once

#include <cstddef>

// The compiled zone files of the time-zone database, built into the library so that zone rules do
// not depend on the machine the driver runs on. The table is generated at build time.
namespace quorvantel::odbc::embedded_tzdata {

struct ZoneEntry {
  const char* name;
  size_t offset;
  size_t size;
};

// TZif files concatenated in the order of kZones.
extern const unsigned char kBlob[];
extern const size_t kBlobSize;
// Sorted ascending by name in byte order; each entry starts where the previous one ends.
extern const ZoneEntry kZones[];
extern const size_t kZoneCount;
// Release name of the embedded database, e.g. "2025b".
extern const char kTzdataVersion[];

// The embedded entry of a zone name (exact, case-sensitive), or null.
const ZoneEntry* FindZone(const char* name, size_t length);

}  // namespace quorvantel::odbc::embedded_tzdata
