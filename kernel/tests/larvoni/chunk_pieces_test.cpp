// The parts of the link download that need no network: trimming, merging, metrics, link checks, the
// chunk map and the batched refresh against a scripted link source.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "client/http/http_client.h"
#include "columnar/testing/gtest_util.h"
#include "reader/larvoni/chunk_downloader.h"
#include "reader/larvoni/streaming_provider.h"

namespace larvoni = quorvantel_sql_kernel::reader::larvoni;
namespace runtime = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::kernel_error::ErrorKind;
using quorvantel_sql_kernel::reader::RecordBatchPtr;
using quorvantel_sql_kernel::reader::Task;

namespace {

// Builds one batch with an int64 column "v" that counts up from `first`: batch_of(3, 5) holds 5, 6
// and 7. Zero rows give the text "[]", so the batch is empty but keeps its schema.
RecordBatchPtr batch_of(int rows, int first = 0) {
  std::string json = "[";
  for (int i = 0; i < rows; ++i) {
    // The comma goes before each row but the first, which leaves none trailing at the end of the
    // array.
    json.append(i ? "," : "").append("{\"v\":").append(std::to_string(first + i)).append("}");
  }
  json += "]";
  return columnar::testing::RecordBatchFromJSON(columnar::schema({columnar::field("v", columnar::int64())}), json);
}

// The values start at 0 again in each batch, so the tests below compare batches by their row
// counts, not by their contents.
std::vector<RecordBatchPtr> batches_of(std::initializer_list<int> sizes) {
  std::vector<RecordBatchPtr> out;
  for (int rows : sizes) out.push_back(batch_of(rows));
  return out;
}

std::vector<std::int64_t> row_counts(const std::vector<RecordBatchPtr>& batches) {
  std::vector<std::int64_t> out;
  for (const auto& b : batches) out.push_back(b->num_rows());
  return out;
}

larvoni::LarvoniLink link(std::int64_t chunk, std::string url = "https://storage.example/c",
                          std::chrono::seconds valid_for = std::chrono::seconds(600)) {
  larvoni::LarvoniLink out;
  out.url = url + std::to_string(chunk) + "?sig=secret";
  out.chunk_index = chunk;
  out.row_offset = chunk * 10;
  out.row_count = 10;
  // The tick of system_clock differs between platforms; the cast settles the type on nanoseconds.
  out.expiration = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() + valid_for);
  return out;
}

}  // namespace

TEST(ChunkTrim, KeepsTheFrontRowsWithoutCopying) {
  struct Case {
    std::int64_t row_count;
    std::vector<std::int64_t> expected;
  };
  // With 150 rows wanted, the first batch stays whole, the second is cut to 50 and the third is
  // dropped. Zero keeps nothing, while -1 leaves the batches as they are. A count beyond the 300
  // rows present, such as 301, also keeps them all and is no error.
  for (const Case& c : {Case{150, {100, 50}}, Case{100, {100}}, Case{0, {}}, Case{-1, {100, 100, 100}},
                        Case{300, {100, 100, 100}}, Case{301, {100, 100, 100}}}) {
    auto trimmed = larvoni::ChunkDownloader::trim_to_row_count(batches_of({100, 100, 100}), c.row_count);
    EXPECT_EQ(row_counts(trimmed), c.expected) << "row_count " << c.row_count;
  }
}

TEST(BatchMerge, JoinsToTheTargetAndNeverSplits) {
  // Batches are gathered until the target is reached: 10 + 20 makes 30, which passes 25 and closes
  // the first group. The batches of 30 and 40 each reach the target alone, so the target is a
  // lower mark and not a maximum size.
  auto merged = larvoni::merge_batches_to_target(batches_of({10, 20, 30, 40}), 25);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(row_counts(*merged), (std::vector<std::int64_t>{30, 30, 40}));
  // The input ends before 1000 rows are reached; the remaining group of 30 must still come out, or
  // its rows would be lost.
  auto one = larvoni::merge_batches_to_target(batches_of({10, 20}), 1000);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(row_counts(*one), (std::vector<std::int64_t>{30}));
  auto big = larvoni::merge_batches_to_target(batches_of({500}), 25);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(row_counts(*big), (std::vector<std::int64_t>{500}));
}

TEST(BatchMerge, IncompatibleColumnsFail) {
  // The column has the same name as in batch_of but another type, so only the type can make the
  // merge fail.
  auto other = columnar::testing::RecordBatchFromJSON(columnar::schema({columnar::field("v", columnar::utf8())}), R"([{"v":"x"}])");
  // The target of 10 is more than both rows together, which forces the two batches into one group.
  auto merged = larvoni::merge_batches_to_target(std::vector<RecordBatchPtr>{batch_of(1), other}, 10);
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind, ErrorKind::InvalidArgument);
  // A result of 0 from rfind with position 0 means that the message starts with this prefix; the
  // text after it is left open.
  EXPECT_EQ(merged.error().message.rfind("Failed to merge batches: ", 0), 0u) << merged.error().message;
}

TEST(LarvoniMetrics, RecordsLatenciesAndDeadlineText) {
  larvoni::LarvoniMetrics metrics;
  // Until a first chunk is recorded there is no snapshot at all, rather than one full of zeros.
  EXPECT_FALSE(metrics.snapshot().has_value());
  metrics.record_chunk_download(0, std::chrono::milliseconds(1500));
  // This is 2000.9 ms and counts as 2000: fractions of a millisecond are dropped, not rounded. The
  // sum below is therefore 1500 + 2000 = 3500, and the initial latency stays at the 1500 of chunk
  // 0.
  metrics.record_chunk_download(3, std::chrono::nanoseconds(2'000'900'000));
  EXPECT_EQ(metrics.initial_chunk_latency_ms.load(), 1500);
  EXPECT_EQ(metrics.slowest_chunk_latency_ms.load(), 2000);
  EXPECT_EQ(metrics.sum_chunks_download_time_ms.load(), 3500);
  EXPECT_EQ(metrics.chunks_downloaded.load(), 2);
  ASSERT_TRUE(metrics.snapshot().has_value());

  auto error = larvoni::download_deadline_error(7, std::chrono::seconds(20));
  EXPECT_EQ(error.kind, ErrorKind::Timeout);
  // The deadline error is marked retryable, so a caller can tell it from a final failure.
  EXPECT_TRUE(error.retryable);
  EXPECT_EQ(error.message, "Larvoni chunk 7 download exceeded the 20.0s end-to-end deadline");
}

TEST(LinkCheck, OnlySafeSchemesAndHeaders) {
  using larvoni::LinkSchemes;
  struct Case {
    std::string url;
    std::map<std::string, std::string> headers;
    LinkSchemes schemes;
    bool ok;
  };
  // Plain http passes only with HttpAndHttps, and file and ftp are refused even then. The header
  // cases all use an https URL, so the header alone decides: a space in the name, a line break or
  // NUL in the value, and the name Authorization are each refused. The length 3 keeps the bytes
  // from the NUL onwards in the value.
  const Case cases[] = {
      {"https://s.example/a?sig=1", {}, LinkSchemes::HttpsOnly, true},
      {"http://s.example/a?sig=1", {}, LinkSchemes::HttpsOnly, false},
      {"http://127.0.0.1/a?sig=1", {}, LinkSchemes::HttpAndHttps, true},
      {"file:///etc/passwd", {}, LinkSchemes::HttpAndHttps, false},
      {"ftp://s.example/a", {}, LinkSchemes::HttpAndHttps, false},
      {"https://s.example/a", {{"x-amz-sig", "v"}}, LinkSchemes::HttpsOnly, true},
      {"https://s.example/a", {{"bad name", "v"}}, LinkSchemes::HttpsOnly, false},
      {"https://s.example/a", {{"x-h", "v\r\nInjected: 1"}}, LinkSchemes::HttpsOnly, false},
      {"https://s.example/a", {{"x-h", std::string("v\0w", 3)}}, LinkSchemes::HttpsOnly, false},
      {"https://s.example/a", {{"Authorization", "Bearer t"}}, LinkSchemes::HttpsOnly, false},
  };
  for (const Case& c : cases) {
    larvoni::LarvoniLink l = link(0);
    l.url = c.url;
    l.http_headers = c.headers;
    // The optional holds the reason for a refusal, so an empty one means that the link passed.
    auto refused = larvoni::check_link(l, c.schemes);
    EXPECT_EQ(!refused.has_value(), c.ok) << c.url;
    // Refusals never repeat the URL or a header value.
    if (refused) {
      EXPECT_EQ(refused->find("sig="), std::string::npos);
      EXPECT_EQ(refused->find("Bearer"), std::string::npos);
    }
  }
}

TEST(ChunkDownloader, UnsafeLinksFailAsUnbuildableRequestsWithoutSending) {
  namespace http = quorvantel_sql_kernel::client::http;
  namespace retry = quorvantel_sql_kernel::client::retry;
  auto client = http::QuorvantelHttpClient::create(http::HttpClientConfig{}, retry::build_retry_configs(retry::RetryConfig{}, {}));
  ASSERT_TRUE(client.has_value());
  const larvoni::ChunkDownloader downloader(*client, 0.1, false, larvoni::LinkSchemes::HttpsOnly);
  auto rt = *runtime::Runtime::global();
  // Nothing listens on port 9: a link that got past the checks would fail differently.
  larvoni::LarvoniLink plain_http = link(0, std::string("http://127.0.0.1:9/c"));
  // The https scheme is accepted here, so this link can be refused only for the line break in its
  // header, as the one before is for its scheme.
  larvoni::LarvoniLink injected = link(0, std::string("https://127.0.0.1:9/c"));
  injected.http_headers = {{"x-token", "secret\r\nX-Injected: 1"}};
  for (const auto& bad : {plain_http, injected}) {
    auto op = downloader.download(bad, std::chrono::seconds(2));
    auto result = runtime::block_on(*rt, std::move(op));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Internal);
    EXPECT_EQ(result.error().message.rfind("Failed to build download request: ", 0), 0u) << result.error().message;
    // The word stands in the query of both URLs and in the header value of the second link, so
    // this one search covers both places.
    EXPECT_EQ(result.error().message.find("secret"), std::string::npos) << result.error().message;
  }
}

TEST(ChunkDownloader, EmptyBodyIsAChunkWithoutRowsOnlyWhenItsLinkSaysSo) {
  // Decoding works on a body that is already there, so these cases need no HTTP client.
  const larvoni::ChunkDownloader downloader(nullptr, 0.1, false);
  // Zero announces no rows and -1 gives no count to hold the body against; either way an empty
  // body is a valid chunk without batches.
  for (const std::int64_t row_count : {0, -1}) {
    auto decoded = downloader.decode(columnar::Buffer::FromString(""), 3, row_count);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_TRUE(decoded->batches.empty());
  }
  // Here 50 rows were promised and none came. That must be an error, or the result would silently
  // be 50 rows short.
  auto lost = downloader.decode(columnar::Buffer::FromString(""), 3, 50);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, ErrorKind::DataLoss);
  EXPECT_EQ(lost.error().message, "Chunk 3 came back from storage empty, but its link announces 50 rows");
}

TEST(TransferGate, CloseRefusesNewTransfersAndWaitsForThoseInFlight) {
  auto gate = larvoni::TransferGate::create();
  // The pass stands for one transfer in flight and counts until it is reset or destroyed.
  auto pass = gate->enter();
  ASSERT_TRUE(pass);
  // The close blocks while a pass is out, so it needs its own thread; this one still has to give
  // the pass back.
  auto closing = std::async(std::launch::async, [&] { return gate->close_and_wait(std::chrono::seconds(60)); });
  while (!gate->closed()) std::this_thread::yield();
  // The loop above has seen the gate closed. Asked any sooner, the gate could still hand out a
  // pass.
  EXPECT_FALSE(gate->enter());
  // A wait of zero only looks at the future: the close is still waiting because `pass` is held.
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  pass.reset();
  // The return value is the number of transfers still running, 0 once the pass is back.
  EXPECT_EQ(closing.get(), 0u);
  // A transfer that never ends: the wait gives up at its limit and tells how many still run.
  auto stuck_gate = larvoni::TransferGate::create();
  auto stuck = stuck_gate->enter();
  EXPECT_EQ(stuck_gate->close_and_wait(std::chrono::milliseconds(1)), 1u);
}

TEST(ChunkMap, ReleasedChunksNeverComeBack) {
  larvoni::ChunkMap chunks;
  for (std::int64_t i : {0, 1, 2}) chunks.insert_if_absent(i, larvoni::ChunkEntry::from_link(link(i)));
  EXPECT_FALSE(chunks.release(3)) << "no entry: nothing released";
  // The bound is exclusive: 0 means that nothing is released yet, and releasing chunk 0 moves it
  // to 1.
  EXPECT_EQ(chunks.released_below(), 0);
  ASSERT_TRUE(chunks.release(0));
  EXPECT_EQ(chunks.released_below(), 1);
  // Neither way of adding an entry may revive chunk 0, since a late link for a chunk already read
  // would leave an entry that nobody consumes.
  EXPECT_FALSE(chunks.insert_if_absent(0, larvoni::ChunkEntry::from_link(link(0))));
  chunks.upsert(0, [] { return larvoni::ChunkEntry::from_link(link(0)); }, [](larvoni::ChunkEntry&) {});
  EXPECT_FALSE(chunks.contains(0));
  // The non-blocking consumer releases through try_visit.
  EXPECT_TRUE(chunks.try_visit(1, [](larvoni::ChunkEntry* entry) { return entry != nullptr; }));
  // The callback's true released chunk 1 and moved the bound from 1 to 2.
  EXPECT_EQ(chunks.released_below(), 2);
  EXPECT_FALSE(chunks.contains(1));
  // Chunk 1 counts because it was released, chunk 2 because it has an entry; chunk 3 has neither.
  // Chunk 2 lies at the bound and not below it, so it is not released.
  EXPECT_TRUE(chunks.holds_or_released(1));
  EXPECT_TRUE(chunks.holds_or_released(2));
  EXPECT_FALSE(chunks.holds_or_released(3));
  EXPECT_FALSE(chunks.released(2));
}

namespace {

// Answers refresh requests with a scripted page and counts them.
class ScriptedFetcher final : public larvoni::ChunkLinkFetcher {
 public:
  std::vector<larvoni::LarvoniLink> page;
  // Atomic, so that the count may be raised on a runtime thread while the test reads it on its
  // own.
  std::atomic<int> requests{0};
  std::string id = "stmt";

  std::string debug_string() const override { return "ScriptedFetcher"; }
  void note_scheduled(std::int64_t) override {}
  Task<larvoni::ChunkLinkPage> fetch_links(std::int64_t, std::int64_t) override { co_return larvoni::ChunkLinkPage{}; }
  Task<larvoni::LarvoniLink> refetch_link(std::int64_t, std::int64_t) override { co_return link(0); }
  // Only this method counts its calls, so `requests` tells the number of batched refreshes. It
  // copies the page, which lets the same script answer again, and ignores the chunk asked for, so
  // a test can script a page that does not fit the request.
  Task<larvoni::ChunkLinkPage> refetch_links_from(std::int64_t, std::int64_t) override {
    ++requests;
    larvoni::ChunkLinkPage out;
    out.links = page;
    co_return out;
  }
  const std::string& statement_id() const override { return id; }
};

struct RefreshFixture {
  std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
  larvoni::ChunkDownloadContext context;
  std::shared_ptr<runtime::Runtime> rt;

  RefreshFixture() {
    context.link_fetcher = fetcher;
    context.chunks = std::make_shared<larvoni::ChunkMap>();
    context.refresh_coordinator = std::make_shared<larvoni::RefreshCoordinator>();
    context.metrics = std::make_shared<larvoni::LarvoniMetrics>();
    // The runtime is shared by the whole process. The map, coordinator and metrics above are made
    // anew for each fixture, so no entry or claim passes from one test to the next.
    rt = *runtime::Runtime::global();
  }
  // Blocks the test thread until the refresh has ended, so the map and the coordinator can be
  // checked right afterwards.
  quorvantel_sql_kernel::kernel_error::Result<void> refresh(std::int64_t chunk) {
    auto op = larvoni::refresh_links_batch(context, chunk);
    return runtime::block_on(*rt, std::move(op));
  }
};

// The links get the default validity of 600 seconds and another host than the old ones, so the URL
// in an entry shows whether the refresh replaced its link.
std::vector<larvoni::LarvoniLink> links_for(std::initializer_list<std::int64_t> chunks, std::string url = "https://new/c") {
  std::vector<larvoni::LarvoniLink> out;
  for (auto c : chunks) out.push_back(link(c, url));
  return out;
}

}  // namespace

TEST(BatchedRefresh, RejectsIncompletePagesAndChangesNothing) {
  struct Case {
    std::vector<larvoni::LarvoniLink> page;
    std::string message;
  };
  // Chunks 6 to 17 are absent, twelve in all; the message names the first ten, 6 to 15, and then
  // says that the list is cut.
  std::vector<larvoni::LarvoniLink> twelve_holes{link(5, "https://new/c"), link(18, "https://new/c")};
  // The first page lacks the requested chunk 5 itself. The second has it but skips 7 between its
  // lowest and highest chunk.
  const Case cases[] = {
      {links_for({6, 7}),
       "Refresh response did not include chunk 5 (server returned 2 links: [6, 7]). Cannot proceed without a fresh link "
       "for the requested chunk."},
      {links_for({5, 6, 8}),
       "Refresh response has interior holes in range [5, 8]: missing chunks [7]. Refusing to accept a partial window "
       "\xE2\x80\x94 held-back chunks would loop refresh forever."},
      {twelve_holes,
       "Refresh response has interior holes in range [5, 18]: missing chunks [6, 7, 8, 9, 10, 11, 12, 13, 14, 15] "
       "(truncated). Refusing to accept a partial window \xE2\x80\x94 held-back chunks would loop refresh forever."},
  };
  for (const Case& c : cases) {
    RefreshFixture f;
    // With one second left the link counts as stale; a fresh one would end the refresh before it
    // asked for the page.
    f.context.chunks->insert_if_absent(5, larvoni::ChunkEntry::from_link(link(5, "https://old/c", std::chrono::seconds(1))));
    f.fetcher->page = c.page;
    auto result = f.refresh(5);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(result.error().message, c.message);
    // The old URL and the absence of chunk 6 show that the page is checked as a whole before any
    // link of it is stored.
    EXPECT_EQ(f.context.chunks->get(5)->link->url, "https://old/c5?sig=secret");
    EXPECT_FALSE(f.context.chunks->contains(6));
    // The claim must be given back on failure too, or later refreshes would wait for a holder that
    // is gone.
    EXPECT_FALSE(f.context.refresh_coordinator->claimed.load());
  }
}

TEST(BatchedRefresh, AppliesAWindowKeepingDownloadedState) {
  RefreshFixture f;
  f.context.chunks->insert_if_absent(5, larvoni::ChunkEntry::from_link(link(5, "https://old/c", std::chrono::seconds(1))));
  // The window meets three situations: chunk 5 with a stale link, chunk 6 already downloaded and
  // chunk 7 without an entry.
  auto downloaded = larvoni::ChunkEntry::from_link(link(6, "https://old/c"));
  downloaded.state = larvoni::ChunkState::Downloaded;
  downloaded.batches = batches_of({3});
  f.context.chunks->insert_if_absent(6, downloaded);
  f.fetcher->page = links_for({5, 6, 7});
  ASSERT_TRUE(f.refresh(5).has_value());
  EXPECT_EQ(f.fetcher->requests.load(), 1);
  EXPECT_EQ(f.context.chunks->get(5)->link->url, "https://new/c5?sig=secret");
  // Chunk 6 takes the new link but keeps its state; falling back to LinkReady would have it
  // downloaded again.
  EXPECT_EQ(f.context.chunks->get(6)->state, larvoni::ChunkState::Downloaded);
  EXPECT_EQ(f.context.chunks->get(6)->link->url, "https://new/c6?sig=secret");
  EXPECT_EQ(f.context.chunks->get(7)->state, larvoni::ChunkState::LinkReady);
  // A fresh link once claimed: no request.
  ASSERT_TRUE(f.refresh(5).has_value());
  // Still 1: the first refresh left chunk 5 with a link valid for 600 seconds, so the second call
  // had nothing to fetch.
  EXPECT_EQ(f.fetcher->requests.load(), 1);
}

TEST(BatchedRefresh, ChunkAlreadyReadNeedsNoRequestAndGetsNoEntry) {
  RefreshFixture f;
  f.context.chunks->insert_if_absent(5, larvoni::ChunkEntry::from_link(link(5, "https://old/c", std::chrono::seconds(1))));
  // The release removes the entry, so the refresh finds no link for chunk 5 and must learn from
  // the map that the chunk was already read.
  ASSERT_TRUE(f.context.chunks->release(5));
  // The page would be accepted if it were asked for, so the zero requests below come from the
  // early return and not from a failure.
  f.fetcher->page = links_for({5, 6, 7});
  ASSERT_TRUE(f.refresh(5).has_value());
  EXPECT_EQ(f.fetcher->requests.load(), 0);
  EXPECT_FALSE(f.context.chunks->contains(5));
}

TEST(BatchedRefresh, CancelledWhileWaitingForAnotherRefresh) {
  RefreshFixture f;
  // Nothing in this test ever gives the claim back, so only the cancel can end the wait.
  f.context.refresh_coordinator->claimed = true;  // someone else holds the claim
  // Cancelling before the refresh starts makes the outcome independent of timing and needs no
  // second thread.
  f.context.cancel_token.cancel();
  auto result = f.refresh(5);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Refresh wait cancelled");
}
