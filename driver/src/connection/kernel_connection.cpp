// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/array_binary.h"
#include "columnar/c/bridge.h"

#include "connection/kernel_connection.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <boost/variant/get.hpp>

#include "connection/property_values.h"
#include "kernel/kernel_handles_internal.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/driver/kernel_status.h"
#include "statement/kernel_statement.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {
namespace {

constexpr const char* kNotInitialized = "Connection is not initialized";
// Appended when LogPath names a directory instead of a file.
constexpr const char* kLogFileName = "quorvantel_odbc.log";

[[noreturn]] void ThrowNotInitialized() { throw core::DriverException(kNotInitialized, "08003", 100); }

// Gives the lookups of Connect and its helpers one spelling of each key. If two keys differ only
// in case, the one visited last wins.
core::ConnPropertyMap LowerCaseKeys(const core::ConnPropertyMap& properties) {
  core::ConnPropertyMap lowered;
  for (const auto& [key, value] : properties) {
    std::string lower_key = key;
    for (char& c : lower_key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered[lower_key] = value;
  }
  return lowered;
}

// Treats an empty value like an absent one, so callers need a single null test.
const std::string* GivenProperty(const core::ConnPropertyMap& properties, std::string_view key) {
  const std::string* value = FindProperty(properties, key);
  return value != nullptr && !value->empty() ? value : nullptr;
}

// LogFile is taken as it stands and wins over LogPath. A LogPath of "/var/log/" or an existing
// directory "/var/log" gives "/var/log/quorvantel_odbc.log"; any other LogPath is the file itself.
// An empty result means no log file.
std::string ResolveLogPath(const core::ConnPropertyMap& properties) {
  if (const std::string* file = GivenProperty(properties, "logfile")) return *file;
  const std::string* path = GivenProperty(properties, "logpath");
  if (path == nullptr) return {};
  if (path->back() == '/' || path->back() == '\\') return *path + kLogFileName;
  // With the error_code overload a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code error;
  if (std::filesystem::is_directory(*path, error)) return *path + "/" + kLogFileName;
  return *path;
}

// The class of a failed connect is the connect's, not its HTTP cause's: a missing warehouse is no
// missing table. Refused credentials are 28000, a refused setting HY024, anything else 08001.
void CheckSessionOpen(KernelStatusCode status) {
  try {
    CheckKernel(status, "kernel_session_open");
  } catch (const core::DriverException& e) {
    const char* sql_state = "08001";
    if (status == KERNEL_STATUS_UNAUTHENTICATED || status == KERNEL_STATUS_PERMISSION_DENIED) {
      sql_state = "28000";
    } else if (status == KERNEL_STATUS_INVALID_ARGUMENT) {
      sql_state = "HY024";
    } else if (status == KERNEL_STATUS_TIMEOUT) {
      sql_state = "HYT00";  // the login time-out ran out
    }
    // Only the SQLSTATE is replaced; the message and the native error of the original failure are
    // kept.
    throw core::DriverException(e.GetMessageText(), sql_state, e.GetNativeError());
  }
}

// Runs the connection's own SQL on `statement`. Under a connect deadline the execution gets what is
// left of the login time-out, so that the whole connect stays within it.
KernelExecutedStatementPtr ExecuteOwnSql(kernel_statement_t* statement, const std::string& sql,
                                         const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  CheckKernel(kernel_statement_set_sql(statement, sql.c_str()), "kernel_statement_set_sql");
  KernelExecutedStatementPtr executed;
  KernelStatusCode status;
  if (deadline) {
    // Rounding up keeps a remaining 0.4 ms from turning into 0. What is zero or negative after
    // that has expired, and is refused before the cast to unsigned could turn it into a huge
    // time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw core::DriverException("Login timeout expired", "HYT00", 100);
    status =
        kernel_statement_execute_with_timeout_ms(statement, static_cast<uint64_t>(left.count()), OutHandle(executed));
  } else {
    status = kernel_statement_execute(statement, OutHandle(executed));
  }
  // The SQL text goes along as the context of the check, where the other calls pass the name of
  // the kernel function.
  CheckKernel(status, sql);
  return executed;
}

}  // namespace

// Backticks within the name are doubled so that they cannot end the quoted identifier: CATALOG and
// a`b give USE CATALOG `a``b`. The kind is inserted unquoted and has to be a plain keyword.
std::string BuildUseStatement(const char* kind, const std::string& name) {
  std::string sql = "USE ";
  sql += kind;
  sql += " `";
  for (const char c : name) {
    if (c == '`') sql += '`';
    sql += c;
  }
  sql += '`';
  return sql;
}

KernelConnection::KernelConnection(core::OdbcVersion version)
    : odbc_version_(version), diagnostics_("Quorvantel", "Quorvantel ODBC Driver", version) {}

// Closes the session if Close has not done so. Statements hold the raw session pointer, so they
// must not be used after this.
KernelConnection::~KernelConnection() { ReleaseResources(); }

void KernelConnection::ValidateProperties(const core::ConnPropertyMap& properties,
                                          std::vector<std::string_view>& missing) {
  CollectMissingProperties(properties, missing);
}

// Clears what an earlier connect on this object learned, so that its catalog is not reported for
// the new session. Attributes set by the application before connecting, such as the login time-out
// and the pending catalog and autocommit, are deliberately not touched.
void KernelConnection::ResetPerConnectState() {
  current_catalog_.clear();
  server_catalog_.clear();
  server_catalog_queried_ = false;
  ignore_transactions_ = true;
  connection_test_timeout_ = 0;
  type_reporting_options_ = TypeReportingOptions{};
}

// Shared by the destructor, Close and a failed connect; a repeated call finds a null handle and
// does nothing.
void KernelConnection::ReleaseResources() { session_.reset(); }

// Configures the driver's logger first and the kernel's second, so both get the same level and
// file. The logger is reached through a shared instance, so its settings reach beyond this
// connection. No problem found here stops the connect by itself.
void KernelConnection::SetUpLogging(const core::ConnPropertyMap& properties) {
  OdbcLogger& logger = OdbcLogger::Instance();
  const std::string log_path = ResolveLogPath(properties);
  const std::string* level_text = GivenProperty(properties, "loglevel");
  // What the kernel gets when a log file is given without a LogLevel.
  std::string kernel_level = "INFO";
  bool unrecognised = false;
  if (level_text != nullptr) {
    if (const auto level = ParseLogLevel(*level_text)) {
      logger.SetLevel(*level);
    } else {
      unrecognised = true;
      // Make the warning about the value itself visible.
      if (logger.GetLevel() >= ERROR) logger.SetLevel(WARN);
    }
    // Read back from the logger after the steps above, so an unrecognised value hands the kernel
    // the level really in effect.
    kernel_level = LevelWord(logger.GetLevel());
  }
  // Opened before the warning below so that the warning lands in the requested file.
  if (!log_path.empty()) logger.OpenLogFile(log_path);
  if (unrecognised) {
    LogDriver(WARN, "Unrecognised LogLevel value '", *level_text, "'; ignoring it. Effective level is ",
              LevelWord(logger.GetLevel()),
              ". Expected one of: TRACE, DEBUG, INFO, WARN, ERROR, OFF, or the reference numeric scale 0-6");
  }
  // QUORVANTEL_KERNEL_LOG, when set, filters the kernel's half in place of LogLevel.
  const bool kernel_filter_from_environment = std::getenv("QUORVANTEL_KERNEL_LOG") != nullptr;
  // With no level, no file and no environment filter there is nothing to ask of the kernel, and
  // its logging is left as it is.
  if (level_text == nullptr && log_path.empty() && !kernel_filter_from_environment) return;
  // A null level leaves the filtering to the environment variable; a null path sends the kernel's
  // log to stderr.
  const KernelStatusCode status = kernel_init_logging(kernel_filter_from_environment ? nullptr : kernel_level.c_str(),
                                                      log_path.empty() ? nullptr : log_path.c_str());
  if (status != KERNEL_STATUS_SUCCESS) {
    LogDriver(WARN, "kernel_init_logging did not fully honour the request (status ", static_cast<int>(status),
              "); kernel logs may go to stderr or not flow");
  } else {
    LogDriver(DEBUG, "kernel logging initialized (level=", kernel_level,
              ", file=", log_path.empty() ? std::string("stderr") : log_path, ")");
  }
}

// Runs in a fixed order: check the properties, reset old state, set up logging, open the session,
// then apply catalog, schema and autocommit. Missing properties are handed back through `missing`
// without an exception, and nothing has been changed by then. Later failures throw.
void KernelConnection::Connect(const core::ConnPropertyMap& properties, std::vector<std::string_view>& missing) {
  const core::ConnPropertyMap lowered = LowerCaseKeys(properties);
  ValidateProperties(lowered, missing);
  if (!missing.empty()) return;

  ResetPerConnectState();
  SetUpLogging(lowered);
  // Spares the walk over all properties when the warning would not be written. The warning names
  // the property but not its value.
  if (OdbcLogger::Instance().IsEnabled(WARN)) {
    for (const auto& [key, value] : lowered) {
      const char* display_name = nullptr;
      const char* reason = nullptr;
      if (!value.empty() && IsUnsupportedOption(key, &display_name, &reason)) {
        LogDriver(WARN, "Connection property '", display_name, "' is not supported and was ignored: ", reason);
      }
    }
  }

  // The login time-out bounds the whole connect: the kernel's open and the SQL that follows it.
  struct DeadlineScope {
    std::optional<std::chrono::steady_clock::time_point>& deadline;
    // Runs on every exit, exceptions included. A deadline left behind would cut short the
    // connection's own SQL long after the connect.
    ~DeadlineScope() { deadline.reset(); }
  } deadline_scope{connect_deadline_};
  // A login time-out of 0 means no limit, so the deadline stays unset and the SQL runs without a
  // time-out.
  if (login_timeout_ != 0) connect_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(login_timeout_);

  LogDriver(DEBUG, "Connect: opening kernel session");
  KernelSessionConfigPtr config = BuildSessionConfig(lowered);
  KernelSessionPtr session;
  // The open takes the configuration over on every path.
  CheckSessionOpen(kernel_session_open(config.release(), OutHandle(session)));
  session_ = std::move(session);  // closes a session left from an earlier connect on this object

  // From here on the server has an open session. If a setting fails, the session is closed and the
  // connection marked dead before the exception goes on, so no half-configured connection remains.
  try {
    ApplyPostOpenSettings(lowered);
  } catch (...) {
    LogDriver(DEBUG, "Connect: post-open configuration failed; closing session");
    ReleaseResources();
    dead_ = 1;
    throw;
  }
  dead_ = 0;
  LogDriver(DEBUG, "Connect: session established");
}

// The catalog comes before the schema, because a schema name is looked up within the current
// catalog. The Catalog property wins over a catalog set as an attribute before connecting.
void KernelConnection::ApplyPostOpenSettings(const core::ConnPropertyMap& properties) {
  std::optional<std::string> catalog;
  if (const std::string* given = GivenProperty(properties, "catalog")) {
    catalog = *given;
  } else if (pending_catalog_ && !pending_catalog_->empty()) {
    catalog = pending_catalog_;
  }
  if (catalog) {
    LogDriver(DEBUG, "Connect: applying default catalog");
    // The name is remembered only if the server took it; otherwise current_catalog_ stays empty
    // and CurrentCatalog asks the server.
    if (ApplyInitialNamespace("CATALOG", *catalog)) current_catalog_ = *catalog;
  }
  if (const std::string* schema = GivenProperty(properties, "schema")) {
    LogDriver(DEBUG, "Connect: applying default schema");
    ApplyInitialNamespace("SCHEMA", *schema);
  }
  if (pending_autocommit_) {
    LogDriver(DEBUG, "Connect: applying pending autocommit");
    SetAutoCommit(*pending_autocommit_);
  }
}

// Returns true when the USE worked. A name that was not found becomes a warning and false, so the
// connect still succeeds; any other error is thrown and ends the connect.
bool KernelConnection::ApplyInitialNamespace(const char* kind, const std::string& name) {
  const bool catalog = std::string_view(kind) == "CATALOG";
  try {
    RunUse(kind, name);
    return true;
  } catch (const core::DriverException& e) {
    if (!IsObjectNotFoundSqlState(e.GetSqlState())) throw;
    LogDriver(WARN, "Connect: the requested ", catalog ? "catalog" : "schema",
              " was not found; continuing with the session default (queries against unqualified names may fail): ",
              e.what());
    // The application learns that its setting did not take, and what is in effect instead.
    std::string message = std::string(catalog ? "Catalog '" : "Schema '") + name + "' could not be used";
    std::optional<std::string> in_effect;
    // Finding out what is in effect is a courtesy: if the probe fails, the warning is still
    // posted, just without that part.
    try {
      in_effect = catalog ? std::optional<std::string>(CurrentCatalog()) : QueryScalar("SELECT CURRENT_SCHEMA()");
    } catch (const std::exception& probe) {
      LogDriver(DEBUG, "Connect: could not read the ", catalog ? "catalog" : "schema", " in effect: ", probe.what());
    }
    if (in_effect && !in_effect->empty()) {
      message += std::string("; the session stays in ") + (catalog ? "catalog '" : "schema '") + *in_effect + "'";
    }
    diagnostics_.AddWarning(message + ": " + e.GetMessageText(), "01000", e.GetNativeError());
    return false;
  }
}

// Marks the connection dead itself, because CheckLiveness leaves dead_ alone once there is no
// session. A later Connect can open a new one.
void KernelConnection::Close() {
  LogDriver(DEBUG, "Close: releasing kernel session");
  ReleaseResources();
  dead_ = 1;
}

std::shared_ptr<core::Statement> KernelConnection::CreateStatement() {
  if (session_ == nullptr) ThrowNotInitialized();
  // The statement gets the raw session pointer and a callback that captures this connection, so
  // the connection has to outlive its statements.
  return std::make_shared<KernelStatement>(session_.get(), type_reporting_options_, [this] { return CurrentCatalog(); });
}

// Returns false for an attribute or value that is not supported. With an open session, catalog and
// autocommit go to the server at once; without one they are kept for ApplyPostOpenSettings.
// boost::get throws if the value holds another type than the attribute calls for.
bool KernelConnection::SetAttribute(AttributeId id, const AttributeValue& value) {
  switch (id) {
    case ACCESS_MODE:
      access_mode_ = boost::get<uint32_t>(value);
      return true;
    // Liveness is determined by the driver, so a set is accepted and ignored.
    case CONNECTION_DEAD:
      return true;
    case CONNECTION_TIMEOUT:
      connection_timeout_ = boost::get<uint32_t>(value);
      return true;
    case CURRENT_CATALOG: {
      const std::string& catalog = boost::get<std::string>(value);
      if (session_ != nullptr) {
        // Run before the name is stored, so a failed USE leaves the remembered catalog as it was.
        // Unlike during the connect, a catalog that is not found is an error here.
        RunUse("CATALOG", catalog);
        current_catalog_ = catalog;
      } else {
        pending_catalog_ = catalog;
      }
      return true;
    }
    case LOGIN_TIMEOUT:
      login_timeout_ = boost::get<uint32_t>(value);
      return true;
    case PACKET_SIZE:
      packet_size_ = boost::get<uint32_t>(value);
      return true;
    case AUTOCOMMIT: {
      const bool enabled = boost::get<uint32_t>(value) != 0;
      if (session_ != nullptr) {
        SetAutoCommit(enabled);
      } else {
        pending_autocommit_ = enabled;
      }
      return true;
    }
    case TXN_ISOLATION:
      // One isolation level is supported; any other value is refused and leaves the stored level
      // unchanged.
      if (boost::get<uint32_t>(value) != 8) return false;
      txn_isolation_ = 8;
      return true;
  }
  return false;
}

std::optional<core::Connection::AttributeValue> KernelConnection::GetAttribute(AttributeId id) {
  switch (id) {
    case ACCESS_MODE:
      return AttributeValue(access_mode_);
    case CONNECTION_DEAD:
      // Refreshes dead_ first, so reading this attribute can cost a round trip when
      // ConnectionTestTimeout is set.
      CheckLiveness();
      return AttributeValue(static_cast<uint32_t>(dead_));
    case CONNECTION_TIMEOUT:
      return AttributeValue(connection_timeout_);
    case CURRENT_CATALOG:
      return AttributeValue(CurrentCatalog());
    case LOGIN_TIMEOUT:
      return AttributeValue(login_timeout_);
    case PACKET_SIZE:
      return AttributeValue(packet_size_);
    case AUTOCOMMIT:
      return AttributeValue(static_cast<uint32_t>(GetAutoCommit() ? 1 : 0));
    case TXN_ISOLATION:
      return AttributeValue(txn_isolation_);
  }
  return std::nullopt;
}

// Updates dead_ in two steps: the kernel's own view of the session, then an optional test query.
// It can set the flag but does not clear it; a successful Connect does that.
void KernelConnection::CheckLiveness() {
  if (session_ == nullptr) return;
  bool open = true;
  const KernelStatusCode probe = kernel_session_is_open(session_.get(), &open);
  // A probe that fails says nothing about the session, so the last known state stands.
  if (probe != KERNEL_STATUS_SUCCESS) {
    LogDriver(DEBUG, "CONNECTION_DEAD: kernel_session_is_open probe failed (status ", static_cast<int>(probe),
              "); keeping last-known liveness");
  } else if (!open) {
    dead_ = 1;
  }
  // A time-out of 0 switches the test query off, and a connection already known to be dead needs
  // no test.
  if (connection_test_timeout_ == 0 || dead_ != 0) return;
  const KernelStatusCode status = kernel_session_test(session_.get(), connection_test_timeout_);
  // Only these three statuses count as a lost connection. Another error, such as a refused query,
  // does not prove that the transport is gone.
  if (status == KERNEL_STATUS_UNAVAILABLE || status == KERNEL_STATUS_TIMEOUT || status == KERNEL_STATUS_NETWORK_ERROR) {
    LogDriver(DEBUG, "CONNECTION_DEAD: active test query failed with transport status ", static_cast<int>(status),
              " (Timeout here means the probe hit the ConnectionTestTimeout deadline); marking connection dead");
    dead_ = 1;
  } else if (status != KERNEL_STATUS_SUCCESS) {
    LogDriver(DEBUG, "CONNECTION_DEAD: active test query returned non-transport status ", static_cast<int>(status),
              "; keeping last-known liveness");
  } else {
    LogDriver(TRACE, "CONNECTION_DEAD: active test query succeeded; session alive");
  }
}

void KernelConnection::EndTransaction(bool commit) {
  if (session_ == nullptr) ThrowNotInitialized();
  if (commit) {
    CheckKernel(kernel_session_commit(session_.get()), "kernel_session_commit");
  } else {
    CheckKernel(kernel_session_rollback(session_.get()), "kernel_session_rollback");
  }
}

// Throws on failure, including a name that is not found, and leaves it to the caller to update
// current_catalog_. During Connect the deadline bounds the execution; at other times it is unset.
void KernelConnection::RunUse(const char* kind, const std::string& name) {
  if (session_ == nullptr) ThrowNotInitialized();
  const std::string sql = BuildUseStatement(kind, name);
  KernelStatementPtr statement;
  CheckKernel(kernel_session_new_statement(session_.get(), OutHandle(statement)), "kernel_session_new_statement");
  KernelExecutedStatementPtr executed = ExecuteOwnSql(statement.get(), sql, connect_deadline_);
  // The executed statement goes before the statement it came from.
  executed.reset();
}

void KernelConnection::SetAutoCommit(bool enabled) {
  if (session_ == nullptr) ThrowNotInitialized();
  CheckKernel(kernel_session_set_autocommit(session_.get(), enabled), "kernel_session_set_autocommit");
}

bool KernelConnection::GetAutoCommit() {
  // Before a session exists the answer is the value waiting to be applied, or on, the ODBC
  // default.
  if (session_ == nullptr) return pending_autocommit_.value_or(true);
  bool enabled = true;
  CheckKernel(kernel_session_get_autocommit(session_.get(), &enabled), "kernel_session_get_autocommit");
  return enabled;
}

// Reads the first column of the first row of the first batch. No session, no rows, a NULL or a
// column type other than STRING gives no value; a failing kernel call throws.
std::optional<std::string> KernelConnection::QueryScalar(const std::string& sql) {
  if (session_ == nullptr) return std::nullopt;
  KernelStatementPtr statement;
  CheckKernel(kernel_session_new_statement(session_.get(), OutHandle(statement)), "kernel_session_new_statement");
  KernelExecutedStatementPtr executed = ExecuteOwnSql(statement.get(), sql, connect_deadline_);
  KernelResultStreamPtr stream;
  CheckKernel(kernel_executed_statement_get_result_stream(executed.get(), OutHandle(stream)),
              "kernel_executed_statement_get_result_stream");

  // Zeroed records have a null release callback, which is how the code below tells whether the
  // kernel filled them in.
  ArrowArray array{};
  ArrowSchema schema{};
  CheckKernel(kernel_result_stream_next_batch(stream.get(), &array, &schema), "kernel_result_stream_next_batch");
  std::optional<std::string> answer;
  // A null release callback after the call means that there was no batch.
  if (array.release != nullptr) {
    // Import takes over both records, also when it fails.
    auto batch = columnar::ImportRecordBatch(&array, &schema);
    if (batch.ok() && (*batch)->num_rows() > 0 && (*batch)->num_columns() > 0) {
      const auto& column = (*batch)->column(0);
      if (column->type_id() == columnar::Type::STRING && !column->IsNull(0)) {
        answer = static_cast<const columnar::StringArray&>(*column).GetString(0);
      }
    }
  }
  // Import clears the callbacks of what it takes over. These lines free what is left, such as a
  // schema that came without a batch.
  if (array.release != nullptr) array.release(&array);
  if (schema.release != nullptr) schema.release(&schema);
  // Each handle goes before the one it came from: stream, executed statement, and at the return
  // the statement.
  stream.reset();
  executed.reset();
  return answer;
}

// Answers from the nearest source: the catalog that was set successfully, then the pending one
// while there is no session, then the server's own answer. Callers get an empty string if none of
// these is known.
std::string KernelConnection::CurrentCatalog() {
  if (!current_catalog_.empty()) return current_catalog_;
  // Once connected, a pending catalog that was not applied is not the one in effect.
  if (pending_catalog_ && session_ == nullptr) return *pending_catalog_;
  if (!server_catalog_queried_) {
    // Set before the query so that a failure is not retried on every call; the next Connect clears
    // it. The failure is logged and not thrown, because GetInfo and the statements' callback also
    // come through here.
    server_catalog_queried_ = true;
    try {
      if (auto catalog = QueryScalar("SELECT CURRENT_CATALOG()")) server_catalog_ = std::move(*catalog);
    } catch (const std::exception& e) {
      LogDriver(DEBUG, "CurrentCatalog: SELECT CURRENT_CATALOG() failed: ", e.what());
    }
  }
  return server_catalog_;
}

}  // namespace quorvantel::odbc
