#include "handles/inherited_handle.h"

#include <memory>

namespace ODBC {

using quorvantel::odbc::core::Diagnostics;

InheritedRecords::InheritedRecords(uint64_t generation, const Diagnostics& handles_own, InheritedRecords* earlier)
    : made_in(generation),
      before(earlier),
      diagnostics(handles_own.GetVendor(), handles_own.GetDataSourceComponent(), handles_own.GetOdbcVersion()) {}

InheritedRecords& RecordsInThisProcess(TaggedHandle& handle, const Diagnostics& handles_own) {
  // Lock-free: two threads of the child may call on the handle at once, and the handle's own lock
  // is the parent's.
  const uint64_t generation = quorvantel::odbc::ProcessGeneration();
  InheritedRecords* current = handle.inherited_records_.load(std::memory_order_acquire);
  while (current == nullptr || current->made_in != generation) {
    auto made = std::make_unique<InheritedRecords>(generation, handles_own, current);
    if (handle.inherited_records_.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
      current = made.release();  // kept for the rest of the process, as the handle is
    }
  }
  return *current;
}

const char* InheritedKindName(HandleKind kind) noexcept {
  switch (kind) {
    case HandleKind::kConnection: return "connection";
    case HandleKind::kStatement: return "statement";
    case HandleKind::kDescriptor: return "descriptor";
    default: return "handle";
  }
}

}  // namespace ODBC
