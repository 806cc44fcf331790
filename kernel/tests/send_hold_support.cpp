// The libcurl call that starts one transfer (the kernel adds each transfer to its thread's multi
// handle), taken over for the test programs: it waits at the hold (send_hold.h), then calls
// libcurl's own. Linked into the program, it stands before the shared library for every call the
// kernel makes.

#include <curl/curl.h>
#include <dlfcn.h>

#include <condition_variable>
#include <mutex>

#include "send_hold.h"

namespace {

struct HoldState {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  std::size_t held = 0;
  unsigned long generation = 0;  // raised when a hold ends
};

HoldState& state() {
  static HoldState* shared = new HoldState();  // used by transfers that may outlive static destruction
  return *shared;
}

void wait_at_hold() {
  HoldState& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.armed) return;
  const unsigned long generation = s.generation;
  ++s.held;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return !s.armed || s.generation != generation; });
  --s.held;
  s.changed.notify_all();
}

}  // namespace

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  using Add = CURLMcode (*)(CURLM*, CURL*);
  static const Add real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "curl_multi_add_handle"));
  wait_at_hold();
  return real(multi, handle);
}

namespace quorvantel::testing {

SendHold::SendHold() {
  std::lock_guard lock(state().mutex);
  state().armed = true;
}

SendHold::~SendHold() {
  HoldState& s = state();
  std::lock_guard lock(s.mutex);
  s.armed = false;
  ++s.generation;
  s.changed.notify_all();
}

std::size_t SendHold::held() const {
  std::lock_guard lock(state().mutex);
  return state().held;
}

bool SendHold::wait_until_held(std::size_t count, std::chrono::seconds bound) const {
  HoldState& s = state();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, bound, [&] { return s.held >= count; });
}

}  // namespace quorvantel::testing
