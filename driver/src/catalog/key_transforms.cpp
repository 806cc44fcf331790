// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/compute/selection.h"

#include "catalog/metadata_transformer.h"

#include <locale>
#include <optional>

#include <boost/algorithm/string/predicate.hpp>

// The SQLPrimaryKeys and SQLForeignKeys results.
namespace quorvantel::odbc {
namespace {

// A rule of SQL_NO_ACTION for keys whose rule the service does not give.
constexpr int16_t kNoAction = 3;

// Lists the ODBC name before the service's name, and ProjectColumns takes the first one present. A
// stream that already carries ODBC names therefore passes through under them.
ColumnSpec Spec(const char* name, const std::shared_ptr<columnar::DataType>& type, const char* odbc_name,
                const char* service_name, bool allow_int_overflow = false) {
  return ColumnSpec{name, type, {odbc_name, service_name}, allow_int_overflow};
}

// The order of the specs is the column order of the result. KEY_SEQ allows integer overflow, so a
// wider key number outside the int16 range wraps instead of failing the listing: 70000 would
// become 4464.
std::vector<ColumnSpec> PrimaryKeySpecs() {
  const auto& text = columnar::utf8();
  return {Spec("TABLE_CAT", text, "TABLE_CAT", "catalogName"),
          Spec("TABLE_SCHEM", text, "TABLE_SCHEM", "namespace"),
          Spec("TABLE_NAME", text, "TABLE_NAME", "tableName"),
          Spec("COLUMN_NAME", text, "COLUMN_NAME", "col_name"),
          Spec("KEY_SEQ", columnar::int16(), "KEY_SEQ", "keySeq", true),
          Spec("PK_NAME", text, "PK_NAME", "constraintName")};
}

// In the foreign-key stream the service's constraintName is the foreign key's name.
std::vector<ColumnSpec> ForeignKeySpecs() {
  // The same list shapes real results and the empty one, which keeps their schemas identical. The
  // rule columns do not allow overflow, so a value that does not fit int16 makes the cast fail.
  const auto& text = columnar::utf8();
  const auto& small = columnar::int16();
  return {Spec("PKTABLE_CAT", text, "PKTABLE_CAT", "parentCatalogName"),
          Spec("PKTABLE_SCHEM", text, "PKTABLE_SCHEM", "parentNamespace"),
          Spec("PKTABLE_NAME", text, "PKTABLE_NAME", "parentTableName"),
          Spec("PKCOLUMN_NAME", text, "PKCOLUMN_NAME", "parentColName"),
          Spec("FKTABLE_CAT", text, "FKTABLE_CAT", "catalogName"),
          Spec("FKTABLE_SCHEM", text, "FKTABLE_SCHEM", "namespace"),
          Spec("FKTABLE_NAME", text, "FKTABLE_NAME", "tableName"),
          Spec("FKCOLUMN_NAME", text, "FKCOLUMN_NAME", "col_name"),
          Spec("KEY_SEQ", small, "KEY_SEQ", "keySeq", true),
          Spec("UPDATE_RULE", small, "UPDATE_RULE", "updateRule"),
          Spec("DELETE_RULE", small, "DELETE_RULE", "deleteRule"),
          Spec("FK_NAME", text, "FK_NAME", "constraintName"),
          Spec("PK_NAME", text, "PK_NAME", "pkName"),
          Spec("DEFERRABILITY", small, "DEFERRABILITY", "deferrability")};
}

// The column pointer is borrowed from the batch being filtered and is valid only as long as that
// batch; the value is a copy.
struct Condition {
  const columnar::StringArray* column;
  std::string value;
};

// Keeps the rows of the given primary-key table; a value whose column is missing or not text is no
// condition.
std::shared_ptr<columnar::RecordBatch> FilterPrimaryKeySide(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                            const std::optional<std::string>& catalog,
                                                            const std::optional<std::string>& schema,
                                                            const std::optional<std::string>& table) {
  // Holds the conditions that apply, and a row must meet all of them. With catalog "main" and
  // table "orders" but no schema, matching rows are kept whatever their schema.
  std::vector<Condition> conditions;
  // Works on the service's batch before projection, which is why both the ODBC and the service
  // name are tried.
  const auto add = [&](const std::optional<std::string>& value, const char* first, const char* second) {
    if (!value) return;
    const int index = MetadataTransformer::FindFieldIndexByNames(batch->schema(), first, second);
    // The type check guards the unchecked downcast in the next step, since the column has not been
    // cast to text yet.
    if (index < 0 || batch->column(index)->type_id() != columnar::Type::STRING) return;
    conditions.push_back({static_cast<const columnar::StringArray*>(batch->column(index).get()), *value});
  };
  add(catalog, "PKTABLE_CAT", "parentCatalogName");
  add(schema, "PKTABLE_SCHEM", "parentNamespace");
  add(table, "PKTABLE_NAME", "parentTableName");
  // Without a condition the batch is returned as it is, which avoids building a mask and copying
  // rows.
  if (conditions.empty()) return batch;
  // One boolean per row, in row order; Filter needs the mask to be as long as the batch.
  columnar::BooleanBuilder mask;
  MetadataTransformer::CheckArrowStatus(mask.Reserve(batch->num_rows()), "pk_filter_reserve");
  for (int64_t row = 0; row < batch->num_rows(); ++row) {
    bool keep = true;
    for (const Condition& condition : conditions) {
      // A null name matches no value. The null test must come first so that the comparison sees
      // real text only. Case is ignored, so "Orders" matches "orders", and the classic locale
      // keeps the outcome independent of the process's locale settings.
      keep = keep && !condition.column->IsNull(row) &&
             boost::algorithm::iequals(condition.column->GetView(row), condition.value, std::locale::classic());
    }
    MetadataTransformer::CheckArrowStatus(mask.Append(keep), "pk_filter_mask");
  }
  auto finished = mask.Finish();
  MetadataTransformer::CheckArrowStatus(finished.status(), "pk_filter_mask");
  auto filtered =
      columnar::compute::Filter(*batch, static_cast<const columnar::BooleanArray&>(**finished));
  MetadataTransformer::CheckArrowStatus(filtered.status(), "pk_filter");
  return std::move(*filtered);
}

// Nulls of an int16 rule column become SQL_NO_ACTION.
std::shared_ptr<columnar::RecordBatch> DefaultRule(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                   const std::string& name) {
  // Expects a projected batch, where the rule columns exist as int16. A batch without such a
  // column is returned unchanged.
  const int index = MetadataTransformer::FindFieldIndex(batch->schema(), name);
  if (index < 0 || batch->column(index)->type_id() != columnar::Type::INT16) return batch;
  const auto& rules = static_cast<const columnar::Int16Array&>(*batch->column(index));
  // Saves a rebuild when the service gave a rule in every row.
  if (rules.null_count() == 0) return batch;
  columnar::Int16Builder filled;
  MetadataTransformer::CheckArrowStatus(filled.Reserve(rules.length()), "FillNull reserve " + name);
  for (int64_t row = 0; row < rules.length(); ++row) {
    // Rules that were given are kept and nulls become 3: the values 0, null, 1 turn into 0, 3, 1.
    MetadataTransformer::CheckArrowStatus(filled.Append(rules.IsNull(row) ? kNoAction : rules.Value(row)),
                                          "FillNull append " + name);
  }
  auto column = filled.Finish();
  MetadataTransformer::CheckArrowStatus(column.status(), "FillNull finish " + name);
  // Copies the list of column pointers, not the data, and swaps one entry. The input batch stays
  // untouched.
  columnar::ArrayVector columns = batch->columns();
  columns[static_cast<size_t>(index)] = std::move(*column);
  // The old schema can be reused because the new column has the same type and the same number of
  // rows.
  return columnar::RecordBatch::MakeUnchecked(batch->schema(), batch->num_rows(), std::move(columns));
}

// Keeps a null pointer, meaning no filter, distinct from an empty string, which is a filter value.
std::optional<std::string> Copy(const std::string* value) {
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

// The specs fix the names and types of the output whatever the stream contains, as
// TransformStreaming needs for its schema probe.
ArrowArrayStream MetadataTransformer::TransformPrimaryKeys(ArrowArrayStream* stream) {
  return TransformStreaming(stream, [](const std::shared_ptr<columnar::RecordBatch>& batch) {
    return ProjectColumns(batch, PrimaryKeySpecs());
  });
}

ArrowArrayStream MetadataTransformer::TransformForeignKeys(ArrowArrayStream* stream, const std::string* pk_catalog,
                                                           const std::string* pk_schema, const std::string* pk_table) {
  // The function runs after the catalog call has returned: it keeps copies of the filter values.
  return TransformStreaming(stream, [catalog = Copy(pk_catalog), schema = Copy(pk_schema), table = Copy(pk_table)](
                                        const std::shared_ptr<columnar::RecordBatch>& batch) {
    std::shared_ptr<columnar::RecordBatch> rows = batch;
    // The schema probe passes a batch of zero rows, for which there is nothing to filter.
    if (batch->num_rows() > 0) rows = FilterPrimaryKeySide(batch, catalog, schema, table);
    // Projection must come before the defaults: it renames the service's rule columns, casts them
    // to int16 and creates missing ones as nulls. A stream without rule columns thus reports 3 in
    // both for each row.
    return DefaultRule(DefaultRule(ProjectColumns(rows, ForeignKeySpecs()), "UPDATE_RULE"), "DELETE_RULE");
  });
}

// Produces a foreign-key result without a source stream. It has the columns of
// TransformForeignKeys but zero rows, so an application can describe it in the same way.
ArrowArrayStream MetadataTransformer::TransformForeignKeysEmpty() {
  columnar::FieldVector fields;
  for (const ColumnSpec& spec : ForeignKeySpecs()) fields.push_back(columnar::field(spec.name, spec.type));
  auto empty = columnar::RecordBatch::MakeEmpty(columnar::schema(std::move(fields)));
  CheckArrowStatus(empty.status(), "MakeEmpty ForeignKeys");
  return ExportBatch(*empty);
}

}  // namespace quorvantel::odbc
