#pragma once

#include <cstdint>

#include "kernel/kernel_handles_internal.h"

namespace quorvantel::odbc {

// Written by FetchKernelResultBatch.
enum class KernelBatchFetchResult : int32_t {
  Ready = 0,    // the array holds a batch, or is released at the end of the stream
  Pending = 1,  // no batch was ready yet; the array is released
};

// Fills out (overwriting, not releasing, what it held) with an Arrow C stream over the kernel
// stream: releasing out closes the kernel stream. Callbacks return 0, 5 (EIO)
// for a failed kernel call with its message kept for get_last_error, or 22 (EINVAL) without a
// kernel stream.
void MakeKernelArrowArrayStream(KernelResultStreamPtr stream, ArrowArrayStream* out);

// The SQLSTATE for the last failed call on a stream made by MakeKernelArrowArrayStream (the
// message is its get_last_error), or null.
const char* KernelStreamLastSqlState(const ArrowArrayStream* stream);

// True for a live stream made by MakeKernelArrowArrayStream.
bool SupportsNonBlockingFetch(const ArrowArrayStream* stream);

// One batch; with non_blocking on an adapter stream it never waits and may report Pending. Other
// streams fall back to their own blocking get_next.
int FetchKernelResultBatch(ArrowArrayStream* stream, bool non_blocking, ArrowArray* out,
                           KernelBatchFetchResult* result);

// A canceller of the kernel stream behind an adapter stream, or null.
KernelResultStreamCancellerPtr MakeKernelResultStreamCanceller(ArrowArrayStream* stream);

}  // namespace quorvantel::odbc
