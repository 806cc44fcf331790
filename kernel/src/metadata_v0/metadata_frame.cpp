// What every catalog operation shares: telemetry of the call, answers made without a statement, the
// not-found rule, the reshaped stream with its close guard, and the current-catalog lookups.
#include "columnar/array/array_binary.h"
#include "logging/log.h"
#include "metadata/native_results.h"
#include "metadata_v0/metadata.h"
#include "statement/statement.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using client::transport::ExecuteResult;
using legacy_shape::ReshapeFn;
using legacy_shape::SchemaPtr;
using result_stream::ResultStream;
using telemetry::models::ExecutionResultFormat;

namespace {

// Reports the statement id first, then the format and compression of its result.
void observe_raw_result(const Observer& observer, const ExecuteResult& result) {
  observer->on_statement_submitted(result.statement_id);
  observer->on_result_metadata(result.telemetry_result_format, result.telemetry_is_compressed);
}

}  // namespace

// The SQLSTATE and the message are independent signs: with state 42000 and a message containing
// SCHEMA_NOT_FOUND the result is still true. The message test is a case-sensitive substring
// search.
bool is_object_not_found(const Error& error) {
  if (error.sql_state && *error.sql_state == "42704") return true;
  for (std::string_view marker :
       {"NO_SUCH_CATALOG_EXCEPTION", "TABLE_OR_VIEW_NOT_FOUND", "SCHEMA_NOT_FOUND", "INVALID_PARAMETER_VALUE"}) {
    if (error.message.find(marker) != std::string::npos) return true;
  }
  return false;
}

// A missing manifest or an unset flag counts as not native, so the SHOW reshaping is the default.
bool is_native(const ExecuteResult& result) {
  return result.manifest && result.manifest->is_native_metadata_result.value_or(false);
}

// An empty string stands for "nothing to close".
std::string close_id(const ExecuteResult& result) {
  return result.status.state == types::sea::StatementState::Closed ? std::string() : result.statement_id;
}

Observer Metadata::metadata_telemetry(telemetry::models::OperationType operation) const {
  return telemetry::statement::new_statement_observer(session_->telemetry(), telemetry::models::StatementType::METADATA,
                                                      operation);
}

Result<StreamPtr> Metadata::finish_metadata_call(const Observer& observer, Result<StreamPtr> outcome) {
  if (!outcome) {
    // The pointer refers into `outcome`, so the error is reported while it is still held here.
    observer->finalize(&outcome.error());
    return outcome;
  }
  (*outcome)->attach_telemetry(observer);
  return outcome;
}

// The observer is a reference, so the caller must keep it alive until this task ends.
// list_table_types does so by awaiting the task from the frame that owns its observer.
Task<StreamPtr> Metadata::inline_answer(reader::ResultReaderPtr answer, const Observer& observer) const {
  observer->on_result_metadata(ExecutionResultFormat::INLINE_ARROW, false);
  auto opening = ResultStream::open_reader(std::move(answer));
  co_return co_await std::move(opening);
}

// No rows, but the schema is still the operation's own, so callers see the same columns as in a
// filled answer.
Task<StreamPtr> Metadata::empty_answer(SchemaPtr schema, const Observer& observer) const {
  auto answering = inline_answer(std::make_unique<reader::EmptyReader>(std::move(schema)), observer);
  co_return co_await std::move(answering);
}

// Only not-found errors are turned into success; any other error goes back unchanged.
Task<StreamPtr> Metadata::empty_on_object_not_found(Error error, SchemaPtr schema, const Observer& observer) const {
  if (!is_object_not_found(error)) co_return std::move(error);
  auto answering = empty_answer(std::move(schema), observer);
  co_return co_await std::move(answering);
}

// Chains the pieces of a streamed answer: raw reader, reshaping reader, then a result stream that
// carries the statement id and the function to close it.
Task<StreamPtr> Metadata::reshaped_stream(ExecuteResult result, SchemaPtr schema, ReshapeFn reshape,
                                          const Observer& observer) const {
  observe_raw_result(observer, result);
  // Taken from the status at this moment, so a statement already reported as closed gets an empty
  // id.
  std::string statement_id = close_id(result);
  auto reshaping = std::make_unique<legacy_shape::LegacyReshapingReader>(std::move(result.reader), std::move(schema),
                                                                         std::move(reshape));
  // Closed with the session's other statements, which its delete waits for; the closer keeps the
  // session alive while the stream lives.
  auto close = [session = session_](std::string id) {
    // Starts the close without waiting for it, so a failed close does not reach the reader of the
    // stream.
    session->spawn_statement_close(std::move(id),
                                   "fire-and-forget close_statement for a metadata stream failed (server reclaims on "
                                   "session close)",
                                   "metadata stream close");
  };
  auto opening = ResultStream::open_reader_with(std::move(reshaping), std::move(statement_id), std::move(close));
  co_return co_await std::move(opening);
}

Task<StreamPtr> Metadata::finish_listing(Result<ExecuteResult> answer, SchemaPtr schema, ReshapeFn native,
                                         ReshapeFn show, const Observer& observer) const {
  if (!answer) {
    auto empty = empty_on_object_not_found(std::move(answer).error(), std::move(schema), observer);
    co_return co_await std::move(empty);
  }
  // `native` may be an empty function, for an operation without a native form; `show` is then used
  // whatever the manifest says. The answer is inspected here, before it is moved below.
  ReshapeFn reshape = native && is_native(*answer) ? std::move(native) : std::move(show);
  auto streaming = reshaped_stream(std::move(answer).value(), std::move(schema), std::move(reshape), observer);
  co_return co_await std::move(streaming);
}

// ---- current catalog and schema ----

Task<std::vector<std::string>> Metadata::lookup_texts(std::string sql, std::vector<std::string> labels,
                                                      std::string no_result, std::string bad_shape) const {
  // Runs the SQL as an ordinary statement of this session, so the answer reflects the session's
  // current catalog and schema.
  statement::Statement lookup(session_);
  lookup.set_sql(std::move(sql));
  auto executing = lookup.execute();
  Result<std::unique_ptr<statement::ExecutedStatement>> executed = co_await std::move(executing);
  // Nothing to close on this path, as no executed statement was handed back.
  if (!executed) co_return std::move(executed).error();

  auto reading = (*executed)->next_batch();
  Result<reader::RecordBatchPtr> first = co_await std::move(reading);
  // The checks run in a lambda so that each failure returns to this point and still reaches the
  // close below. A direct co_return from one of them would skip it.
  Result<std::vector<std::string>> texts = [&]() -> Result<std::vector<std::string>> {
    if (!first) return std::move(first).error();
    const reader::RecordBatchPtr& batch = *first;
    // A null batch means the stream ended without data, which is told apart from a batch of the
    // wrong shape.
    if (!batch) return Error::data_loss().context(no_result);
    const auto columns = static_cast<std::size_t>(batch->num_columns());
    // With one label, extra columns are tolerated and the first is read. With two labels the count
    // must match, so 1 or 3 columns fail. The row check must come first, because row 0 is read
    // below.
    if (batch->num_rows() == 0 || columns == 0 || (labels.size() > 1 && columns != labels.size())) {
      return Error::data_loss().context(bad_shape);
    }
    std::vector<std::string> values;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto& column = batch->column(static_cast<int>(i));
      // Guards the static_cast below, which is valid only for a STRING array; other string layouts
      // are refused too.
      if (column->type()->id() != columnar::Type::STRING) {
        return Error::data_loss().context(labels[i] + " result is not a UTF-8 string");
      }
      if (column->IsNull(0)) return Error::data_loss().context(labels[i] + " returned null");
      // Copies the view into an owned string, since the batch is released when this function ends.
      values.emplace_back(static_cast<const columnar::StringArray&>(*column).GetView(0));
    }
    return values;
  }();

  // Closed in the background with the session's other statements, which its delete waits for.
  (*executed)->spawn_close_if_open();
  // Reached after a good read and after a failed one alike. The texts are already copied, so the
  // close can't affect them.
  co_return texts;
}

Task<std::string> Metadata::current_catalog() const {
  auto looking = lookup_texts("SELECT CURRENT_CATALOG()", {"CURRENT_CATALOG()"}, "CURRENT_CATALOG() returned no result",
                              "CURRENT_CATALOG() returned no rows or columns");
  Result<std::vector<std::string>> texts = co_await std::move(looking);
  if (!texts) co_return std::move(texts).error();
  // Index 0 exists because a successful lookup returns one text per label.
  co_return std::move((*texts)[0]);
}

Task<std::pair<std::string, std::string>> Metadata::current_catalog_and_schema() const {
  // Both values come from one statement, so they describe the same moment of the session. The
  // label order matches the SELECT list and fixes the pair: catalog first, schema second.
  auto looking = lookup_texts("SELECT CURRENT_CATALOG(), CURRENT_SCHEMA()", {"CURRENT_CATALOG()", "CURRENT_SCHEMA()"},
                              "Current catalog/schema returned no result",
                              "Current catalog/schema returned no rows or unexpected columns");
  Result<std::vector<std::string>> texts = co_await std::move(looking);
  if (!texts) co_return std::move(texts).error();
  co_return std::pair(std::move((*texts)[0]), std::move((*texts)[1]));
}

}  // namespace quorvantel_sql_kernel::metadata_v0
