/*
 * Builds the reader for results delivered as cloud-storage links and passes its calls on to a
 * streaming provider. The factory function wires a downloader, a link fetcher and the provider
 * together around one transfer gate and one cancellation signal. Reads then go from the reader to
 * the provider, and destroying the reader closes the provider. The URL scheme of the session's
 * transport decides which links the downloader accepts.
 */
#include "reader/larvoni/larvoni_reader.h"

#include "client/sea/sea_rest_transport.h"
#include "logging/log.h"
#include "reader/manifest_schema.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::format_text;
using logging::field;

namespace {

std::string optional_number(const std::optional<std::int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace

// Closing is explicit because a read in progress holds its own reference to the provider, so
// dropping this one alone would not end it.
LarvoniResultReader::~LarvoniResultReader() {
  if (provider_) provider_->close();
}

// The local copy keeps the provider alive across the wait, and no member of the reader is touched
// after it, so the reader may be destroyed while the call is pending. It is declared before op so
// that op is destroyed first.
Task<SchemaPtr> LarvoniResultReader::schema() {
  auto provider = provider_;
  auto op = provider->schema();
  co_return co_await std::move(op);
}

Task<RecordBatchPtr> LarvoniResultReader::next_batch() {
  auto provider = provider_;
  auto op = provider->next_batch();
  co_return co_await std::move(op);
}

Result<BatchPoll> LarvoniResultReader::try_next_batch() { return provider_->try_next_batch(); }

LinkSchemes link_schemes_for(const client::transport::Transport& transport) {
  if (const auto* sea = dynamic_cast<const client::sea::SeaRestTransport*>(&transport)) {
    const std::string base = sea->base_url();
    if (base.size() >= 7 && (base.compare(0, 7, "http://") == 0 || base.compare(0, 7, "HTTP://") == 0)) {
      return LinkSchemes::HttpAndHttps;
    }
  }
  return LinkSchemes::HttpsOnly;
}

Result<ResultReaderPtr> create_larvoni_reader(const ResultReaderFactory& factory, const std::string& statement_id,
                                              const client::transport::ExecuteResponse& response,
                                              CompressionCodec codec, bool session_attribution,
                                              const StatementTransferWatch* watch) {
  const auto& settings = factory.options().settings;
  // The caller must have made sure that the response has a result with external links; both are
  // dereferenced without a test.
  const auto& links = *response.result->external_links;
  const std::optional<std::int64_t> total_chunks =
      response.manifest ? response.manifest->total_chunk_count : std::nullopt;
  KERNEL_LOG_INFO(format_text("Using Larvoni reader: {} initial external links, total_chunks={}", links.size(),
                              optional_number(total_chunks)),
                  field("statement_id", statement_id));
  KERNEL_LOG_DEBUG(format_text("Creating Larvoni reader: {} initial links, prefetch_window={}, total_chunks={}",
                               links.size(), settings.link_prefetch_window, optional_number(total_chunks)),
                   field("statement_id", statement_id));
  KERNEL_TRY_ASSIGN(auto transport, factory.transport());
  if (!factory.http_client()) {
    return Error::invalid_argument().context("no HTTP client for downloading cloud-storage result links");
  }
  const LinkSchemes schemes = link_schemes_for(*transport);
  auto downloader = std::make_shared<const ChunkDownloader>(
      factory.http_client(), settings.slow_download_threshold_mbps, codec == CompressionCodec::Lz4Frame, schemes,
      watch);
  // Link pages and downloads share one gate and the provider's cancellation: closing the result
  // stops both, and waits for the transfers of both.
  util::runtime::CancelSignal cancel_token;
  // Takes the gate from the downloader and the cancellation signal while both are still here: they
  // are moved into the provider below.
  auto fetcher = SeaChunkLinkFetcher::create(transport, statement_id, links, total_chunks,
                                             static_cast<std::int64_t>(settings.link_prefetch_window),
                                             factory.runtime(), session_attribution, downloader->transfers(),
                                             cancel_token);
  fetcher->maybe_trigger_prefetch();
  auto handle = std::make_shared<SeaChunkLinkFetcherHandle>(fetcher);
  // The id must be read before the handle is moved into the provider.
  auto shared_id = std::make_shared<const std::string>(handle->statement_id());
  // As with inline results, the manifest's schema stands in when the data brings none.
  SchemaPtr manifest_schema;
  if (response.manifest) {
    // A manifest whose schema cannot be resolved does not fail the reader; the fallback schema
    // just stays null.
    if (auto resolved = empty_reader_schema(response.manifest)) manifest_schema = std::move(resolved).value();
  }
  auto provider = StreamingLarvoniProvider::create(factory.runtime(), settings, std::move(handle),
                                                   std::move(downloader), std::move(shared_id), total_chunks,
                                                   std::move(manifest_schema), std::move(cancel_token));
  return ResultReaderPtr(std::make_unique<LarvoniResultReader>(std::move(provider)));
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
