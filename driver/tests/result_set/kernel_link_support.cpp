// The test executable lists the kernel library ahead of the driver library on its link line, so
// the kernel functions that the result set reaches only through the driver library are
// referenced here once, from the test itself, to keep them in the link.
#include "quorvantel_sql_kernel/kernel.h"

namespace {

[[gnu::used]] void* const kKernelFunctionsUsedByResultSets[] = {
    reinterpret_cast<void*>(&kernel_get_last_error),
    reinterpret_cast<void*>(&kernel_result_stream_canceller_new),
    reinterpret_cast<void*>(&kernel_result_stream_canceller_cancel),
    reinterpret_cast<void*>(&kernel_result_stream_canceller_free),
    reinterpret_cast<void*>(&kernel_result_stream_close),
    reinterpret_cast<void*>(&kernel_result_stream_get_schema),
    reinterpret_cast<void*>(&kernel_result_stream_next_batch),
    reinterpret_cast<void*>(&kernel_result_stream_try_next_batch),
};

}  // namespace
