#pragma once

#include <cstdint>

namespace ODBC {

// What kind of object a handle is. An application linked to the driver without a driver manager
// may pass any handle to any entry point; the tag lets each one refuse a handle of the wrong kind
// before touching it.
enum class HandleKind : uint32_t {
  kFreed = 0,
  kEnvironment = 0x51454E56,  // "QENV"
  kConnection = 0x51444243,   // "QDBC"
  kStatement = 0x51535447,    // "QSTG"
  kDescriptor = 0x51445343,   // "QDSC"
};

// The first (and only) base of every handle object, so the tag sits at the handle's own address
// whatever its kind. Destruction clears it: a handle freed and passed again is refused as long as
// its memory has not been handed to another handle of the same kind.
class TaggedHandle {
 public:
  explicit TaggedHandle(HandleKind kind) : kind_(kind) {}
  ~TaggedHandle() {
    // Through a volatile lvalue: a store into an object whose lifetime ends is otherwise dropped.
    *static_cast<volatile HandleKind*>(&kind_) = HandleKind::kFreed;
  }
  TaggedHandle(const TaggedHandle&) = delete;
  TaggedHandle& operator=(const TaggedHandle&) = delete;

  HandleKind GetHandleKind() const { return kind_; }

 private:
  HandleKind kind_;
};

// The handle object behind an application's handle, or null when the handle is null or is not of
// kind Handle::kHandleKind. One load and one compare: this guards every call.
template <typename Handle>
Handle* HandleFromRaw(void* raw) noexcept {
  if (raw == nullptr) return nullptr;
  auto* tagged = static_cast<TaggedHandle*>(raw);
  if (tagged->GetHandleKind() != Handle::kHandleKind) return nullptr;
  return static_cast<Handle*>(tagged);
}

}  // namespace ODBC
