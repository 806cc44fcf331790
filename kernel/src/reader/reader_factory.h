#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/transport/transport.h"
#include "reader/larvoni/transfer_gate.h"
#include "types/result_reader.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
}

namespace quorvantel_sql_kernel::reader {

enum class CompressionCodec { None, Lz4Frame };
const char* codec_name(CompressionCodec codec);

// Settings of the parallel download of cloud-storage result links, as the session gives them.
struct DownloadSettings {
  std::chrono::milliseconds retry_delay{1500};
  std::chrono::milliseconds download_deadline{20'000};
  std::chrono::milliseconds chunk_wait_timeout{30'000};
  std::size_t link_prefetch_window = 10;
  std::size_t max_chunks_in_memory = 16;
  // Chunks of one result that transfer and decode at once, the first scheduled first; the rest of
  // the chunks in memory wait for a turn. All of them at once split the storage's bandwidth and the
  // decoding CPU evenly, so the chunk the reader needs next arrives about last; a few saturate a
  // storage connection while the earliest chunks come first.
  std::size_t max_concurrent_transfers = 6;
  double slow_download_threshold_mbps = 0.1;
  std::size_t merge_target_rows = 0;
  std::size_t max_attempts = 5;
};

struct ReaderFactoryOptions {
  DownloadSettings settings;
  std::size_t inline_max_chunks_in_memory = 4;
  bool larvoni_enabled = true;
  // Read by the post-processing step.
  bool complex_types_as_json = false;
  bool intervals_as_string = false;
  bool geospatial_enabled = true;
};

class ResultReaderFactory;

// Replaces the built-in reader of results whose data comes as cloud-storage links (tests use it to
// script that branch).
using LinkReaderBuilder = std::function<Result<ResultReaderPtr>(
    const ResultReaderFactory& factory, const std::string& statement_id,
    const client::transport::ExecuteResponse& response, CompressionCodec codec, bool session_attribution)>;

// One per session: chooses and builds the reader of each terminal statement response (empty,
// inline attachment, inline chunks fetched in turn, or downloaded links) and wraps it for
// post-processing.
class ResultReaderFactory final : public client::transport::ReaderFactory {
 public:
  ResultReaderFactory(util::runtime::RuntimeHandle runtime, ReaderFactoryOptions options,
                      std::weak_ptr<client::transport::Transport> transport,
                      std::shared_ptr<client::http::QuorvantelHttpClient> http_client = nullptr);

  // The post-processing entry: the inner reader, its schema augmented with the manifest's column
  // metadata, always wrapped in a ResultPostProcessor.
  client::transport::Task<ResultReaderPtr> create_reader(const std::string& statement_id,
                                                         const client::transport::ExecuteResponse& response,
                                                         bool attached, client::transport::SharedCloseGate gate) override;

  // `watch`: the statement's close watches the transfers of a result of links.
  Result<ResultReaderPtr> create_inner_reader(const std::string& statement_id,
                                              const client::transport::ExecuteResponse& response,
                                              bool session_attribution,
                                              const larvoni::StatementTransferWatch* watch = nullptr) const;

  void set_link_reader_builder(LinkReaderBuilder builder) { link_reader_builder_ = std::move(builder); }

  const ReaderFactoryOptions& options() const { return options_; }
  const util::runtime::RuntimeHandle& runtime() const { return runtime_; }
  const std::shared_ptr<client::http::QuorvantelHttpClient>& http_client() const { return http_client_; }
  // The transport, or InvalidArgument "transport was dropped before the result reader was created".
  Result<std::shared_ptr<client::transport::Transport>> transport() const;

 private:
  util::runtime::RuntimeHandle runtime_;
  ReaderFactoryOptions options_;
  std::weak_ptr<client::transport::Transport> transport_;
  std::shared_ptr<client::http::QuorvantelHttpClient> http_client_;
  LinkReaderBuilder link_reader_builder_;
};

}  // namespace quorvantel_sql_kernel::reader
