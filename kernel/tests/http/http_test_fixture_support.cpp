#include "http_test_fixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>

extern char** environ;

namespace quorvantel_sql_kernel::client::http::testing {

namespace {

std::filesystem::path repo_root() {
  // This file lives in kernel/tests/http of the repository.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool lower_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool port_accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class CaptureSubscriber final : public logging::Subscriber {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void on_record(const logging::Record& record) override {
    LogCapture::instance().add(CapturedRecord{record.level, std::string(record.message),
                                              std::vector<logging::Field>(record.fields.begin(), record.fields.end())});
  }
  int max_level_hint() const override { return static_cast<int>(logging::Level::Trace); }
};

const bool kCaptureInstalled = [] {
  logging::set_global_subscriber(std::make_shared<CaptureSubscriber>());
  // Writing to a closed child pipe must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  // The tests talk to loopback servers directly; a proxy from the calling shell must not interfere
  // (the proxy tests set the variables they need themselves).
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

}  // namespace

bool command_exists(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool read_first_line) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (read_first_line) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  if (!read_first_line) return;
  // Only a failed start waits this long: room for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    pollfd p{stdout_fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("no output from " + argv[0]);
    }
    char c;
    if (read(stdout_fd_, &c, 1) != 1) throw std::runtime_error(argv[0] + " ended before it was ready");
    if (c == '\n') break;
    first_line_ += c;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// ---- Emulator ----

std::optional<std::string> JournalEntry::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower_equals(key, name)) return value;
  }
  return std::nullopt;
}

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
  std::vector<std::string> argv = {"node", (repo_root() / "emulator" / "server.mjs").string(), "--port", "0",
                                   "--no-sample-data", "--exit-on-stdin-close"};
  if (options_.tls_cert_file) argv.insert(argv.end(), {"--tls-cert", *options_.tls_cert_file});
  if (options_.tls_key_file) argv.insert(argv.end(), {"--tls-key", *options_.tls_key_file});
  if (options_.client_ca_file) argv.insert(argv.end(), {"--client-ca", *options_.client_ca_file});
  process_ = std::make_unique<ChildProcess>(argv, true);
  url_ = process_->first_line();
  if (url_.rfind("http", 0) != 0) throw std::runtime_error("unexpected emulator banner: " + url_);
}

std::string Emulator::port() const { return url_.substr(url_.rfind(':') + 1); }

std::string Emulator::control(const std::string& method, const std::string& path, const std::string& body) const {
  CURL* h = curl_easy_init();
  std::string response;
  const std::string url = url_ + "/_emulator/" + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  // Test-only control channel to our own loopback emulator.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  if (options_.control_cert_file) curl_easy_setopt(h, CURLOPT_SSLCERT, options_.control_cert_file->c_str());
  if (options_.control_key_file) curl_easy_setopt(h, CURLOPT_SSLKEY, options_.control_key_file->c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error("emulator control " + method + " " + path + " failed: " + std::to_string(status) + " " + response);
  }
  return response;
}

void Emulator::add_fault(const std::string& rule_json) { control("POST", "faults", rule_json); }
void Emulator::clear_faults() { control("DELETE", "faults"); }
void Emulator::clear_journal() { control("DELETE", "journal"); }

std::vector<JournalEntry> Emulator::journal() const {
  const std::string text = control("GET", "journal");
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  std::vector<JournalEntry> out;
  if (!doc.IsObject() || !doc.HasMember("entries")) return out;
  for (const auto& e : doc["entries"].GetArray()) {
    JournalEntry entry;
    entry.method = e["method"].GetString();
    entry.path = e["path"].GetString();
    entry.query = e["query"].GetString();
    entry.body = e["body"].GetString();
    for (const auto& h : e["headers"].GetArray()) entry.headers.emplace_back(h[0].GetString(), h[1].GetString());
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- TestPki ----

const TestPki& TestPki::get() {
  static const TestPki pki = [] {
    TestPki p;
    p.dir = make_temp_dir("qv-http-pki-");
    const std::string d = p.dir.string();
    auto key = [&](const std::string& name) {
      run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/" + name + ".key");
    };
    auto sign = [&](const std::string& name, const std::string& subject, const std::string& extensions) {
      key(name);
      run("openssl req -new -key " + d + "/" + name + ".key -subj '" + subject + "' -out " + d + "/" + name + ".csr");
      std::ofstream(d + "/" + name + ".ext") << extensions << "\n";
      run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " + d + "/" + name + ".ext");
    };
    key("ca");
    run("openssl req -x509 -new -key " + d + "/ca.key -subj '/CN=Quorvantel Test CA' -days 2 -out " + d +
        "/ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    sign("server", "/CN=127.0.0.1",
         "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth");
    sign("wrong", "/CN=wrong.example",
         "subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth");
    sign("client", "/CN=quorvantel-test-client", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth");
    key("self");
    run("openssl req -x509 -new -key " + d + "/self.key -subj '/CN=127.0.0.1' -days 2 -out " + d +
        "/self.pem -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
    key("other");
    p.ca_file = p.dir / "ca.pem";
    p.ca_pem = read_file(p.ca_file);
    p.server_cert = p.dir / "server.pem";
    p.server_key = p.dir / "server.key";
    p.wrong_host_cert = p.dir / "wrong.pem";
    p.wrong_host_key = p.dir / "wrong.key";
    p.self_signed_cert = p.dir / "self.pem";
    p.self_signed_key = p.dir / "self.key";
    p.client_cert_file = p.dir / "client.pem";
    p.client_key_file = p.dir / "client.key";
    p.client_cert_pem = read_file(p.client_cert_file);
    p.client_key_pem = read_file(p.client_key_file);
    p.other_key_pem = read_file(p.dir / "other.key");
    return p;
  }();
  return pki;
}

// ---- Tinyproxy ----

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
  dir_ = make_temp_dir("qv-http-proxy-");
  port_ = free_port();
  const auto conf = dir_ / "tinyproxy.conf";
  std::ofstream(conf) << "Port " << port_ << "\n"
                      << "Listen 127.0.0.1\n"
                      << "Timeout 30\n"
                      << "MaxClients 50\n"
                      << "Allow 127.0.0.1\n"
                      << "BasicAuth " << user << " " << password << "\n"
                      << "LogLevel Error\n";
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()}, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // bounds a failed start only
  while (!port_accepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tinyproxy did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- LogCapture ----

LogCapture& LogCapture::instance() {
  static LogCapture capture;
  return capture;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t LogCapture::count(logging::Level level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : records_) {
    if (r.level == level && r.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.message.find(text) != std::string::npos) return true;
    for (const auto& f : r.fields) {
      if (f.value.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

void LogCapture::add(CapturedRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace quorvantel_sql_kernel::client::http::testing

// The kernel's log subscriber is kept alive on purpose until the process ends; not a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:set_global_subscriber\n"; }
