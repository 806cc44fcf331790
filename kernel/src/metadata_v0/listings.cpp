// Catalogs, schemas, table types and columns.
#include "metadata/native_results.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"
#include "metadata/static_data.h"
#include "metadata_v0/metadata.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using namespace legacy_shape;

namespace {

// The native form of an operation: the batch aligned with the target schema.
ReshapeFn native_form(SchemaPtr schema) {
  // The function owns a share of the schema because the stream keeps calling it for later batches,
  // after the listing call has returned.
  return [schema = std::move(schema)](const RecordBatch& batch) {
    return normalize_native_metadata_batch(batch, schema);
  };
}

// An absent pattern gives false: it means no filter, whereas an empty one matches nothing.
bool present_and_empty(const OptionalPattern& pattern) { return pattern && pattern->empty(); }

}  // namespace

Task<StreamPtr> Metadata::list_catalogs(Observer observer) const {
  auto listing = session_->transport()->list_catalogs(session_->session_id());
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  // No not-found rule here: a failing catalog listing is always the server's error.
  if (!answer) co_return std::move(answer).error();
  // Picks the form here instead of through finish_listing, which would turn not-found errors into
  // empty answers. is_native must read the answer before the next statement moves it.
  ReshapeFn reshape = is_native(*answer) ? native_form(get_catalogs_schema()) : ReshapeFn(reshape_catalogs);
  auto streaming = reshaped_stream(std::move(answer).value(), get_catalogs_schema(), std::move(reshape), observer);
  co_return co_await std::move(streaming);
}

Task<StreamPtr> Metadata::list_schemas(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                       Observer observer) const {
  // An empty pattern can't match, so the answer is made locally and no request goes to the server.
  if (present_and_empty(schema_pattern)) {
    auto empty = empty_answer(get_schemas_schema(), observer);
    co_return co_await std::move(empty);
  }
  // An owned copy, used both for the request and inside the reshape function, which outlives the
  // caller's text.
  std::optional<std::string> catalog_text = copy_of(catalog);
  auto listing = session_->transport()->list_schemas(session_->session_id(), catalog_text, copy_of(schema_pattern));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  ReshapeFn show = [catalog_text](const RecordBatch& batch) { return reshape_schemas(batch, catalog_text); };
  // Both forms are handed over because the choice depends on the answer: finish_listing keeps one,
  // or neither when the listing failed.
  auto finishing = finish_listing(std::move(answer), get_schemas_schema(), native_form(get_schemas_schema()),
                                  std::move(show), observer);
  co_return co_await std::move(finishing);
}

// Sends no statement: the names come straight from the transport object and the rows from an
// in-memory reader.
Task<StreamPtr> Metadata::list_table_types(Observer observer) const {
  Result<reader::ResultReaderPtr> types =
      metadata::static_data::table_types_reader(session_->transport()->list_table_types());
  if (!types) co_return std::move(types).error();
  auto answering = inline_answer(std::move(types).value(), observer);
  co_return co_await std::move(answering);
}

Task<StreamPtr> Metadata::list_columns(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                       OptionalPattern table_pattern, OptionalPattern column_pattern,
                                       Observer observer) const {
  // One empty pattern is enough, since the filters apply together: schema "" with table "%" still
  // gives no rows. Absent patterns don't trigger this.
  if (present_and_empty(schema_pattern) || present_and_empty(table_pattern) || present_and_empty(column_pattern)) {
    auto empty = empty_answer(get_columns_schema(), observer);
    co_return co_await std::move(empty);
  }
  // Captured by value in `show` below, so batches read after this coroutine has finished still
  // have the catalog text.
  std::optional<std::string> catalog_text = copy_of(catalog);
  auto listing = session_->transport()->list_columns(session_->session_id(), catalog_text,
                                                     copy_of(schema_pattern), copy_of(table_pattern),
                                                     copy_of(column_pattern));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  ReshapeFn show = [catalog_text](const RecordBatch& batch) { return reshape_columns(batch, catalog_text); };
  // A not-found error becomes an empty stream with the columns schema; other errors are passed on.
  auto finishing = finish_listing(std::move(answer), get_columns_schema(), native_form(get_columns_schema()),
                                  std::move(show), observer);
  co_return co_await std::move(finishing);
}

}  // namespace quorvantel_sql_kernel::metadata_v0
