/*
 * Builders for the four decimal widths, each turning a decimal object into raw bytes on the stack
 * and passing them to the fixed-size binary builder, which does the storage, null handling and
 * finishing.
 */
#pragma once

#include <memory>

#include "columnar/array/array_decimal.h"
#include "columnar/array/builder_binary.h"

namespace columnar {

// Decimal builders store raw words; the caller guarantees the values fit the precision.
class Decimal32Builder : public FixedSizeBinaryBuilder {
 public:
  // The type must be 4 bytes wide, because the base copies as many bytes as the type's width from
  // the buffer that Append fills.
  explicit Decimal32Builder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool())
      : FixedSizeBinaryBuilder(std::move(type), pool) {}
  using FixedSizeBinaryBuilder::Append;
  // The using declaration above keeps the base's byte and string_view forms callable; this
  // overload would otherwise hide them.
  Status Append(Decimal32 value) {
    uint8_t bytes[4];
    value.ToBytes(bytes);
    return FixedSizeBinaryBuilder::Append(bytes);
  }
};

class Decimal64Builder : public FixedSizeBinaryBuilder {
 public:
  explicit Decimal64Builder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool())
      : FixedSizeBinaryBuilder(std::move(type), pool) {}
  using FixedSizeBinaryBuilder::Append;
  Status Append(Decimal64 value) {
    // Sized to the 8-byte width of the type.
    uint8_t bytes[8];
    value.ToBytes(bytes);
    return FixedSizeBinaryBuilder::Append(bytes);
  }
};

class Decimal128Builder : public FixedSizeBinaryBuilder {
 public:
  explicit Decimal128Builder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool())
      : FixedSizeBinaryBuilder(std::move(type), pool) {}
  using FixedSizeBinaryBuilder::Append;
  Status Append(const Decimal128& value) {
    // 16 bytes, matching the base's byte width for this type.
    uint8_t bytes[16];
    value.ToBytes(bytes);
    return FixedSizeBinaryBuilder::Append(bytes);
  }
};

class Decimal256Builder : public FixedSizeBinaryBuilder {
 public:
  explicit Decimal256Builder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool())
      : FixedSizeBinaryBuilder(std::move(type), pool) {}
  using FixedSizeBinaryBuilder::Append;
  Status Append(const Decimal256& value) {
    // 32 bytes, copied by the base before the local array goes away.
    uint8_t bytes[32];
    value.ToBytes(bytes);
    return FixedSizeBinaryBuilder::Append(bytes);
  }
};

}  // namespace columnar
