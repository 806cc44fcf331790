#pragma once

// Arrow C streams for result-set tests: batches handed out in order, with an optional failure at
// a given read, counting releases.
#include "columnar/c/abi.h"
#include "columnar/record_batch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

namespace stream_fixture {

struct ScriptedStream {
  std::shared_ptr<columnar::Schema> schema;
  std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
  int fail_at_read = -1;  // the read (0-based) that fails; -1 never
  std::atomic<int> reads{0};
  std::atomic<int> releases{0};
  // The read (0-based) that waits until Unblock, as a read of a slow service would; -1 never.
  int block_at_read = -1;
  std::mutex mutex;
  std::condition_variable changed;
  bool blocked = false;
  bool unblocked = false;

  void WaitUntilBlocked() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return blocked; });
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mutex);
    unblocked = true;
    changed.notify_all();
  }
};

// A C stream over the script; the script must outlive the stream's release.
ArrowArrayStream MakeStream(ScriptedStream* script);

// A batch with an int64 column "id" of [first, first + rows) and a string column "name" of
// "name-<id>" (every seventh id NULL).
std::shared_ptr<columnar::RecordBatch> IdNameBatch(int64_t first, int64_t rows);
std::shared_ptr<columnar::Schema> IdNameSchema();

}  // namespace stream_fixture
