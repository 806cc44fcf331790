// The link fetcher against a scripted chunk-list service: where the next page starts, when all
// links are known, the warnings about odd continuations, and one page request shared by every
// asker. The service answers at once unless a test holds it, as a request that fails before any
// I/O does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client/transport/transport.h"
#include "../log_text.h"
#include "reader/larvoni/link_fetcher.h"
#include "util/runtime/runtime.h"

namespace {

namespace larvoni = quorvantel_sql_kernel::reader::larvoni;
namespace runtime = quorvantel_sql_kernel::util::runtime;
namespace transport = quorvantel_sql_kernel::client::transport;
using quorvantel::testing::LogText;
using quorvantel_sql_kernel::kernel_error::Error;
using quorvantel_sql_kernel::kernel_error::ErrorKind;
using quorvantel_sql_kernel::kernel_error::Result;
using transport::Task;

// Drives a `SeaChunkLinkFetcher` through `fetch_links`, with a fake transport whose pages are
// computed from the start index by a lambda that each case supplies. The helpers build links and
// pages, `PageService` records the starts it is asked for, and the fixture supplies the runtime,
// the fetcher and a blocking `fetch`. A typical test seeds the fetcher with initial links, fetches
// a chunk, then compares four things: the returned chunk indexes, the fetcher's next start, the
// recorded starts and the captured log lines. The log is shared by the whole process, so it must
// be cleared before a case counts its lines.
larvoni::LarvoniLink link(std::int64_t chunk, std::optional<std::int64_t> next = std::nullopt) {
  larvoni::LarvoniLink out;
  out.url = "https://storage.example/c" + std::to_string(chunk);
  out.chunk_index = chunk;
  // Ten rows a chunk keeps the offsets contiguous: chunk 3 starts at row 30 and chunk 4 at row 40.
  out.row_offset = chunk * 10;
  out.row_count = 10;
  out.next_chunk_index = next;
  // The tick of `system_clock` differs between standard libraries, so the sum is cast to
  // nanoseconds explicitly. Ten minutes ahead keeps the link unexpired for longer than the 60
  // seconds one fetch may take.
  out.expiration = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                           std::chrono::minutes(10));
  return out;
}

// Links first..last, each pointing at the next one; the last points at `next_of_last`.
std::vector<larvoni::LarvoniLink> links(std::int64_t first, std::int64_t last,
                                        std::optional<std::int64_t> next_of_last = std::nullopt) {
  std::vector<larvoni::LarvoniLink> out;
  // `links(0, 4, 5)` gives chunks 0 to 3 pointing at 1 to 4, and chunk 4 pointing at 5. Without
  // the third argument the last link has no pointer, which is how a case leaves the continuation
  // open. A `first` above `last` gives an empty list.
  for (std::int64_t i = first; i <= last; ++i) out.push_back(link(i, i < last ? std::optional(i + 1) : next_of_last));
  return out;
}

std::vector<std::int64_t> indexes(const larvoni::ChunkLinkPage& page) {
  std::vector<std::int64_t> out;
  for (const auto& l : page.links) out.push_back(l.chunk_index);
  return out;
}

// The chunk-list service: `answer` gives the page for a start index. Requests answer without
// suspending unless `hold` is set, in which case they wait for it.
class PageService final : public transport::Transport {
 public:
  using Answer = std::function<Result<larvoni::ChunkLinkPage>(std::int64_t start)>;
  explicit PageService(Answer answer) : answer_(std::move(answer)) {}

  // Set this before the fetcher is created: requests read it on runtime threads without taking the
  // mutex. Cancelling the signal is what releases the waiting requests.
  std::optional<runtime::CancelSignal> hold;
  // Lets a test block until a request has really reached the service. Its future can be taken only
  // once.
  std::promise<void> first_request;

  // Returns a copy made under the lock, because runtime threads may append while the test thread
  // compares.
  std::vector<std::int64_t> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Notes the start index first, then waits if held, then computes the page. A held request is
  // therefore already visible in `requests()` while its answer is still outstanding.
  Task<larvoni::ChunkLinkPage> get_result_chunks(std::string, std::int64_t chunk_index, std::int64_t, bool,
                                                transport::TransferPass, transport::UnansweredDrop) override {
    {
      // The lock is confined to this block so that it is released before the `co_await` below. A
      // coroutine may resume on another thread, which must not unlock a mutex it did not lock, and
      // `requests()` would block for as long as the request was held.
      std::lock_guard lock(mutex_);
      requests_.push_back(chunk_index);
      // A second `set_value` on the same promise would throw, so only the request that makes the
      // list one long signals. It does so after the append, so whoever waits on the future finds
      // the start recorded.
      if (requests_.size() == 1) first_request.set_value();
    }
    if (hold) {
      auto waiting = hold->wait();
      co_await std::move(waiting);
    }
    co_return answer_(chunk_index);
  }

  std::string debug_string() const override { return "PageService"; }
  // The operations below end with an error instead of made-up data, so a fetch that strayed into
  // one would fail visibly rather than return something plausible.
  Task<std::string> create_session(std::optional<std::string>, std::optional<std::string>,
                                   std::map<std::string, std::string>) override {
    co_return Error::not_implemented();
  }
  Task<void> delete_session() override { co_return Error::not_implemented(); }
  Task<transport::ExecuteResult> execute_statement(std::string, std::string, transport::ExecuteOptions,
                                                   transport::ExecutionTimeout) override {
    co_return Error::not_implemented();
  }
  Task<transport::DirectOutcome> execute_statement_direct(std::string, std::string,
                                                          transport::ExecuteOptions) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResponse> submit_statement(std::string, std::string, transport::ExecuteOptions) override {
    co_return Error::not_implemented();
  }
  Task<std::optional<transport::ExecuteResult>> completed_result(transport::ExecuteResponse, bool,
                                                                 transport::SharedCloseGate) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResponse> statement_status(std::string, bool) override { co_return Error::not_implemented(); }
  Task<transport::InlineChunkPage> get_inline_chunk(std::string, std::int64_t, std::int64_t, bool) override {
    co_return Error::not_implemented();
  }
  transport::TransportConfig config() const override { return {}; }
  Task<void> cancel_statement(std::string, transport::TransferPass) override { co_return Error::not_implemented(); }
  Task<void> close_statement(std::string, transport::TransferPass) override { co_return Error::not_implemented(); }
  Task<transport::ExecuteResult> list_catalogs(std::string) override { co_return Error::not_implemented(); }
  Task<transport::ExecuteResult> list_schemas(std::string, Text, Text) override { co_return Error::not_implemented(); }
  Task<transport::ExecuteResult> list_tables(std::string, Text, Text, Text,
                                             std::optional<std::vector<std::string>>) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_columns(std::string, Text, Text, Text, Text) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_functions(std::string, Text, Text, Text) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_procedures(std::string, Text, Text, Text) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_procedure_columns(std::string, Text, Text, Text, Text) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_primary_keys(std::string, std::string, std::string, std::string) override {
    co_return Error::not_implemented();
  }
  Task<transport::ExecuteResult> list_foreign_keys(std::string, Text, Text, Text, std::string, std::string,
                                                   std::string) override {
    co_return Error::not_implemented();
  }

 private:
  // Called outside the mutex and on runtime threads, so an answer must not change shared state
  // without its own guard. The lambdas in these tests only read their captures.
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::int64_t> requests_;
};

// `next` is the page's own pointer, separate from the pointer carried by its last link. Only the
// case of an empty page with a pointer passes it, since that page has no link to carry one.
larvoni::ChunkLinkPage page_of(std::vector<larvoni::LarvoniLink> page_links, bool has_more,
                               std::optional<std::int64_t> next = std::nullopt) {
  larvoni::ChunkLinkPage page;
  page.links = std::move(page_links);
  page.has_more = has_more;
  page.next_chunk_index = next;
  return page;
}

class LinkFetcherTest : public testing::Test {
 protected:
  // A window this far behind the asked-for chunk never starts the background prefetch, so the
  // requests a case sees are its own.
  static constexpr std::int64_t kNoPrefetch = -1000;

  void SetUp() override {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    runtime_ = *runtime::Runtime::build(options);
    // Lines logged by an earlier test in the same process would otherwise be counted by the
    // exact-count checks.
    LogText::instance().clear();
  }

  // The statement id given here is the one the warnings must quote as `statement_id=stmt-1`.
  // Leaving out `window` keeps prefetch off; the prefetch test passes its own.
  std::shared_ptr<larvoni::SeaChunkLinkFetcher> fetcher(std::shared_ptr<PageService> service,
                                                        std::vector<larvoni::LarvoniLink> initial,
                                                        std::optional<std::int64_t> total,
                                                        std::int64_t window = kNoPrefetch) {
    return larvoni::SeaChunkLinkFetcher::create(std::move(service), "stmt-1", std::move(initial), total, window,
                                                runtime_, false);
  }

  // Runs `op` on the runtime. A fetch that never ends fails the whole run instead of hanging it.
  template <class T>
  T run(runtime::Awaitable<T> op) {
    // The blocking wait runs on a second thread so that this one can give up after 60 seconds.
    // `op` is captured by reference, which holds because this function does not return before the
    // task has finished.
    auto done = std::async(std::launch::async, [&] { return runtime::block_on<T>(*runtime_, std::move(op)); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the fetch never ended";
      // `_Exit` need not flush stdio buffers, so the failure message is pushed out first.
      std::fflush(nullptr);
      // Returning is no way out here: the destructor of a future from `std::async` waits for its
      // task, so leaving the function would hang on the same stuck fetch.
      std::_Exit(1);
    }
    return done.get();
  }

  // Blocks until the fetch has ended, so calls made one after another do not overlap. Tests that
  // need overlapping asks call it from separate threads.
  Result<larvoni::ChunkLinkPage> fetch(const std::shared_ptr<larvoni::SeaChunkLinkFetcher>& f, std::int64_t chunk) {
    return run(f->fetch_links(chunk, 0));
  }

  static std::size_t warnings(const std::string& part) { return LogText::instance().matching(part).size(); }

  std::shared_ptr<runtime::Runtime> runtime_;
};

// Chunk 5 is the next start in all three cases; what differs is whether anything is left there. A
// count of 5 equals last index plus one, so the links are complete. A count of 9 leaves chunks 5
// to 8, so the fetcher goes on at 4 + 1. With neither a pointer nor a count it treats the result
// as complete, and warns.
TEST_F(LinkFetcherTest, InitialLinksDecideWhereTheNextPageStarts) {
  // The last initial link is chunk 4 without a pointer to the next one.
  struct Case {
    const char* name;
    std::optional<std::int64_t> total;
    bool all_fetched;
    std::int64_t frontier;
    const char* warning;  // logged once with context "initial response"
  };
  for (const Case& c : {Case{"count says done", 5, true, 5, nullptr},
                        Case{"no count", std::nullopt, true, 5, "neither `next_chunk_index` nor `total_chunk_count`"},
                        Case{"count says more", 9, false, 5, "falling back to `total_chunk_count`"}}) {
    SCOPED_TRACE(c.name);
    // `SetUp` runs once for the whole loop, so each case clears the log itself.
    LogText::instance().clear();
    auto service = std::make_shared<PageService>([](std::int64_t start) { return page_of(links(start, 8), false); });
    auto f = fetcher(service, links(0, 4), c.total);
    EXPECT_EQ(f->next_server_fetch_index(), c.frontier);
    EXPECT_NE(f->debug_string().find(std::string("all_links_fetched: ") + (c.all_fetched ? "true" : "false")),
              std::string::npos)
        << f->debug_string();
    auto page = fetch(f, 0);
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(indexes(*page), std::vector<std::int64_t>({0, 1, 2, 3, 4}));
    EXPECT_EQ(page->has_more, !c.all_fetched);
    // Chunk 0 is among the initial links, so the answer above must have come from them without a
    // request.
    EXPECT_TRUE(service->requests().empty());
    if (c.warning) {
      const auto lines = LogText::instance().matching(c.warning);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("(initial response)"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("statement_id=stmt-1"), std::string::npos) << lines[0];
    }
    if (!c.all_fetched) {
      // Beyond the known links: the page from chunk 5 is fetched.
      auto next = fetch(f, 5);
      ASSERT_TRUE(next.has_value()) << next.error().to_string();
      EXPECT_EQ(indexes(*next), std::vector<std::int64_t>({5, 6, 7, 8}));
      EXPECT_EQ(service->requests(), std::vector<std::int64_t>({5}));
    }
  }
}

TEST_F(LinkFetcherTest, PagesMoveTheFrontierByTheirLastLink) {
  // No initial links: the first page is asked for at chunk 0 and every later one where the
  // previous one said.
  struct Case {
    const char* name;
    std::function<larvoni::ChunkLinkPage(std::int64_t)> page;
    std::optional<std::int64_t> total;
    std::int64_t ask;                       // fetch_links(ask)
    std::vector<std::int64_t> got;          // its links
    // What the fetcher hands on, not the flag the service sent. With neither pointer nor count the
    // service says true, yet false is expected, because there is no start to continue from.
    bool has_more;                          // its has_more
    std::optional<std::int64_t> next;       // its next_chunk_index
    // Stays at 0 in the three cases where the fetcher reports no more pages: a page that ends the
    // result gives no new start.
    std::int64_t frontier;                  // afterwards
    std::vector<std::int64_t> requests;     // the starts asked for
    const char* warning;                    // logged once, with context "page fetch"
  };
  // The next start is worked out from the page. With links 0 to 3 and a last pointer of 4 it is 4.
  // With links 0 to 2, no pointer and a count of 10 it is 2 + 1 = 3. With links 0 to 7 and a
  // pointer back to 3, the pointer is overruled and it is 7 + 1 = 8. An empty page that claims
  // more advances by one, from 0 to 1, unless the page itself names a start, here 6.
  const std::vector<Case> cases = {
      {"pointer to the next page", [](std::int64_t s) { return page_of(links(s, s + 3, s + 4), true); }, std::nullopt,
       0, {0, 1, 2, 3}, true, 4, 4, {0}, nullptr},
      {"second page", [](std::int64_t s) { return page_of(links(s, s + 3, s + 4), true); }, std::nullopt, 4,
       {4, 5, 6, 7}, true, 8, 8, {0, 4}, nullptr},
      {"count instead of a pointer", [](std::int64_t s) { return page_of(links(s, s + 2), true); }, 10, 0, {0, 1, 2},
       true, 3, 3, {0}, "falling back to `total_chunk_count`"},
      {"last page by the count", [](std::int64_t s) { return page_of(links(s, 4), false); }, 5, 0, {0, 1, 2, 3, 4},
       false, std::nullopt, 0, {0}, nullptr},
      {"neither pointer nor count", [](std::int64_t s) { return page_of(links(s, s + 1), true); }, std::nullopt, 0,
       {0, 1}, false, std::nullopt, 0, {0}, "neither `next_chunk_index` nor `total_chunk_count`"},
      {"pointer backwards", [](std::int64_t s) { return page_of(links(s, s + 7, 3), true); }, std::nullopt, 0,
       {0, 1, 2, 3, 4, 5, 6, 7}, true, 8, 8, {0}, "non-monotonic `next_chunk_index`"},
      {"empty page that goes on", [](std::int64_t) { return page_of({}, true); }, std::nullopt, 0, {}, true, 1, 1, {0},
       "empty batch with has_more=true"},
      {"empty page that goes on, with a pointer", [](std::int64_t) { return page_of({}, true, 6); }, std::nullopt, 0,
       {}, true, 6, 6, {0}, "empty batch with has_more=true"},
      {"empty last page", [](std::int64_t) { return page_of({}, false); }, std::nullopt, 0, {}, false, std::nullopt, 0,
       {0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogText::instance().clear();
    // Capturing `c` by reference is sound because `cases` outlives the service made in each pass
    // of the loop.
    auto service = std::make_shared<PageService>([&c](std::int64_t start) { return c.page(start); });
    auto f = fetcher(service, {}, c.total);
    EXPECT_EQ(f->next_server_fetch_index(), 0);
    // The second page is reached the way a reader would: the page from 0 has to move the next
    // start to 4 before chunk 4 is asked for, hence the recorded starts 0 and 4.
    if (c.ask > 0) {
      ASSERT_TRUE(fetch(f, 0).has_value());
    }
    auto page = fetch(f, c.ask);
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(indexes(*page), c.got);
    EXPECT_EQ(page->has_more, c.has_more);
    EXPECT_EQ(page->next_chunk_index, c.next);
    EXPECT_EQ(f->next_server_fetch_index(), c.frontier);
    EXPECT_EQ(service->requests(), c.requests);
    if (c.warning) {
      const auto lines = LogText::instance().matching(c.warning);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("(page fetch)"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(LinkFetcherTest, EachOddContinuationIsWarnedAboutOnce) {
  // Every page points backwards: clamped forward each time, warned about once.
  auto service = std::make_shared<PageService>([](std::int64_t s) { return page_of(links(s, s + 1, 0), true); });
  auto f = fetcher(service, {}, std::nullopt);
  // Each start is the clamped result of the page before: links 0 and 1 lead to 2, links 2 and 3
  // lead to 4. Following the pointer to 0 would repeat the first page.
  for (std::int64_t start : {0, 2, 4}) ASSERT_TRUE(fetch(f, start).has_value());
  EXPECT_EQ(service->requests(), std::vector<std::int64_t>({0, 2, 4}));
  const auto lines = LogText::instance().matching("non-monotonic");
  ASSERT_EQ(lines.size(), 1u);
  // These values identify the first page as the one reported: pointer 0, last link 1, clamped to
  // 2. The pages from 2 and 4 end at links 3 and 5.
  EXPECT_NE(lines[0].find("server_next_chunk_index=0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("last_chunk_index=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("clamped_to=2"), std::string::npos) << lines[0];
}

// The expected ceilings fit ten times the count with a floor of 10000: a count of 5000 gives
// 50000, while 100 would give just 1000 and so gets 10000. The third case lands exactly on 50000
// and must stay silent, so only a start above the ceiling is reported.
TEST_F(LinkFetcherTest, RunawayFrontierIsReportedAgainstTheCountsCeiling) {
  struct Case {
    std::int64_t total;
    std::int64_t jump_to;
    const char* ceiling;  // none: no warning
  };
  for (const Case& c : {Case{5'000, 50'001, "ceiling=50000"}, Case{100, 10'001, "ceiling=10000"},
                        Case{5'000, 50'000, nullptr}}) {
    SCOPED_TRACE(c.jump_to);
    LogText::instance().clear();
    auto service =
        std::make_shared<PageService>([&c](std::int64_t s) { return page_of(links(s, s, c.jump_to), true); });
    auto f = fetcher(service, {}, c.total);
    ASSERT_TRUE(fetch(f, 0).has_value());
    // The warning only reports: the next start still follows the service's pointer, even beyond
    // the ceiling.
    EXPECT_EQ(f->next_server_fetch_index(), c.jump_to);
    const auto lines = LogText::instance().matching("runaway-detection ceiling");
    if (!c.ceiling) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.ceiling), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("next_server_fetch_index=" + std::to_string(c.jump_to)), std::string::npos) << lines[0];
  }
}

TEST_F(LinkFetcherTest, FailedOrStuckPagesEndTheFetchWithAnError) {
  struct Case {
    const char* name;
    // Returns a `Result`, unlike the plain pages of the other tables, so that a case can make the
    // request itself fail.
    PageService::Answer answer;
    ErrorKind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      // As a token refresh refused before any I/O answers.
      {"refused", [](std::int64_t) -> Result<larvoni::ChunkLinkPage> {
         return Error::unauthenticated().context("token endpoint refused the client credentials");
       },
       ErrorKind::Unauthenticated, "token endpoint refused the client credentials"},
      // Links, but none beyond the start: asking again would loop.
      {"no progress", [](std::int64_t) { return page_of({link(2, 3)}, true); }, ErrorKind::InvalidArgument,
       "Link page did not advance past chunk 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_shared<PageService>(c.answer);
    // The known links end at chunk 4, which points at 5, so asking for 5 has to go to the service.
    auto f = fetcher(service, links(0, 4, 5), std::nullopt);
    auto page = fetch(f, 5);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().kind, c.kind);
    // The whole message is compared, so the service's error text must reach the caller without
    // anything added.
    EXPECT_EQ(page.error().message, c.message);
    // A failure leaves nothing behind: the next ask tries again.
    auto again = fetch(f, 5);
    ASSERT_FALSE(again.has_value());
    // Two requests from 5 show that the error was not kept as an answer and that the failed page
    // did not move the start.
    EXPECT_EQ(service->requests(), std::vector<std::int64_t>({5, 5}));
  }
}

TEST_F(LinkFetcherTest, ConcurrentAskersShareOnePageRequest) {
  // One page request from 10 is held; a second ask for 10 and an ask for 12 wait for it. Chunk 12
  // is on that page, chunk 20 is not and gets a request of its own.
  auto service = std::make_shared<PageService>([](std::int64_t s) { return page_of(links(s, s + 3, s + 4), true); });
  // Must come before the fetcher exists, so that the first request cannot slip through unheld.
  service->hold.emplace();
  auto f = fetcher(service, links(0, 9, 10), std::nullopt);
  auto requested = service->first_request.get_future();
  // Each ask needs a thread of its own because `fetch` blocks until the page arrives, and the page
  // is held until all three asks have been launched.
  auto ask = [&](std::int64_t chunk) {
    return std::async(std::launch::async, [this, f, chunk] { return fetch(f, chunk); });
  };
  auto first = ask(10);
  // Once this returns, the request from 10 is recorded and its page cannot have come back, so the
  // next two asks start while it is outstanding.
  requested.wait();
  auto second = ask(10);
  auto later = ask(12);
  // The later askers are under way (their chunk is noted) before the page comes back.
  while (f->debug_string().find("current_consumer_index: 12") == std::string::npos) std::this_thread::yield();
  // The signal is left cancelled, not reset. The later request from 20 waits on it too, and the
  // test relies on a cancelled signal letting that request through.
  service->hold->cancel();
  for (auto* pending : {&first, &second}) {
    auto page = pending->get();
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(indexes(*page), std::vector<std::int64_t>({10, 11, 12, 13}));
  }
  auto page12 = later.get();
  ASSERT_TRUE(page12.has_value());
  // The shared page holds 10 to 13, but an asker gets only the links from its own chunk onwards.
  EXPECT_EQ(indexes(*page12), std::vector<std::int64_t>({12, 13}));
  EXPECT_EQ(service->requests(), std::vector<std::int64_t>({10}));
  auto page20 = fetch(f, 20);
  ASSERT_TRUE(page20.has_value());
  EXPECT_EQ(indexes(*page20), std::vector<std::int64_t>({20, 21, 22, 23}));
  // The held page ends by pointing at 14, yet the second request starts at 20: asking for a chunk
  // beyond the next start goes straight to that chunk instead of paging through 14 to 19.
  EXPECT_EQ(service->requests(), std::vector<std::int64_t>({10, 20}));
}

// The page from 5 holds links 5 and 6 and points at 7. As 7 is beyond 1 + 4 = 5, a single page
// satisfies the window and the loop has no reason to ask for another.
TEST_F(LinkFetcherTest, PrefetchKeepsLinksAWindowAheadOfTheScheduler) {
  // Window 4: with the scheduler at chunk 0 nothing is fetched while the frontier (5) lies beyond
  // 0 + 4; noting chunk 1 starts the loop, which stops once the frontier passes 1 + 4.
  auto service = std::make_shared<PageService>([](std::int64_t s) { return page_of(links(s, s + 1, s + 2), true); });
  auto f = fetcher(service, links(0, 4, 5), std::nullopt, 4);
  f->maybe_trigger_prefetch();
  EXPECT_TRUE(service->requests().empty());
  f->note_scheduled(1);
  // Both conditions are needed. No prefetch in progress is also true before the loop has begun,
  // and a start beyond 5 can be seen while the loop is still running; together they mean that it
  // ran and has ended.
  while (f->debug_string().find("prefetch_in_progress: false") == std::string::npos ||
         f->next_server_fetch_index() <= 5) {
    std::this_thread::yield();
  }
  EXPECT_EQ(service->requests(), std::vector<std::int64_t>({5}));
  EXPECT_EQ(f->next_server_fetch_index(), 7);
}

}  // namespace
