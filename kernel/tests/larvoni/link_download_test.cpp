// Results that come back as presigned links, downloaded from the local emulator's storage endpoint
// with its fault rules: order and completeness, retries, link refresh, deadlines, cancellation and
// the cap on chunks in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "auth/pat/personal_access_token.h"
#include "client/http/http_client.h"
#include "client/sea/sea_rest_transport.h"
#include "columnar/array/array_primitive.h"
#include "emulator_process.h"
#include "eventually.h"
#include "../log_text.h"
#include "logging/log.h"
#include "reader/larvoni/larvoni_reader.h"
#include "reader/reader_factory.h"
#include "../send_hold.h"
#include "util/runtime/runtime.h"

namespace {

namespace http = quorvantel_sql_kernel::client::http;
namespace retry = quorvantel_sql_kernel::client::retry;
namespace transport = quorvantel_sql_kernel::client::transport;
namespace sea = quorvantel_sql_kernel::client::sea;
namespace reader = quorvantel_sql_kernel::reader;
namespace larvoni = quorvantel_sql_kernel::reader::larvoni;
namespace runtime = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::kernel_error::ErrorKind;

using quorvantel::testing::LogText;

class LinkDownloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    emulator_ = std::make_unique<quorvantel::testing::EmulatorProcess>();
    runtime_ = *runtime::Runtime::global();
  }
  static void TearDownTestSuite() {
    runtime_.reset();
    emulator_.reset();
  }
  void SetUp() override {
    emulator().reset();
    // Small chunks and pages so a modest result spans many of both; anything above 1 KiB goes to links.
    emulator().configure(R"({"rowsPerChunk":50,"linksPerPage":8,"inlineMaxBytes":1024})");
    settings_.retry_delay = std::chrono::milliseconds(10);
    settings_.download_deadline = std::chrono::seconds(10);
    settings_.chunk_wait_timeout = std::chrono::milliseconds(200);
    settings_.max_chunks_in_memory = 4;
    settings_.link_prefetch_window = 4;
  }
  void TearDown() override {
    if (transport_ && !session_id_.empty()) (void)run(transport_->delete_session());
  }

  static quorvantel::testing::EmulatorProcess& emulator() { return *emulator_; }

  template <class T>
  T run(asio::awaitable<T> op) {
    return runtime::block_on<T>(*runtime_, std::move(op));
  }

  // A transport whose reader factory uses `settings_`; every link reader it builds is recorded.
  void connect() {
    if (transport_ && !session_id_.empty()) (void)run(transport_->delete_session());
    // As the session sets it up: storage downloads get one send each, the download loop retries.
    retry::RetryConfig fast;
    fast.min_wait = std::chrono::milliseconds(10);
    fast.max_wait = std::chrono::milliseconds(50);
    retry::RetryConfigOverrides download;
    download.max_retries = 0;
    download.overall_timeout = std::chrono::seconds(20);
    auto client = http::QuorvantelHttpClient::create(http::HttpClientConfig{},
                                                     retry::build_retry_configs(fast, {{retry::RequestCategory::ResultDownload, download}}));
    ASSERT_TRUE(client.has_value());
    (*client)->set_auth_provider(
        std::make_shared<quorvantel_sql_kernel::auth::pat::PersonalAccessToken>(emulator().token()));
    transport_ = std::make_shared<sea::SeaRestTransport>(emulator().url(), emulator().warehouse_id(), *client,
                                                         transport::TransportConfig{});
    reader::ReaderFactoryOptions options;
    options.settings = settings_;
    factory_ = std::make_shared<reader::ResultReaderFactory>(runtime_, options, transport_, *client);
    factory_->set_link_reader_builder([this](const reader::ResultReaderFactory& factory, const std::string& id,
                                             const transport::ExecuteResponse& response, reader::CompressionCodec codec,
                                             bool attributed) -> quorvantel_sql_kernel::kernel_error::Result<reader::ResultReaderPtr> {
      auto built = larvoni::create_larvoni_reader(factory, id, response, codec, attributed);
      if (built) {
        std::lock_guard lock(mutex_);
        provider_ = static_cast<larvoni::LarvoniResultReader&>(**built).provider();
      }
      return built;
    });
    transport_->set_reader_factory(factory_, runtime_);
    auto id = run(transport_->create_session(std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    session_id_ = *id;
  }

  quorvantel_sql_kernel::kernel_error::Result<transport::ExecuteResult> execute(const std::string& sql) {
    return run(transport_->execute_statement(session_id_, sql, {}, transport::ExecutionTimeout::transport_default()));
  }

  // Reads every row's first column (BIGINT) in stream order; stops at the first error, or once
  // `limit` rows (rounded up to whole batches) are in.
  struct Read {
    std::vector<std::int64_t> values;
    std::optional<quorvantel_sql_kernel::kernel_error::Error> error;
  };
  Read read_all(reader::ResultReader& source, std::chrono::milliseconds pause = {},
                std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Read out;
    while (out.values.size() < limit) {
      auto batch = run(source.next_batch());
      if (!batch) {
        out.error = batch.error();
        return out;
      }
      if (!*batch) return out;
      const auto& column = static_cast<const columnar::Int64Array&>(*(*batch)->column(0));
      for (std::int64_t i = 0; i < column.length(); ++i) out.values.push_back(column.Value(i));
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return out;
  }

  // Like read_all through the non-blocking path, giving up after `limit` (timed_out set).
  struct Polled : Read {
    bool timed_out = false;
  };
  Polled poll_all(reader::ResultReader& source, std::chrono::seconds limit) {
    Polled out;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      auto poll = source.try_next_batch();
      if (!poll) {
        out.error = poll.error();
        return out;
      }
      if (poll->kind() == reader::BatchPoll::Kind::End) return out;
      if (poll->kind() == reader::BatchPoll::Kind::NotReady) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const auto& column = static_cast<const columnar::Int64Array&>(*poll->batch()->column(0));
      for (std::int64_t i = 0; i < column.length(); ++i) out.values.push_back(column.Value(i));
    }
    out.timed_out = true;
    return out;
  }

  std::shared_ptr<larvoni::StreamingLarvoniProvider> provider() {
    std::lock_guard lock(mutex_);
    return provider_.lock();
  }

  std::size_t count(const std::string& method, const std::string& path_part, int status = -1) {
    std::size_t n = 0;
    for (const auto& entry : emulator().journal()) {
      if (entry.method == method && entry.path.find(path_part) != std::string::npos &&
          (status < 0 || entry.status == status)) {
        ++n;
      }
    }
    return n;
  }

  static std::vector<std::int64_t> expected(std::int64_t rows) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < rows; ++i) out.push_back(i * 7 + 3);
    return out;
  }
  static std::string query(std::int64_t rows) {
    return "SELECT range * 7 + 3 AS v, 'row ' || range::VARCHAR AS label FROM range(" + std::to_string(rows) +
           ") ORDER BY range";
  }

  reader::DownloadSettings settings_;
  std::shared_ptr<sea::SeaRestTransport> transport_;
  std::shared_ptr<reader::ResultReaderFactory> factory_;
  std::string session_id_;
  std::mutex mutex_;
  std::weak_ptr<larvoni::StreamingLarvoniProvider> provider_;
  static inline std::unique_ptr<quorvantel::testing::EmulatorProcess> emulator_;
  static inline std::shared_ptr<runtime::Runtime> runtime_;
};

TEST_F(LinkDownloadTest, ManyChunksOverManyPagesArriveInOrderExactlyOnce) {
  for (bool lz4 : {true, false}) {
    SCOPED_TRACE(lz4 ? "lz4" : "plain");
    emulator().configure(std::string(R"({"lz4":)") + (lz4 ? "true" : "false") + "}");
    connect();
    auto result = execute(query(10'000));  // 200 chunks of 50 rows, 25 link pages
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_NE(provider(), nullptr);
    Read read = read_all(*result->reader);
    ASSERT_FALSE(read.error) << read.error->to_string();
    EXPECT_EQ(read.values, expected(10'000));
    // Each chunk downloaded once; no download carried credentials.
    std::size_t downloads = 0;
    for (const auto& entry : emulator().journal()) {
      if (entry.path.find("/storage/") == std::string::npos) continue;
      ++downloads;
      EXPECT_FALSE(entry.header("Authorization").has_value());
    }
    EXPECT_EQ(downloads, 200u);
    auto metrics = result->reader->metrics();
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->total_chunks_iterated.value_or(0), 200u);
    emulator().clear_journal();
  }
}

TEST_F(LinkDownloadTest, FirstChunkWithoutRowsStillGivesTheSchema) {
  // The first chunk holds only the schema; then, with its body empty, the manifest tells it.
  for (const bool empty_body : {false, true}) {
    SCOPED_TRACE(empty_body ? "empty body" : "schema only");
    emulator().reset();
    emulator().configure(R"({"rowsPerChunk":50,"linksPerPage":8,"inlineMaxBytes":1024})");
    emulator().script_statement(R"({"match":"FROM range.120.","emptyFirstChunk":true,"times":1})");
    if (empty_body) emulator().add_fault(R"({"path":"^/storage/results/[^/]+/0$","status":200,"body":""})");
    connect();
    auto result = execute(query(120));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_NE(provider(), nullptr);
    auto schema = run(result->reader->schema());
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
    ASSERT_EQ((*schema)->num_fields(), 2);
    EXPECT_EQ((*schema)->field(0)->name(), "v");
    EXPECT_EQ((*schema)->field(0)->type()->id(), columnar::Type::INT64);
    EXPECT_EQ((*schema)->field(1)->type()->id(), columnar::Type::STRING);
    Read read = read_all(*result->reader);
    ASSERT_FALSE(read.error) << read.error->to_string();
    EXPECT_EQ(read.values, expected(120));
  }
}

TEST_F(LinkDownloadTest, SameRowsAsTheInlineAnswerOfTheSameQuery) {
  const std::string sql = "SELECT (range * 2654435761) % 1000003 AS v, range AS k FROM range(3000) ORDER BY k";
  emulator().configure(R"({"inlineMaxBytes":104857600})");
  connect();
  auto inline_result = execute(sql);
  ASSERT_TRUE(inline_result.has_value()) << inline_result.error().to_string();
  EXPECT_EQ(provider(), nullptr);  // answered inline by DuckDB
  Read inline_rows = read_all(*inline_result->reader);
  emulator().configure(R"({"inlineMaxBytes":1024})");
  auto linked = execute(sql);
  ASSERT_TRUE(linked.has_value()) << linked.error().to_string();
  ASSERT_NE(provider(), nullptr);
  Read linked_rows = read_all(*linked->reader);
  ASSERT_FALSE(linked_rows.error) << linked_rows.error->to_string();
  EXPECT_EQ(linked_rows.values.size(), 3000u);
  EXPECT_EQ(linked_rows.values, inline_rows.values);
}

TEST_F(LinkDownloadTest, StorageUnavailableRetriedThenSucceeds) {
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/","action":"status","status":503,"times":3})");
  auto result = execute(query(500));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_FALSE(read.error) << read.error->to_string();
  EXPECT_EQ(read.values, expected(500));
  EXPECT_EQ(count("GET", "/storage/", 503), 3u);
}

TEST_F(LinkDownloadTest, AttemptsRunOutWithTheStorageError) {
  settings_.max_attempts = 3;
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/2$","action":"status","status":503})");
  auto result = execute(query(500));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  // Storage that stays unavailable is a network failure, not the service's own 503.
  EXPECT_EQ(read.error->kind, ErrorKind::NetworkError);
  EXPECT_EQ(read.error->http_status, 503);
  EXPECT_EQ(read.values, std::vector<std::int64_t>(expected(100)));  // chunks 0 and 1 arrived first
  EXPECT_EQ(count("GET", "/storage/", 503), 3u);
  // Every later call reports the same failure at the same place.
  auto again = run(result->reader->next_batch());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().http_status, 503);
}

TEST_F(LinkDownloadTest, ExpiredLinksAreRefreshedBeforeDownload) {
  // Links valid for 31 s are stale (30 s margin) one second after they are issued.
  emulator().configure(R"({"linkExpirySeconds":31})");
  settings_.max_chunks_in_memory = 1;
  connect();
  // The first download takes long enough for the links of later chunks to go stale.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/0$","action":"delay","delayMs":1300,"times":1})");
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  const std::size_t pages_before = count("GET", "/result/chunks/");
  Read read = read_all(*result->reader);
  ASSERT_FALSE(read.error) << read.error->to_string();
  EXPECT_EQ(read.values, expected(300));
  EXPECT_GT(count("GET", "/result/chunks/"), pages_before);  // refresh requests were made
  for (const auto& entry : emulator().journal()) {
    if (entry.path.find("/storage/") != std::string::npos) {
      EXPECT_EQ(entry.status, 200) << entry.path;
    }
  }
}

TEST_F(LinkDownloadTest, SlowDownloadPastTheDeadlineIsATimeout) {
  settings_.download_deadline = std::chrono::milliseconds(400);
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/1$","action":"delay","delayMs":3000})");
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  const auto start = std::chrono::steady_clock::now();
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(read.error->kind, ErrorKind::Timeout) << read.error->to_string();
  EXPECT_EQ(read.values, expected(50));
}

TEST_F(LinkDownloadTest, ChunkThatNeverArrivesEndsWithAClearError) {
  settings_.download_deadline = std::chrono::milliseconds(400);
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/2$","action":"hang"})");
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->kind, ErrorKind::Timeout) << read.error->to_string();
  EXPECT_EQ(read.error->message, "Larvoni chunk 2 download exceeded the 0.4s end-to-end deadline");
  EXPECT_EQ(read.values, expected(100));
  // The first chunk is needed for the schema, so its failure fails the execute itself.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/0$","action":"hang"})");
  auto failed = execute(query(300));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Larvoni chunk 0 download exceeded the 0.4s end-to-end deadline");
}

TEST_F(LinkDownloadTest, LinkPagesThatFailEndTheStream) {
  connect();
  auto result = execute(query(2000));  // 40 chunks: later pages come from the chunk-list endpoint
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/","action":"status","status":404})");
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->kind, ErrorKind::NotFound) << read.error->to_string();
  EXPECT_LT(read.values.size(), 2000u);
  EXPECT_EQ(read.values, std::vector<std::int64_t>(expected(static_cast<std::int64_t>(read.values.size()))));
}

TEST_F(LinkDownloadTest, MemoryCapHoldsWithASlowConsumer) {
  settings_.max_chunks_in_memory = 2;
  connect();
  auto result = execute(query(1500));  // 30 chunks
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  auto held = provider();
  ASSERT_NE(held, nullptr);
  Read read = read_all(*result->reader, std::chrono::milliseconds(5));
  ASSERT_FALSE(read.error) << read.error->to_string();
  EXPECT_EQ(read.values, expected(1500));
  EXPECT_GE(held->metrics().peak_chunks_in_memory.load(), 1u);
  EXPECT_LE(held->metrics().peak_chunks_in_memory.load(), 2u);
  EXPECT_EQ(held->chunks_in_memory(), 0u);
}

TEST_F(LinkDownloadTest, TransfersRunAFewAtATimeEarliestChunksFirst) {
  settings_.max_chunks_in_memory = 8;
  settings_.max_concurrent_transfers = 2;
  connect();
  // Slow storage, so that transfers would overlap if they could.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/","action":"delay","delayMs":30})");
  LogText::instance().clear();
  auto result = execute(query(1000));  // 20 chunks
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_FALSE(read.error) << read.error->to_string();
  EXPECT_EQ(read.values, expected(1000));
  auto held = provider();
  ASSERT_NE(held, nullptr);
  // Chunks are still held up to the cap; only their transfers take turns.
  EXPECT_GT(held->metrics().peak_chunks_in_memory.load(), 2u);
  int in_flight = 0;
  int most = 0;
  std::vector<int> started;
  for (const auto& line : LogText::instance().lines()) {
    int chunk = 0;
    if (std::sscanf(line.c_str(), "Downloading chunk %d", &chunk) == 1) {
      started.push_back(chunk);
      most = std::max(most, ++in_flight);
    } else if (std::sscanf(line.c_str(), "Downloaded chunk %d", &chunk) == 1) {
      --in_flight;
    }
  }
  EXPECT_EQ(most, 2);
  // Turns go in chunk order. A chunk logs its start once it runs, so the other chunk starting with
  // it may log first: the i-th start is chunk i or i + 1, never a later one.
  ASSERT_EQ(started.size(), 20u);
  for (size_t i = 0; i < started.size(); ++i) {
    EXPECT_LE(started[i], static_cast<int>(i) + 1) << testing::PrintToString(started);
  }
}

TEST_F(LinkDownloadTest, DroppingTheReaderStopsDownloadsAndFreesChunks) {
  settings_.max_chunks_in_memory = 4;
  connect();
  auto result = execute(query(2000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // Downloads after the first few are slow, so some are in flight when the reader goes.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/","action":"delay","delayMs":5000})");
  auto first = run(result->reader->next_batch());
  ASSERT_TRUE(first.has_value());
  std::weak_ptr<larvoni::ChunkMap> chunks = provider()->chunk_map();
  ASSERT_FALSE(chunks.expired());
  result->reader.reset();
  const auto start = std::chrono::steady_clock::now();
  while (!chunks.expired() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(chunks.expired()) << "downloads still hold the chunk map";
  EXPECT_TRUE(provider() == nullptr);
}

// A closed result keeps none of its data: the chunks downloaded ahead of the reader go with the
// close itself, and a download pausing between attempts ends with it instead of holding what its
// task shares (the chunk map, the link cache) until its pause is over.
TEST_F(LinkDownloadTest, ClosingTheReaderLetsGoOfItsChunksAtOnce) {
  settings_.max_chunks_in_memory = 4;
  // A pause between attempts far beyond any wait of this test.
  settings_.retry_delay = std::chrono::minutes(10);
  settings_.download_deadline = std::chrono::minutes(20);
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/3$","action":"status","status":503})");
  auto result = execute(query(1000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  auto held = provider();
  ASSERT_NE(held, nullptr);
  std::weak_ptr<larvoni::ChunkMap> chunks = held->chunk_map();
  held.reset();
  // Chunks 0 to 2 wait for the reader; chunk 3 failed once and its download pauses.
  auto state_of = [&](std::int64_t index) {
    std::optional<larvoni::ChunkState> state;
    if (auto map = chunks.lock()) map->read(index, [&](const larvoni::ChunkEntry& entry) { state = entry.state; });
    return state;
  };
  ASSERT_TRUE(quorvantel::testing::eventually([&] {
    return state_of(0) == larvoni::ChunkState::Downloaded && state_of(1) == larvoni::ChunkState::Downloaded &&
           state_of(2) == larvoni::ChunkState::Downloaded && state_of(3) == larvoni::ChunkState::Retrying;
  }));

  result->reader.reset();
  if (auto map = chunks.lock()) {
    EXPECT_EQ(map->size(), 0u) << "the closed result still holds chunks";
    // A late link page or refresh stores nothing either.
    EXPECT_FALSE(map->insert_if_absent(5, larvoni::ChunkEntry{}));
  }
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return chunks.expired(); })) << "a task still holds the chunk map";
  EXPECT_EQ(count("GET", "/storage/results/", 503), 1u) << "the paused download tried again";
}

TEST_F(LinkDownloadTest, ClosingTheReaderWaitsUntilItsTransfersHaveEnded) {
  connect();
  // Chunk 0 gives the schema; every later download hangs until the close aborts it.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/([1-9]|\\d\\d)$","action":"hang"})");
  auto result = execute(query(1000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  auto held = provider();
  ASSERT_NE(held, nullptr);
  std::weak_ptr<larvoni::TransferGate> transfers = held->transfers();
  held.reset();
  while (count("GET", "/storage/") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // chunk 1 in flight
  result->reader.reset();
  // Nothing of the result can reach storage any more: no transfer is left running.
  if (auto gate = transfers.lock()) {
    EXPECT_TRUE(gate->closed());
    EXPECT_EQ(gate->close_and_wait(std::chrono::milliseconds(0)), 0u);
  }
}

// A download that was started but has not sent yet when the result is closed (its thread runs late
// on a loaded machine) still counts: the close waits until its transfer has ended, and the transfer
// then sends nothing, so that nothing of the result reaches storage after the result, and then its
// statement, is closed.
TEST_F(LinkDownloadTest, ClosingWaitsForATransferThatHasNotSentYetWhichThenSendsNothing) {
  settings_.max_chunks_in_memory = 2;
  settings_.link_prefetch_window = 1;  // no link page is asked for while the hold is on
  connect();
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/([1-9]|\\d\\d)$","action":"hang"})");
  auto result = execute(query(1000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  auto held = provider();
  ASSERT_NE(held, nullptr);
  // Chunks 0 and 1 are on their way (chunk 1 hangs); reading chunk 0 schedules chunk 2, whose
  // transfer is held before it sends anything.
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return count("GET", "/storage/") >= 2; }));
  std::optional<quorvantel::testing::SendHold> hold(std::in_place);
  auto first = run(result->reader->next_batch());
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  ASSERT_TRUE(hold->wait_until_held(1));
  std::shared_ptr<larvoni::TransferGate> gate = held->transfers().lock();
  ASSERT_NE(gate, nullptr);
  held.reset();

  LogText::instance().clear();
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    result->reader.reset();
    closed = true;
  });
  // The download of chunk 2 has given up (its task told of the cancellation), while its transfer
  // is still held: the result counts it, and the close waits for it.
  EXPECT_TRUE(quorvantel::testing::eventually(
      [&] { return !LogText::instance().matching("Failed to download chunk 2:").empty(); }));
  EXPECT_GE(gate->close_and_wait(std::chrono::milliseconds(0)), 1u);
  EXPECT_FALSE(closed.load());
  hold.reset();
  closing.join();
  EXPECT_EQ(gate->close_and_wait(std::chrono::milliseconds(0)), 0u);
  // A statement sent now comes after anything the held transfer could have sent.
  ASSERT_TRUE(execute("SELECT 1").has_value());
  for (const auto& entry : emulator().journal()) {
    const std::string_view path = entry.path;
    EXPECT_FALSE(path.starts_with("/storage/") && path.ends_with("/2")) << "chunk 2 reached storage";
  }
}

// A link page that never comes does not hold up the close: the close abandons it, waits only until
// its transfer has ended, and no page request of the result is sent afterwards, not even a retry.
TEST_F(LinkDownloadTest, ClosingAbandonsALinkPageThatHangs) {
  settings_.max_chunks_in_memory = 2;
  settings_.link_prefetch_window = 20;  // the second page is asked for at once
  connect();
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/","action":"hang"})");
  auto result = execute(query(1000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  auto held = provider();
  ASSERT_NE(held, nullptr);
  auto* handle = dynamic_cast<larvoni::SeaChunkLinkFetcherHandle*>(held->link_fetcher().get());
  ASSERT_NE(handle, nullptr);
  std::weak_ptr<larvoni::SeaChunkLinkFetcher> fetcher = handle->fetcher();
  std::weak_ptr<larvoni::TransferGate> transfers = held->transfers();
  held.reset();
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return count("GET", "/result/chunks/") >= 1; }));

  LogText::instance().clear();
  result->reader.reset();
  // Nothing of the result is left on the wire once the close has returned, and it did not wait
  // for its bound.
  if (auto gate = transfers.lock()) {
    EXPECT_EQ(gate->close_and_wait(std::chrono::milliseconds(0)), 0u);
  }
  EXPECT_TRUE(LogText::instance().matching("transfers running after").empty());
  const std::size_t pages = count("GET", "/result/chunks/");
  // The fetcher goes once its tasks have ended; none of them sends anything more.
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return fetcher.expired(); }));
  EXPECT_EQ(count("GET", "/result/chunks/"), pages);
}

// A page of links that does not come holds up only the rows that need it: the execute returns with
// chunk 0, and the rows of every chunk already linked are read while the page is held. Released, the
// page gives the rest; a page that finally fails fails the read that needs it, after those rows.
TEST_F(LinkDownloadTest, ALinkPageThatDoesNotComeHoldsUpOnlyTheRowsThatNeedIt) {
  settings_.max_chunks_in_memory = 16;  // room beyond the first page of links, as the driver's cap has
  connect();
  struct Case {
    const char* name;
    const char* action;
  };
  for (const Case c : {Case{"held", R"("action":"hold")"}, Case{"unavailable", R"("action":"status","status":503)"},
                       Case{"reset", R"("action":"reset")"}}) {
    SCOPED_TRACE(c.name);
    emulator().clear_faults();
    emulator().clear_journal();
    const int rule = emulator().add_fault(std::string(R"({"method":"GET","path":"/result/chunks/",)") + c.action + "}");
    // Bounded, so that a read waiting for the held page fails the test instead of hanging it.
    auto executing = std::async(std::launch::async, [&] { return execute(query(1000)); });
    const bool executed = executing.wait_for(quorvantel::testing::kEventuallyBound) == std::future_status::ready;
    if (!executed) emulator().release(rule);
    ASSERT_TRUE(executed) << "the execute waited for a page of links";
    auto result = executing.get();  // 20 chunks of 50 rows; the execute answer links chunks 0 to 7
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    reader::ResultReader& rows = *result->reader;
    auto linked = std::async(std::launch::async, [&] { return read_all(rows, {}, 400); });
    const bool read = linked.wait_for(quorvantel::testing::kEventuallyBound) == std::future_status::ready;
    if (!read) emulator().release(rule);
    ASSERT_TRUE(read) << "the rows of the linked chunks waited for a page of links";
    Read first = linked.get();
    ASSERT_FALSE(first.error) << first.error->to_string();
    EXPECT_EQ(first.values, expected(400));
    EXPECT_EQ(count("GET", "/result/chunks/", 200), 0u);  // no page had come
    if (std::string(c.name) == "held") {
      EXPECT_TRUE(quorvantel::testing::eventually([&] { return emulator().held(rule) >= 1; }));
      emulator().release(rule);
      Read rest = read_all(rows);
      ASSERT_FALSE(rest.error) << rest.error->to_string();
      first.values.insert(first.values.end(), rest.values.begin(), rest.values.end());
      EXPECT_EQ(first.values, expected(1000));
    } else {
      Read rest = read_all(rows);
      ASSERT_TRUE(rest.error) << "a page that never comes gave no error";
      EXPECT_TRUE(rest.values.empty());
      EXPECT_GT(count("GET", "/result/chunks/"), 1u);  // retried as before
    }
  }
}

TEST_F(LinkDownloadTest, LinkPagesThatSkipAChunkEndWithAnErrorNotAHangOrAShortResult) {
  // 20 chunks of 50 rows on pages of 8 links; the service leaves chunks out of every page.
  struct Case {
    const char* omitted;
    int first_omitted;  // the one the error names, whichever page or pass comes first
    std::int64_t rows_before;
  };
  for (const Case c : {Case{"10", 10, 500}, Case{"18", 18, 900}, Case{"12, 10, 17", 10, 500}}) {
    SCOPED_TRACE(c.omitted);
    emulator().configure(std::string(R"({"omitLinks":[)") + c.omitted + "]}");
    connect();
    auto result = execute(query(1000));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    // A hang shows as this limit running out; it is far beyond any wait of a loaded machine.
    Polled read = poll_all(*result->reader, std::chrono::seconds(120));
    ASSERT_FALSE(read.timed_out) << "waits for the missing chunk forever";
    ASSERT_TRUE(read.error) << "the rows after the missing chunk were silently dropped";
    EXPECT_EQ(read.error->kind, ErrorKind::DataLoss) << read.error->to_string();
    EXPECT_EQ(read.error->message.rfind("The service sent no download link for result chunk " +
                                            std::to_string(c.first_omitted) + ": ",
                                        0),
              0u)
        << read.error->message;
    EXPECT_EQ(read.values, expected(c.rows_before));
  }
}

TEST_F(LinkDownloadTest, CredentialsNeitherLoggedNorInErrors) {
  emulator().configure(R"({"storageHeaders":true})");
  settings_.max_attempts = 2;
  connect();
  LogText::instance().clear();
  // One retried failure, then a chunk whose connection always drops: its error names the URL.
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/1$","action":"status","status":503,"times":1})");
  emulator().add_fault(R"({"method":"GET","path":"^/storage/results/[^/]+/3$","action":"reset"})");
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.values, expected(150));
  const std::string error_text = read.error->to_string();
  EXPECT_NE(error_text.find("/storage/results/"), std::string::npos) << error_text;

  std::set<std::string> secrets;
  for (const auto& entry : emulator().journal()) {
    if (entry.path.find("/storage/") == std::string::npos) continue;
    EXPECT_FALSE(entry.header("Authorization").has_value());
    ASSERT_NE(entry.query.find("sig="), std::string::npos);
    secrets.insert(entry.query);
    auto token = entry.header("x-emulator-storage-token");
    ASSERT_TRUE(token.has_value());
    secrets.insert(*token);
  }
  ASSERT_GE(secrets.size(), 2u);
  const auto lines = LogText::instance().lines();
  EXPECT_GT(lines.size(), 10u);
  for (const auto& secret : secrets) {
    EXPECT_EQ(error_text.find(secret), std::string::npos);
    for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  for (const auto& line : lines) EXPECT_EQ(line.find("sig="), std::string::npos) << line;
}

TEST_F(LinkDownloadTest, StorageRedirectToAnotherSchemeIsRefused) {
  settings_.max_attempts = 2;
  connect();
  emulator().add_fault(
      R"({"method":"GET","path":"^/storage/results/[^/]+/1$","action":"status","status":302,"headers":{"Location":"file:///etc/passwd"}})");
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_TRUE(read.error);
  EXPECT_NE(read.error->to_string().find("redirect"), std::string::npos) << read.error->to_string();
  EXPECT_EQ(read.values, expected(50));
}

TEST_F(LinkDownloadTest, NonBlockingReadsDeliverTheSameRows) {
  connect();
  auto result = execute(query(1000));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  std::vector<std::int64_t> values;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    auto poll = result->reader->try_next_batch();
    ASSERT_TRUE(poll.has_value()) << poll.error().to_string();
    if (poll->kind() == reader::BatchPoll::Kind::End) break;
    if (poll->kind() == reader::BatchPoll::Kind::NotReady) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const auto& column = static_cast<const columnar::Int64Array&>(*poll->batch()->column(0));
    for (std::int64_t i = 0; i < column.length(); ++i) values.push_back(column.Value(i));
  }
  EXPECT_EQ(values, expected(1000));
}

TEST_F(LinkDownloadTest, LinkHeadersAreSentToStorage) {
  emulator().configure(R"({"storageHeaders":true})");
  connect();
  auto result = execute(query(300));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  Read read = read_all(*result->reader);
  ASSERT_FALSE(read.error) << read.error->to_string();
  EXPECT_EQ(read.values, expected(300));
}

}  // namespace
