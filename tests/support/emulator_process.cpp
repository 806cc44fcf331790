/*
 * Runs the Node emulator as a child process and steers it over HTTP. The constructor spawns it
 * with pipes on stdin and stdout and waits for one line with its URL, which supplies url_ and
 * port_. After that the requests go through control(), which returns the body of a 200 answer and
 * throws on anything else; the other methods build its paths and JSON and pick values out of the
 * reply. stop() ends the child and may be called again, since it resets stdin_fd_ and pid_ to -1.
 */
#include "emulator_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

// Handed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace quorvantel::testing {
namespace {

#ifndef QV_REPO_ROOT
#error "QV_REPO_ROOT must name the repository root"
#endif
#ifndef QV_NODE_EXECUTABLE
// A bare name is enough, because posix_spawnp searches PATH for it.
#define QV_NODE_EXECUTABLE "node"
#endif

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can have for bytes above 0x7F,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Quotes text as a JSON string. Bytes from 0x80 up pass unchanged, so UTF-8 input stays UTF-8.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

rapidjson::Document parse_json(const std::string& text, const char* what) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) throw std::runtime_error(std::string(what) + ": unreadable JSON: " + text);
  return doc;
}

// A missing member and one that isn't a string both give an empty string. The length is passed
// along so that text with an embedded NUL isn't cut off.
std::string string_member(const rapidjson::Value& v, const char* name) {
  auto it = v.FindMember(name);
  return it != v.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                     : std::string();
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl aborts the transfer unless the full byte count is returned.
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Reads one line from `fd` within `timeout_ms`; empty when the stream ends or time runs out.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  // One deadline covers the whole line, so a child that writes a byte now and then can't stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal only interrupts the wait; the next pass polls again with the time that is left.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    // Reading a byte at a time needs no buffer for anything that follows the newline.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of stream an unfinished line is dropped, so the caller never gets half a URL.
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

// Header names are compared without regard to case, as HTTP requires; of repeated headers the
// first one wins.
std::optional<std::string> JournalEntry::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

EmulatorProcess::EmulatorProcess(EmulatorOptions options) : options_(std::move(options)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Port 0 lets the system pick a free port, so several emulators can run side by side; the real
  // number comes from the URL line.
  std::vector<std::string> args = {QV_NODE_EXECUTABLE, std::string(QV_REPO_ROOT) + "/emulator/server.mjs",
                                   "--port", "0", "--token", options_.token, "--warehouse-id",
                                   options_.warehouse_id, "--exit-on-stdin-close"};
  if (!options_.tls_cert_file.empty()) {
    args.insert(args.end(), {"--tls-cert", options_.tls_cert_file, "--tls-key", options_.tls_key_file});
  }
  if (!options_.client_ca_file.empty()) args.insert(args.end(), {"--client-ca", options_.client_ca_file});
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

  int out_pipe[2];
  int in_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child; only the dup2 copies on stdin
  // and stdout survive. If the child inherited the write end of its own stdin, closing stdin_fd_
  // would never give it an end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("emulator: pipe failed");
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("emulator: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  // The pointers lead into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  // Now that the parent's copy of the output's write end is closed, read_line sees the end of the
  // stream if the child exits before reporting.
  stdin_fd_ = in_pipe[1];
  // posix_spawnp returns the error number itself rather than setting errno.
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(stdin_fd_);
    stdin_fd_ = -1;
    pid_ = -1;
    throw std::runtime_error(std::string("emulator: cannot start node: ") + std::strerror(rc));
  }
  std::string line = read_line(out_pipe[0], options_.start_timeout_ms);
  ::close(out_pipe[0]);
  // The last colon is the one before the port, not the one after the scheme: a line ending in
  // :8080 gives port 8080.
  auto colon = line.rfind(':');
  if (line.rfind("http", 0) != 0 || colon == std::string::npos) {
    // A destructor doesn't run when its constructor throws, so the child has to be ended here.
    stop();
    throw std::runtime_error("emulator: did not report its URL (got '" + line + "')");
  }
  url_ = line;
  port_ = std::stoi(line.substr(colon + 1));
}

EmulatorProcess::~EmulatorProcess() {
  // An exception leaving a destructor would terminate the process.
  try {
    stop();
  } catch (...) {
  }
}

void EmulatorProcess::stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // Besides making repeated calls harmless, this keeps 0 and -1 away from kill, where they address
  // whole groups of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the child 100 waits of 50 ms, about 5 seconds, to end after SIGTERM; then SIGKILL
  // follows and a blocking wait collects it.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string EmulatorProcess::control(const std::string& method, const std::string& path, const std::string& body) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("emulator: curl_easy_init failed");
  std::string response;
  std::string target = url_ + "/_emulator/" + path;
  // libcurl keeps only a pointer to this list, so it must outlive the transfer.
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  // Bypasses any proxy named in the environment, which could not be relied on to reach a local
  // emulator.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // A POST without a body still needs these options so that it goes out with a length of 0.
  // libcurl doesn't copy the data; body outlives the call.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (!options_.client_cert_file.empty()) curl_easy_setopt(c, CURLOPT_SSLCERT, options_.client_cert_file.c_str());
  if (!options_.client_key_file.empty()) curl_easy_setopt(c, CURLOPT_SSLKEY, options_.client_key_file.c_str());
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) throw std::runtime_error("emulator control " + path + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error still counts as a successful transfer for libcurl, so the status needs its own
  // check.
  if (status != 200) {
    throw std::runtime_error("emulator control " + method + " " + path + ": HTTP " + std::to_string(status) + " " +
                             response);
  }
  return response;
}

std::vector<JournalEntry> EmulatorProcess::journal(std::int64_t since) const {
  auto doc = parse_json(control("GET", "journal?since=" + std::to_string(since)), "journal");
  std::vector<JournalEntry> out;
  auto entries = doc.FindMember("entries");
  if (entries == doc.MemberEnd() || !entries->value.IsArray()) throw std::runtime_error("journal: no entries");
  for (const auto& e : entries->value.GetArray()) {
    JournalEntry entry;
    // seq and headers must be present in each entry, while status and endedAfter are taken only if
    // they are there with the right type.
    entry.seq = e["seq"].GetInt64();
    entry.time = string_member(e, "time");
    entry.method = string_member(e, "method");
    entry.path = string_member(e, "path");
    entry.query = string_member(e, "query");
    entry.body = string_member(e, "body");
    if (e.HasMember("status") && e["status"].IsInt()) entry.status = e["status"].GetInt();
    if (e.HasMember("endedAfter") && e["endedAfter"].IsInt64()) entry.ended_after = e["endedAfter"].GetInt64();
    // Headers come as name and value pairs, which keeps their order and any repeated names.
    for (const auto& h : e["headers"].GetArray()) {
      entry.headers.emplace_back(std::string(h[0].GetString(), h[0].GetStringLength()),
                                 std::string(h[1].GetString(), h[1].GetStringLength()));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string EmulatorProcess::connection_string(const std::string& driver, const std::string& extra) const {
  const bool tls = url_.rfind("https", 0) == 0;
  return "Driver=" + driver + ";Host=" + host() + ";Port=" + std::to_string(port_) + ";HTTPPath=" + http_path() +
         ";SSL=" + (tls ? "1" : "0") + ";AuthMech=3;UID=token;PWD=" + options_.token + ";" + extra;
}

void EmulatorProcess::clear_journal() const { control("DELETE", "journal"); }

void EmulatorProcess::reset() const { control("POST", "reset"); }

// The returned id is what held() and release() take to address this rule.
int EmulatorProcess::add_fault(const std::string& rule_json) const {
  auto doc = parse_json(control("POST", "faults", rule_json), "faults");
  return doc["id"].GetInt();
}

void EmulatorProcess::clear_faults() const { control("DELETE", "faults"); }

int EmulatorProcess::held(int rule_id) const {
  auto doc = parse_json(control("GET", "faults"), "faults");
  for (const auto& rule : doc["rules"].GetArray()) {
    // A rule with this id but no "held" member isn't a hold, so it ends in the exception below
    // like an unknown id.
    if (rule["id"].GetInt() == rule_id && rule.HasMember("held")) return rule["held"].GetInt();
  }
  throw std::runtime_error("emulator: no hold with id " + std::to_string(rule_id));
}

void EmulatorProcess::release(int rule_id) const { control("POST", "faults/" + std::to_string(rule_id) + "/release"); }

int EmulatorProcess::script_statement(const std::string& script_json) const {
  auto doc = parse_json(control("POST", "scripts", script_json), "scripts");
  return doc["id"].GetInt();
}

void EmulatorProcess::clear_scripts() const { control("DELETE", "scripts"); }

void EmulatorProcess::configure(const std::string& settings_json) const { control("POST", "config", settings_json); }

std::string EmulatorProcess::run_sql(const std::string& sql) const {
  // The statement may contain quotes or line breaks, so it is escaped first: SELECT "a" is sent as
  // {"sql":"SELECT \"a\""}. The reply is returned as raw text.
  return control("POST", "sql", "{\"sql\":" + json_string(sql) + "}");
}

}  // namespace quorvantel::testing
