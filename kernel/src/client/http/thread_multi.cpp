#include "client/http/thread_multi.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "client/http/wake_pair.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

// Handles are made one at a time, so that the search meets no other new pair of ours; a child has
// a lock of its own.
util::runtime::PerProcess<std::mutex> g_making;

// A thread's multi handle. One made before the process was forked is the parent's: the thread
// that forked leaves it alone in the child and makes its own.
class ThreadMulti {
 public:
  ThreadMulti() {
    std::lock_guard lock(g_making.get());
    const WakePairSearch search;
    multi_ = curl_multi_init();
    if (multi_ != nullptr) search.mark_close_on_exec(multi_);
  }
  ~ThreadMulti() {
    if (multi_ != nullptr && made_here()) curl_multi_cleanup(multi_);
  }
  ThreadMulti(const ThreadMulti&) = delete;
  ThreadMulti& operator=(const ThreadMulti&) = delete;

  bool made_here() const { return made_in_ == util::runtime::process_generation(); }
  CURLM* get() const { return made_here() ? multi_ : nullptr; }

 private:
  const std::uint64_t made_in_ = util::runtime::process_generation();
  CURLM* multi_ = nullptr;
};

// How long a transfer waiting on a silent server goes without a progress check, where an abandoned
// one learns that it is: a close waits for its abandoned transfers, so this bounds the close too.
constexpr int kProgressCheckMs = 100;

// The loop of curl_easy_perform, over the thread's handle.
CURLcode run_to_end(CURLM* multi, CURL* easy) {
  CURLMcode failed = CURLM_OK;
  while (failed == CURLM_OK) {
    failed = curl_multi_poll(multi, nullptr, 0, kProgressCheckMs, nullptr);
    int running = 0;
    if (failed == CURLM_OK) failed = curl_multi_perform(multi, &running);
    if (failed != CURLM_OK || running != 0) continue;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    return CURLE_BAD_FUNCTION_ARGUMENT;  // ended without a result: never seen
  }
  return failed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

CURLcode perform_transfer(CURL* easy, long max_connects) {
  thread_local std::unique_ptr<ThreadMulti> thread_multi;
  if (thread_multi != nullptr && !thread_multi->made_here()) {
    (void)thread_multi.release();  // the parent's, on the thread that forked: left alone
  }
  if (thread_multi == nullptr) thread_multi = std::make_unique<ThreadMulti>();
  CURLM* multi = thread_multi->get();
  if (multi == nullptr) return curl_easy_perform(easy);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connects);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return curl_easy_perform(easy);
  const CURLcode result = run_to_end(multi, easy);
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace quorvantel_sql_kernel::client::http
