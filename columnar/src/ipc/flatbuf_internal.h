/*
 * Reads FlatBuffers data in place, using byte positions counted from the start of the buffer.
 * FbTable::Root leads to the first table; At checks a table's vtable and extent once, and the
 * accessors then use FieldPos to find a field or learn that it is absent. FbTable and FbVector
 * keep a pointer to the FbBuffer, and strings are views of its bytes, so both must outlive them.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "columnar/status.h"

namespace columnar::ipc::internal {

// A minimal, bounds-checked reader of FlatBuffers tables: every offset, vtable and vector is
// checked against the buffer before it is read, so malformed metadata yields an error.
class FbBuffer {
 public:
  FbBuffer(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }
  // Comparing length with size_ - pos avoids overflow in pos + length. For size 100 and length 4,
  // position 96 passes and position 98 fails.
  bool InBounds(int64_t pos, int64_t length) const {
    return pos >= 0 && length >= 0 && pos <= size_ && length <= size_ - pos;
  }
  // Does no check of its own, so callers must have passed InBounds first. memcpy allows positions
  // that are not aligned for T.
  template <typename T>
  T Load(int64_t pos) const {
    T value;
    std::memcpy(&value, data_ + pos, sizeof(T));
    return value;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
};

inline Status FbError(const char* what) { return Status::Invalid("Malformed IPC metadata: ", what); }

class FbVector;

class FbTable {
 public:
  // A default table has vtable_size_ 0, so FieldPos reports each slot as absent without touching
  // the null buf_.
  FbTable() = default;

  // The root table of a buffer.
  static Result<FbTable> Root(const FbBuffer& buf) {
    if (!buf.InBounds(0, 4)) return FbError("buffer too small for a root offset");
    return At(buf, buf.Load<uint32_t>(0));
  }

  static Result<FbTable> At(const FbBuffer& buf, int64_t pos) {
    if (!buf.InBounds(pos, 4)) return FbError("table offset out of bounds");
    FbTable table;
    table.buf_ = &buf;
    table.pos_ = pos;
    // The stored offset is signed, so the vtable may lie on either side of the table. The 64-bit
    // arithmetic keeps an extreme value from wrapping before InBounds sees it.
    const int64_t vtable = pos - static_cast<int64_t>(buf.Load<int32_t>(pos));
    if (!buf.InBounds(vtable, 4)) return FbError("vtable out of bounds");
    const uint16_t vtable_size = buf.Load<uint16_t>(vtable);
    const uint16_t table_size = buf.Load<uint16_t>(vtable + 2);
    if (vtable_size < 4 || (vtable_size & 1) != 0 || !buf.InBounds(vtable, vtable_size)) {
      return FbError("vtable size invalid");
    }
    if (table_size < 4 || !buf.InBounds(pos, table_size)) return FbError("table size invalid");
    table.vtable_ = vtable;
    table.vtable_size_ = vtable_size;
    table.table_size_ = table_size;
    return table;
  }

  // Absolute position of a field, or 0 when it is absent. Checks `width` bytes are inside the table.
  Result<int64_t> FieldPos(int slot, int64_t width) const {
    const int64_t entry = 4 + 2 * static_cast<int64_t>(slot);
    // Slot 2 has its entry at byte 8, so a vtable of 8 bytes ends before it and the field counts
    // as absent, like one with offset 0. A present field lies beyond pos_, which is at least 0, so
    // position 0 is free to mean absent.
    if (entry + 2 > vtable_size_) return int64_t{0};
    const uint16_t offset = buf_->Load<uint16_t>(vtable_ + entry);
    if (offset == 0) return int64_t{0};
    if (offset + width > table_size_) return FbError("field out of table bounds");
    return pos_ + offset;
  }

  template <typename T>
  Result<T> Scalar(int slot, T default_value) const {
    COLUMNAR_ASSIGN_OR_RAISE(int64_t pos, FieldPos(slot, static_cast<int64_t>(sizeof(T))));
    if (pos == 0) return default_value;
    return buf_->Load<T>(pos);
  }

  Result<bool> Bool(int slot, bool default_value) const {
    // Read as a byte because a bool loaded from a byte other than 0 or 1 would be undefined
    // behaviour.
    COLUMNAR_ASSIGN_OR_RAISE(uint8_t value, Scalar<uint8_t>(slot, default_value ? 1 : 0));
    return value != 0;
  }

  // Target of an offset field, or nullopt when absent.
  Result<std::optional<int64_t>> Offset(int slot) const {
    COLUMNAR_ASSIGN_OR_RAISE(int64_t pos, FieldPos(slot, 4));
    if (pos == 0) return std::optional<int64_t>();
    const int64_t target = pos + static_cast<int64_t>(buf_->Load<uint32_t>(pos));
    // Four bytes at the target cover what callers read next: a table's vtable offset, or the
    // length of a string or vector.
    if (!buf_->InBounds(target, 4)) return FbError("offset out of bounds");
    return std::optional<int64_t>(target);
  }

  Result<std::optional<FbTable>> Table(int slot) const {
    COLUMNAR_ASSIGN_OR_RAISE(auto target, Offset(slot));
    if (!target) return std::optional<FbTable>();
    COLUMNAR_ASSIGN_OR_RAISE(auto table, At(*buf_, *target));
    return std::optional<FbTable>(table);
  }

  Result<std::optional<std::string_view>> String(int slot) const {
    COLUMNAR_ASSIGN_OR_RAISE(auto target, Offset(slot));
    if (!target) return std::optional<std::string_view>();
    const int64_t length = buf_->Load<uint32_t>(*target);
    if (!buf_->InBounds(*target + 4, length)) return FbError("string out of bounds");
    return std::optional<std::string_view>(
        std::string_view(reinterpret_cast<const char*>(buf_->data() + *target + 4), static_cast<size_t>(length)));
  }

  // An absent vector reads as empty.
  Result<FbVector> Vector(int slot, int64_t element_size) const;

  const FbBuffer* buffer() const { return buf_; }

 private:
  const FbBuffer* buf_ = nullptr;
  int64_t pos_ = 0;
  int64_t vtable_ = 0;
  int64_t vtable_size_ = 0;
  int64_t table_size_ = 0;
};

class FbVector {
 public:
  FbVector() = default;
  // Takes the range as given; the bounds check is made in FbTable::Vector.
  FbVector(const FbBuffer* buf, int64_t start, int64_t length, int64_t element_size)
      : buf_(buf), start_(start), length_(length), element_size_(element_size) {}

  int64_t size() const { return length_; }
  // Position of element i (checked at construction).
  int64_t ElementPos(int64_t i) const { return start_ + i * element_size_; }
  // i must be in [0, size()) and T no wider than the element size, as neither is checked here.
  template <typename T>
  T Scalar(int64_t i) const {
    return buf_->Load<T>(ElementPos(i));
  }
  // A member of a struct element, `byte_offset` bytes into element i.
  template <typename T>
  T StructMember(int64_t i, int64_t byte_offset) const {
    return buf_->Load<T>(ElementPos(i) + byte_offset);
  }
  Result<FbTable> TableAt(int64_t i) const {
    const int64_t pos = ElementPos(i);
    // The stored offset counts from the element itself and not from the vector's start; At checks
    // the position it leads to.
    return FbTable::At(*buf_, pos + static_cast<int64_t>(buf_->Load<uint32_t>(pos)));
  }

 private:
  const FbBuffer* buf_ = nullptr;
  int64_t start_ = 0;
  int64_t length_ = 0;
  int64_t element_size_ = 0;
};

inline Result<FbVector> FbTable::Vector(int slot, int64_t element_size) const {
  COLUMNAR_ASSIGN_OR_RAISE(auto target, Offset(slot));
  if (!target) return FbVector(buf_, 0, 0, element_size);
  const int64_t length = buf_->Load<uint32_t>(*target);
  // element_size must be positive. Testing length against the quotient first keeps the product
  // within the buffer size: with 64 bytes and 8-byte elements, a length of 9 fails as 9 > 8 before
  // anything is multiplied.
  if (length > (buf_->size() / element_size) || !buf_->InBounds(*target + 4, length * element_size)) {
    return FbError("vector out of bounds");
  }
  return FbVector(buf_, *target + 4, length, element_size);
}

}  // namespace columnar::ipc::internal
