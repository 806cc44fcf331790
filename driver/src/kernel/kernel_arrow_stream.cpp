/*
 * Presents a kernel result stream as an Arrow C stream, so that a reader of that interface can
 * pull kernel batches, and adds a fetch that does not wait. One heap state per stream, held in
 * private_data, owns the kernel stream and keeps the text and SQLSTATE of its last failure. A
 * failed fetch or schema call stores its error there before it returns EIO, and the caller
 * collects it afterwards. The address of the release callback marks the streams made here; the
 * functions that accept an arbitrary stream test it before they cast private_data.
 */
#include "kernel/kernel_arrow_stream.h"

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "quorvantel/odbc/driver/kernel_status.h"

namespace quorvantel::odbc {
namespace {

// The strings are replaced at the next failure and not cleared by a success, so they are
// meaningful only right after a call that failed. Pointers handed out from them last until that
// next failure or the release.
struct KernelStreamPrivate {
  KernelResultStreamPtr stream;
  std::string last_error;
  std::string last_sql_state;
};

KernelStreamPrivate* PrivateOf(ArrowArrayStream* stream) {
  return static_cast<KernelStreamPrivate*>(stream->private_data);
}

// The kernel owns its message only until this thread's next kernel call: copy it now, with the
// SQLSTATE the driver reports for it.
void KeepLastError(KernelStreamPrivate* state, KernelStatusCode status, const char* fallback) {
  kernel_last_error_t error{};
  const bool have = kernel_get_last_error(&error);
  // An empty kernel message counts as none, because GetLastError takes an empty last_error to mean
  // that nothing failed.
  state->last_error = have && error.message != nullptr && error.message[0] != '\0' ? error.message : fallback;
  state->last_sql_state = have && error.sql_state != nullptr && error.sql_state[0] != '\0'
                              ? MapToOdbcSqlState(error.sql_state)
                              : KernelStatusToSqlState(status);
}

void ReleaseArray(ArrowArray* array) {
  if (array->release != nullptr) array->release(array);
}

void ReleaseSchema(ArrowSchema* schema) {
  if (schema->release != nullptr) schema->release(schema);
}

int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  KernelStreamPrivate* state = PrivateOf(stream);
  // Release nulls private_data but leaves the other callbacks set, so a call after release ends
  // here with EINVAL.
  if (state == nullptr || state->stream == nullptr) return EINVAL;
  const KernelStatusCode status = kernel_result_stream_get_schema(state->stream.get(), out);
  if (status == KERNEL_STATUS_SUCCESS) return 0;
  KeepLastError(state, status, "kernel get_schema failed");
  return EIO;
}

int GetNext(ArrowArrayStream* stream, ArrowArray* out) {
  KernelStreamPrivate* state = PrivateOf(stream);
  if (state == nullptr || state->stream == nullptr) return EINVAL;
  // Each batch's own schema is not used: readers take the schema from get_schema.
  ArrowSchema schema{};
  *out = ArrowArray{};  // an output record: never holds a live array, and stays safe to test below
  const KernelStatusCode status = kernel_result_stream_next_batch(state->stream.get(), out, &schema);
  // Done for success and failure alike: the schema began zeroed, so its release is null unless the
  // kernel filled it in.
  ReleaseSchema(&schema);
  if (status == KERNEL_STATUS_SUCCESS) return 0;
  KeepLastError(state, status, "kernel next_batch failed");
  ReleaseArray(out);
  return EIO;
}

const char* GetLastError(ArrowArrayStream* stream) {
  const KernelStreamPrivate* state = PrivateOf(stream);
  if (state == nullptr || state->last_error.empty()) return nullptr;
  return state->last_error.c_str();
}

}  // namespace

const char* KernelStreamLastSqlState(const ArrowArrayStream* stream) {
  if (!SupportsNonBlockingFetch(stream)) return nullptr;
  const auto* state = static_cast<const KernelStreamPrivate*>(stream->private_data);
  if (state == nullptr || state->last_sql_state.empty()) return nullptr;
  return state->last_sql_state.c_str();
}

namespace {

void Release(ArrowArrayStream* stream) {
  delete PrivateOf(stream);  // closes the kernel stream
  // A null release marks a released stream in the Arrow interface; it also makes
  // SupportsNonBlockingFetch false from here on.
  stream->release = nullptr;
  stream->private_data = nullptr;
}

}  // namespace

void MakeKernelArrowArrayStream(KernelResultStreamPtr stream, ArrowArrayStream* out) {
  auto state = std::make_unique<KernelStreamPrivate>();
  state->stream = std::move(stream);
  out->get_schema = &GetSchema;
  out->get_next = &GetNext;
  out->get_last_error = &GetLastError;
  out->release = &Release;
  // The unique_ptr lets go only here, after the allocation that can throw; from now on Release
  // frees the state.
  out->private_data = state.release();
}

bool SupportsNonBlockingFetch(const ArrowArrayStream* stream) {
  return stream != nullptr && stream->release == &Release;
}

int FetchKernelResultBatch(ArrowArrayStream* stream, bool non_blocking, ArrowArray* out,
                           KernelBatchFetchResult* result) {
  if (stream == nullptr || out == nullptr || result == nullptr) return EINVAL;
  *result = KernelBatchFetchResult::Ready;
  if (!non_blocking || !SupportsNonBlockingFetch(stream)) return stream->get_next(stream, out);
  KernelStreamPrivate* state = PrivateOf(stream);
  if (state == nullptr || state->stream == nullptr) return EINVAL;
  ArrowSchema schema{};
  bool ready = false;
  *out = ArrowArray{};
  const KernelStatusCode status = kernel_result_stream_try_next_batch(state->stream.get(), &ready, out, &schema);
  ReleaseSchema(&schema);
  if (status != KERNEL_STATUS_SUCCESS) {
    KeepLastError(state, status, "kernel try_next_batch failed");
    ReleaseArray(out);
    return EIO;
  }
  if (!ready) {
    // Pending promises a released array; out was zeroed above, so this does nothing if the kernel
    // left it alone.
    ReleaseArray(out);
    *result = KernelBatchFetchResult::Pending;
  }
  return 0;
}

KernelResultStreamCancellerPtr MakeKernelResultStreamCanceller(ArrowArrayStream* stream) {
  if (!SupportsNonBlockingFetch(stream)) return nullptr;
  KernelStreamPrivate* state = PrivateOf(stream);
  if (state == nullptr || state->stream == nullptr) return nullptr;
  KernelResultStreamCancellerPtr canceller;
  // The temporary OutHandle fills canceller once this condition is evaluated, in time for the
  // return below. A failure is not stored in the stream's state.
  if (kernel_result_stream_canceller_new(state->stream.get(), OutHandle(canceller)) != KERNEL_STATUS_SUCCESS) {
    return nullptr;
  }
  return canceller;
}

}  // namespace quorvantel::odbc
