#pragma once

#include "client/transport/execute_types.h"
#include "kernel_error/result.h"
#include "types/sea/result_data.h"

namespace quorvantel_sql_kernel::client::sea {

// A page of download links from a chunk reply: every link converted (the first bad expiration fails
// the page) and the continuation decided from the top-level or the last link's next_chunk_index.
kernel_error::Result<transport::ChunkLinksPage> chunk_links_page(const types::sea::GetChunksResponse& response);

}  // namespace quorvantel_sql_kernel::client::sea
