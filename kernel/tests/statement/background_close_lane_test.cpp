// The line that background statement closes go out through: how many DELETEs it lets out at once,
// which ones it gives up on, and what a session's close does to the closes still waiting.
#include "client/transport/close_lane.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../log_text.h"
#include "fake_transport.h"

namespace quorvantel_sql_kernel::statement::testing {
namespace {

using client::transport::BackgroundCloseLane;
using quorvantel::testing::eventually;
using quorvantel::testing::LogText;
using namespace std::chrono_literals;

constexpr auto kNever = std::chrono::milliseconds(std::chrono::hours(1));

void close_in_background(SessionFixture& fx, const std::string& id) {
  fx.session->spawn_statement_close(id, "test close failed", "test close");
}

std::vector<std::string> ids(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The log lines with `text` that name statement `id` (or one whose id begins with it).
std::size_t warnings_naming(const std::string& text, const std::string& id) {
  const auto lines = LogText::instance().matching(text);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("statement_id=" + id) != std::string::npos;
  }));
}

TEST(BackgroundCloseLane, LetsOutAtMostItsBoundsAndEachSessionItsShare) {
  auto lane = BackgroundCloseLane::make(
      {.in_flight = 3, .per_session = 2, .max_waiting = 100, .wait_bound = kNever, .answer_bound = kNever});
  SessionFixture a(lane);
  SessionFixture b(lane);
  util::runtime::CancelSignal answer;  // every DELETE hangs until the test answers them
  a.transport->hold_close = answer;
  b.transport->hold_close = answer;

  for (const auto& id : ids("a", 5)) close_in_background(a, id);
  ASSERT_TRUE(eventually([&] { return a.transport->closes_started == 2; }));
  EXPECT_EQ(lane->counts().in_flight, 2u);
  EXPECT_EQ(lane->counts().waiting, 3u);
  // One session at its share leaves the rest of the lane to the others.
  for (const auto& id : ids("b", 3)) close_in_background(b, id);
  ASSERT_TRUE(eventually([&] { return b.transport->closes_started == 1; }));
  EXPECT_EQ(lane->counts().in_flight, 3u);
  EXPECT_EQ(lane->counts().waiting, 5u);
  EXPECT_EQ(a.transport->closes_started, 2);

  answer.cancel();
  ASSERT_TRUE(a.wait_for_closes(5));
  ASSERT_TRUE(b.wait_for_closes(3));
  ASSERT_TRUE(a.settled());
  ASSERT_TRUE(b.settled());
  auto closed = a.transport->closed_ids();
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, ids("a", 5));  // each once
  closed = b.transport->closed_ids();
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, ids("b", 3));
  EXPECT_TRUE(eventually([&] { return lane->counts().in_flight == 0; }));
}

TEST(BackgroundCloseLane, GivesUpOnADeleteThatCannotGoOutOrIsNotAnswered) {
  struct Case {
    const char* name;
    BackgroundCloseLane::Bounds bounds;
    int closes;
    int sent;                       // DELETEs that went out (and hang)
    std::vector<int> not_answered;  // the closes given up on unanswered
    std::vector<int> not_sent;      // the closes that waited too long
    std::vector<int> line_full;     // the closes refused at once
  };
  const Case cases[] = {
      {"unanswered", {.in_flight = 1, .per_session = 1, .max_waiting = 100, .wait_bound = kNever, .answer_bound = 50ms},
       2, 2, {0, 1}, {}, {}},
      {"waited out", {.in_flight = 1, .per_session = 1, .max_waiting = 100, .wait_bound = 50ms, .answer_bound = 300ms},
       2, 1, {0}, {1}, {}},
      {"line full", {.in_flight = 1, .per_session = 1, .max_waiting = 1, .wait_bound = kNever, .answer_bound = 300ms},
       3, 2, {0, 1}, {}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lane = BackgroundCloseLane::make(c.bounds);
    SessionFixture fx(lane);
    fx.transport->hold_close.emplace();  // never answered
    const auto closes = ids(std::string(c.name) + "-", c.closes);
    for (const auto& id : closes) close_in_background(fx, id);
    ASSERT_TRUE(eventually([&] { return fx.session->statement_requests().is_idle(); }));
    ASSERT_TRUE(fx.settled());
    EXPECT_EQ(fx.transport->closes_started, c.sent);
    EXPECT_TRUE(fx.transport->closed_ids().empty());
    const auto counts = lane->counts();
    EXPECT_EQ(counts.in_flight + counts.waiting, 0u);
    // Each close given up is logged once, for what kept it.
    for (int i = 0; i < c.closes; ++i) {
      const auto& id = closes[i];
      const auto in = [i](const std::vector<int>& which) { return std::count(which.begin(), which.end(), i); };
      EXPECT_EQ(warnings_naming("no answer in time", id), in(c.not_answered)) << id;
      EXPECT_EQ(warnings_naming("could not go out in time", id), in(c.not_sent)) << id;
      EXPECT_EQ(warnings_naming("too many closes waiting", id), in(c.line_full)) << id;
    }
  }
}

TEST(BackgroundCloseLane, ASessionsCloseLetsGoOfItsWaitingClosesAtOnce) {
  auto lane = BackgroundCloseLane::make(
      {.in_flight = 1, .per_session = 1, .max_waiting = 100, .wait_bound = kNever, .answer_bound = kNever});
  SessionFixture fx(lane);
  fx.transport->hold_close.emplace();
  for (const auto& id : ids("s", 3)) close_in_background(fx, id);
  ASSERT_TRUE(eventually([&] { return fx.transport->closes_started == 1; }));
  EXPECT_EQ(lane->counts().waiting, 2u);

  fx.session->abandon_statement_requests();
  EXPECT_EQ(lane->counts().waiting, 0u);
  // The one in flight stops where it is; nothing else goes out, now or later.
  ASSERT_TRUE(eventually([&] { return fx.session->statement_requests().is_idle(); }));
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closes_started, 1);
  EXPECT_EQ(lane->counts().in_flight, 0u);
  close_in_background(fx, "after");
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closes_started, 1);
}

TEST(BackgroundCloseLane, ABurstOfClosesThatAreAnsweredDeletesEachOnce) {
  auto lane = BackgroundCloseLane::make({});
  SessionFixture fx(lane);
  fx.transport->close_delay = 1ms;  // enough for a line to form
  const auto closes = ids("burst", 300);
  for (const auto& id : closes) close_in_background(fx, id);
  ASSERT_TRUE(fx.wait_for_closes(closes.size()));
  ASSERT_TRUE(fx.settled());
  auto closed = fx.transport->closed_ids();
  std::sort(closed.begin(), closed.end());
  auto expected = closes;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(closed, expected);
  EXPECT_EQ(warnings_naming("background statement close given up", "burst"), 0u);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement::testing
