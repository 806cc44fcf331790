#pragma once

#include <memory>
#include <string_view>

#include "columnar/buffer.h"
#include "columnar/io/interfaces.h"
#include "columnar/ipc/message.h"
#include "columnar/ipc/options.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"

namespace columnar::ipc {

struct ReadStats {
  int64_t num_messages = 0;
  int64_t num_record_batches = 0;
  int64_t num_dictionary_batches = 0;
  int64_t num_dictionary_deltas = 0;
  int64_t num_replaced_dictionaries = 0;
};

// Reads an Arrow IPC stream: a Schema message, then dictionary and record batches, until the
// end-of-stream marker or the end of the data. Over a buffer in memory the arrays reference the
// buffer without copying; over a pull source each message body is read into its own buffer.
// Every offset, length and size in the stream is checked before use: malformed input gives an
// error Status (IOError for truncation, Invalid for inconsistent metadata or data,
// NotImplemented for compressed bodies and unsupported features).
class RecordBatchStreamReader : public RecordBatchReader {
 public:
  // Reads the schema message (and fails when it is missing or malformed).
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      std::shared_ptr<io::InputStream> stream, const IpcReadOptions& options = IpcReadOptions::Defaults());
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      std::shared_ptr<Buffer> buffer, const IpcReadOptions& options = IpcReadOptions::Defaults());
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      std::unique_ptr<MessageReader> message_reader, const IpcReadOptions& options = IpcReadOptions::Defaults());

  virtual ReadStats stats() const = 0;
};

// Reads the whole stream in one call.
Result<RecordBatchVector> ReadRecordBatches(std::shared_ptr<Buffer> buffer,
                                            const IpcReadOptions& options = IpcReadOptions::Defaults());

}  // namespace columnar::ipc
