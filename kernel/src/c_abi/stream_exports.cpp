// Result stream exports. Each batch leaves as one struct array (children = columns, field metadata
// kept, schema-level metadata only through get_schema); end of stream is two all-zero structures.

#include <columnar/c/bridge.h>
#include <columnar/record_batch.h>

#include <cstring>
#include <memory>

#include "c_abi/boundary.h"
#include "c_abi/statement_handles.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::abandon_handle;
using qk::c_abi::block_on_task;
using qk::c_abi::made_before_fork;
using qk::c_abi::made_before_fork_error;
using qk::c_abi::made_before_fork_status;
using qk::c_abi::BorrowedStream;
using qk::c_abi::ExecutedState;
using qk::c_abi::invalid_argument_status;
using qk::c_abi::OwnedStream;
using qk::c_abi::run_export;
using qk::c_abi::task_failure_status;
using qk::c_abi::TaskError;
using qk::kernel_error::Error;
using qk::kernel_error::Result;
using qk::reader::BatchPoll;
using qk::reader::RecordBatchPtr;

namespace {

// The executed statement behind a borrowed stream, after the checks every read makes.
Result<std::shared_ptr<ExecutedState>> resolve_borrowed_statement(const BorrowedStream& borrowed) {
  // The flag is held through its own shared pointer, so it can still be read after the executed
  // handle is gone. It is tested first so that a closed handle is reported as closed, not as one
  // of the later errors.
  if (!borrowed.alive->load()) {
    return Error::invalid_statement_handle().context("result stream used after its executed statement was closed");
  }
  if (!borrowed.executed || !borrowed.executed->executed) {
    return Error::invalid_argument().context("result stream: backing executed handle is null");
  }
  // A separate case from the flag above: the executed handle may still be open while its parent
  // statement has been executed again or closed.
  if (!borrowed.executed->executed->is_valid()) {
    return Error::invalid_statement_handle().context(
        "result stream's executed statement was invalidated by a re-execute or close on its parent statement; "
        "drain/close the stream before closing the statement");
  }
  // Returns a counted reference, so the state survives the read even if the executed handle is
  // closed in the meantime.
  return borrowed.executed;
}

// Builds a second batch over the same columns with the schema-level metadata removed; the column
// data is not copied.
Result<void> export_batch(const RecordBatchPtr& batch, ArrowArray* out_array, ArrowSchema* out_schema) {
  auto plain = columnar::RecordBatch::MakeUnchecked(batch->schema()->RemoveMetadata(), batch->num_rows(),
                                                    batch->columns());
  // The export goes into locals first, so the caller's structures are written only when it
  // succeeded. Copying them out hands ownership to the caller, who must call their release
  // callbacks.
  ArrowArray array{};
  ArrowSchema schema{};
  auto status = columnar::ExportRecordBatch(*plain, &array, &schema);
  if (!status.ok()) return Error::from_arrow_error(status);
  *out_array = array;
  *out_schema = schema;
  return {};
}

// Zeroing also clears the release callbacks, which is how a caller tells the end from an empty
// batch: a batch of 0 rows still has a non-null release. The old contents are overwritten without
// being released, so the caller must release each batch before passing the same structures again.
void write_end(ArrowArray* out_array, ArrowSchema* out_schema) {
  std::memset(out_array, 0, sizeof *out_array);
  std::memset(out_schema, 0, sizeof *out_schema);
}

using Source = std::variant<std::shared_ptr<qk::result_stream::ResultStream>, std::shared_ptr<ExecutedState>>;

// Turns either form of stream into a counted reference that a task can hold by itself. The closed
// and invalidated checks apply only to borrowed streams; an owned stream has no executed statement
// behind it to check.
Result<Source> source_of(kernel_result_stream_t* stream) {
  if (auto* owned = std::get_if<OwnedStream>(&stream->form)) return Source(owned->stream);
  KERNEL_TRY_ASSIGN(auto executed, resolve_borrowed_statement(std::get<BorrowedStream>(stream->form)));
  return Source(std::move(executed));
}

// The source is taken by value and lives in the coroutine frame, which keeps the stream or the
// executed state alive until the read finishes.
qk::statement::Task<RecordBatchPtr> read_next(Source s) {
  if (auto* owned = std::get_if<0>(&s)) {
    auto reading = (*owned)->next_batch();
    co_return co_await std::move(reading);
  }
  auto reading = std::get<1>(s)->executed->next_batch();
  co_return co_await std::move(reading);
}

// Waits for the next batch or the token, whichever comes first (the batch wins a tie). None: cancelled.
qk::statement::Task<std::optional<RecordBatchPtr>> next_or_cancel(Source source, qk::util::runtime::CancelSignal token) {
  auto reading = read_next(std::move(source));
  auto racing = qk::util::runtime::race_cancel(std::move(reading), token);
  auto raced = co_await std::move(racing);
  // GCC 12 under ASan takes the empty optional's shared_ptr for maybe-uninitialized as it moves it: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  if (!raced) co_return std::optional<RecordBatchPtr>();
#pragma GCC diagnostic pop
  // The result has two layers: raced is empty when the token came first, and inside it is either
  // the read's error or its batch.
  if (!*raced) co_return std::move(*raced).error();
  // The optional holds a value here even when the pointer in it is null, which means end of
  // stream. Callers must therefore test the optional first and the pointer second.
  co_return std::optional<RecordBatchPtr>(std::move(raced->value()));
}

// Asks for a batch without waiting. A result of NotReady is not an error; next_batch then goes on
// to wait, while try_next_batch reports it to the caller.
Result<BatchPoll> poll_next(const Source& source) {
  if (auto* owned = std::get_if<0>(&source)) return (*owned)->try_next_batch();
  return std::get<1>(source)->executed->try_next_batch();
}

// Writes a ready poll (a batch or the end) into the caller's structs; false when nothing is ready.
Result<bool> write_poll(const BatchPoll& poll, ArrowArray* out_array, ArrowSchema* out_schema) {
  switch (poll.kind()) {
    case BatchPoll::Kind::NotReady:
      // The output structures are left untouched in this case.
      return false;
    case BatchPoll::Kind::End:
      write_end(out_array, out_schema);
      // The end counts as ready, so that callers stop polling; the zeroed structures are what set
      // it apart from a batch.
      return true;
    case BatchPoll::Kind::Ready:
      KERNEL_TRY(export_batch(poll.batch(), out_array, out_schema));
      return true;
  }
  // Reached only for a kind outside the three cases, which is treated as not ready.
  return false;
}

}  // namespace

extern "C" {

// Does not look at the cancel token, so the schema can still be read after a cancel. A borrowed
// stream must pass the same validity checks as for a read.
KernelStatusCode kernel_result_stream_get_schema(kernel_result_stream_t* stream, struct ArrowSchema* out) {
  return run_export([&]() -> Result<void> {
    if (stream == nullptr) return Error::invalid_argument().context("kernel_result_stream_get_schema: stream must not be null");
    if (out == nullptr) return Error::invalid_argument().context("kernel_result_stream_get_schema: out must not be null");
    if (made_before_fork(*stream)) return made_before_fork_error("result stream");
    qk::reader::SchemaPtr schema;
    if (auto* owned = std::get_if<OwnedStream>(&stream->form)) {
      // An owned stream carries its schema in the handle, while a borrowed one has to fetch it
      // from the executed statement's current result.
      schema = owned->schema;
    } else {
      KERNEL_TRY_ASSIGN(auto executed, resolve_borrowed_statement(std::get<BorrowedStream>(stream->form)));
      // stream() may return null, in which case schema stays empty and the check below turns it
      // into an internal error.
      if (auto* result = executed->executed->stream()) schema = result->schema();
    }
    if (!schema) return Error::internal().context("result stream has no schema");
    ArrowSchema exported{};
    // Exports the schema whole, including the schema-level metadata that export_batch removes from
    // each batch.
    auto status = columnar::ExportSchema(*schema, &exported);
    if (!status.ok()) return Error::from_arrow_error(status);
    *out = exported;
    return {};
  });
}

KernelStatusCode kernel_result_stream_next_batch(kernel_result_stream_t* stream, struct ArrowArray* out_array,
                                                 struct ArrowSchema* out_schema) {
  return run_export([&]() -> KernelStatusCode {
    if (stream == nullptr) return invalid_argument_status("kernel_result_stream_next_batch: stream must not be null");
    if (out_array == nullptr || out_schema == nullptr) {
      return invalid_argument_status("kernel_result_stream_next_batch: out pointers must not be null");
    }
    if (made_before_fork(*stream)) return made_before_fork_status("result stream");
    // Checked before polling, so that after a cancel even a batch that is already downloaded is
    // refused. A cancel that arrives later is seen by the race in next_or_cancel.
    if (stream->token.is_cancelled()) {
      return qk::c_abi::set_last_error(Error::cancelled().context("result stream was cancelled"));
    }
    auto source = source_of(stream);
    if (!source) return qk::c_abi::set_last_error(std::move(source).error());
    // A batch that is already downloaded is handed over without a trip through the worker pool.
    auto poll = poll_next(*source);
    if (!poll) return qk::c_abi::set_last_error(std::move(poll).error());
    auto written = write_poll(*poll, out_array, out_schema);
    if (!written) return qk::c_abi::set_last_error(std::move(written).error());
    // True covers both a batch and the end. False means nothing was ready and nothing was written,
    // so the call goes on to wait.
    if (*written) return KERNEL_STATUS_SUCCESS;
    // The source is moved into the task, which then holds its own reference; it must not be used
    // after this line.
    auto outcome = block_on_task<std::optional<RecordBatchPtr>>(next_or_cancel(std::move(*source), stream->token));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    auto& next = std::get<0>(outcome);
    // An empty optional means the token won the race, and a null pointer inside it means end of
    // stream. Swapping the two tests would dereference an empty optional.
    if (!next) {
      return qk::c_abi::set_last_error(Error::cancelled().context("result stream cancelled during next_batch"));
    }
    if (!*next) {
      write_end(out_array, out_schema);
      return KERNEL_STATUS_SUCCESS;
    }
    auto exported = export_batch(*next, out_array, out_schema);
    if (!exported) return qk::c_abi::set_last_error(std::move(exported).error());
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_result_stream_try_next_batch(kernel_result_stream_t* stream, bool* out_ready,
                                                     struct ArrowArray* out_array, struct ArrowSchema* out_schema) {
  return run_export([&]() -> Result<void> {
    if (stream == nullptr || out_ready == nullptr || out_array == nullptr || out_schema == nullptr) {
      return Error::invalid_argument().context("try_next_batch: pointers must not be null");
    }
    *out_ready = false;
    if (made_before_fork(*stream)) return made_before_fork_error("result stream");
    if (stream->token.is_cancelled()) return Error::cancelled().context("result stream was cancelled");
    KERNEL_TRY_ASSIGN(auto source, source_of(stream));
    KERNEL_TRY_ASSIGN(auto poll, poll_next(source));
    // Ready with zeroed structures means end of stream, so a caller that sees true must still look
    // at the array's release callback before using the batch. Not ready leaves both structures as
    // they were.
    KERNEL_TRY_ASSIGN(*out_ready, write_poll(poll, out_array, out_schema));
    return {};
  });
}

// The canceller holds a copy of the stream's token and no pointer to the stream, so the two
// handles can be freed in either order.
KernelStatusCode kernel_result_stream_canceller_new(kernel_result_stream_t* stream, kernel_result_stream_canceller_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (stream == nullptr) return invalid_argument_status("kernel_result_stream_canceller_new: stream must not be null");
    if (out == nullptr) return invalid_argument_status("kernel_result_stream_canceller_new: out must not be null");
    if (made_before_fork(*stream)) return made_before_fork_status("result stream");
    *out = std::make_unique<kernel_result_stream_canceller_t>(kernel_result_stream_canceller_t{stream->token, {}}).release();
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_result_stream_canceller_cancel(kernel_result_stream_canceller_t* canceller) {
  return run_export([&]() -> KernelStatusCode {
    if (canceller == nullptr) {
      return invalid_argument_status("kernel_result_stream_canceller_cancel: handle must not be null");
    }
    if (made_before_fork(*canceller)) return made_before_fork_status("result stream canceller");
    // Signals the token and returns without waiting for a read to stop. A next_batch that is
    // waiting ends with a cancelled error unless its batch came first, and later reads are refused
    // at their token check.
    canceller->token.cancel();
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_result_stream_canceller_free(kernel_result_stream_canceller_t* canceller) {
  return run_export([&]() -> KernelStatusCode {
    if (canceller == nullptr) return invalid_argument_status("kernel_result_stream_canceller_free: handle must not be null");
    // The handle is consumed even when the fork check diverts it. The token is not signalled, so
    // freeing an unused canceller does not ask the stream to stop.
    std::unique_ptr<kernel_result_stream_canceller_t> owned(canceller);
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_result_stream_close(kernel_result_stream_t* stream) {
  return run_export([&]() -> KernelStatusCode {
    if (stream == nullptr) return invalid_argument_status("kernel_result_stream_close: stream must not be null");
    // Taken over before anything else can return, so the handle is gone whatever status comes
    // back. An owned stream needs no further step: destroying the handle drops its reference.
    std::unique_ptr<kernel_result_stream_t> owned(stream);
    // The parent may still be reading the result.
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    // A synchronous execution's result lives in its executed statement, and only one stream is taken
    // from it: closing that stream ends the result, so a closed cursor holds no chunks, downloads or
    // buffers while its statement handle lives on.
    if (auto* borrowed = std::get_if<BorrowedStream>(&owned->form)) {
      // Skips the alive and is_valid checks that reads make, since the result has to be ended even
      // after the executed handle was closed; the shared state keeps it reachable. Both pointers
      // are tested because either may be null.
      if (borrowed->executed && borrowed->executed->executed) borrowed->executed->executed->end_result();
    }
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // extern "C"
