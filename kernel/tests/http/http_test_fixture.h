#pragma once
// Fixtures of the HTTP transport tests: the emulator as a child process with its control API, a test
// PKI made with the openssl command, a tinyproxy on loopback, and a capture of the kernel's log.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace quorvantel_sql_kernel::client::http::testing {

// A child process, stopped (SIGTERM, then waited for) when the object goes.
class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH). With `read_first_line`, waits for and keeps the first line
  // of the child's standard output.
  ChildProcess(const std::vector<std::string>& argv, bool read_first_line);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string first_line_;
};

struct JournalEntry {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct EmulatorOptions {
  std::optional<std::string> tls_cert_file;
  std::optional<std::string> tls_key_file;
  std::optional<std::string> client_ca_file;
  // Identity the control client presents to an emulator that requires one.
  std::optional<std::string> control_cert_file;
  std::optional<std::string> control_key_file;
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options = {});

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  const std::string& url() const { return url_; }
  std::string port() const;

  // Adds a fault rule (a JSON object as the emulator's control API takes it).
  void add_fault(const std::string& rule_json);
  void clear_faults();
  void clear_journal();
  std::vector<JournalEntry> journal() const;

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;

  EmulatorOptions options_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
};

// A CA, server certificates (for 127.0.0.1, for another host name, self-signed) and a client
// identity, made once per test process in a temporary folder.
struct TestPki {
  std::filesystem::path dir;
  std::string ca_pem;  // contents
  std::filesystem::path ca_file;
  std::filesystem::path server_cert, server_key;          // 127.0.0.1 and localhost, signed by the CA
  std::filesystem::path wrong_host_cert, wrong_host_key;  // "wrong.example", signed by the CA
  std::filesystem::path self_signed_cert, self_signed_key;
  std::filesystem::path client_cert_file, client_key_file;
  std::string client_cert_pem, client_key_pem;  // contents (PKCS#8 key)
  std::string other_key_pem;  // a key that belongs to no certificate here

  static const TestPki& get();
};

// tinyproxy on a free loopback port with basic authentication.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& user, const std::string& password);
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Every kernel log record of the test process (the subscriber is installed at start-up).
struct CapturedRecord {
  logging::Level level;
  std::string message;
  std::vector<logging::Field> fields;
};

class LogCapture {
 public:
  static LogCapture& instance();
  void clear();
  std::vector<CapturedRecord> records() const;
  // Records at `level` whose message contains `text`.
  std::size_t count(logging::Level level, std::string_view text) const;
  bool contains(std::string_view text) const;

  void add(CapturedRecord record);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

bool command_exists(const std::string& name);

}  // namespace quorvantel_sql_kernel::client::http::testing
