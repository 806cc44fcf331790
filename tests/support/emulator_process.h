// Starts the local warehouse emulator (emulator/server.mjs) as a child process for integration
// tests and drives its control API: request journal, reset, fault rules, statement scripts and
// settings. One instance per test fixture; the process is stopped on destruction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace quorvantel::testing {

struct EmulatorOptions {
  std::string token = "dapi-emulator-token";
  std::string warehouse_id = "emulator-wh";
  // HTTPS when both are set; `client_ca` additionally requires client certificates (mTLS).
  std::string tls_cert_file;
  std::string tls_key_file;
  std::string client_ca_file;
  // Used by the helper's own control calls over HTTPS: the CA to trust and, under mTLS, the client
  // certificate and key to present.
  std::string ca_file;
  std::string client_cert_file;
  std::string client_key_file;
  // Further command-line arguments, e.g. {"--rows-per-chunk", "100"}.
  std::vector<std::string> extra_args;
  // How long to wait for the bound URL; only a failed start waits that long, so it leaves room for a
  // loaded machine.
  int start_timeout_ms = 120000;
};

// One request the emulator received, as its journal keeps it.
struct JournalEntry {
  std::int64_t seq = 0;
  std::string time;    // ISO 8601 arrival time
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string query;   // raw query text without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  int status = 0;  // response status; 0 when the request got no answer (reset, hang)
  // The last seq that had arrived when the exchange ended (answered, or closed by the client); none
  // while it is still open.
  std::optional<std::int64_t> ended_after;

  // First value of a header, matched case-insensitively.
  std::optional<std::string> header(const std::string& name) const;
};

class EmulatorProcess {
 public:
  // Starts the emulator and waits for its URL; throws std::runtime_error when it cannot.
  explicit EmulatorProcess(EmulatorOptions options = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT" (or https)
  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& token() const { return options_.token; }
  const std::string& warehouse_id() const { return options_.warehouse_id; }
  // The HTTP path a connection string names: "/sql/1.0/warehouses/<id>".
  std::string http_path() const { return "/sql/1.0/warehouses/" + options_.warehouse_id; }

  // An ODBC connection string for this emulator with token authentication, e.g.
  // "Driver=<driver>;Host=127.0.0.1;Port=..;HTTPPath=..;SSL=0;AuthMech=3;UID=token;PWD=..;" + extra.
  std::string connection_string(const std::string& driver, const std::string& extra = "") const;

  // Requests recorded after sequence number `since` (0: all).
  std::vector<JournalEntry> journal(std::int64_t since = 0) const;
  void clear_journal() const;
  // Clears journal, fault rules, scripts and telemetry and restores the start-up settings.
  void reset() const;
  // Adds a fault rule given as JSON, e.g.
  // {"method":"POST","path":"/statements$","status":503,"retryAfter":1,"times":2}; returns its id.
  int add_fault(const std::string& rule_json) const;
  void clear_faults() const;
  // A rule with the action "hold": how many requests it holds now; release lets them, and every
  // later request, go on.
  int held(int rule_id) const;
  void release(int rule_id) const;
  // Scripts the statements whose SQL matches a pattern, e.g.
  // {"match":"SELECT 1","pendingMs":200,"runningMs":800,"endState":"FAILED",
  //  "error":{"message":"boom SQLSTATE: 42000","sql_state":"42000"}}; returns its id.
  int script_statement(const std::string& script_json) const;
  void clear_scripts() const;
  // Merges settings, e.g. {"rowsPerChunk":100,"linkExpirySeconds":31}.
  void configure(const std::string& settings_json) const;
  // Runs SQL directly on the emulator's engine; returns {"columns":[...],"rows":[[...]]} as JSON.
  std::string run_sql(const std::string& sql) const;
  // Any control call; returns the response body, throws on a non-200 status.
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;

  // Stops the process (also done by the destructor).
  void stop();

 private:
  EmulatorOptions options_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_;
  int port_ = 0;
};

}  // namespace quorvantel::testing
