#pragma once
// Result<T>: a value or a kernel Error. Errors are values inside the kernel; nothing throws them.
//
//   Result<int> parse(...);                 // return 42;  or  return Error::invalid_argument()...;
//   auto r = parse(...);
//   if (!r) return std::move(r).error();    // or KERNEL_TRY / KERNEL_TRY_ASSIGN below
//   use(*r);
//
// Result<void> carries only success or an Error (return {}; for success).

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::kernel_error {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  Error& error() & { assert(!has_value()); return std::get<1>(state_); }
  const Error& error() const& { assert(!has_value()); return std::get<1>(state_); }
  Error&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& { return has_value() ? value() : T(std::forward<U>(fallback)); }

  // Adds context to the error, if any (see Error::context).
  Result context(std::string_view text) && {
    if (!has_value()) return std::move(error()).context(text);
    return std::move(*this);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  Error& error() & { assert(!has_value()); return *error_; }
  const Error& error() const& { assert(!has_value()); return *error_; }
  Error&& error() && { assert(!has_value()); return std::move(*error_); }

  Result context(std::string_view text) && {
    if (!has_value()) return std::move(*error_).context(text);
    return {};
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Result<void> ok() { return {}; }

}  // namespace quorvantel_sql_kernel::kernel_error

// Propagation helpers for functions returning Result<...> (return) and coroutines (co_return).
// KERNEL_TRY(expr): evaluate a Result; on error return the error.
// KERNEL_TRY_ASSIGN(decl, expr): evaluate; on error return it; else `decl = std::move(value)`.
#define KERNEL_ERROR_CONCAT_INNER(a, b) a##b
#define KERNEL_ERROR_CONCAT(a, b) KERNEL_ERROR_CONCAT_INNER(a, b)

#define KERNEL_TRY_IMPL(tmp, expr, ret)                 \
  do {                                                  \
    auto&& tmp = (expr);                                \
    if (!tmp.has_value()) ret std::move(tmp).error();   \
  } while (false)

#define KERNEL_TRY(expr) KERNEL_TRY_IMPL(KERNEL_ERROR_CONCAT(_kernel_try_, __LINE__), expr, return)
#define KERNEL_CO_TRY(expr) KERNEL_TRY_IMPL(KERNEL_ERROR_CONCAT(_kernel_try_, __LINE__), expr, co_return)

#define KERNEL_TRY_ASSIGN_IMPL(tmp, decl, expr, ret) \
  auto tmp = (expr);                                 \
  if (!tmp.has_value()) ret std::move(tmp).error();  \
  decl = std::move(tmp).value()

#define KERNEL_TRY_ASSIGN(decl, expr) \
  KERNEL_TRY_ASSIGN_IMPL(KERNEL_ERROR_CONCAT(_kernel_try_, __LINE__), decl, expr, return)
#define KERNEL_CO_TRY_ASSIGN(decl, expr) \
  KERNEL_TRY_ASSIGN_IMPL(KERNEL_ERROR_CONCAT(_kernel_try_, __LINE__), decl, expr, co_return)
