// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/array_binary.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/compute/selection.h"
#include "columnar/util/trim.h"

#include "catalog/metadata_transformer.h"

#include <string_view>

// The SQLTables results: table, catalog, schema and table-type listings in the five table columns.
namespace quorvantel::odbc {
namespace {

// Source names of the form __absent_..__ name no column of any kernel answer: the projection makes
// an all-null column of them.
ColumnSpec Text(const char* name, std::vector<const char*> sources) {
  // The order of the sources is a preference: the first one present in the batch is used, and
  // later ones are not looked at.
  return ColumnSpec{name, columnar::utf8(), std::move(sources), false};
}

// REMARKS must stay last and of type utf8: RemarksWithoutNulls finds it by position and downcasts
// it without a check.
std::vector<ColumnSpec> TableSpecs() {
  return {Text("TABLE_CAT", {"TABLE_CAT", "catalogName"}), Text("TABLE_SCHEM", {"TABLE_SCHEM", "namespace"}),
          Text("TABLE_NAME", {"TABLE_NAME", "tableName"}), Text("TABLE_TYPE", {"TABLE_TYPE", "tableType"}),
          Text("REMARKS", {"REMARKS", "remarks"})};
}

// The shared shape of the catalog, schema and table-type listings. Schema, name and remarks are
// always null here, while the caller picks the sources for the catalog and type columns, passing
// an absent name for the one it wants null.
std::vector<ColumnSpec> ListingSpecs(std::vector<const char*> catalog_sources, std::vector<const char*> type_sources) {
  return {Text("TABLE_CAT", std::move(catalog_sources)), Text("TABLE_SCHEM", {"__absent_schem__"}),
          Text("TABLE_NAME", {"__absent_name__"}), Text("TABLE_TYPE", std::move(type_sources)),
          Text("REMARKS", {"__absent_remarks__"})};
}

// Applications read REMARKS as text: a table without remarks has the empty string, not NULL.
std::shared_ptr<columnar::RecordBatch> RemarksWithoutNulls(const std::shared_ptr<columnar::RecordBatch>& batch) {
  // Relies on the batch coming from TableSpecs, whose last column is REMARKS as utf8.
  const int last = batch->num_columns() - 1;
  const auto& remarks = static_cast<const columnar::StringArray&>(*batch->column(last));
  // With nothing to replace, which includes a batch of no rows, the batch is returned as it is and
  // no column is rebuilt.
  if (remarks.null_count() == 0) return batch;
  columnar::StringBuilder builder;
  MetadataTransformer::CheckArrowStatus(builder.Reserve(remarks.length()), "REMARKS reserve");
  for (int64_t row = 0; row < remarks.length(); ++row) {
    // A default string_view appends an empty, non-null value. When the source has no remarks
    // column at all, the projection made every entry null, so every table ends up with empty text.
    MetadataTransformer::CheckArrowStatus(builder.Append(remarks.IsNull(row) ? std::string_view() : remarks.GetView(row)),
                                          "REMARKS append");
  }
  auto filled = builder.Finish();
  MetadataTransformer::CheckArrowStatus(filled.status(), "REMARKS finish");
  columnar::ArrayVector columns = batch->columns();
  // Only this entry of the copied column list changes; the other arrays are shared with the input
  // batch. The new column has the same type and length, so the old schema and row count still
  // apply.
  columns[static_cast<size_t>(last)] = std::move(*filled);
  return columnar::RecordBatch::MakeUnchecked(batch->schema(), batch->num_rows(), std::move(columns));
}

}  // namespace

// Walks the list with a view that shrinks from the front. "TABLE,,'SYSTEM TABLE'" gives TABLE,
// then an empty token that is dropped, then SYSTEM TABLE: trimming touches only the ends, so the
// inner blank survives.
std::vector<std::string> MetadataTransformer::SplitTableTypeList(const std::string& list) {
  constexpr std::string_view kTrimmed = " \t'\"";
  std::vector<std::string> types;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // For the last entry comma is npos, and substr then takes all that is left.
    const std::string_view token = columnar::util::Trim(rest.substr(0, comma), kTrimmed);
    if (!token.empty()) types.emplace_back(token);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away and
    // the same token would be read forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return types;
}

// Repeated entries collapse and the order is lost, which is enough for membership tests. Case is
// kept, so "table" does not match a TABLE row.
std::unordered_set<std::string> MetadataTransformer::ParseTableTypeList(const std::string& list) {
  const std::vector<std::string> types = SplitTableTypeList(list);
  return {types.begin(), types.end()};
}

std::shared_ptr<columnar::RecordBatch> MetadataTransformer::FilterRowsByValueSet(
    const std::shared_ptr<columnar::RecordBatch>& batch, const char* first, const char* second,
    const std::unordered_set<std::string>& values) {
  // The names are tried in the order given, and the first one found decides which column is
  // tested.
  const int index = FindFieldIndexByNames(batch->schema(), first, second);
  if (index < 0 || batch->column(index)->type_id() != columnar::Type::STRING) return batch;
  const auto& column = static_cast<const columnar::StringArray&>(*batch->column(index));
  // Collects the numbers of the matching rows in ascending order, so the rows taken later keep
  // their source order.
  columnar::Int64Builder kept;
  for (int64_t row = 0; row < column.length(); ++row) {
    // A null type matches nothing and its row is dropped. With an empty value set, as parsed from
    // a list of just ",", every row is dropped.
    if (column.IsNull(row) || values.count(std::string(column.GetView(row))) == 0) continue;
    CheckArrowStatus(kept.Append(row), "idx");
  }
  // Two shortcuts around Take: all rows kept returns the same batch, and none kept returns a slice
  // of zero rows that still carries the schema.
  if (kept.length() == batch->num_rows()) return batch;
  if (kept.length() == 0) return batch->Slice(0, 0);
  auto indices = kept.Finish();
  CheckArrowStatus(indices.status(), "idx");
  auto taken = columnar::compute::Take(*batch, **indices);
  CheckArrowStatus(taken.status(), "Take");
  return std::move(*taken);
}

ArrowArrayStream MetadataTransformer::TransformTables(ArrowArrayStream* stream, const std::string* table_types) {
  // Collected in full rather than streamed, which gives the filter and the remarks step a single
  // batch to work on.
  std::shared_ptr<columnar::RecordBatch> batch = ReadAllBatches(*stream);
  // The filter reads the kernel's own column, before the projection.
  if (table_types != nullptr) {
    batch = FilterRowsByValueSet(batch, "TABLE_TYPE", "tableType", ParseTableTypeList(*table_types));
  }
  // Projection comes first because it puts REMARKS in the last place, where RemarksWithoutNulls
  // expects it.
  return ExportBatch(RemarksWithoutNulls(ProjectColumns(batch, TableSpecs())));
}

ArrowArrayStream MetadataTransformer::TransformCatalogs(ArrowArrayStream* stream) {
  // Each batch can be projected without knowing the others, so this listing is streamed and not
  // collected first.
  return TransformStreaming(stream, [](const std::shared_ptr<columnar::RecordBatch>& batch) {
    return ProjectColumns(batch, ListingSpecs({"TABLE_CAT", "catalogName"}, {"__absent_type__"}));
  });
}

ArrowArrayStream MetadataTransformer::TransformSchemas(ArrowArrayStream* stream) {
  // Repeats of a name can lie in different batches, so all rows are needed before duplicates can
  // be removed.
  std::shared_ptr<columnar::RecordBatch> batch = ReadAllBatches(*stream);
  const int index = FindFieldIndexByNames(batch->schema(), "TABLE_SCHEM", "namespace");
  if (index < 0 || batch->column(index)->type_id() != columnar::Type::STRING) {
    // The result keeps its five columns, but all of them are null, with one row per source row.
    return ExportBatch(ProjectColumns(batch, ListingSpecs({"__absent_cat__"}, {"__absent_type__"})));
  }
  // A schema of the same name in several catalogs is listed once, where it first appears.
  const auto& names = static_cast<const columnar::StringArray&>(*batch->column(index));
  columnar::StringBuilder distinct;
  // The source row count is the upper limit, reached when no name is null or repeated.
  CheckArrowStatus(distinct.Reserve(names.length()), "TABLE_SCHEM reserve");
  std::unordered_set<std::string> seen;
  for (int64_t row = 0; row < names.length(); ++row) {
    // emplace reports false for a name already in the set. The names a, b, null, a leave a and b;
    // the comparison is exact, case included.
    if (names.IsNull(row) || !seen.emplace(names.GetView(row)).second) continue;
    CheckArrowStatus(distinct.Append(names.GetView(row)), "TABLE_SCHEM append");
  }
  auto schemas = distinct.Finish();
  CheckArrowStatus(schemas.status(), "TABLE_SCHEM finish");
  // The row count now comes from the distinct names, not from the source batch: the null columns
  // below must have this length. Four source rows with two distinct names give 2.
  const int64_t rows = (*schemas)->length();
  columnar::FieldVector fields;
  columnar::ArrayVector columns;
  // Same names and order as ListingSpecs, built by hand because a projection would keep the
  // source's row count.
  for (const char* name : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}) {
    fields.push_back(columnar::field(name, columnar::utf8()));
    if (std::string_view(name) == "TABLE_SCHEM") {
      columns.push_back(*schemas);
      continue;
    }
    auto nulls = columnar::MakeArrayOfNull(columnar::utf8(), rows);
    CheckArrowStatus(nulls.status(), std::string("MakeNull ") + name);
    columns.push_back(std::move(*nulls));
  }
  return ExportBatch(columnar::RecordBatch::MakeUnchecked(columnar::schema(std::move(fields)), rows, std::move(columns)));
}

ArrowArrayStream MetadataTransformer::TransformTableTypes(ArrowArrayStream* stream) {
  // Only these three are listed, whatever else the service reports.
  static const std::unordered_set<std::string> kListed = {"SYSTEM TABLE", "TABLE", "VIEW"};
  std::shared_ptr<columnar::RecordBatch> batch = ReadAllBatches(*stream);
  // Rows with any other type, or a null one, are dropped: TABLE, LOCAL TEMPORARY, VIEW leaves
  // TABLE and VIEW.
  batch = FilterRowsByValueSet(batch, "TABLE_TYPE", "tableType", kListed);
  // The type sources repeat the names and order given to the filter, so the column that was
  // filtered is also the one that is projected.
  return ExportBatch(ProjectColumns(batch, ListingSpecs({"__absent_cat__"}, {"TABLE_TYPE", "tableType"})));
}

}  // namespace quorvantel::odbc
