// Functions, primary and foreign keys, procedures and procedure parameters.
#include <array>

#include "logging/log.h"
#include "metadata/native_results.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"
#include "metadata_v0/metadata.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using namespace legacy_shape;

namespace {

// Last resort of resolve_functions_catalog, reached when the current catalog cannot be looked up
// and the session settings give no default catalog.
constexpr const char* kFallbackCatalog = "legacy_metastore";

}  // namespace

// Turns every lookup failure into a usable name, so callers get a catalog and no error. The order
// is the current catalog, then the session default, then the constant: if the lookup fails and the
// default is "main", the result is "main"; without a default it is "legacy_metastore".
Task<std::string> Metadata::resolve_functions_catalog() const {
  auto looking = current_catalog();
  Result<std::string> current = co_await std::move(looking);
  if (current) co_return std::move(current).value();
  const auto& defaults = session_->settings().defaults;
  // Only the presence of the default counts, not its content: a default that is set but empty is
  // used as it stands.
  std::string fallback = defaults && defaults->catalog ? *defaults->catalog : std::string(kFallbackCatalog);
  // The failed lookup goes no further than this debug entry, so the entry is the one trace of why
  // a listing ran against a fallback catalog.
  KERNEL_LOG_DEBUG("failed to resolve current catalog for list_functions; using fallback",
                   logging::field("error", current.error()), logging::field("catalog", fallback));
  co_return fallback;
}

Task<StreamPtr> Metadata::list_functions(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                         OptionalPattern function_pattern, Observer observer) const {
  // The reshape keeps the catalog as the caller gave it: without one, a native answer's catalog
  // column is null rather than a looked-up or fallback catalog.
  std::optional<std::string> given = copy_of(catalog);
  // The catalog the statement runs against, kept apart from `given`, which is what the native rows
  // are shaped with.
  std::string query_catalog;
  if (given) {
    query_catalog = *given;
  } else {
    auto resolving = resolve_functions_catalog();
    Result<std::string> resolved = co_await std::move(resolving);
    query_catalog = std::move(resolved).value();  // never fails: a fallback stands in
  }
  auto listing = session_->transport()->list_functions(session_->session_id(), query_catalog, copy_of(schema_pattern),
                                                       copy_of(function_pattern));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  // The closure holds its own copy of the caller's catalog, so it does not depend on this
  // coroutine's locals when it is applied to a batch.
  ReshapeFn native = [given](const RecordBatch& batch) {
    return normalize_native_functions_batch(batch, get_functions_schema(), given);
  };
  // The answer is passed on unchecked, errors included, so a failed listing is dealt with in
  // finish_listing, together with the choice of reshape.
  auto finishing = finish_listing(std::move(answer), get_functions_schema(), std::move(native),
                                  ReshapeFn(reshape_functions), observer);
  co_return co_await std::move(finishing);
}

// Fills in whichever of catalog and schema the caller left out from the session's current names,
// then queries one exact table. Unlike list_functions there is no fallback: a failed lookup ends
// the call with its error.
Task<StreamPtr> Metadata::primary_keys(OptionalIdentifier catalog, OptionalIdentifier schema, Identifier table,
                                       Observer observer) const {
  // An empty string here only marks a missing name; the block below replaces it or returns an
  // error before the query is built.
  std::string catalog_name = catalog ? std::string(catalog->text()) : std::string();
  std::string schema_name = schema ? std::string(schema->text()) : std::string();
  // One lookup serves both names, and only the missing one is taken from it. With catalog "a"
  // given, no schema, and current names "b" and "s", the query is for "a" and "s".
  if (!catalog || !schema) {
    auto looking = current_catalog_and_schema();
    Result<std::pair<std::string, std::string>> current = co_await std::move(looking);
    if (!current) co_return std::move(current).error();
    // The current names must pass the same checks as names the caller gives.
    if (!catalog) {
      // The checked Identifier is used for its verdict alone; the plain string is what goes into
      // the query.
      Result<Identifier> checked = Identifier::make(current->first);
      if (!checked) co_return std::move(checked).error();
      catalog_name = current->first;
    }
    if (!schema) {
      Result<Identifier> checked = Identifier::make(current->second);
      if (!checked) co_return std::move(checked).error();
      schema_name = current->second;
    }
  }
  auto listing = session_->transport()->list_primary_keys(session_->session_id(), catalog_name, schema_name,
                                                          std::string(table.text()));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  ReshapeFn native = [](const RecordBatch& batch) {
    return normalize_native_metadata_batch(batch, get_primary_keys_schema());
  };
  auto finishing = finish_listing(std::move(answer), get_primary_keys_schema(), std::move(native),
                                  ReshapeFn(reshape_primary_keys), observer);
  co_return co_await std::move(finishing);
}

// Lists the foreign keys declared on one foreign table, optionally narrowed to a parent. The
// foreign side must be named in full, since nothing is filled in from the session as primary_keys
// does; the parent names may each be absent.
Task<StreamPtr> Metadata::foreign_keys(OptionalIdentifier parent_catalog, OptionalIdentifier parent_schema,
                                       OptionalIdentifier parent_table, OptionalIdentifier foreign_catalog,
                                       OptionalIdentifier foreign_schema, OptionalIdentifier foreign_table,
                                       Observer observer) const {
  // This test comes before the two below, so a call without a foreign table gets an empty result
  // with the cross-reference columns, even when the foreign catalog and schema are missing too. No
  // statement is sent.
  if (!foreign_table) {
    auto empty = empty_answer(get_cross_reference_schema(), observer);
    co_return co_await std::move(empty);
  }
  if (!foreign_catalog) co_return Error::invalid_argument().context("foreign_keys requires foreign_catalog");
  if (!foreign_schema) co_return Error::invalid_argument().context("foreign_keys requires foreign_schema");

  // Catalog, schema and table, in that order; the indexes below rely on it. Both reshape closures
  // share this one owned copy, which lives until the last of them is gone.
  auto parents = std::make_shared<const std::array<std::optional<std::string>, 3>>(
      std::array{copy_of(parent_catalog), copy_of(parent_schema), copy_of(parent_table)});
  auto listing = session_->transport()->list_foreign_keys(
      session_->session_id(), (*parents)[0], (*parents)[1], (*parents)[2], std::string(foreign_catalog->text()),
      std::string(foreign_schema->text()), std::string(foreign_table->text()));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  // The statement lists every foreign key of the foreign table; the parent names narrow the rows.
  auto narrowed = [parents](Result<RecordBatchPtr> shaped) -> Result<RecordBatchPtr> {
    // A failed reshape passes through unchanged, so the filter only ever dereferences a batch that
    // was produced.
    if (!shaped) return shaped;
    return filter_cross_reference_by_parent(*shaped, (*parents)[0], (*parents)[1], (*parents)[2]);
  };
  // Both answer forms are first brought to the cross-reference schema and then filtered, so the
  // parent names narrow native and SHOW rows alike.
  ReshapeFn native = [narrowed](const RecordBatch& batch) {
    return narrowed(normalize_native_metadata_batch(batch, get_cross_reference_schema()));
  };
  ReshapeFn show = [narrowed](const RecordBatch& batch) { return narrowed(reshape_foreign_keys(batch)); };
  auto finishing = finish_listing(std::move(answer), get_cross_reference_schema(), std::move(native), std::move(show),
                                  observer);
  co_return co_await std::move(finishing);
}

// Procedures have no native answer form: the rows are always reshaped.
Task<StreamPtr> Metadata::procedures(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                     OptionalPattern procedure_pattern, Observer observer) const {
  // An absent catalog is handed on as absent: neither the current catalog nor a fallback is looked
  // up, in contrast to list_functions.
  auto listing = session_->transport()->list_procedures(session_->session_id(), copy_of(catalog),
                                                        copy_of(schema_pattern), copy_of(procedure_pattern));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  auto finishing =
      finish_listing(std::move(answer), get_procedures_schema(), nullptr, ReshapeFn(reshape_procedures), observer);
  co_return co_await std::move(finishing);
}

// Works like procedures, with one more pattern for the parameter name; a missing catalog is
// likewise not resolved here.
Task<StreamPtr> Metadata::procedure_columns(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                            OptionalPattern procedure_pattern, OptionalPattern column_pattern,
                                            Observer observer) const {
  auto listing = session_->transport()->list_procedure_columns(session_->session_id(), copy_of(catalog),
                                                               copy_of(schema_pattern), copy_of(procedure_pattern),
                                                               copy_of(column_pattern));
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  // The null argument stands where the other listings pass their native conversion, leaving
  // reshape_procedure_columns as the only one.
  auto finishing = finish_listing(std::move(answer), get_procedure_columns_schema(), nullptr,
                                  ReshapeFn(reshape_procedure_columns), observer);
  co_return co_await std::move(finishing);
}

}  // namespace quorvantel_sql_kernel::metadata_v0
