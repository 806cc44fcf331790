#pragma once

#include <atomic>
#include <cstdint>

#include "quorvantel/odbc/fork_safety.h"

namespace quorvantel::odbc::core {
class Diagnostics;
}  // namespace quorvantel::odbc::core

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

struct InheritedRecords;

// The first (and only) base of every handle object, so the tag sits at the handle's own address
// whatever its kind. Destruction clears it: a handle freed and passed again is refused as long as
// its memory has not been handed to another handle of the same kind. It also records the process
// the handle was made in, since a forked child must not touch a handle of its parent's
// (inherited_handle.h).
class TaggedHandle {
 public:
  explicit TaggedHandle(HandleKind kind) : kind_(kind), made_in_(quorvantel::odbc::ProcessGeneration()) {}
  ~TaggedHandle() {
    // Through a volatile lvalue: a store into an object whose lifetime ends is otherwise dropped.
    *static_cast<volatile HandleKind*>(&kind_) = HandleKind::kFreed;
  }
  TaggedHandle(const TaggedHandle&) = delete;
  TaggedHandle& operator=(const TaggedHandle&) = delete;

  HandleKind GetHandleKind() const { return kind_; }
  bool MadeBeforeFork() const { return made_in_ != quorvantel::odbc::ProcessGeneration(); }

 private:
  friend InheritedRecords& RecordsInThisProcess(TaggedHandle& handle,
                                                const quorvantel::odbc::core::Diagnostics& handles_own);

  HandleKind kind_;
  const uint64_t made_in_;
  // Made by a child for the records of its calls on this handle; never in the process that made it.
  std::atomic<InheritedRecords*> inherited_records_{nullptr};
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
