#include "client/transport/close_lane.h"

#include <algorithm>
#include <utility>

#include "logging/log.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::client::transport {

using logging::field;

namespace {

constexpr const char* kNotAnswered =
    "background statement close given up: no answer in time; the session's DELETE or the service's expiry "
    "ends the statement";
constexpr const char* kNotSent =
    "background statement close given up: it could not go out in time; the session's DELETE or the service's "
    "expiry ends the statement";
constexpr const char* kLineFull =
    "background statement close given up: too many closes waiting to go out; the session's DELETE or the "
    "service's expiry ends the statement";
constexpr const char* kSessionWentAhead = "background statement close given up: the session's close went ahead";

struct ProcessLane {
  SharedCloseLane lane = BackgroundCloseLane::make(BackgroundCloseLane::Bounds{});
};
util::runtime::PerProcess<ProcessLane> g_process_lane;

}  // namespace

// A place among the DELETEs in flight. It goes with the DELETE's transfers, so that a DELETE given
// up keeps its place until what it had on the wire has ended; its end lets the next close go.
class BackgroundCloseLane::Slot {
 public:
  Slot(std::shared_ptr<BackgroundCloseLane> lane, SharedTransport session)
      : lane_(std::move(lane)), session_(std::move(session)) {}
  ~Slot() { lane_->finished(session_.get()); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::shared_ptr<BackgroundCloseLane> lane_;
  SharedTransport session_;  // keeps the key's address from being reused while the place is taken
};

namespace {

util::runtime::Awaitable<void> send_close(BackgroundClose close, std::shared_ptr<BackgroundCloseLane::Slot> slot,
                                          std::chrono::milliseconds answer_bound) {
  // Held by the DELETE's transfers (and this task) from now on: the session's count and the place.
  TransferPass pass = std::make_shared<const std::pair<TransferPass, TransferPass>>(std::move(close.counted),
                                                                                    std::move(slot));
  // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
  auto closing = close.transport->close_statement(close.statement_id, std::move(pass));
  auto answering = util::runtime::race_timeout(std::move(closing), answer_bound);
  auto racing = util::runtime::race_cancel(std::move(answering), close.abandoned);
  auto raced = co_await std::move(racing);
  if (!raced) {
    KERNEL_LOG_DEBUG(kSessionWentAhead, field("statement_id", close.statement_id));
  } else if (!*raced) {
    KERNEL_LOG_WARN(kNotAnswered, field("statement_id", close.statement_id), field("bound_ms", answer_bound.count()));
  } else if (!**raced && close.failure_warning != nullptr) {
    KERNEL_LOG_WARN(close.failure_warning, field("statement_id", close.statement_id), field("error", (**raced).error()));
  }
}

}  // namespace

const SharedCloseLane& BackgroundCloseLane::process() { return g_process_lane.get().lane; }

SharedCloseLane BackgroundCloseLane::make(Bounds bounds) {
  bounds.in_flight = std::max<std::size_t>(bounds.in_flight, 1);
  bounds.per_session = std::clamp<std::size_t>(bounds.per_session, 1, bounds.in_flight);
  return std::make_shared<BackgroundCloseLane>(bounds);
}

void BackgroundCloseLane::submit(BackgroundClose close) {
  if (close.abandoned.is_cancelled()) {
    KERNEL_LOG_DEBUG(kSessionWentAhead, field("statement_id", close.statement_id));
    return;
  }
  Picked picked;
  std::optional<BackgroundClose> refused;
  {
    std::lock_guard lock(mutex_);
    pick_locked(picked);
    Line& line = lines_[close.transport.get()];
    if (line.waiting.empty() && line.in_flight < bounds_.per_session && in_flight_ < bounds_.in_flight) {
      picked.started.push_back(start_locked(std::move(close), line));
    } else if (waiting_ >= bounds_.max_waiting) {
      refused.emplace(std::move(close));
      if (line.waiting.empty() && line.in_flight == 0) lines_.erase(refused->transport.get());
    } else {
      if (line.waiting.empty()) turns_.push_back(close.transport.get());
      line.waiting.push_back(Waiting{std::move(close), util::runtime::Clock::now()});
      ++waiting_;
    }
  }
  if (refused) {
    KERNEL_LOG_WARN(kLineFull, field("statement_id", refused->statement_id), field("waiting", bounds_.max_waiting));
  }
  run(std::move(picked));
}

void BackgroundCloseLane::drop_session(const Transport* transport) {
  std::deque<Waiting> dropped;
  {
    std::lock_guard lock(mutex_);
    const auto it = lines_.find(transport);
    if (it == lines_.end() || it->second.waiting.empty()) return;
    dropped.swap(it->second.waiting);
    waiting_ -= dropped.size();
    turns_.erase(std::remove(turns_.begin(), turns_.end(), transport), turns_.end());
    if (it->second.in_flight == 0) lines_.erase(it);
  }
  KERNEL_LOG_DEBUG(kSessionWentAhead, field("statement_id", dropped.front().close.statement_id),
                   field("closes", dropped.size()));
}

BackgroundCloseLane::Counts BackgroundCloseLane::counts() const {
  std::lock_guard lock(mutex_);
  return Counts{in_flight_, waiting_};
}

void BackgroundCloseLane::finished(const Transport* key) {
  Picked picked;
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
    const auto it = lines_.find(key);
    if (it != lines_.end() && --it->second.in_flight == 0 && it->second.waiting.empty()) lines_.erase(it);
    pick_locked(picked);
  }
  run(std::move(picked));
}

BackgroundCloseLane::Started BackgroundCloseLane::start_locked(BackgroundClose close, Line& line) {
  ++line.in_flight;
  ++in_flight_;
  auto slot = std::make_shared<Slot>(shared_from_this(), close.transport);
  return Started{std::move(close), std::move(slot)};
}

void BackgroundCloseLane::pick_locked(Picked& picked) {
  const auto now = util::runtime::Clock::now();
  // Closes wait in the order they came within a session, so the ones waited out are at the front
  // (with those nothing may be sent for any more).
  for (auto it = lines_.begin(); it != lines_.end();) {
    auto& waiting = it->second.waiting;
    bool took = false;
    while (!waiting.empty() &&
           (now - waiting.front().since >= bounds_.wait_bound || waiting.front().close.runtime.expired() ||
            waiting.front().close.abandoned.is_cancelled())) {
      picked.expired.push_back(std::move(waiting.front().close));
      waiting.pop_front();
      --waiting_;
      took = true;
    }
    // A line emptied here leaves the turns, and the lane once nothing of it is in flight either.
    if (took && waiting.empty()) {
      turns_.erase(std::remove(turns_.begin(), turns_.end(), it->first), turns_.end());
      if (it->second.in_flight == 0) {
        it = lines_.erase(it);
        continue;
      }
    }
    ++it;
  }
  // Each session whose turn it is sends its first close, and goes to the back of the line while it
  // has more; one at its own bound lets the next one go first.
  while (in_flight_ < bounds_.in_flight && !turns_.empty()) {
    bool started = false;
    for (std::size_t tried = 0, sessions = turns_.size(); tried < sessions && !started; ++tried) {
      const Transport* key = turns_.front();
      turns_.pop_front();
      Line& line = lines_[key];
      if (line.in_flight >= bounds_.per_session) {
        turns_.push_back(key);
        continue;
      }
      BackgroundClose close = std::move(line.waiting.front().close);
      line.waiting.pop_front();
      --waiting_;
      if (!line.waiting.empty()) turns_.push_back(key);
      picked.started.push_back(start_locked(std::move(close), line));
      started = true;
    }
    if (!started) break;
  }
}

void BackgroundCloseLane::run(Picked picked) {
  for (auto& close : picked.expired) {
    if (close.runtime.expired() || close.abandoned.is_cancelled()) continue;  // nothing more to say
    KERNEL_LOG_WARN(kNotSent, field("statement_id", close.statement_id), field("bound_ms", bounds_.wait_bound.count()));
  }
  picked.expired.clear();  // their counts go before anything else starts
  for (auto& started : picked.started) {
    auto runtime = started.close.runtime.lock();
    if (!runtime) continue;  // its slot goes with it and lets the next one go
    util::runtime::spawn_detached(*runtime,
                                  send_close(std::move(started.close), std::move(started.slot), bounds_.answer_bound),
                                  "background statement close");
  }
}

}  // namespace quorvantel_sql_kernel::client::transport
