// A result of presigned links saved to a directory, read back through the kernel's own link reader
// with the network taken out: the statement's answer (manifest and every link) and each chunk's body
// as the storage served it. Used by result_set_fetch_limit (saved_result_driver.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "client/transport/execute_types.h"
#include "columnar/buffer.h"
#include "columnar/c/abi.h"

struct SavedLinkResult {
  quorvantel_sql_kernel::client::transport::ExecuteResponse response;
  std::vector<std::shared_ptr<columnar::Buffer>> bodies;  // by chunk index
};

// Reads `dir`/response.json (the statement's answer in the service's form, all links in its result)
// and `dir`/chunk-NNNNN.arrow.lz4 (or .arrow without compression) for every link. Throws
// std::runtime_error naming what is missing or unreadable.
SavedLinkResult LoadSavedLinkResult(const std::string& dir);

// What a statement's result becomes between SQLExecDirect and the first fetch: the kernel's result
// reader for the answer (link provider, chunk downloads and decoding on the kernel runtime, the
// post-processing wrapper), opened as a result stream and handed out as the driver's Arrow C stream
// over the kernel stream. Only the storage requests are replaced, by the saved bodies, which go
// through the downloader's own decoding. The settings are the driver's defaults.
// Throws std::runtime_error when the kernel refuses the answer.
ArrowArrayStream OpenSavedLinkResult(SavedLinkResult saved);
