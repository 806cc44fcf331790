#pragma once
// A connection, statement or descriptor handle made before this process was forked from its parent
// belongs to the parent. Another thread of the parent's may have been inside a call on it at the
// fork: in the child that thread is gone, the handle's lock (and any lock of the driver objects
// behind it) may stay taken for ever and what it guards may be half changed, and the session,
// statements and results behind it are the parent's to use and close. In the child the entry
// points therefore never lock, read or change such a handle: freeing, closing or disconnecting it
// succeeds at once and sends nothing, and any other call fails at once with HY000 naming the fork.
// The records of those calls live beside the handle, in records the child makes for it, with a
// lock of their own. Environments hold no server state and stay usable (odbc_environment.h).

#include <cstdint>

#include "handles/handle_mutex.h"
#include "handles/handle_tag.h"
#include "quorvantel/odbc/core/diagnostics.h"

namespace ODBC {

// Whether a child refuses handles of this kind made before the fork: all but environments.
template <typename Handle>
inline constexpr bool kLeftToParentAtFork = Handle::kHandleKind != HandleKind::kEnvironment;

struct InheritedRecords {
  // Records in the vendor, component and ODBC version of the handle's own.
  InheritedRecords(uint64_t generation, const quorvantel::odbc::core::Diagnostics& handles_own,
                   InheritedRecords* earlier);

  const uint64_t made_in;
  InheritedRecords* const before;  // a grandparent's records, kept with the handle
  HandleMutex mutex;
  quorvantel::odbc::core::Diagnostics diagnostics;
};

// The records of this process's calls on a handle of its parent's; made on first use. Throws
// std::bad_alloc only.
InheritedRecords& RecordsInThisProcess(TaggedHandle& handle, const quorvantel::odbc::core::Diagnostics& handles_own);

// "connection", "statement" or "descriptor", for the message that names the fork.
const char* InheritedKindName(HandleKind kind) noexcept;

// The handle behind `raw` when it is a handle of the parent's that this process leaves alone; null
// for any other (null, of another kind, or made in this process).
template <typename Handle>
Handle* InheritedHandle(void* raw) noexcept {
  if constexpr (!kLeftToParentAtFork<Handle>) {
    return nullptr;
  } else {
    Handle* handle = HandleFromRaw<Handle>(raw);
    return handle != nullptr && handle->MadeBeforeFork() ? handle : nullptr;
  }
}

}  // namespace ODBC
