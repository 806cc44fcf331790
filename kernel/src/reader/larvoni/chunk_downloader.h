#pragma once
// One download attempt of one result chunk: a GET of its presigned link without credentials, the
// body read into memory, Arrow IPC decoding and a cut to the link's row count.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "reader/arrow_parser.h"
#include "reader/larvoni/transfer_gate.h"
#include "types/result_reader.h"
#include "types/larvoni/larvoni_link.h"

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
}

namespace quorvantel_sql_kernel::reader::larvoni {

using types::larvoni::LarvoniLink;

// Which link URLs may be fetched: always https; plain http only when the session itself talks plain
// http to its host (the loopback emulator).
enum class LinkSchemes { HttpsOnly, HttpAndHttps };

class ChunkDownloader {
 public:
  // `watch`: the statement's close watches the transfers too (see TransferGate).
  ChunkDownloader(std::shared_ptr<client::http::QuorvantelHttpClient> http_client, double slow_download_threshold_mbps,
                  bool lz4_compressed, LinkSchemes schemes = LinkSchemes::HttpsOnly,
                  const StatementTransferWatch* watch = nullptr)
      : http_client_(std::move(http_client)),
        slow_download_threshold_mbps_(slow_download_threshold_mbps),
        lz4_compressed_(lz4_compressed),
        schemes_(schemes),
        transfers_(TransferGate::create(watch)) {}
  virtual ~ChunkDownloader() = default;

  // One attempt: the chunk's schema and batches; an empty body is a chunk without data (no schema)
  // when the link announces no rows, and DataLoss when it announces some.
  // A link that is not safe to send (scheme, header names and values) fails like a request that
  // cannot be built: Internal "Failed to build download request: {}".
  // Virtual so that tests can stand in for the storage service.
  virtual Task<ParsedIpc> download(const LarvoniLink& link,
                                   std::optional<std::chrono::nanoseconds> attempt_timeout) const;
  // The chunk's schema and batches from its whole body, as download gives them: an empty body is a
  // chunk without data, or DataLoss when row_count is above 0; the batches reference the body (or
  // the block it decompresses into) and are cut to the link's row count. A benchmark feeds saved
  // bodies through it.
  Result<ParsedIpc> decode(std::shared_ptr<columnar::Buffer> body, std::int64_t chunk_index,
                           std::int64_t row_count) const;

  static std::vector<RecordBatchPtr> trim_to_row_count(std::vector<RecordBatchPtr> batches, std::int64_t row_count);

  bool lz4_compressed() const { return lz4_compressed_; }
  // Every download holds a pass of this gate while its transfer may run; closing it stops them.
  const std::shared_ptr<TransferGate>& transfers() const { return transfers_; }

 private:
  std::shared_ptr<client::http::QuorvantelHttpClient> http_client_;
  double slow_download_threshold_mbps_;
  bool lz4_compressed_;
  LinkSchemes schemes_;
  std::shared_ptr<TransferGate> transfers_;
};

// Why a link may not be fetched, or none. Texts name no URL and no header value.
std::optional<std::string> check_link(const LarvoniLink& link, LinkSchemes schemes);

}  // namespace quorvantel_sql_kernel::reader::larvoni
