// Holds the HTTP transfers of the test process before they send anything, until the test lets them
// go: a stand-in for a machine so loaded that a transfer's thread runs long after it was started.
// Only transfers that start while a SendHold exists are held.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorvantel::testing {

class SendHold {
 public:
  SendHold();
  ~SendHold();  // lets every held transfer go
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;

  // Transfers waiting at the hold now.
  std::size_t held() const;
  // Waits until at least `count` transfers are held; false when `bound` passed first.
  bool wait_until_held(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(120)) const;
};

}  // namespace quorvantel::testing
