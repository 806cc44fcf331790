#pragma once
// The line that every background statement close (a DELETE nobody waits for) goes out through.
// A DELETE the service never answers holds a transfer thread, a connection and its descriptors
// until it is given up; a burst of such closes must not take the transfer pool and the descriptor
// table from the application's own calls. So, whatever the number of closes:
// - at most `in_flight` DELETEs are out at once in the process, `per_session` of one session: the
//   sessions with closes waiting take turns, so that one session's hanging closes hold up another's
//   no longer than its share;
// - the others wait in line, at most `max_waiting` of them (a close beyond that is given up at
//   once), each for at most `wait_bound`;
// - a DELETE not answered `answer_bound` after it went out (its retries included) is given up.
// A close given up is logged once, at WARN, and left to the session's DELETE and the service's
// expiry. A close whose session gave up on it (CancelSignal `abandoned`) stops where it is, and
// drop_session lets go at once of those of a session still waiting.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client/transport/transport.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::transport {

// One statement close for the lane.
struct BackgroundClose {
  std::weak_ptr<util::runtime::Runtime> runtime;  // where its DELETE runs; gone: nothing is sent
  SharedTransport transport;                      // its session's: the closes of one transport take one turn
  std::string statement_id;
  TransferPass counted;                   // held until the DELETE's last transfer has ended (or the close is dropped)
  util::runtime::CancelSignal abandoned;  // its session's close went ahead without it
  const char* failure_warning = nullptr;  // logged at WARN with the error when the DELETE fails
};

class BackgroundCloseLane : public std::enable_shared_from_this<BackgroundCloseLane> {
 public:
  struct Bounds {
    std::size_t in_flight = 16;
    std::size_t per_session = 8;
    std::size_t max_waiting = 10'000;
    std::chrono::milliseconds wait_bound{30'000};
    std::chrono::milliseconds answer_bound{10'000};
  };

  // The process's lane (a forked child has one of its own).
  static const std::shared_ptr<BackgroundCloseLane>& process();
  static std::shared_ptr<BackgroundCloseLane> make(Bounds bounds);

  // Sends the DELETE now when the bounds allow, else puts it in line. Never waits.
  void submit(BackgroundClose close);
  // Lets go of the closes of `transport`'s session that are still waiting, without sending them.
  void drop_session(const Transport* transport);

  struct Counts {
    std::size_t in_flight = 0;
    std::size_t waiting = 0;
  };
  Counts counts() const;
  const Bounds& bounds() const { return bounds_; }

  class Slot;

  explicit BackgroundCloseLane(Bounds bounds) : bounds_(bounds) {}
  BackgroundCloseLane(const BackgroundCloseLane&) = delete;
  BackgroundCloseLane& operator=(const BackgroundCloseLane&) = delete;

 private:
  struct Waiting {
    BackgroundClose close;
    util::runtime::Clock::time_point since;
  };
  // The closes of one session.
  struct Line {
    std::deque<Waiting> waiting;
    std::size_t in_flight = 0;
  };
  struct Started {
    BackgroundClose close;
    std::shared_ptr<Slot> slot;
  };
  struct Picked {
    std::vector<Started> started;
    std::vector<BackgroundClose> expired;
  };

  void finished(const Transport* key);
  // Under the lock: takes out the closes that waited too long, then starts what the bounds allow.
  void pick_locked(Picked& picked);
  Started start_locked(BackgroundClose close, Line& line);
  void run(Picked picked);

  const Bounds bounds_;
  mutable std::mutex mutex_;
  std::unordered_map<const Transport*, Line> lines_;
  std::deque<const Transport*> turns_;  // the sessions with closes waiting, in the order they are served
  std::size_t in_flight_ = 0;
  std::size_t waiting_ = 0;
};

using SharedCloseLane = std::shared_ptr<BackgroundCloseLane>;

}  // namespace quorvantel_sql_kernel::client::transport
