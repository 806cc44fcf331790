/*
 * Walks the columns of a result once to decide how each must be presented, then hands the inner
 * reader to a ResultPostProcessor together with the schema to advertise and, where needed, a
 * transform for its batches. All decisions are made at wrapping time; each batch only replays the
 * captured plan or schema. A result whose final schema equals the inner one gets no transform, so
 * its batches pass through untouched.
 */
#include "reader/post_processor/reader_wrapping.h"

#include "reader/manifest_schema.h"
#include "reader/post_processor/batch_rewrite.h"
#include "reader/post_processor/geospatial/plan.h"
#include "reader/post_processor/result_post_processor.h"

namespace quorvantel_sql_kernel::reader::post_processor {

namespace {

using columnar::Type;

bool json_candidate(Type::type id) {
  return id == Type::LIST || id == Type::FIXED_SIZE_LIST || id == Type::LARGE_LIST || id == Type::STRUCT ||
         id == Type::MAP;
}

bool interval_candidate(Type::type id) {
  return id == Type::DURATION || id == Type::INTERVAL_MONTHS || id == Type::INTERVAL_DAY_TIME ||
         id == Type::INTERVAL_MONTH_DAY_NANO;
}

}  // namespace

Result<ResultReaderPtr> wrap_reader(ResultReaderPtr inner, const SchemaPtr& inner_schema,
                                    const std::optional<types::sea::ResultManifest>& manifest,
                                    const PostProcessSwitches& switches) {
  SchemaPtr working = inner_schema;
  SchemaPtr logical;
  if (manifest) {
    working = augment_schema_with_manifest(inner_schema, *manifest);
    KERNEL_TRY_ASSIGN(logical, extract_logical_schema_from_manifest(manifest));
  }

  ColumnRewritePlan plan;
  columnar::FieldVector normalized_fields;
  columnar::FieldVector output_fields;
  bool changed = false;
  for (int i = 0; i < working->num_fields(); ++i) {
    const auto& field = working->field(i);
    // Logical fields are matched by position, and a column beyond them is planned with nullptr:
    // with 3 working fields and 2 logical ones, field 2 has none.
    const columnar::Field* logical_field = logical && logical->num_fields() > i ? logical->field(i).get() : nullptr;
    KERNEL_TRY_ASSIGN(auto geo, geospatial::plan(*field, logical_field, switches.geospatial_enabled));
    auto normalized = field;
    if (geo) {
      normalized = field->WithType(geo->output_type);
      if (geo->needs_rewrite) {
        plan.geospatial_positions.push_back(static_cast<std::size_t>(i));
        changed = true;
      }
    }
    // The tests below use the type after geospatial normalization, so a geospatial column is
    // judged by its output type.
    const Type::type id = normalized->type()->id();
    const auto position = static_cast<std::size_t>(i);
    bool as_text = true;
    // A geospatial leaf stays out of this branch even if its output type is nested. With the JSON
    // switch on, a LIST of intervals goes here, since both tests look only at the top-level type.
    if (switches.complex_types_as_json && !(geo && geo->geo_leaf) && json_candidate(id)) {
      plan.json_positions.push_back(position);
    } else if (switches.intervals_as_string && interval_candidate(id)) {
      plan.interval_positions.push_back(position);
    } else if (id == Type::NA) {
      // No switch governs this case: a column of the null type is shown as text.
      plan.null_positions.push_back(position);
    } else {
      as_text = false;
    }
    if (as_text) {
      // Text columns are declared nullable whatever the source field said, and keep its name and
      // metadata.
      output_fields.push_back(columnar::field(field->name(), columnar::utf8(), true, field->metadata()));
      changed = true;
    } else {
      output_fields.push_back(normalized);
    }
    // This push comes last because it moves from `normalized`, which the code above still reads.
    normalized_fields.push_back(std::move(normalized));
  }

  plan.normalized_schema = plan.geospatial_positions.empty()
                               ? working
                               : columnar::schema(std::move(normalized_fields), working->metadata());
  // Example: INT64, LIST and NA columns with the JSON switch on give json_positions {1},
  // null_positions {2} and the output types INT64, utf8, utf8.
  plan.output_schema = changed ? columnar::schema(std::move(output_fields), working->metadata()) : working;

  const bool no_rewrites = plan.geospatial_positions.empty() && plan.json_positions.empty() &&
                           plan.interval_positions.empty() && plan.null_positions.empty();
  SchemaPtr output = plan.output_schema;
  BatchTransform transform;
  if (no_rewrites) {
    if (!schemas_field_equal(output, inner_schema)) {
      transform = [output](const columnar::RecordBatch& batch) { return rebind_schema(output, batch); };
    }
  } else {
    // std::function needs a copyable callable, so its copies share one immutable plan. This moves
    // from `plan`, so `output` has to be taken before it.
    auto shared_plan = std::make_shared<const ColumnRewritePlan>(std::move(plan));
    transform = [shared_plan](const columnar::RecordBatch& batch) {
      return build_rewritten_batch(batch, shared_plan->normalized_schema, shared_plan->output_schema,
                                   shared_plan->geospatial_positions, shared_plan->json_positions,
                                   shared_plan->interval_positions, shared_plan->null_positions);
    };
  }
  return ResultReaderPtr(std::make_unique<ResultPostProcessor>(std::move(inner), std::move(output), std::move(transform)));
}

}  // namespace quorvantel_sql_kernel::reader::post_processor
