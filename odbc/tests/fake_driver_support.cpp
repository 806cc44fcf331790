/*
 * Implements the driver's core interfaces in memory, so that the front end can be tested without a
 * server. CreateDriver() starts the chain: a driver makes connections, an open connection makes
 * statements, and a statement makes result sets from the script in force when it executes. What
 * the entry points pass down is recorded in the journal. Script and journal are shared by the
 * whole process without locking, so a test calls Reset(), fills the script, drives the entry
 * points and then reads the journal. The driver-library functions that the front end links against
 * are defined at the end.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_driver.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace fake {

using quorvantel::odbc::core::Connection;
using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::OdbcVersion;
using quorvantel::odbc::core::ResultSet;
using quorvantel::odbc::core::ResultSetMetadata;
using quorvantel::odbc::core::SqlDataType;

// The object is created on first use and lives until the process ends. Callers get a reference, so
// a change to the script takes effect at the next call that reads it.
Script& CurrentScript() {
  static Script script;
  return script;
}

Journal& CurrentJournal() {
  static Journal journal;
  return journal;
}

// Assigns into the existing objects, so references taken earlier stay valid. Result sets already
// made keep their own copy of the rows, but their later calls are recorded in the cleared journal.
void Reset() {
  CurrentScript() = Script();
  CurrentJournal() = Journal();
}

// Describes the scripted columns. Name, type, precision and scale come from the script; the
// remaining answers are constants that suit an integer column.
class FakeMetadata : public ResultSetMetadata {
 public:
  explicit FakeMetadata(std::vector<Column> columns) : columns_(std::move(columns)) {}
  size_t GetColumnCount() override { return columns_.size(); }
  std::string GetColumnName(int c) override { return At(c).name; }
  size_t GetPrecision(int c) override { return At(c).precision; }
  size_t GetScale(int c) override { return At(c).scale; }
  SqlDataType GetDataType(int c) override { return static_cast<SqlDataType>(At(c).sql_type); }
  // Answers like this one do not go through At(), so they are given for an invalid column position
  // too.
  int16_t IsNullable(int) override { return SQL_NULLABLE; }
  std::string GetSchemaName(int) override { return ""; }
  std::string GetCatalogName(int) override { return ""; }
  std::string GetTableName(int) override { return ""; }
  std::string GetColumnLabel(int c) override { return At(c).name; }
  size_t GetColumnDisplaySize(int) override { return 11; }
  std::string GetBaseColumnName(int c) override { return At(c).name; }
  std::string GetBaseTableName(int) override { return ""; }
  SqlDataType GetConciseType(int c) override { return static_cast<SqlDataType>(At(c).sql_type); }
  size_t GetLength(int) override { return 255; }
  std::string GetLiteralPrefix(int) override { return ""; }
  std::string GetLiteralSuffix(int) override { return ""; }
  std::string GetLocalTypeName(int) override { return "INT"; }
  std::string GetName(int c) override { return At(c).name; }
  size_t GetNumPrecRadix(int) override { return 10; }
  size_t GetOctetLength(int) override { return 4; }
  std::string GetTypeName(int, int16_t) override { return "INT"; }
  int16_t GetUpdatable(int) override { return SQL_ATTR_READONLY; }
  bool IsAutoUnique(int) override { return false; }
  bool IsCaseSensitive(int) override { return false; }
  int16_t IsSearchable(int) override { return SQL_PRED_BASIC; }
  bool IsUnsigned(int) override { return false; }
  bool IsFixedPrecScale(int) override { return false; }

 private:
  // Positions count from 1, so position 1 is element 0. With two columns, 0 and 3 both end in
  // SQLSTATE 07009. Testing for less than 1 first keeps a negative position from becoming a huge
  // unsigned one.
  const Column& At(int c) {
    if (c < 1 || static_cast<size_t>(c) > columns_.size()) {
      throw DriverException("Invalid column position: " + std::to_string(c), "07009", 100);
    }
    return columns_[static_cast<size_t>(c) - 1];
  }
  std::vector<Column> columns_;
};

// Integer cells written as SQL_C_SLONG / SQL_C_SBIGINT / SQL_C_CHAR into bound buffers.
class FakeResultSet : public ResultSet {
 public:
  // The result set owns its rows and metadata but only borrows the diagnostics, which must still
  // exist whenever Move() reports a row error.
  FakeResultSet(std::vector<Column> columns, std::vector<std::vector<int64_t>> rows, int pending,
                Diagnostics* statement_diagnostics)
      : metadata_(std::make_shared<FakeMetadata>(columns)), rows_(std::move(rows)),
        statement_diagnostics_(statement_diagnostics), pending_(pending) {}

  std::shared_ptr<ResultSetMetadata> GetMetadata() override { return metadata_; }
  // Only the first close is counted, so the journal tells how many result sets were closed, not
  // how often. After it, Move() yields no more rows.
  void Close() override {
    if (!closed_) ++CurrentJournal().result_closes;
    closed_ = true;
  }
  void Cancel() override {}
  // A null buffer removes the binding, and binding a column again replaces the earlier one.
  // Precision and scale are ignored.
  void BindColumn(int column, int16_t type, int, int, void* buffer, size_t length, int64_t* indicator) override {
    if (buffer == nullptr) {
      bindings_.erase(column);
    } else {
      bindings_[column] = {type, buffer, length, indicator};
    }
  }
  // Writes up to `rows` rows into the bound buffers and returns how many it took. With two rows
  // left and three asked for, it returns 2 and the third status is SQL_ROW_NOROW; the call after
  // that returns 0. A row with a failed cell still counts as taken.
  size_t Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* status) override {
    size_t written = 0;
    bool failed = false;
    while (!closed_ && written < rows && next_ < rows_.size()) {
      for (auto& [column, binding] : bindings_) {
        // A bind type of 0 means column-wise binding, where values lie one buffer length apart;
        // otherwise it is the size of the application's row structure. For the third row that is
        // byte 8 with a length of 4, or byte 48 with a structure of 24, plus the bind offset.
        // Column-wise binding therefore needs the element size as its length, even for fixed-size
        // types.
        const size_t stride = bind_type != 0 ? bind_type : binding.length;
        auto* target = static_cast<uint8_t*>(binding.buffer) + bind_offset + written * stride;
        // The offset and the stride are in bytes, so the address is computed on a byte pointer.
        // Column-wise indicators are 8 bytes apart, whatever the length of the values.
        auto* indicator = binding.indicator == nullptr
                              ? nullptr
                              : reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(binding.indicator) + bind_offset +
                                                           written * (bind_type != 0 ? bind_type : 8));
        // Bound columns count from 1 and cells from 0. A scripted row has to supply a cell for
        // each bound column.
        const int64_t value = rows_[next_][static_cast<size_t>(column) - 1];
        if (binding.type == SQL_C_SLONG && (value < INT32_MIN || value > INT32_MAX)) {
          // As the real result set does: the cell fails its own row only.
          failed = true;
          // The row number is the position within this call, counted from 1: the third row written
          // is 3 even if earlier calls took rows before it. The remaining columns of the row are
          // still written.
          statement_diagnostics_->AddRowError("Numeric value out of range", "22003", 100,
                                              static_cast<int64_t>(written) + 1, column);
          continue;
        }
        Write(binding.type, value, target, binding.length, indicator);
      }
      if (status) status[written] = failed ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
      // Cleared for the next row, so that one bad cell marks one row only.
      failed = false;
      ++written;
      ++next_;
    }
    if (status) {
      for (size_t i = written; i < rows; ++i) status[i] = SQL_ROW_NOROW;
    }
    // GetData() reads from the last row taken, so after a block of three from the start this is
    // index 2. It stays -1 as long as no row was taken.
    current_ = next_ == 0 ? -1 : static_cast<int64_t>(next_) - 1;
    // A new position makes each column readable once more.
    read_columns_.clear();
    return written;
  }
  // Each pending answer uses up one of the scripted count and takes no row. With pending_fetches
  // at 2, the first two calls return {0, true} and the third one moves.
  std::pair<size_t, bool> TryMove(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* status) override {
    if (pending_ > 0) {
      --pending_;
      return {0, true};
    }
    return {Move(rows, bind_offset, bind_type, status), false};
  }
  // Every call goes the full way, so that the statement's checks and the journal see it.
  size_t QuickMove(size_t, uint16_t*) override { return quorvantel::odbc::core::kMoveDeclined; }
  SQLRETURN QuickGetData(int, int16_t, void*, size_t, int64_t*) override {
    return quorvantel::odbc::core::kGetDataDeclined;
  }
  SQLRETURN GetData(int column, int16_t type, int precision, int scale, void* buffer, size_t length,
                    int64_t* indicator) override {
    // Recorded before the checks, so a request that ends in SQL_NO_DATA is in the journal too.
    CurrentJournal().get_data = {type, precision, scale};
    if (current_ < 0) return SQL_NO_DATA;
    // A column is handed over in a single read. Asking again on the same row gives SQL_NO_DATA,
    // which ends the loop of a caller that fetches in pieces.
    if (read_columns_.count(column)) return SQL_NO_DATA;
    read_columns_.insert(column);
    Write(type, rows_[static_cast<size_t>(current_)][static_cast<size_t>(column) - 1], buffer, length, indicator);
    return SQL_SUCCESS;
  }

 private:
  struct Binding {
    int16_t type;
    void* buffer;
    size_t length;
    int64_t* indicator;
  };
  // Stores one integer in the form that the C type asks for; a type not named here gets narrow
  // text. The indicator receives the full size of the value, even where the text was cut.
  static void Write(int16_t type, int64_t value, void* target, size_t length, int64_t* indicator) {
    if (type == SQL_C_SLONG || type == SQL_C_LONG || type == SQL_C_ULONG) {
      const auto narrow = static_cast<int32_t>(value);
      // Copied with memcpy because an offset or a packed row structure may leave the target
      // unaligned.
      std::memcpy(target, &narrow, 4);
      if (indicator) *indicator = 4;
    } else if (type == SQL_C_SBIGINT || type == SQL_C_UBIGINT) {
      std::memcpy(target, &value, 8);
      if (indicator) *indicator = 8;
    } else if (type == SQL_C_WCHAR) {
      const std::string text = std::to_string(value);
      // The length is in bytes, and so is the result, which leaves out the terminator.
      const size_t bytes = ODBC::ConvertToSqlWChar(text, static_cast<SQLWCHAR*>(target), static_cast<int64_t>(length));
      if (indicator) *indicator = static_cast<int64_t>(bytes);
    } else {
      const std::string text = std::to_string(value);
      // Without this test, a length of 0 would wrap around when 1 is taken from it below. For the
      // value 12345 and a length of 3, the buffer gets "12" and a NUL while the indicator says 5.
      if (length > 0) {
        const size_t n = std::min(text.size(), length - 1);
        std::memcpy(target, text.data(), n);
        static_cast<char*>(target)[n] = '\0';
      }
      if (indicator) *indicator = static_cast<int64_t>(text.size());
    }
  }

  std::shared_ptr<FakeMetadata> metadata_;
  std::vector<std::vector<int64_t>> rows_;
  Diagnostics* statement_diagnostics_;
  std::map<int, Binding> bindings_;
  std::set<int> read_columns_;
  // Index of the next row to hand out; it only grows, as the cursor moves forward.
  size_t next_ = 0;
  // Index of the row that GetData() reads, or -1 before the first one.
  int64_t current_ = -1;
  int pending_;
  bool closed_ = false;
};

// Runs no SQL: the outcome of an execution comes from the script, and the query text matters only
// for counting markers, telling a SELECT and the FAKE ROWS form. Result sets report row errors
// into this statement's diagnostics.
class FakeStatement : public Statement {
 public:
  FakeStatement() : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", quorvantel::odbc::core::V_3) {}

  bool SetAttribute(StatementAttributeId id, const StatementAttributeValue& value) override {
    // boost::get throws when the value holds another type, so a caller must pass every statement
    // attribute as uint64_t.
    uint64_t number = boost::get<uint64_t>(value);
    bool kept = true;
    // A larger timeout is stored as this limit, and the false result tells the caller that its
    // value was changed: 9223372037 is kept as 9223372036.
    if (id == QUERY_TIMEOUT && number > 9223372036ULL) {
      number = 9223372036ULL;
      kept = false;
    }
    attributes_[id] = number;
    return kept;
  }
  std::optional<StatementAttributeValue> GetAttribute(StatementAttributeId id) override {
    auto found = attributes_.find(id);
    // An attribute that was never set reads as 0, so the caller always gets a value.
    if (found == attributes_.end()) return StatementAttributeValue(uint64_t{0});
    return StatementAttributeValue(found->second);
  }
  // Records the text and returns no metadata; a caller obtains that from
  // GetPreparedResultSetMetadata().
  std::optional<std::shared_ptr<ResultSetMetadata>> Prepare(const std::string& query) override {
    query_ = query;
    CurrentJournal().prepared.push_back(query);
    return std::nullopt;
  }
  std::optional<std::shared_ptr<ResultSetMetadata>> GetPreparedResultSetMetadata() override {
    // Looks at the scripted columns alone. A FAKE ROWS query gets its columns only in
    // MakeResult(), so it has no metadata before it executes.
    if (CurrentScript().columns.empty()) return std::nullopt;
    return std::shared_ptr<ResultSetMetadata>(std::make_shared<FakeMetadata>(CurrentScript().columns));
  }
  bool ExecutePrepared() override {
    // The ordinal is the count before this execution, and a failing one is counted as well. With
    // failing_executions holding 1, the first execution succeeds, the second throws and the third
    // goes on with ordinal 2.
    const uint64_t ordinal = CurrentJournal().executions++;
    if (CurrentScript().failing_executions.count(ordinal)) {
      throw DriverException("execution " + std::to_string(ordinal) + " failed", CurrentScript().failure_state, 7);
    }
    return MakeResult();
  }
  // Goes through Prepare(), so directly executed text shows up in the journal's prepared list too.
  bool Execute(const std::string& query) override {
    Prepare(query);
    return ExecutePrepared();
  }
  // With polls_before_done at 0 the execution finishes right here. The count of executions goes
  // up, but failing_executions is not looked at on this path.
  int32_t StartAsyncPrepared() override {
    ++CurrentJournal().executions;
    polls_left_ = CurrentScript().polls_before_done;
    async_ = polls_left_ > 0;
    if (async_) return ASYNC_RUNNING;
    return MakeResult() ? ASYNC_DONE_WITH_RESULT : ASYNC_DONE_WITHOUT_RESULT;
  }
  int32_t PollAsync() override {
    // Counts down before comparing: with polls_before_done at 2, the first poll still reports
    // running and the second one makes the result.
    if (--polls_left_ > 0) return ASYNC_RUNNING;
    async_ = false;
    return MakeResult() ? ASYNC_DONE_WITH_RESULT : ASYNC_DONE_WITHOUT_RESULT;
  }
  bool IsAsyncExecuting() const override { return async_; }
  std::shared_ptr<ResultSet> GetResultSet() override { return result_; }
  int64_t GetUpdateCount() override { return CurrentScript().update_count; }
  uint64_t GetParameterCount() override {
    uint64_t count = 0;
    // Counts every question mark, including one inside a quoted literal, so a test's query should
    // use them only as markers.
    for (char c : query_) count += c == '?';
    return count;
  }
  // The test is exact: lower case or a leading space makes the text count as something other than
  // a query.
  bool PreparedTextIsQuery() const override { return query_.rfind("SELECT", 0) == 0; }
  std::optional<ParameterDescription> DescribeParameter(uint16_t number) override {
    const auto& described = CurrentScript().parameters;
    // Parameter numbers count from 1. A number outside the scripted list is undescribed, just like
    // an empty entry within it.
    if (number == 0 || number > described.size()) return std::nullopt;
    return described[number - 1];
  }
  // Saves the bindings and, next to them, the values as text. The values are copied now because
  // value_ptr points into the caller's memory, which may change before a test reads the journal.
  // Each call adds one entry to both lists, so the same index belongs to the same call.
  void BindParameters(const std::vector<BoundParameter>& parameters) override {
    CurrentJournal().bound.push_back(parameters);
    std::vector<std::optional<std::string>> values;
    for (const auto& p : parameters) {
      // Nulls are sorted out first, so that no branch below reads through a null pointer or takes
      // SQL_NULL_DATA for a length.
      if (p.value_ptr == nullptr || p.length_or_indicator == SQL_NULL_DATA) {
        values.emplace_back(std::nullopt);
      } else if (p.c_type == SQL_C_SLONG || p.c_type == SQL_C_LONG) {
        int32_t v;
        std::memcpy(&v, p.value_ptr, 4);
        values.emplace_back(std::to_string(v));
      } else if (p.length_or_indicator == SQL_NTS) {
        values.emplace_back(std::string(static_cast<const char*>(p.value_ptr)));
      } else {
        // Takes the raw bytes for the given length, so NUL bytes within a value are kept.
        values.emplace_back(std::string(static_cast<const char*>(p.value_ptr), p.length_or_indicator));
      }
    }
    CurrentJournal().values.push_back(values);
  }
  void ResetParameters() override {}
  // Catalog slots record their call ("<slot> <argument> ..." with names quoted and a null name as
  // <null>) and answer one row of one integer column, or fail when the script says so.
  std::shared_ptr<ResultSet> GetTables_V2(const std::string* c, const std::string* s, const std::string* t,
                                          const std::string* type) override {
    return Catalog("GetTables_V2", {Name(c), Name(s), Name(t), Name(type)});
  }
  std::shared_ptr<ResultSet> GetTables_V3(const std::string* c, const std::string* s, const std::string* t,
                                          const std::string* type) override {
    return Catalog("GetTables_V3", {Name(c), Name(s), Name(t), Name(type)});
  }
  std::shared_ptr<ResultSet> GetColumns_V2(const std::string* c, const std::string* s, const std::string* t,
                                           const std::string* column) override {
    return Catalog("GetColumns_V2", {Name(c), Name(s), Name(t), Name(column)});
  }
  std::shared_ptr<ResultSet> GetColumns_V3(const std::string* c, const std::string* s, const std::string* t,
                                           const std::string* column) override {
    return Catalog("GetColumns_V3", {Name(c), Name(s), Name(t), Name(column)});
  }
  std::shared_ptr<ResultSet> GetTypeInfo_V2(int16_t type) override {
    return Catalog("GetTypeInfo_V2", {std::to_string(type)});
  }
  std::shared_ptr<ResultSet> GetTypeInfo_V3(int16_t type) override {
    return Catalog("GetTypeInfo_V3", {std::to_string(type)});
  }
  std::shared_ptr<ResultSet> GetStatistics(const std::string* c, const std::string* s, const std::string* t,
                                           uint16_t unique, uint16_t reserved) override {
    // Numbers are joined without quotes, which sets them apart from names in the recorded call.
    return Catalog("GetStatistics", {Name(c), Name(s), Name(t), std::to_string(unique), std::to_string(reserved)});
  }
  std::shared_ptr<ResultSet> GetSpecialColumns(uint16_t identifier, const std::string* c, const std::string* s,
                                               const std::string* t, uint16_t scope, uint16_t nullable) override {
    return Catalog("GetSpecialColumns", {std::to_string(identifier), Name(c), Name(s), Name(t), std::to_string(scope),
                                         std::to_string(nullable)});
  }
  std::shared_ptr<ResultSet> GetProcedureColumns(const std::string* c, const std::string* s, const std::string* p,
                                                 const std::string* column) override {
    return Catalog("GetProcedureColumns", {Name(c), Name(s), Name(p), Name(column)});
  }
  std::shared_ptr<ResultSet> GetTablePrivileges(const std::string* c, const std::string* s,
                                                const std::string* t) override {
    return Catalog("GetTablePrivileges", {Name(c), Name(s), Name(t)});
  }
  std::shared_ptr<ResultSet> GetColumnPrivileges(const std::string* c, const std::string* s, const std::string* t,
                                                 const std::string* column) override {
    return Catalog("GetColumnPrivileges", {Name(c), Name(s), Name(t), Name(column)});
  }
  std::shared_ptr<ResultSet> GetProcedures(const std::string* c, const std::string* s,
                                           const std::string* p) override {
    return Catalog("GetProcedures", {Name(c), Name(s), Name(p)});
  }
  std::shared_ptr<ResultSet> GetPrimaryKeys(const std::string* c, const std::string* s,
                                            const std::string* t) override {
    return Catalog("GetPrimaryKeys", {Name(c), Name(s), Name(t)});
  }
  // The three names of the primary key's table are recorded first, then those of the foreign key's
  // table.
  std::shared_ptr<ResultSet> GetForeignKeys(const std::string* pc, const std::string* ps, const std::string* pt,
                                            const std::string* fc, const std::string* fs,
                                            const std::string* ft) override {
    return Catalog("GetForeignKeys", {Name(pc), Name(ps), Name(pt), Name(fc), Name(fs), Name(ft)});
  }
  Diagnostics& GetDiagnostics() override { return diagnostics_; }
  // Only counts the request; a running asynchronous execution stays running until it is polled to
  // its end.
  void Cancel() override { ++CurrentJournal().cancels; }
  void CloseCursor() override {}
  void Disconnect() override {}

 private:
  // Keeps a null name apart from an empty one, which is recorded as two quotes.
  static std::string Name(const std::string* name) { return name == nullptr ? "<null>" : "'" + *name + "'"; }
  // Joins slot and arguments with spaces: GetPrimaryKeys with a null schema gives GetPrimaryKeys
  // 'main' <null> 't'. The result goes straight to the caller and does not replace the one that
  // GetResultSet() returns.
  std::shared_ptr<ResultSet> Catalog(const std::string& slot, const std::vector<std::string>& arguments) {
    std::string call = slot;
    for (const std::string& argument : arguments) call += " " + argument;
    CurrentJournal().catalog_calls.push_back(call);
    // Thrown after recording, so a test can still see the call that failed.
    if (CurrentScript().catalog_fails) throw DriverException("catalog call failed", "HY000", 100);
    // Only the name is given, so the column takes the defaults of Column and is a SQL_INTEGER.
    return std::make_shared<FakeResultSet>(std::vector<Column>{{"CATALOG_VALUE"}},
                                           std::vector<std::vector<int64_t>>{{7}}, 0, &diagnostics_);
  }

  // Builds the result of an execution and tells whether there is one. An execution without columns
  // counts as a statement that gives no rows.
  bool MakeResult() {
    // A copy, because the rows added below must not stay in the shared script for the next
    // execution.
    Script script = CurrentScript();
    // "FAKE ROWS n": n rows of (i, i * 10), for tests that load this driver through a driver manager.
    if (script.columns.empty() && query_.rfind("FAKE ROWS ", 0) == 0) {
      script.columns = {{"n", SQL_INTEGER, 10, 0}, {"tens", SQL_BIGINT, 19, 0}};
      // The number starts after the ten characters of "FAKE ROWS ". Without digits strtol gives 0,
      // which makes a result set with no rows.
      const long rows = std::strtol(query_.c_str() + 10, nullptr, 10);
      // For n = 3 the rows are (1, 10), (2, 20) and (3, 30).
      for (long i = 1; i <= rows; ++i) script.rows.push_back({i, i * 10});
    }
    if (script.columns.empty()) {
      // Drops the result of an earlier execution, so that GetResultSet() does not return it for
      // this one.
      result_.reset();
      return false;
    }
    result_ = std::make_shared<FakeResultSet>(script.columns, script.rows, script.pending_fetches, &diagnostics_);
    return true;
  }

  // Declared before result_, so it is destroyed after it: the result set holds a pointer to this
  // object.
  Diagnostics diagnostics_;
  std::map<StatementAttributeId, uint64_t> attributes_;
  std::string query_;
  std::shared_ptr<ResultSet> result_;
  int polls_left_ = 0;
  bool async_ = false;
};

// Opens without any network and keeps attributes in a map. Attributes outlast Close(), which only
// counts the call and marks the connection as closed.
class FakeConnection : public Connection {
 public:
  explicit FakeConnection(OdbcVersion version) : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", version) {}

  void Connect(const quorvantel::odbc::core::ConnPropertyMap& properties,
               std::vector<std::string_view>& missing) override {
    // Recorded before anything is checked, so a test can see the properties of an incomplete
    // attempt too.
    CurrentJournal().last_properties = properties;
    // The host is the one property required here. When it is absent its key is reported through
    // the list and nothing is thrown.
    if (properties.find("host") == properties.end()) missing.push_back("host");
    // The list belongs to the caller, so a key that was already in it also keeps the connection
    // closed.
    if (missing.empty()) open_ = true;
  }
  void Close() override {
    ++CurrentJournal().closes;
    open_ = false;
  }
  std::shared_ptr<Statement> CreateStatement() override {
    if (!open_) throw DriverException("Connection not open", "08003", 100);
    return std::make_shared<FakeStatement>();
  }
  bool SetAttribute(AttributeId id, const AttributeValue& value) override {
    // The value is read only for this attribute, since others may hold a different type. A false
    // result means that the value was refused and nothing was stored.
    if (id == TXN_ISOLATION && boost::get<uint32_t>(value) != SQL_TXN_SERIALIZABLE) return false;
    if (id == PACKET_SIZE) return false;
    attributes_[id] = value;
    return true;
  }
  std::optional<AttributeValue> GetAttribute(AttributeId id) override {
    // A stored value comes before the defaults below. PACKET_SIZE is refused on setting and has no
    // default, so it has no value here.
    auto found = attributes_.find(id);
    if (found != attributes_.end()) return found->second;
    if (id == AUTOCOMMIT) return AttributeValue(uint32_t{1});
    if (id == TXN_ISOLATION) return AttributeValue(uint32_t{SQL_TXN_SERIALIZABLE});
    if (id == CURRENT_CATALOG) return AttributeValue(std::string("main"));
    return std::nullopt;
  }
  InfoValue GetInfo(uint16_t type) override {
    if (type == SQL_DBMS_NAME) return InfoValue(std::string("Quorvantel SQL"));
    // The explicit integer types matter, as they decide which type the InfoValue holds when the
    // caller reads it back.
    if (type == SQL_MAX_CONCURRENT_ACTIVITIES) return InfoValue(uint16_t{0});
    if (type == SQL_GETDATA_EXTENSIONS) return InfoValue(uint32_t{3});
    throw DriverException("Unknown info type", "HY096", 100);
  }
  void EndTransaction(bool) override {}
  Diagnostics& GetDiagnostics() override { return diagnostics_; }

 private:
  Diagnostics diagnostics_;
  std::map<AttributeId, AttributeValue> attributes_;
  bool open_ = false;
};

class FakeDriver : public quorvantel::odbc::core::Driver {
 public:
  FakeDriver() : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", quorvantel::odbc::core::V_3) {}
  // The version reaches the connection's diagnostics only; statements created from it use V_3
  // regardless.
  std::shared_ptr<Connection> CreateConnection(OdbcVersion version) override {
    return std::make_shared<FakeConnection>(version);
  }
  Diagnostics& GetDiagnostics() override { return diagnostics_; }
  void SetVersion(std::string) override {}
  void RegisterLog() override {}

 private:
  Diagnostics diagnostics_;
};

}  // namespace fake

// The driver-library services, as the real driver defines them, for the front end's unit tests.
namespace quorvantel::odbc {

// Each call makes a separate driver object, but all of them answer from the same script and
// journal.
std::shared_ptr<core::Driver> CreateDriver() { return std::make_shared<fake::FakeDriver>(); }

// Every function is reported as supported: a driver manager that reads this map then passes every
// call through to the front end.
void FillSupportedFunctions(uint16_t function_id, uint16_t* supported) {
  // The caller's array depends on the function id: a bitmap of 16-bit words for the ODBC 3 form,
  // 100 separate flags for the older form, and a single value for one function.
  if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, uint16_t{0xFFFF});
  } else if (function_id == SQL_API_ALL_FUNCTIONS) {
    std::fill(supported, supported + 100, uint16_t{1});
  } else {
    *supported = 1;
  }
}

// Asks for each missing key, which also serves as its own label: a missing host gives
// "host:host=?;". With nothing missing the string is empty.
std::string BuildBrowseResultString(const std::vector<std::string_view>& missing) {
  std::string out;
  for (auto key : missing) out += std::string(key) + ":" + std::string(key) + "=?;";
  return out;
}

// The fake translates no escape: the front end's own handling of the text is what its tests see.
std::string TranslateCallEscape(const std::string& sql) { return sql; }

// There is no background work to start or to wait for here, so both calls do nothing.
void BackgroundExecutorEnvironmentOpened() {}
void BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds) {}

int16_t ResolveEffectiveCType(int16_t c_type, int16_t sql_type) {
  if (c_type != SQL_C_DEFAULT) return c_type;
  // Only SQL_INTEGER has a default C type here; for other types SQL_C_DEFAULT is returned
  // unchanged.
  return sql_type == SQL_INTEGER ? SQL_C_SLONG : SQL_C_DEFAULT;
}

// Turns a length in bytes into units of the current width, so 12 bytes are 6 units at width 2 and
// 3 at width 4. A partial unit at the end is dropped. For SQL_NTS the units before the terminator
// are counted instead.
int64_t WcharCodeUnitLength(const void* data, int64_t length) {
  const uint32_t width = core::GetSqlWCharSize();
  if (length == SQL_NTS) return static_cast<int64_t>(ODBC::SqlWcharLength(static_cast<const SQLWCHAR*>(data)));
  return length / width;
}

}  // namespace quorvantel::odbc
