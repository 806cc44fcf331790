// Reading a DML statement's row count from its one-row result when the service did not report it.
#include "client/sea/sea_rest_transport.h"
#include "columnar/array/array_primitive.h"
#include "types/result_reader.h"
#include "types/sea/dml_count.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

// Widens a signed integer cell to 64 bits. Each cast relies on the type id just matched; a null
// cell or another column type, unsigned ones included, gives nullopt.
std::optional<std::int64_t> signed_value(const columnar::Array& column, std::int64_t row) {
  if (column.IsNull(row)) return std::nullopt;
  switch (column.type_id()) {
    case columnar::Type::INT8:
      return static_cast<const columnar::NumericArray<columnar::Int8Type>&>(column).Value(row);
    case columnar::Type::INT16:
      return static_cast<const columnar::NumericArray<columnar::Int16Type>&>(column).Value(row);
    case columnar::Type::INT32:
      return static_cast<const columnar::NumericArray<columnar::Int32Type>&>(column).Value(row);
    case columnar::Type::INT64:
      return static_cast<const columnar::NumericArray<columnar::Int64Type>&>(column).Value(row);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Every failure here means "no count": the step never fails and logs nothing.
asio::awaitable<void> SeaRestTransport::read_dml_count(ExecuteResponse& response, bool attached) {
  // A count the service did report is kept and never overwritten.
  if (response.status.num_modified_rows || !response.manifest) co_return;
  // Checked before a reader exists, so an ordinary result is not read here.
  if (!statement::dml_count::manifest_is_dml_count(*response.manifest)) co_return;
  auto factory = reader_factory();
  if (!factory) co_return;
  auto create = (*factory)->create_reader(response.statement_id, response, attached, nullptr);
  auto reader = co_await std::move(create);
  // A failed result and a null pointer both count as "no count"; the checks below follow the same
  // pattern.
  if (!reader || !*reader) co_return;

  auto schema_task = (*reader)->schema();
  auto schema = co_await std::move(schema_task);
  if (!schema || !*schema) co_return;
  int count_column = -1;
  for (int i = 0; i < (*schema)->num_fields(); ++i) {
    const std::string& name = (*schema)->field(i)->name();
    // One column outside the known count columns shows this is ordinary data, so the whole attempt
    // is dropped.
    if (!statement::dml_count::is_dml_count_column(name)) co_return;
    // With duplicate names, the first column wins.
    if (count_column < 0 && name == "num_affected_rows") count_column = i;
  }
  if (count_column < 0) co_return;

  auto batch_task = (*reader)->next_batch();
  auto batch = co_await std::move(batch_task);
  if (!batch || !*batch) co_return;
  // The index came from the schema, so it is checked against the batch before use. Two rows, or
  // none, are not a count.
  if ((*batch)->num_rows() != 1 || count_column >= (*batch)->num_columns()) co_return;
  // The field stays unset when the cell is null or not a signed integer.
  if (auto count = signed_value(*(*batch)->column(count_column), 0)) response.status.num_modified_rows = *count;
}

}  // namespace quorvantel_sql_kernel::client::sea
