#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace columnar {

// Numbered as Arrow C++ numbers its codes so logs and C-interface error numbers line up.
enum class StatusCode : int8_t {
  OK = 0,
  OutOfMemory = 1,
  KeyError = 2,
  TypeError = 3,
  Invalid = 4,
  IOError = 5,
  CapacityError = 6,
  IndexError = 7,
  Cancelled = 8,
  UnknownError = 9,
  NotImplemented = 10,
  SerializationError = 11,
  ExecutionError = 42,
  AlreadyExists = 45,
};

// Finer category of a failure, for callers that map library errors onto their own error kinds
// (twenty categories, after the common Arrow error taxonomy). A status made by the plain factories
// gets the category that follows from its code; `WithCategory` overrides it.
enum class ErrorCategory : uint8_t {
  kNotYetImplemented,
  kExternal,
  kCast,
  kMemory,
  kParse,
  kSchema,
  kCompute,
  kDivideByZero,
  kArithmeticOverflow,
  kCsv,
  kJson,
  kAvro,
  kIo,
  kIpc,
  kInvalidArgument,
  kParquet,
  kCDataInterface,
  kDictionaryKeyOverflow,
  kRunEndIndexOverflow,
  kOffsetOverflow,
};

namespace internal {
template <typename... Args>
std::string JoinToString(Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string();
  } else {
    std::ostringstream out;
    (out << ... << std::forward<Args>(args));
    return out.str();
  }
}
}  // namespace internal

// Outcome of an operation: OK (no allocation) or a code with a message.
class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  Status(StatusCode code, std::string message);
  Status(StatusCode code, std::string message, ErrorCategory category, int64_t detail = 0);

  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept = default;
  Status& operator=(Status&& other) noexcept = default;
  ~Status() = default;

  static Status OK() noexcept { return Status(); }

  template <typename... Args>
  static Status FromArgs(StatusCode code, Args&&... args) {
    return Status(code, internal::JoinToString(std::forward<Args>(args)...));
  }

#define COLUMNAR_STATUS_FACTORY(NAME)                                              \
  template <typename... Args>                                                      \
  static Status NAME(Args&&... args) {                                             \
    return FromArgs(StatusCode::NAME, std::forward<Args>(args)...);                \
  }                                                                                \
  bool Is##NAME() const noexcept { return code() == StatusCode::NAME; }
  COLUMNAR_STATUS_FACTORY(OutOfMemory)
  COLUMNAR_STATUS_FACTORY(KeyError)
  COLUMNAR_STATUS_FACTORY(TypeError)
  COLUMNAR_STATUS_FACTORY(Invalid)
  COLUMNAR_STATUS_FACTORY(IOError)
  COLUMNAR_STATUS_FACTORY(CapacityError)
  COLUMNAR_STATUS_FACTORY(IndexError)
  COLUMNAR_STATUS_FACTORY(Cancelled)
  COLUMNAR_STATUS_FACTORY(UnknownError)
  COLUMNAR_STATUS_FACTORY(NotImplemented)
  COLUMNAR_STATUS_FACTORY(SerializationError)
  COLUMNAR_STATUS_FACTORY(ExecutionError)
  COLUMNAR_STATUS_FACTORY(AlreadyExists)
#undef COLUMNAR_STATUS_FACTORY

  bool ok() const noexcept { return state_ == nullptr; }
  StatusCode code() const noexcept { return state_ ? state_->code : StatusCode::OK; }
  // Empty for OK.
  const std::string& message() const noexcept;
  ErrorCategory category() const noexcept;
  // Extra number carried by some categories (the size of an offset overflow); 0 otherwise.
  int64_t detail() const noexcept { return state_ ? state_->detail : 0; }

  // "OK" or "<code text>: <message>", e.g. "Invalid: bad offset".
  std::string ToString() const;
  // "Invalid", "Type error", "Key error", ... as Arrow C++ spells them.
  std::string CodeAsString() const;
  static std::string CodeAsString(StatusCode code);

  Status WithMessage(std::string message) const;
  Status WithCategory(ErrorCategory category, int64_t detail = 0) const;
  template <typename... Args>
  Status WithPrefix(Args&&... args) const {
    if (ok()) return *this;
    return WithMessage(internal::JoinToString(std::forward<Args>(args)...) + message());
  }

  bool Equals(const Status& other) const;
  bool operator==(const Status& other) const { return Equals(other); }

  // Aborts with the message when not OK; for invariants that cannot fail.
  void Abort() const;
  void Abort(const std::string& context) const;

 private:
  struct State {
    StatusCode code;
    bool has_category;
    ErrorCategory category;
    int64_t detail;
    std::string message;
  };
  std::unique_ptr<State> state_;
};

std::ostream& operator<<(std::ostream& os, const Status& status);

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  using ValueType = T;

  // A default Result is an UnknownError, as in Arrow: it must be assigned before use.
  Result() : status_(StatusCode::UnknownError, "Uninitialized Result<T>") {}
  Result(const Status& status) : status_(status) { EnsureError(); }  // NOLINT implicit
  Result(Status&& status) : status_(std::move(status)) { EnsureError(); }  // NOLINT implicit
  Result(const T& value) : value_(value) {}  // NOLINT implicit
  Result(T&& value) : value_(std::move(value)) {}  // NOLINT implicit
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Status> &&
                                                    !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : value_(std::forward<U>(value)) {}  // NOLINT implicit
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T>>>
  Result(Result<U>&& other) {  // NOLINT implicit
    if (other.ok()) {
      value_.emplace(other.MoveValueUnsafe());
    } else {
      status_ = other.status();
    }
  }

  Result(const Result&) = default;
  Result(Result&&) noexcept = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) noexcept = default;

  bool ok() const noexcept { return value_.has_value(); }
  const Status& status() const noexcept { return status_; }

  const T& ValueOrDie() const& {
    if (!ok()) status_.Abort("ValueOrDie called on an error Result");
    return *value_;
  }
  T& ValueOrDie() & {
    if (!ok()) status_.Abort("ValueOrDie called on an error Result");
    return *value_;
  }
  T ValueOrDie() && {
    if (!ok()) status_.Abort("ValueOrDie called on an error Result");
    return std::move(*value_);
  }
  const T& operator*() const& { return ValueOrDie(); }
  T& operator*() & { return ValueOrDie(); }
  T operator*() && { return std::move(*this).ValueOrDie(); }
  const T* operator->() const { return &ValueOrDie(); }
  T* operator->() { return &ValueOrDie(); }

  // Only after checking ok().
  const T& ValueUnsafe() const& { return *value_; }
  T& ValueUnsafe() & { return *value_; }
  T MoveValueUnsafe() { return std::move(*value_); }

  template <typename U>
  T ValueOr(U&& alternative) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(alternative));
  }

  Status Value(T* out) && {
    if (!ok()) return status_;
    *out = std::move(*value_);
    return Status::OK();
  }

  template <typename F>
  auto Map(F&& f) && -> Result<decltype(f(std::declval<T&&>()))> {
    if (!ok()) return status_;
    return f(std::move(*value_));
  }

 private:
  void EnsureError() {
    if (status_.ok()) status_ = Status(StatusCode::UnknownError, "Result constructed from an OK Status");
  }

  Status status_;
  std::optional<T> value_;
};

namespace internal {
inline const Status& GenericToStatus(const Status& st) { return st; }
inline Status GenericToStatus(Status&& st) { return std::move(st); }
template <typename T>
const Status& GenericToStatus(const Result<T>& res) {
  return res.status();
}
template <typename T>
Status GenericToStatus(Result<T>&& res) {
  return res.status();
}
}  // namespace internal

}  // namespace columnar

#define COLUMNAR_CONCAT_INNER(a, b) a##b
#define COLUMNAR_CONCAT(a, b) COLUMNAR_CONCAT_INNER(a, b)

#define COLUMNAR_RETURN_NOT_OK(expr)                                                 \
  do {                                                                               \
    ::columnar::Status _columnar_st = ::columnar::internal::GenericToStatus((expr)); \
    if (__builtin_expect(!_columnar_st.ok(), 0)) return _columnar_st;                \
  } while (false)

#define COLUMNAR_RETURN_IF(condition, status) \
  do {                                        \
    if (__builtin_expect(!!(condition), 0)) return (status); \
  } while (false)

#define COLUMNAR_ASSIGN_OR_RAISE_IMPL(result_name, lhs, rexpr) \
  auto&& result_name = (rexpr);                                 \
  if (__builtin_expect(!(result_name).ok(), 0)) return (result_name).status(); \
  lhs = (result_name).MoveValueUnsafe();

#define COLUMNAR_ASSIGN_OR_RAISE(lhs, rexpr) \
  COLUMNAR_ASSIGN_OR_RAISE_IMPL(COLUMNAR_CONCAT(_columnar_result_, __COUNTER__), lhs, rexpr)
