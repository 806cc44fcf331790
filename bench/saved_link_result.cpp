/*
 * Replays a query result saved on disk through the kernel's own link reader. Loading parses
 * response.json and reads one body file per link; opening then gives the reader factory a builder
 * that puts SavedLinks in the place of the link service and SavedStorage in the place of the
 * downloads, waits until the result stream is open and hands it out as an ArrowArrayStream. The
 * chunk index ties links to bodies: it is the position of a body in the vector, so loading refuses
 * links that are out of order. Failures in both steps come out as std::runtime_error.
 */
#include "saved_link_result.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "c_abi/statement_handles.h"
#include "client/sea/sea_rest_transport.h"
#include "connection/property_values.h"
#include "kernel/kernel_arrow_stream.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "reader/larvoni/larvoni_reader.h"
#include "reader/manifest_schema.h"
#include "result_stream/result_stream.h"
#include "types/sea/statement_response.h"
#include "util/file/regular_file.h"
#include "util/json/json_reader.h"

namespace {

namespace kernel = quorvantel_sql_kernel;
using kernel::kernel_error::Error;
using kernel::reader::ParsedIpc;
using kernel::reader::Result;
using kernel::reader::ResultReaderPtr;
using kernel::reader::SchemaPtr;
using kernel::reader::Task;
using kernel::reader::larvoni::ChunkLinkPage;
using kernel::reader::larvoni::LarvoniLink;

// A saved chunk body is tens of megabytes; nothing saved comes near this.
constexpr std::size_t kMaxSavedFileBytes = std::size_t{1} << 30;

// Turns a failed read into an exception, so that callers need not look at a result value.
std::string ReadWholeFile(const std::string& path) {
  std::string text;
  if (auto read = kernel::util::read_regular_file(path, kMaxSavedFileBytes, text); !read) {
    throw std::runtime_error(read.error().to_string());
  }
  return text;
}

// Every link of the result is known from the start, as after the service's last page. Links never
// expire here: the bodies behind them are saved.
class SavedLinks final : public kernel::reader::larvoni::ChunkLinkFetcher {
 public:
  SavedLinks(std::vector<LarvoniLink> links, std::string statement_id)
      : links_(std::move(links)), statement_id_(std::move(statement_id)) {
    // Overwrites whatever expiration was saved with one 24 hours after construction. The cast
    // brings the clock's own time unit to the nanoseconds used here.
    const auto far = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                            std::chrono::hours(24));
    for (auto& link : links_) link.expiration = far;
  }

  std::string debug_string() const override { return "saved links"; }
  void note_scheduled(std::int64_t) override {}
  Task<ChunkLinkPage> fetch_links(std::int64_t chunk_index, std::int64_t) override { co_return From(chunk_index); }
  // From returns the links at or after the index, so the front one is the wanted chunk as long as
  // the links are in chunk order without gaps, which LoadSavedLinkResult checks. With links 0 to
  // 2, index 2 gives that link, while index 3 gives an empty page and so the error.
  Task<LarvoniLink> refetch_link(std::int64_t chunk_index, std::int64_t) override {
    ChunkLinkPage page = From(chunk_index);
    if (page.links.empty()) co_return Error::invalid_argument().format("no saved link for chunk {}", chunk_index);
    co_return page.links.front();
  }
  Task<ChunkLinkPage> refetch_links_from(std::int64_t chunk_index, std::int64_t) override {
    co_return From(chunk_index);
  }
  const std::string& statement_id() const override { return statement_id_; }

 private:
  // Returns copies of the links from chunk_index to the last one: of links 0, 1 and 2, index 1
  // gives 1 and 2. An index past the end gives an empty page rather than an error.
  ChunkLinkPage From(std::int64_t chunk_index) const {
    ChunkLinkPage page;
    for (const auto& link : links_) {
      if (link.chunk_index >= chunk_index) page.links.push_back(link);
    }
    return page;
  }

  std::vector<LarvoniLink> links_;
  std::string statement_id_;
};

// The storage service, answering every link with its saved body at once; the body is decoded as a
// downloaded one is.
class SavedStorage final : public kernel::reader::larvoni::ChunkDownloader {
 public:
  SavedStorage(std::vector<std::shared_ptr<columnar::Buffer>> bodies, bool lz4)
      : ChunkDownloader(nullptr, 0.1, lz4), bodies_(std::move(bodies)) {}

  Task<ParsedIpc> download(const LarvoniLink& link, std::optional<std::chrono::nanoseconds>) const override {
    // Both values are copied before the first suspension. The link is a reference, and the
    // coroutine keeps only the reference, so it must not be read after the co_await.
    const std::int64_t index = link.chunk_index;
    const std::int64_t row_count = link.row_count;
    // The test for a negative index comes first, because the cast would turn it into a huge
    // unsigned number.
    if (index < 0 || static_cast<size_t>(index) >= bodies_.size()) {
      co_return Error::internal().format("no saved body for chunk {}", index);
    }
    // A transfer runs on the blocking pool, and its end resumes the download on whichever worker
    // is free; so does this one, which only hands over the saved body.
    auto transfer = kernel::util::runtime::run_blocking([body = bodies_[static_cast<size_t>(index)]] { return body; });
    // The lambda holds its own reference to the buffer, so the body stays alive while the task
    // waits for the pool. Decoding starts only after this resumes.
    std::shared_ptr<columnar::Buffer> body = co_await std::move(transfer);
    co_return decode(std::move(body), index, row_count);
  }

 private:
  // Element i is the body of chunk i. The buffers are shared, so copying the vector copies
  // pointers and not the data.
  std::vector<std::shared_ptr<columnar::Buffer>> bodies_;
};

// The reader options a session opened by the driver with default connection properties gets.
kernel::reader::ReaderFactoryOptions DriverDefaultReaderOptions() {
  kernel::reader::ReaderFactoryOptions options;
  // The two null arguments stand for settings that were not given, which leaves the choice to the
  // driver's own default.
  options.settings.max_chunks_in_memory = quorvantel::odbc::ResolveMaxChunksInMemory(nullptr, nullptr);
  options.geospatial_enabled = quorvantel::odbc::TypeReportingOptions{}.geospatial_support;
  return options;
}

// Unwraps a kernel result by moving its value out, or throws with the name of the failed step in
// front of the error text.
template <class T>
T Check(Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().to_string());
  return std::move(result).value();
}

}  // namespace

// Reads all bodies into memory before returning, so a caller that starts its clock afterwards does
// not measure the disk.
SavedLinkResult LoadSavedLinkResult(const std::string& dir) {
  const std::string text = ReadWholeFile(dir + "/response.json");
  auto parsed = kernel::util::json::read_whole<kernel::types::sea::StatementExecutionResponse>(
      text, [](kernel::util::json::ValueReader& r) { return kernel::types::sea::read_statement_execution_response(r); });
  if (!parsed.ok()) throw std::runtime_error(dir + "/response.json: " + parsed.error());
  SavedLinkResult saved;
  saved.response = Check(kernel::client::sea::SeaRestTransport::convert_response(std::move(parsed).value()),
                         "response.json");
  const auto& result = saved.response.result;
  // An answer with its rows inline or with an empty list of links is refused here, because
  // OpenSavedLinkResult dereferences the links without looking.
  if (!result || !result->external_links || result->external_links->empty()) {
    throw std::runtime_error(dir + "/response.json has no links");
  }
  // Decides only the file names here. Without a manifest the bodies are taken as uncompressed.
  const bool lz4 = saved.response.manifest && saved.response.manifest->is_lz4_compressed();
  for (const auto& link : *result->external_links) {
    // Chunk 7 gives "/chunk-00007.arrow", with ".lz4" added for compressed results. Five digits
    // are the least width, and longer numbers still fit the buffer.
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-%05lld.arrow%s", static_cast<long long>(link.chunk_index),
                  lz4 ? ".lz4" : "");
    // The number of bodies read so far is the index this link must have. Links 0 and 2 fail at the
    // second one, when one body is loaded. This is what makes the position in bodies equal to the
    // chunk index.
    if (link.chunk_index != static_cast<std::int64_t>(saved.bodies.size())) {
      throw std::runtime_error(dir + "/response.json: links are not in chunk order");
    }
    saved.bodies.push_back(columnar::Buffer::FromString(ReadWholeFile(dir + name)));
  }
  return saved;
}

// Takes the saved result by value because it moves the bodies out. The caller owns the returned
// stream and ends it through its release callback.
ArrowArrayStream OpenSavedLinkResult(SavedLinkResult saved) {
  auto runtime = Check(kernel::util::runtime::Runtime::global(), "kernel runtime");
  // No transport: the link branch below is the only one a result of links takes.
  kernel::reader::ResultReaderFactory factory(runtime, DriverDefaultReaderOptions(), {});
  // Held by a shared pointer so that copies of the builder below share one vector of bodies.
  auto bodies = std::make_shared<std::vector<std::shared_ptr<columnar::Buffer>>>(std::move(saved.bodies));
  // As the factory's own link branch, with the saved links and bodies for the service and the storage.
  factory.set_link_reader_builder([bodies](const kernel::reader::ResultReaderFactory& f, const std::string& id,
                                           const kernel::client::transport::ExecuteResponse& response,
                                           kernel::reader::CompressionCodec codec, bool) -> Result<ResultReaderPtr> {
    const std::optional<std::int64_t> total_chunks =
        response.manifest ? response.manifest->total_chunk_count : std::nullopt;
    SchemaPtr manifest_schema;
    if (response.manifest) {
      // A schema that cannot be resolved is no failure here: manifest_schema stays null and is
      // passed on like that.
      if (auto resolved = kernel::reader::empty_reader_schema(response.manifest)) {
        manifest_schema = std::move(resolved).value();
      }
    }
    // The runtime and settings come from the factory that calls the builder, so the limit on
    // chunks in memory set in DriverDefaultReaderOptions applies to this provider.
    auto provider = kernel::reader::larvoni::StreamingLarvoniProvider::create(
        f.runtime(), f.options().settings, std::make_shared<SavedLinks>(*response.result->external_links, id),
        std::make_shared<const SavedStorage>(*bodies, codec == kernel::reader::CompressionCodec::Lz4Frame),
        std::make_shared<const std::string>(id), total_chunks, std::move(manifest_schema));
    return ResultReaderPtr(std::make_unique<kernel::reader::larvoni::LarvoniResultReader>(std::move(provider)));
  });
  // Refers into saved, whose response is untouched by the move of the bodies above and which lives
  // until the function returns, past both blocking calls.
  const auto& response = saved.response;
  // No close gate: nothing closes this result's statement.
  auto creating = factory.create_reader(response.statement_id, response, false, nullptr);
  // Blocks the calling thread until the reader exists, and the next call does the same for the
  // stream. result_set_fetch_limit counts this time as execute_seconds.
  auto reader = Check(kernel::util::runtime::block_on(runtime, std::move(creating)), "result reader");
  std::shared_ptr<kernel::result_stream::ResultStream> stream =
      Check(kernel::util::runtime::block_on(runtime, kernel::result_stream::ResultStream::open_reader(std::move(reader))),
            "result stream");
  auto handle = std::make_unique<kernel_result_stream_t>();
  // The handle keeps its own reference to the stream, so the stream outlives the local pointer.
  handle->form = kernel::c_abi::OwnedStream{stream, stream->schema()};
  ArrowArrayStream out{};
  // Ownership leaves the unique_ptr only here; an exception before this line still frees the
  // handle.
  quorvantel::odbc::MakeKernelArrowArrayStream(quorvantel::odbc::KernelResultStreamPtr(handle.release()), &out);
  return out;
}
