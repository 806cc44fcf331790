#pragma once

#include <cstring>

#include "columnar/c/abi.h"

namespace columnar {

// Small inline helpers over the C structs: a released struct has a null release callback. Moving
// transfers ownership and marks the source released, so it is released exactly once.

inline bool ArrowSchemaIsReleased(const ArrowSchema* schema) { return schema->release == nullptr; }
inline bool ArrowArrayIsReleased(const ArrowArray* array) { return array->release == nullptr; }
inline bool ArrowArrayStreamIsReleased(const ArrowArrayStream* stream) { return stream->release == nullptr; }

inline void ArrowSchemaMarkReleased(ArrowSchema* schema) { schema->release = nullptr; }
inline void ArrowArrayMarkReleased(ArrowArray* array) { array->release = nullptr; }
inline void ArrowArrayStreamMarkReleased(ArrowArrayStream* stream) { stream->release = nullptr; }

inline void ArrowSchemaMove(ArrowSchema* src, ArrowSchema* dest) {
  std::memcpy(dest, src, sizeof(ArrowSchema));
  ArrowSchemaMarkReleased(src);
}
inline void ArrowArrayMove(ArrowArray* src, ArrowArray* dest) {
  std::memcpy(dest, src, sizeof(ArrowArray));
  ArrowArrayMarkReleased(src);
}
inline void ArrowArrayStreamMove(ArrowArrayStream* src, ArrowArrayStream* dest) {
  std::memcpy(dest, src, sizeof(ArrowArrayStream));
  ArrowArrayStreamMarkReleased(src);
}

// Releases when not yet released; afterwards the struct is marked released.
inline void ArrowSchemaRelease(ArrowSchema* schema) {
  if (schema->release != nullptr) {
    schema->release(schema);
    schema->release = nullptr;
  }
}
inline void ArrowArrayRelease(ArrowArray* array) {
  if (array->release != nullptr) {
    array->release(array);
    array->release = nullptr;
  }
}
inline void ArrowArrayStreamRelease(ArrowArrayStream* stream) {
  if (stream->release != nullptr) {
    stream->release(stream);
    stream->release = nullptr;
  }
}

// Owns one C struct and releases it on destruction unless detached.
template <typename T, void (*Release)(T*)>
class CStructGuard {
 public:
  CStructGuard() { std::memset(&value_, 0, sizeof(T)); }
  ~CStructGuard() { Release(&value_); }
  CStructGuard(const CStructGuard&) = delete;
  CStructGuard& operator=(const CStructGuard&) = delete;
  T* get() { return &value_; }
  T* operator->() { return &value_; }
  // Moves the struct out to `dest`; the guard then holds a released struct.
  void MoveTo(T* dest);

 private:
  T value_;
};

using SchemaGuard = CStructGuard<ArrowSchema, ArrowSchemaRelease>;
using ArrayGuard = CStructGuard<ArrowArray, ArrowArrayRelease>;
using ArrayStreamGuard = CStructGuard<ArrowArrayStream, ArrowArrayStreamRelease>;

template <>
inline void CStructGuard<ArrowSchema, ArrowSchemaRelease>::MoveTo(ArrowSchema* dest) {
  ArrowSchemaMove(&value_, dest);
}
template <>
inline void CStructGuard<ArrowArray, ArrowArrayRelease>::MoveTo(ArrowArray* dest) {
  ArrowArrayMove(&value_, dest);
}
template <>
inline void CStructGuard<ArrowArrayStream, ArrowArrayStreamRelease>::MoveTo(ArrowArrayStream* dest) {
  ArrowArrayStreamMove(&value_, dest);
}

}  // namespace columnar
