// The provider against a scripted link service and an in-memory storage: a link page that arrives
// after the consumer has already read the chunk it was asked for, and the end of the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "columnar/array/array_primitive.h"
#include "columnar/testing/gtest_util.h"
#include "reader/larvoni/streaming_provider.h"

namespace larvoni = quorvantel_sql_kernel::reader::larvoni;
namespace runtime = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::kernel_error::Error;
using quorvantel_sql_kernel::kernel_error::ErrorKind;
using quorvantel_sql_kernel::reader::ParsedIpc;
using quorvantel_sql_kernel::reader::RecordBatchPtr;
using quorvantel_sql_kernel::reader::Task;

namespace {

larvoni::LarvoniLink stored_link(std::int64_t chunk) {
  larvoni::LarvoniLink out;
  out.url = "https://storage.example/chunk" + std::to_string(chunk);
  out.chunk_index = chunk;
  out.row_offset = chunk;
  out.row_count = 1;
  out.expiration = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                           std::chrono::minutes(10));
  return out;
}

// A result of `total` one-row chunks, of which the service has links for `present`. The first page
// carries chunk 0 alone; later pages find every link known, as after the service's last page. The
// first request for `held_chunk` is held until the test opens `gate`.
class GatedLinkService final : public larvoni::ChunkLinkFetcher {
 public:
  GatedLinkService(std::set<std::int64_t> present, std::int64_t total, bool held_page_empty, std::int64_t held_chunk)
      : present_(std::move(present)), total_(total), held_page_empty_(held_page_empty), held_chunk_(held_chunk) {}

  std::future<void> held() { return held_.get_future(); }
  void open_gate() { gate_.cancel(); }
  std::vector<std::int64_t> refreshed_from() const {
    std::lock_guard lock(mutex_);
    return refreshed_from_;
  }
  int fetches_of(std::int64_t chunk_index) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(fetched_.begin(), fetched_.end(), chunk_index));
  }

  std::string debug_string() const override { return "GatedLinkService"; }
  void note_scheduled(std::int64_t) override {}
  Task<larvoni::ChunkLinkPage> fetch_links(std::int64_t chunk_index, std::int64_t) override {
    {
      std::lock_guard lock(mutex_);
      fetched_.push_back(chunk_index);
    }
    larvoni::ChunkLinkPage page;
    if (chunk_index == held_chunk_ && !holding_.exchange(true)) {
      held_.set_value();
      co_await gate_.wait();
      // The fetcher's cache may no longer hold the link by then.
      if (held_page_empty_) co_return page;
    }
    if (chunk_index == 0) {
      page.links.push_back(stored_link(0));
      page.has_more = true;
      co_return page;
    }
    for (std::int64_t i = chunk_index; i < total_ && present_.count(i); ++i) page.links.push_back(stored_link(i));
    co_return page;
  }
  Task<larvoni::LarvoniLink> refetch_link(std::int64_t chunk_index, std::int64_t) override {
    co_return Error::invalid_argument().format("Link not found for chunk_index {}", chunk_index);
  }
  Task<larvoni::ChunkLinkPage> refetch_links_from(std::int64_t chunk_index, std::int64_t) override {
    {
      std::lock_guard lock(mutex_);
      refreshed_from_.push_back(chunk_index);
    }
    larvoni::ChunkLinkPage page;
    for (std::int64_t i : present_) {
      if (i >= chunk_index) page.links.push_back(stored_link(i));
    }
    co_return page;
  }
  const std::string& statement_id() const override { return id_; }

 private:
  std::set<std::int64_t> present_;
  std::int64_t total_;
  bool held_page_empty_;
  std::int64_t held_chunk_;
  std::atomic<bool> holding_{false};
  std::promise<void> held_;
  runtime::CancelSignal gate_;
  mutable std::mutex mutex_;
  std::vector<std::int64_t> refreshed_from_;
  std::vector<std::int64_t> fetched_;
  std::string id_ = "stmt";
};

// Every chunk downloads at once as one row holding its chunk index.
class InstantStorage final : public larvoni::ChunkDownloader {
 public:
  InstantStorage() : ChunkDownloader(nullptr, 0.1, false) {}
  Task<ParsedIpc> download(const larvoni::LarvoniLink& link, std::optional<std::chrono::nanoseconds>) const override {
    const auto schema = columnar::schema({columnar::field("v", columnar::int64())});
    ParsedIpc out;
    out.schema = schema;
    out.batches.push_back(
        columnar::testing::RecordBatchFromJSON(schema, "[{\"v\":" + std::to_string(link.chunk_index) + "}]"));
    co_return out;
  }
};

// A provider of `total` chunks over the service and instant storage, holding at most `cap` chunks.
std::shared_ptr<larvoni::StreamingLarvoniProvider> provider_over(std::shared_ptr<GatedLinkService> service,
                                                                 std::size_t cap, std::int64_t total) {
  quorvantel_sql_kernel::reader::DownloadSettings settings;
  settings.retry_delay = std::chrono::milliseconds(10);
  settings.download_deadline = std::chrono::seconds(10);
  settings.chunk_wait_timeout = std::chrono::milliseconds(200);
  settings.max_chunks_in_memory = cap;
  return larvoni::StreamingLarvoniProvider::create(*runtime::Runtime::global(), settings, std::move(service),
                                                   std::make_shared<InstantStorage>(),
                                                   std::make_shared<const std::string>("stmt"), total);
}

std::int64_t value_of(const RecordBatchPtr& batch) {
  return static_cast<const columnar::Int64Array&>(*batch->column(0)).Value(0);
}

}  // namespace

// The start-up task and the schema lookup's pass both ask for the first page. The pass's answer is
// stored, its chunks downloaded and read, and only then does the start-up task store its copy of
// the page (or an empty one). A chunk already read is no chunk the service skipped: the result
// reads to its end, or fails naming the chunk that really is missing.
TEST(LinkPageRace, LatePageForAChunkAlreadyReadIsNotASkippedChunk) {
  struct Case {
    const char* name;
    std::set<std::int64_t> present;
    bool held_page_empty;
    std::vector<std::int64_t> values;
    std::optional<std::int64_t> missing;
  };
  const Case cases[] = {
      {"every link, late page from the cache", {0, 1, 2, 3, 4, 5}, false, {0, 1, 2, 3, 4, 5}, std::nullopt},
      {"every link, late page empty", {0, 1, 2, 3, 4, 5}, true, {0, 1, 2, 3, 4, 5}, std::nullopt},
      {"chunk 4 left out, late page from the cache", {0, 1, 2, 3, 5}, false, {0, 1, 2, 3}, 4},
      {"chunk 4 left out, late page empty", {0, 1, 2, 3, 5}, true, {0, 1, 2, 3}, 4},
  };
  auto rt = *runtime::Runtime::global();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_shared<GatedLinkService>(c.present, 6, c.held_page_empty, 0);
    auto held = service->held();
    auto provider = provider_over(service, 2, 6);
    // The start-up task waits for the first page.
    ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Opening the result asks for it again, and that answer comes at once.
    auto schema = runtime::block_on(*rt, provider->schema());
    ASSERT_TRUE(schema.has_value()) << schema.error().to_string();

    std::vector<std::int64_t> values;
    std::optional<Error> error;
    auto read = [&](int batches) {
      for (int i = 0; i < batches && !error; ++i) {
        auto batch = runtime::block_on(*rt, provider->next_batch());
        if (!batch) {
          error = batch.error();
        } else if (*batch) {
          values.push_back(value_of(*batch));
        } else {
          return;
        }
      }
    };
    read(2);
    ASSERT_EQ(values, (std::vector<std::int64_t>{0, 1}));
    service->open_gate();
    // The start-up task holds the provider until it has stored the late page and its pass has ended.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (provider.use_count() > 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(provider.use_count(), 1) << "the start-up task never ended";
    read(100);

    EXPECT_EQ(values, c.values);
    if (c.missing) {
      ASSERT_TRUE(error) << "the rows after the missing chunk were silently dropped";
      EXPECT_EQ(error->kind, ErrorKind::DataLoss) << error->to_string();
      EXPECT_EQ(error->message.rfind(
                    "The service sent no download link for result chunk " + std::to_string(*c.missing) + ": ", 0),
                0u)
          << error->message;
    } else {
      EXPECT_FALSE(error) << error->to_string();
    }
    // No link was asked for again for a chunk already read, and none came back into the chunk map.
    const auto refreshed = service->refreshed_from();
    EXPECT_EQ(std::count_if(refreshed.begin(), refreshed.end(), [](std::int64_t i) { return i < 2; }), 0)
        << "a refresh was asked for a chunk already read";
    auto chunks = provider->chunk_map().lock();
    ASSERT_TRUE(chunks);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(values.size()); ++i) {
      EXPECT_FALSE(chunks->contains(i)) << "chunk " << i << " has an entry again after it was read";
    }
  }
}

// The stream ends at a chunk only once the service has said no further links exist and the chunk
// has no entry; before that, a missing entry is a chunk still to come.
TEST(LinkPageRace, AtEndOnlyPastTheLastChunkOnceTheLinksAreAllKnown) {
  auto rt = *runtime::Runtime::global();
  auto service = std::make_shared<GatedLinkService>(std::set<std::int64_t>{0, 1, 2}, 3, false, 1);
  auto held = service->held();
  auto provider = provider_over(service, 2, 3);
  // The page after chunk 0 is held: the end is not known yet.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(provider->is_at_end(3));
  EXPECT_FALSE(provider->is_at_end(1));
  service->open_gate();
  std::vector<std::int64_t> values;
  for (int i = 0; i < 2; ++i) {
    auto batch = runtime::block_on(*rt, provider->next_batch());
    ASSERT_TRUE(batch.has_value() && *batch);
    values.push_back(value_of(*batch));
  }
  // Chunk 2, not read yet, keeps its entry.
  EXPECT_FALSE(provider->is_at_end(2));
  auto last = runtime::block_on(*rt, provider->next_batch());
  ASSERT_TRUE(last.has_value() && *last);
  values.push_back(value_of(*last));
  auto end = runtime::block_on(*rt, provider->next_batch());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(*end);
  EXPECT_TRUE(provider->is_at_end(2));
  EXPECT_TRUE(provider->is_at_end(3));
  EXPECT_EQ(values, (std::vector<std::int64_t>{0, 1, 2}));
}

// The page of chunk 1 is held back: the consumer reads chunk 0 meanwhile, and then waits for chunk 1
// without asking for that page again, however often it reads; the page, once it comes, gives the rest.
TEST(LinkPageRace, AHeldPageIsAskedForOnceWhileTheRowsBeforeItAreRead) {
  auto rt = *runtime::Runtime::global();
  auto service = std::make_shared<GatedLinkService>(std::set<std::int64_t>{0, 1, 2, 3}, 4, false, 1);
  auto held = service->held();
  auto provider = provider_over(service, 4, 4);
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto schema = runtime::block_on(*rt, provider->schema());
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  auto first = runtime::block_on(*rt, provider->next_batch());
  ASSERT_TRUE(first.has_value() && *first);
  EXPECT_EQ(value_of(*first), 0);
  for (int i = 0; i < 20; ++i) {
    auto poll = provider->try_next_batch();
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->kind(), quorvantel_sql_kernel::reader::BatchPoll::Kind::NotReady);
  }
  auto waiting = std::async(std::launch::async, [&] { return runtime::block_on(*rt, provider->next_batch()); });
  EXPECT_EQ(service->fetches_of(1), 1);
  service->open_gate();
  std::vector<std::int64_t> values;
  for (auto batch = waiting.get(); batch.has_value() && *batch; batch = runtime::block_on(*rt, provider->next_batch())) {
    values.push_back(value_of(*batch));
  }
  EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(service->fetches_of(1), 1);
}
