// Waiting in tests for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvantel::testing {

// Only a failing run waits this long; a passing one returns as soon as the condition holds, so the
// bound can leave room for a heavily loaded machine.
inline constexpr std::chrono::seconds kEventuallyBound{120};

// Polls `condition` until it holds; false once `bound` has passed without it.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = kEventuallyBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quorvantel::testing
