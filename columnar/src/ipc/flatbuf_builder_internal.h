/*
 * Turns a tree of FbObject nodes into a FlatBuffers byte string. Callers build the tree with the
 * FbMake helpers, FbScalar and FbRef, then pass the root table to FbWriter::Finish. Emit walks it
 * depth first, appends each object to out_ and returns its position, which the parent writes into
 * an offset field it has reserved. A node referenced twice is written twice, and the tree must not
 * contain a cycle.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace columnar::ipc::internal {

// A small FlatBuffers writer for the IPC metadata. Objects are described as a tree and emitted
// front to back: each table is written before the objects it refers to, so every unsigned offset
// points forward, as the format requires.
struct FbObject;
using FbObjectPtr = std::shared_ptr<FbObject>;

// slot is the field's index in the vtable. It must be zero or more and unique within the table,
// because the writer keeps one vtable entry per slot.
struct FbField {
  int slot;
  std::string scalar;   // inline little-endian bytes, when `object` is null
  FbObjectPtr object;   // referenced object (table, string or vector)
};

struct FbObject {
  enum Kind { kTable, kString, kTableVector, kScalarVector } kind;
  std::vector<FbField> fields;        // kTable
  std::string bytes;                  // kString; kScalarVector element bytes
  int64_t element_size = 0;           // kScalarVector
  std::vector<FbObjectPtr> elements;  // kTableVector
};

template <typename T>
FbField FbScalar(int slot, T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return FbField{slot, std::move(bytes), nullptr};
}
// object must not be null: the field would then count as a scalar of size 0, and Emit takes
// remainders by that size.
inline FbField FbRef(int slot, FbObjectPtr object) { return FbField{slot, std::string(), std::move(object)}; }
inline FbObjectPtr FbMakeTable(std::vector<FbField> fields) {
  auto object = std::make_shared<FbObject>();
  object->kind = FbObject::kTable;
  object->fields = std::move(fields);
  return object;
}
inline FbObjectPtr FbMakeString(std::string_view text) {
  auto object = std::make_shared<FbObject>();
  object->kind = FbObject::kString;
  object->bytes = std::string(text);
  return object;
}
inline FbObjectPtr FbMakeTableVector(std::vector<FbObjectPtr> elements) {
  auto object = std::make_shared<FbObject>();
  object->kind = FbObject::kTableVector;
  object->elements = std::move(elements);
  return object;
}
// bytes holds the encoded elements back to back. Emit gets the count by division, so element_size
// must not be 0 and has to divide the byte count: 48 bytes of 16-byte elements give 3.
inline FbObjectPtr FbMakeScalarVector(std::string bytes, int64_t element_size) {
  auto object = std::make_shared<FbObject>();
  object->kind = FbObject::kScalarVector;
  object->bytes = std::move(bytes);
  object->element_size = element_size;
  return object;
}

class FbWriter {
 public:
  // The finished buffer with `root` as its root table.
  static std::string Finish(const FbObjectPtr& root) {
    FbWriter writer;
    // The first 4 bytes will hold the root offset; the other 4 stay zero and let the content start
    // on an 8-byte boundary.
    writer.out_.assign(8, '\0');
    const size_t pos = writer.Emit(*root);
    writer.Patch(0, pos);
    writer.Align(8);
    return std::move(writer.out_);
  }

 private:
  void Align(size_t alignment) {
    while (out_.size() % alignment != 0) out_.push_back('\0');
  }
  // Takes a position and not a pointer, because appending can move the storage of out_.
  void PutU32(size_t pos, uint32_t value) { std::memcpy(out_.data() + pos, &value, 4); }
  // Offset fields hold the distance from themselves to their target.
  void Patch(size_t field_pos, size_t target) { PutU32(field_pos, static_cast<uint32_t>(target - field_pos)); }

  size_t Emit(const FbObject& object) {
    switch (object.kind) {
      case FbObject::kString: {
        Align(4);
        const size_t pos = out_.size();
        out_.append(4, '\0');
        PutU32(pos, static_cast<uint32_t>(object.bytes.size()));
        out_ += object.bytes;
        out_.push_back('\0');
        return pos;
      }
      case FbObject::kScalarVector: {
        // Elements after the 4-byte length land on an 8-byte boundary.
        Align(8);
        // From size 20, Align pads to 24 and these 4 bytes lead to 28; the length sits at 28 and
        // the elements start at 32.
        out_.append(4, '\0');
        const size_t pos = out_.size();
        out_.append(4, '\0');
        PutU32(pos, static_cast<uint32_t>(object.bytes.size() / static_cast<size_t>(object.element_size)));
        out_ += object.bytes;
        return pos;
      }
      case FbObject::kTableVector: {
        Align(4);
        const size_t pos = out_.size();
        // All entries are reserved before the first child is written, which keeps them contiguous;
        // each is patched once Emit has returned its child's position.
        out_.append(4 + 4 * object.elements.size(), '\0');
        PutU32(pos, static_cast<uint32_t>(object.elements.size()));
        for (size_t i = 0; i < object.elements.size(); ++i) {
          const size_t target = Emit(*object.elements[i]);
          Patch(pos + 4 + 4 * i, target);
        }
        return pos;
      }
      case FbObject::kTable:
        break;
    }
    // Inline layout: the soffset, then fields by decreasing size so each stays aligned.
    std::vector<const FbField*> order;
    for (const auto& f : object.fields) order.push_back(&f);
    auto size_of = [](const FbField* f) { return f->object ? size_t{4} : f->scalar.size(); };
    // A 1-byte scalar, an 8-byte scalar and an object reference are laid out as 8, 4 and 1 bytes
    // at offsets 8, 16 and 20. The bytes from 4 to 8 are padding, and the inline size of 21 rounds
    // up to 24.
    std::stable_sort(order.begin(), order.end(), [&](const FbField* a, const FbField* b) { return size_of(a) > size_of(b); });
    int max_slot = -1;
    for (const auto& f : object.fields) max_slot = std::max(max_slot, f.slot);
    // Slots without a field keep 0, which readers take as absent. Offsets and sizes are stored in
    // 16 bits, so the inline part must stay below 65536 bytes.
    std::vector<uint16_t> slot_offsets(static_cast<size_t>(max_slot + 1), 0);
    size_t inline_size = 4;
    std::vector<size_t> field_offsets(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const size_t size = size_of(order[i]);
      while (inline_size % size != 0) ++inline_size;
      field_offsets[i] = inline_size;
      slot_offsets[static_cast<size_t>(order[i]->slot)] = static_cast<uint16_t>(inline_size);
      inline_size += size;
    }
    while (inline_size % 4 != 0) ++inline_size;
    // vtable, then the table at an 8-byte boundary.
    Align(2);
    const size_t vtable_pos = out_.size();
    const uint16_t vtable_size = static_cast<uint16_t>(4 + 2 * slot_offsets.size());
    out_.append(vtable_size, '\0');
    std::memcpy(out_.data() + vtable_pos, &vtable_size, 2);
    const uint16_t table_size = static_cast<uint16_t>(inline_size);
    std::memcpy(out_.data() + vtable_pos + 2, &table_size, 2);
    for (size_t s = 0; s < slot_offsets.size(); ++s) std::memcpy(out_.data() + vtable_pos + 4 + 2 * s, &slot_offsets[s], 2);
    Align(8);
    const size_t table_pos = out_.size();
    out_.append(inline_size, '\0');
    // A reader subtracts this from the table position to find the vtable; it is positive here
    // because the vtable is written first.
    const int32_t soffset = static_cast<int32_t>(table_pos - vtable_pos);
    std::memcpy(out_.data() + table_pos, &soffset, 4);
    for (size_t i = 0; i < order.size(); ++i) {
      if (!order[i]->object) {
        std::memcpy(out_.data() + table_pos + field_offsets[i], order[i]->scalar.data(), order[i]->scalar.size());
      }
    }
    // Children come only after the complete inline part is in place, since Emit appends to the end
    // of out_ and their offsets must point forward.
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i]->object) {
        const size_t target = Emit(*order[i]->object);
        Patch(table_pos + field_offsets[i], target);
      }
    }
    return table_pos;
  }

  std::string out_;
};

}  // namespace columnar::ipc::internal
