#pragma once

#include <atomic>
#include <memory>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::statement {

// Shared flag through which a statement invalidates the handles of its previous execution. Copies
// share one value; once invalid it stays invalid.
class ValidityFlag {
 public:
  ValidityFlag() : valid_(std::make_shared<std::atomic<bool>>(true)) {}

  void invalidate() const { valid_->store(false); }
  bool is_valid() const { return valid_->load(); }
  // InvalidStatementHandle when invalid.
  kernel_error::Result<void> check() const;

 private:
  std::shared_ptr<std::atomic<bool>> valid_;
};

inline constexpr const char* kInvalidatedHandleMessage =
    "executed-statement handle has been invalidated by a re-execute on its parent Statement";

}  // namespace quorvantel_sql_kernel::statement
