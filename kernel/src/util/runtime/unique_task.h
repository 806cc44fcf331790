#pragma once
// A move-only nullary callable (std::function needs copyable targets; Asio completion handlers are
// move-only). C++23's std::move_only_function in a C++20 build.

#include <memory>
#include <type_traits>
#include <utility>

namespace quorvantel_sql_kernel::util::runtime {

class UniqueTask {
 public:
  UniqueTask() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueTask>>>
  UniqueTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace quorvantel_sql_kernel::util::runtime
