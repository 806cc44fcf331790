// The driver object of result_set_fetch_limit: the driver's own ODBC entry points and handles (the
// odbc library, linked in) over a connection and statement that stand in for the service. Connecting
// with "SavedResult=DIR" reads the saved result (saved_link_result.h); executing any text opens it as
// the kernel stream a real execution hands over, and the result set is made by the driver's own
// factory. From there every SQLFetch and SQLGetData runs the driver's code, as through a driver
// manager.
#include "columnar/c/abi.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "executor/background_executor.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "saved_link_result.h"
#include "statement/result_set_factory.h"

namespace {

using quorvantel::odbc::core::Connection;
using quorvantel::odbc::core::ConnPropertyMap;
using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::OdbcVersion;
using quorvantel::odbc::core::ResultSet;
using quorvantel::odbc::core::ResultSetMetadata;
using quorvantel::odbc::core::Statement;

// HYC00 is the ODBC state for an optional feature that is not implemented. Because this is marked
// noreturn, the catalog methods below can consist of this call alone, with no return statement for
// their result pointer.
[[noreturn]] void Unavailable(const char* what) {
  throw DriverException(std::string(what) + " is not available over a saved result", "HYC00", 100);
}

// A statement that can hand out the connection's saved result once. It shares the holder of that
// result with the connection and with the connection's other statements, so whichever executes
// first takes it from all of them.
class SavedResultStatement final : public Statement {
 public:
  SavedResultStatement(std::shared_ptr<std::optional<SavedLinkResult>> saved, OdbcVersion version)
      : saved_(std::move(saved)), diagnostics_("Quorvantel", "Quorvantel ODBC Driver", version) {}

  bool SetAttribute(StatementAttributeId id, const StatementAttributeValue& value) override {
    // Values are stored for GetAttribute to give back and change nothing about how the result is
    // opened or fetched.
    attributes_[id] = value;
    return true;
  }
  std::optional<StatementAttributeValue> GetAttribute(StatementAttributeId id) override {
    auto found = attributes_.find(id);
    if (found != attributes_.end()) return found->second;
    // An attribute that was never set reads as an unsigned 64-bit zero, so the caller gets a value
    // for any id. The connection's GetAttribute answers nullopt in the same case.
    return StatementAttributeValue(uint64_t{0});
  }
  std::optional<std::shared_ptr<ResultSetMetadata>> Prepare(const std::string&) override { return std::nullopt; }
  std::optional<std::shared_ptr<ResultSetMetadata>> GetPreparedResultSetMetadata() override { return std::nullopt; }
  // The saved result is read once: its bodies go to the kernel's reader.
  bool ExecutePrepared() override {
    // An empty holder means some statement of this connection has already executed, not
    // necessarily this one. Closing the cursor does not refill it; only another Connect loads the
    // files again, into a new holder that existing statements do not see.
    if (!saved_->has_value()) throw DriverException("The saved result has been read already", "HY000", 100);
    // Moving the value out leaves the optional engaged with a moved-from result, so the reset that
    // follows is what makes has_value() false. Both happen before the stream is opened, so a
    // failed open uses up the saved result too.
    SavedLinkResult saved = std::move(**saved_);
    saved_->reset();
    // The result set is given the address of this statement's own diagnostics, so what it reports
    // there is read back through GetDiagnostics.
    result_ = quorvantel::odbc::MakeKernelResultSet(OpenSavedLinkResult(std::move(saved)),
                                                    quorvantel::odbc::TypeReportingOptions{}, &diagnostics_);
    return true;
  }
  // The text is ignored: whatever is executed yields the saved result.
  bool Execute(const std::string&) override { return ExecutePrepared(); }
  // The work runs to its end on the calling thread, so there is never a pending execution to poll.
  // ExecutePrepared either returns true or throws, which means a failure arrives as an exception
  // and not as a return code.
  int32_t StartAsyncPrepared() override { return ExecutePrepared() ? ASYNC_DONE_WITH_RESULT : ASYNC_DONE_WITHOUT_RESULT; }
  // Answers from result_ alone, so it says "without result" before the first execution and again
  // after CloseCursor.
  int32_t PollAsync() override { return result_ != nullptr ? ASYNC_DONE_WITH_RESULT : ASYNC_DONE_WITHOUT_RESULT; }
  bool IsAsyncExecuting() const override { return false; }
  std::shared_ptr<ResultSet> GetResultSet() override { return result_; }
  // In ODBC, -1 is the row count to give when the number of affected rows is not available.
  int64_t GetUpdateCount() override { return -1; }
  uint64_t GetParameterCount() override { return 0; }
  bool PreparedTextIsQuery() const override { return true; }
  std::optional<ParameterDescription> DescribeParameter(uint16_t) override { return std::nullopt; }
  void BindParameters(const std::vector<BoundParameter>&) override {}
  void ResetParameters() override {}

  // From here to GetForeignKeys the catalog methods ignore their arguments and throw, naming the
  // ODBC function the application called. The V2 and V3 forms give the same name.
  std::shared_ptr<ResultSet> GetTables_V2(const std::string*, const std::string*, const std::string*,
                                          const std::string*) override {
    Unavailable("SQLTables");
  }
  std::shared_ptr<ResultSet> GetTables_V3(const std::string*, const std::string*, const std::string*,
                                          const std::string*) override {
    Unavailable("SQLTables");
  }
  std::shared_ptr<ResultSet> GetColumns_V2(const std::string*, const std::string*, const std::string*,
                                           const std::string*) override {
    Unavailable("SQLColumns");
  }
  std::shared_ptr<ResultSet> GetColumns_V3(const std::string*, const std::string*, const std::string*,
                                           const std::string*) override {
    Unavailable("SQLColumns");
  }
  std::shared_ptr<ResultSet> GetTypeInfo_V2(int16_t) override { Unavailable("SQLGetTypeInfo"); }
  std::shared_ptr<ResultSet> GetTypeInfo_V3(int16_t) override { Unavailable("SQLGetTypeInfo"); }
  std::shared_ptr<ResultSet> GetStatistics(const std::string*, const std::string*, const std::string*, uint16_t,
                                           uint16_t) override {
    Unavailable("SQLStatistics");
  }
  std::shared_ptr<ResultSet> GetSpecialColumns(uint16_t, const std::string*, const std::string*, const std::string*,
                                               uint16_t, uint16_t) override {
    Unavailable("SQLSpecialColumns");
  }
  std::shared_ptr<ResultSet> GetProcedureColumns(const std::string*, const std::string*, const std::string*,
                                                 const std::string*) override {
    Unavailable("SQLProcedureColumns");
  }
  std::shared_ptr<ResultSet> GetTablePrivileges(const std::string*, const std::string*, const std::string*) override {
    Unavailable("SQLTablePrivileges");
  }
  std::shared_ptr<ResultSet> GetColumnPrivileges(const std::string*, const std::string*, const std::string*,
                                                 const std::string*) override {
    Unavailable("SQLColumnPrivileges");
  }
  std::shared_ptr<ResultSet> GetProcedures(const std::string*, const std::string*, const std::string*) override {
    Unavailable("SQLProcedures");
  }
  std::shared_ptr<ResultSet> GetPrimaryKeys(const std::string*, const std::string*, const std::string*) override {
    Unavailable("SQLPrimaryKeys");
  }
  std::shared_ptr<ResultSet> GetForeignKeys(const std::string*, const std::string*, const std::string*,
                                            const std::string*, const std::string*, const std::string*) override {
    Unavailable("SQLForeignKeys");
  }

  Diagnostics& GetDiagnostics() override { return diagnostics_; }
  // Does nothing before execution or after the cursor is closed, when there is no result set to
  // cancel.
  void Cancel() override {
    if (result_ != nullptr) result_->Cancel();
  }
  // Drops only this statement's reference. A result set obtained earlier from GetResultSet lives
  // until its other holders release it.
  void CloseCursor() override { result_.reset(); }
  void Disconnect() override {}  // holds nothing on a connection

 private:
  // The outer pointer shares one holder between the connection and its statements; the inner
  // optional records whether the result is still there to be read.
  std::shared_ptr<std::optional<SavedLinkResult>> saved_;
  // Must stay declared before result_: members are destroyed in reverse order, so the statement
  // releases its result set before the diagnostics whose address that set was given.
  Diagnostics diagnostics_;
  std::map<StatementAttributeId, StatementAttributeValue> attributes_;
  std::shared_ptr<ResultSet> result_;
};

// Loads the saved result in Connect and lends it to the statements it creates. It never opens the
// result itself.
class SavedResultConnection final : public Connection {
 public:
  explicit SavedResultConnection(OdbcVersion version)
      : version_(version), diagnostics_("Quorvantel", "Quorvantel ODBC Driver", version) {}

  // The files are read here, before the application's clock starts at SQLExecDirect.
  void Connect(const ConnPropertyMap& properties, std::vector<std::string_view>& missing) override {
    auto dir = properties.find("savedresult");
    if (dir == properties.end()) {
      // A missing keyword is reported through the list and not by an exception. saved_ is left as
      // it was, so on a new connection CreateStatement still refuses.
      missing.push_back("SavedResult");
      return;
    }
    try {
      // The assignment happens only after loading succeeds, so a failed Connect leaves saved_
      // unchanged.
      saved_ = std::make_shared<std::optional<SavedLinkResult>>(LoadSavedLinkResult(dir->second));
    } catch (const std::runtime_error& e) {
      // 08001 is the ODBC state for a connection that could not be established. The loader's
      // message, which names the missing or unreadable item, is kept as the text.
      throw DriverException(e.what(), "08001", 100);
    }
  }
  // Releases the connection's share only. A statement created earlier keeps the holder alive and
  // can still execute if the result has not been read.
  void Close() override { saved_.reset(); }
  std::shared_ptr<Statement> CreateStatement() override {
    // A null pointer means not connected, which differs from an empty holder. After the result has
    // been read a statement can still be created, and it fails only when executed.
    if (saved_ == nullptr) throw DriverException("Connection not open", "08003", 100);
    return std::make_shared<SavedResultStatement>(saved_, version_);
  }
  bool SetAttribute(AttributeId id, const AttributeValue& value) override {
    attributes_[id] = value;
    return true;
  }
  std::optional<AttributeValue> GetAttribute(AttributeId id) override {
    auto found = attributes_.find(id);
    if (found != attributes_.end()) return found->second;
    return std::nullopt;
  }
  InfoValue GetInfo(uint16_t) override { Unavailable("SQLGetInfo"); }
  // Commit and rollback both succeed without effect, as reading a saved result has nothing to
  // undo.
  void EndTransaction(bool) override {}
  Diagnostics& GetDiagnostics() override { return diagnostics_; }

 private:
  OdbcVersion version_;
  Diagnostics diagnostics_;
  std::map<AttributeId, AttributeValue> attributes_;
  // Null until Connect succeeds and again after Close.
  std::shared_ptr<std::optional<SavedLinkResult>> saved_;
};

// Hands out connections over saved results; each one loads its own copy of the files when
// connected.
class SavedResultDriver final : public quorvantel::odbc::core::Driver {
 public:
  // The driver object exists before any application version is known to it, so its own diagnostics
  // use V_3. Connections and their statements use the version passed to CreateConnection.
  SavedResultDriver() : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", quorvantel::odbc::core::V_3) {}
  std::shared_ptr<Connection> CreateConnection(OdbcVersion version) override {
    return std::make_shared<SavedResultConnection>(version);
  }
  Diagnostics& GetDiagnostics() override { return diagnostics_; }
  void SetVersion(std::string) override {}
  void RegisterLog() override {}

 private:
  Diagnostics diagnostics_;
};

}  // namespace

// The driver library's services that its own driver object defines; the others come from the
// driver library unchanged.
namespace quorvantel::odbc {

std::shared_ptr<core::Driver> CreateDriver() { return std::make_shared<SavedResultDriver>(); }

// Both hooks forward to the same executor instance, so it sees the opening and the closing of
// environments; the closing bound is passed on unchanged.
void BackgroundExecutorEnvironmentOpened() { BackgroundExecutor::Instance().EnvironmentOpened(); }

void BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds bound) {
  BackgroundExecutor::Instance().EnvironmentClosed(bound);
}

}  // namespace quorvantel::odbc
