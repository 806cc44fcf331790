// Table listing. SHOW TABLES names one exact catalog or all of them, so a catalog pattern with
// wildcards is served by a fan-out: list the catalogs, keep those that match (ignoring case), run
// one table query per matching catalog with at most kMaxCatalogQueries in flight, merge the answers
// into one batch and sort it.
#include <cstddef>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "columnar/array/array_binary.h"
#include "columnar/compute/api.h"
#include "logging/log.h"
#include "metadata/like_matcher.h"
#include "metadata/native_results.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"
#include "client/sea/sql_command_builder.h"
#include "metadata_v0/metadata.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using namespace legacy_shape;
using metadata::sql::SqlCommandBuilder;
using reader::RecordBatchPtr;
using Batches = std::vector<RecordBatchPtr>;

namespace {

constexpr std::size_t kMaxCatalogQueries = 8;

// The arguments every per-catalog query repeats, owned.
struct TableFilter {
  std::optional<std::string> schema_pattern;
  std::optional<std::string> table_pattern;
  TableTypes table_types;
};

// SHOW output is reshaped; a native answer is aligned with the tables schema and then filtered by
// catalog and type and sorted the same way.
ReshapeFn tables_reshape(std::optional<std::string> catalog, TableTypes table_types, bool native) {
  if (native) {
    return [catalog = std::move(catalog), table_types = std::move(table_types)](const RecordBatch& batch)
               -> Result<RecordBatchPtr> {
      KERNEL_TRY_ASSIGN(RecordBatchPtr aligned, normalize_native_metadata_batch(batch, get_tables_schema()));
      return process_native_tables(*aligned, catalog, table_types);
    };
  }
  return [catalog = std::move(catalog), table_types = std::move(table_types)](const RecordBatch& batch) {
    return reshape_tables(batch, catalog, table_types);
  };
}

// The tables of one catalog, every batch read and reshaped; the statement is closed either way.
// A catalog that no longer exists contributes nothing.
Task<Batches> fetch_tables_for_catalog(session::SharedSessionInner session, std::string catalog, TableFilter filter) {
  const auto& transport = session->transport();
  auto listing = transport->list_tables(session->session_id(), catalog, filter.schema_pattern, filter.table_pattern,
                                        filter.table_types);
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  if (!answer) {
    if (is_object_not_found(answer.error())) co_return Batches{};
    co_return std::move(answer).error();
  }
  const std::string statement_id = close_id(*answer);
  const ReshapeFn reshape = tables_reshape(catalog, filter.table_types, is_native(*answer));
  Result<Batches> batches = Batches{};
  while (true) {
    auto reading = answer->reader->next_batch();
    Result<RecordBatchPtr> raw = co_await std::move(reading);
    if (!raw) {
      batches = std::move(raw).error();
      break;
    }
    if (!*raw) break;
    Result<RecordBatchPtr> shaped = reshape(**raw);
    if (!shaped) {
      batches = std::move(shaped).error();
      break;
    }
    batches->push_back(std::move(shaped).value());
  }
  if (!statement_id.empty()) {
    // In the background with the session's other statement closes: a failed or hanging close
    // changes nothing here, and the session's delete waits for it.
    session->spawn_statement_close(statement_id, "close of a catalog table query failed",
                                   "catalog table query close");
  }
  co_return batches;
}

// The outcome of every per-catalog query, by position; each task writes its own slot before it
// reports the position on the channel.
struct FanOutState {
  FanOutState(const asio::any_io_executor& executor, std::size_t catalogs)
      : finished(executor, catalogs), outcomes(catalogs) {}

  asio::experimental::concurrent_channel<void(asio::error_code, std::size_t)> finished;
  std::vector<std::optional<Result<Batches>>> outcomes;
};

util::runtime::Awaitable<void> fetch_into(std::shared_ptr<FanOutState> state, std::size_t position,
                                          session::SharedSessionInner session, std::string catalog,
                                          TableFilter filter) {
  Result<Batches> outcome = Batches{};
  try {
    auto fetching = fetch_tables_for_catalog(std::move(session), std::move(catalog), std::move(filter));
    outcome = co_await std::move(fetching);
  } catch (...) {
    outcome = Error::internal().context("catalog table query failed: " +
                                        util::runtime::panic_text(std::current_exception()));
  }
  state->outcomes[position] = std::move(outcome);
  state->finished.try_send(asio::error_code(), position);
}

// Every matching catalog name, in the order the catalog listing gives them.
Task<std::vector<std::string>> matching_catalogs(StreamPtr catalogs, const LikePattern& pattern) {
  const metadata::sql::LikeMatcher matcher(pattern.text());
  std::vector<std::string> matching;
  std::size_t enumerated = 0;
  while (true) {
    auto reading = catalogs->next_batch();
    Result<RecordBatchPtr> batch = co_await std::move(reading);
    if (!batch) co_return std::move(batch).error();
    if (!*batch) break;
    const auto& names = (*batch)->column(0);
    if (names->type()->id() != columnar::Type::STRING) co_return Error::data_loss().context("TABLE_CAT is not Utf8");
    for (std::int64_t row = 0; row < names->length(); ++row) {
      ++enumerated;
      const auto name = text_at(*names, row);
      if (name && matcher.matches(*name)) matching.emplace_back(*name);
    }
  }
  catalogs.reset();  // closes the catalog statement before any table query starts
  KERNEL_LOG_DEBUG("list_tables catalog wildcard fan-out", logging::field("catalog_pattern", pattern.text()),
                   logging::field("catalogs_enumerated", enumerated), logging::field("catalogs_matched", matching.size()));
  co_return matching;
}

Result<RecordBatchPtr> merge_tables(const Batches& batches) {
  const SchemaPtr& schema = get_tables_schema();
  columnar::ArrayVector columns;
  std::int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  for (int column = 0; column < schema->num_fields(); ++column) {
    columnar::ArrayVector pieces;
    for (const auto& batch : batches) pieces.push_back(batch->column(column));
    auto merged = columnar::Concatenate(pieces);
    if (!merged.ok()) return data_loss("merge tables: ", merged.status());
    columns.push_back(*merged);
  }
  KERNEL_TRY_ASSIGN(RecordBatchPtr merged, assemble(schema, rows, std::move(columns), "merge tables: "));
  return sort_tables(merged);
}

}  // namespace

Task<StreamPtr> Metadata::list_tables(OptionalPattern catalog, OptionalPattern schema_pattern,
                                      OptionalPattern table_pattern, TableTypes table_types, Observer observer) const {
  if (catalog && catalog->empty()) {
    auto empty = empty_answer(get_tables_schema(), observer);
    co_return co_await std::move(empty);
  }
  if (!catalog || SqlCommandBuilder::pattern_matches_all(catalog->text())) {
    auto listing = list_tables_single_query(std::nullopt, schema_pattern, table_pattern, std::move(table_types),
                                            std::move(observer));
    co_return co_await std::move(listing);
  }
  // A lone "*" is no wildcard of the ODBC syntax: it takes the fan-out, which matches it literally.
  if (catalog->text() == "*" || SqlCommandBuilder::pattern_has_wildcards(catalog->text())) {
    auto fanning_out = list_tables_matching_catalogs(*catalog, schema_pattern, table_pattern, std::move(table_types),
                                                     std::move(observer));
    co_return co_await std::move(fanning_out);
  }
  auto listing = list_tables_single_query(SqlCommandBuilder::strip_jdbc_escapes(catalog->text()), schema_pattern,
                                          table_pattern, std::move(table_types), std::move(observer));
  co_return co_await std::move(listing);
}

Task<StreamPtr> Metadata::list_tables_single_query(std::optional<std::string> catalog, OptionalPattern schema_pattern,
                                                   OptionalPattern table_pattern, TableTypes table_types,
                                                   Observer observer) const {
  auto listing = session_->transport()->list_tables(session_->session_id(), catalog, copy_of(schema_pattern),
                                                    copy_of(table_pattern), table_types);
  Result<client::transport::ExecuteResult> answer = co_await std::move(listing);
  if (!answer) {
    auto empty = empty_on_object_not_found(std::move(answer).error(), get_tables_schema(), observer);
    co_return co_await std::move(empty);
  }
  ReshapeFn reshape = tables_reshape(std::move(catalog), std::move(table_types), is_native(*answer));
  auto streaming = reshaped_stream(std::move(answer).value(), get_tables_schema(), std::move(reshape), observer);
  co_return co_await std::move(streaming);
}

Task<StreamPtr> Metadata::list_tables_matching_catalogs(LikePattern catalog_pattern, OptionalPattern schema_pattern,
                                                        OptionalPattern table_pattern, TableTypes table_types,
                                                        Observer observer) const {
  // The catalog listing is a step of this call, not a call of its own: nothing of it reaches telemetry.
  auto listing = list_catalogs(telemetry::statement::noop_statement_observer());
  Result<StreamPtr> catalogs = co_await std::move(listing);
  if (!catalogs) co_return std::move(catalogs).error();
  auto matching = matching_catalogs(std::move(catalogs).value(), catalog_pattern);
  Result<std::vector<std::string>> names = co_await std::move(matching);
  if (!names) co_return std::move(names).error();
  if (names->empty()) {
    auto empty = empty_answer(get_tables_schema(), observer);
    co_return co_await std::move(empty);
  }

  const TableFilter filter{copy_of(schema_pattern), copy_of(table_pattern), std::move(table_types)};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<FanOutState>(executor, names->size());
  std::size_t started = 0;
  std::size_t running = 0;
  auto start_next = [&] {
    util::runtime::spawn_detached(executor, fetch_into(state, started, session_, (*names)[started], filter),
                                  "catalog table query");
    ++started;
    ++running;
  };
  while (running < kMaxCatalogQueries && started < names->size()) start_next();

  Batches collected;
  while (running > 0) {
    auto receiving = state->finished.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    auto [ignored, position] = co_await std::move(receiving);
    --running;
    Result<Batches>& outcome = *state->outcomes[position];
    // A failing catalog fails the call; the queries still running are left to finish on their own
    // (each closes its statement) and nothing waits for them.
    if (!outcome) co_return std::move(outcome).error();
    for (auto& batch : *outcome) collected.push_back(std::move(batch));
    state->outcomes[position].reset();
    if (started < names->size()) start_next();
  }

  Result<RecordBatchPtr> merged = collected.empty() ? Result<RecordBatchPtr>(RecordBatchPtr()) : merge_tables(collected);
  if (!merged) co_return std::move(merged).error();
  Batches answer;
  if (*merged) answer.push_back(std::move(merged).value());
  // Every statement of the fan-out has been read and its close sent: the merged answer is only batches
  // in memory.
  auto answering = inline_answer(std::make_unique<reader::InMemoryReader>(get_tables_schema(), std::move(answer)),
                                 observer);
  co_return co_await std::move(answering);
}

}  // namespace quorvantel_sql_kernel::metadata_v0
