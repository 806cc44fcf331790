#pragma once
// The reader of a result whose data comes as presigned cloud-storage links, and the factory step
// that builds it.

#include <memory>
#include <string>

#include "reader/larvoni/streaming_provider.h"
#include "reader/reader_factory.h"

namespace quorvantel_sql_kernel::reader::larvoni {

class LarvoniResultReader final : public ResultReader {
 public:
  explicit LarvoniResultReader(std::shared_ptr<StreamingLarvoniProvider> provider) : provider_(std::move(provider)) {}
  // Nobody reads the result any more: stop its downloads and link fetches so their memory goes now,
  // and wait (bounded) until none of them can reach the network any more.
  ~LarvoniResultReader() override;

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  Result<BatchPoll> try_next_batch() override;
  std::optional<ChunkMetrics> metrics() const override { return provider_->metrics().snapshot(); }

  const std::shared_ptr<StreamingLarvoniProvider>& provider() const { return provider_; }

 private:
  std::shared_ptr<StreamingLarvoniProvider> provider_;
};

// Which link schemes a session may fetch: https always, http only when the session's own host is
// plain http.
LinkSchemes link_schemes_for(const client::transport::Transport& transport);

// The factory's link branch: link fetcher, downloader and provider for the response's links. `watch`,
// when given: the statement's close watches their transfers.
Result<ResultReaderPtr> create_larvoni_reader(const ResultReaderFactory& factory, const std::string& statement_id,
                                              const client::transport::ExecuteResponse& response,
                                              CompressionCodec codec, bool session_attribution,
                                              const StatementTransferWatch* watch = nullptr);

}  // namespace quorvantel_sql_kernel::reader::larvoni
