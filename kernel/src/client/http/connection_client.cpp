#include "client/http/connection_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "columnar/util/trim.h"
#include "client/http/curl_failure.h"
#include "client/http/header_checks.h"
#include "client/http/thread_multi.h"
#include "client/http/transfer_sockets.h"
#include "util/memory/chunk_memory_pool.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {

// One libcurl share per client: its connection cache is the client's pool (keyed by host, port,
// proxy and TLS settings inside libcurl), with DNS answers and TLS sessions alongside.
class CurlShare {
 public:
  CurlShare() : handle_(curl_share_init()) {
    if (handle_ == nullptr) return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlShare() {
    if (handle_ != nullptr) curl_share_cleanup(handle_);
  }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlShare*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlShare*>(user)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kSlots ? i : 0;
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* handle_;
  std::array<std::mutex, kSlots> mutexes_;
};

namespace {

using kernel_error::Error;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  const std::atomic<bool>* abort = nullptr;
  // When the request went out (libcurl's last call before it sends); empty until then.
  std::optional<std::chrono::steady_clock::time_point> sent_at;
  std::chrono::milliseconds unread_grace{0};
  // Given up on after its request went out, before any answer: the server may read it later.
  bool dropped_unanswered = false;
  HttpResponse response;
  bool head_done = false;
  bool body_to_buffer = false;
  std::optional<std::uint64_t> content_length;
};

// The body of a request that must not be sent twice, handed to libcurl piece by piece so that a
// rewind (which libcurl makes only to send the request once more) can be refused.
struct SingleDeliveryBody {
  std::string_view bytes;
  std::size_t offset = 0;
  bool resend_refused = false;
};

std::size_t on_read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<SingleDeliveryBody*>(user);
  const std::size_t n = std::min(size * count, body->bytes.size() - body->offset);
  std::copy_n(body->bytes.data() + body->offset, n, buffer);
  body->offset += n;
  return n;
}

int on_seek_body(void* user, curl_off_t offset, int origin) {
  auto* body = static_cast<SingleDeliveryBody*>(user);
  if (body->offset == 0 && offset == 0 && origin == SEEK_SET) return CURL_SEEKFUNC_OK;
  body->resend_refused = true;
  return CURL_SEEKFUNC_CANTSEEK;
}

// Never reserved up front whatever Content-Length claims; a longer body grows the block (or text).
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxTextReserve = std::uint64_t{256} << 20;
constexpr long kBodyReadBytes = 256L << 10;

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Appends to the response's block; false when memory runs out (the transfer then fails).
bool append_to_buffer(TransferState& state, const char* data, std::size_t size) {
  auto& buffer = state.response.buffer;
  if (buffer == nullptr) {
    auto made = columnar::AllocateResizableBuffer(0, util::memory::chunk_memory_pool());
    if (!made.ok()) return false;
    buffer = std::move(*made);
    const std::uint64_t expected = std::min(state.content_length.value_or(0), kMaxBodyReserve);
    if (expected > 0 && !buffer->Reserve(static_cast<std::int64_t>(expected)).ok()) return false;
  }
  const std::int64_t used = buffer->size();
  const std::int64_t needed = used + static_cast<std::int64_t>(size);
  if (needed > buffer->capacity() && !buffer->Reserve(std::max(needed, buffer->capacity() * 2)).ok()) return false;
  std::memcpy(buffer->mutable_data() + used, data, size);
  return buffer->Resize(needed, false).ok();
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new head (after a 1xx interim response, for example).
    state->response.headers.clear();
    state->head_done = false;
    const auto space = line.find(' ');
    unsigned status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < space + 4; ++i) {
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      }
    }
    state->response.status = static_cast<std::uint16_t>(status);
    state->content_length.reset();
  } else if (line.empty()) {
    if (state->response.status >= 200) state->head_done = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !state->response.headers.empty()) {
    state->response.headers.back().second += ' ';
    state->response.headers.back().second += columnar::util::Trim(line, columnar::util::kSpaceAndTab);
  } else {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view value = columnar::util::Trim(line.substr(colon + 1), columnar::util::kSpaceAndTab);
      state->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (util::equals_ignore_ascii_case(line.substr(0, colon), "content-length")) {
        state->content_length = parse_length(state->response.headers.back().second);
      }
    }
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t total = size * count;
  if (state->body_to_buffer && state->response.status >= 200 && state->response.status <= 299) {
    return append_to_buffer(*state, data, total) ? total : 0;
  }
  auto& body = state->response.body;
  if (body.empty() && state->content_length) {
    // Sized once from Content-Length rather than regrown by doubling.
    body.reserve(static_cast<std::size_t>(std::min(*state->content_length, kMaxTextReserve)));
  }
  body.append(data, total);
  return total;
}

// Called right before the request is sent (after any connect): an abandoned transfer sends nothing.
int on_before_send(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  if (state->abort->load(std::memory_order_relaxed)) return CURL_PREREQFUNC_ABORT;
  state->sent_at = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

// A server busy elsewhere may read a request some time after it arrived. Dropping the connection
// then does not stop it: it reads the request all the same, after whatever the caller sent next on
// another connection (a statement's close after the downloads of its result). So an abandoned
// transfer whose request went out less than the grace ago, unanswered, runs on until its answer
// begins; one that has sent nothing, or has its answer, stops at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<TransferState*>(user);
  if (!state->abort->load(std::memory_order_relaxed)) [[likely]] return 0;
  if (!state->sent_at || state->response.status != 0) return 1;
  if (std::chrono::steady_clock::now() - *state->sent_at < state->unread_grace) return 0;
  state->dropped_unanswered = true;
  return 1;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* material = static_cast<const TlsMaterial*>(user);
  return material->install(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

TransportError redirect_error(std::string_view url, std::string_view reason) {
  TransportError error;
  error.kind = TransportErrorKind::Redirect;
  std::string top = "error following redirect for url (" + redact_url_credentials(strip_query(url)) + ")";
  error.chain.push_back(TransportErrorLink{top, top, false, false});
  error.chain.push_back(TransportErrorLink{std::string(reason), std::string(reason), false, false});
  return error;
}

std::string scheme_of(std::string_view url) {
  const auto end = url.find("://");
  return end == std::string_view::npos ? std::string() : util::to_ascii_lower(url.substr(0, end));
}

long clamp_ms(std::chrono::milliseconds ms) {
  const auto count = ms.count();
  if (count <= 0) return 1;  // libcurl reads 0 as "no limit"
  return count > LONG_MAX ? LONG_MAX : static_cast<long>(count);
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* url) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  Origin out;
  bool ok = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    out.scheme = util::to_ascii_lower(scheme);
    out.host = util::to_ascii_lower(host);
    out.port = port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  if (!ok) return std::nullopt;
  return out;
}

bool is_sensitive_name(std::string_view name) {
  return util::equals_ignore_ascii_case(name, "authorization") || util::equals_ignore_ascii_case(name, "cookie") ||
         util::equals_ignore_ascii_case(name, "cookie2") || util::equals_ignore_ascii_case(name, "proxy-authorization") ||
         util::equals_ignore_ascii_case(name, "www-authenticate");
}

bool is_content_header(std::string_view name) {
  return util::equals_ignore_ascii_case(name, "content-type") || util::equals_ignore_ascii_case(name, "content-length") ||
         util::equals_ignore_ascii_case(name, "content-encoding") || util::equals_ignore_ascii_case(name, "transfer-encoding");
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Turns `request` into the request for the redirect target, or says why it must not be followed.
std::optional<TransportError> prepare_redirect(HttpRequest& request, std::uint16_t status, std::string_view location) {
  UrlPtr current(curl_url());
  if (!current || curl_url_set(current.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return redirect_error(request.url, "the request URL does not parse");
  }
  const auto from = origin_of(current.get());
  UrlPtr target(curl_url_dup(current.get()));
  const std::string location_text(location);
  if (!target || curl_url_set(target.get(), CURLUPART_URL, location_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return redirect_error(request.url, "the redirect location is not a valid URL");
  }
  const auto to = origin_of(target.get());
  if (!from || !to) return redirect_error(request.url, "the redirect location is not a valid URL");
  if (to->scheme != "http" && to->scheme != "https") {
    return redirect_error(request.url, "redirect to a scheme other than http or https refused");
  }
  if (from->scheme == "https" && to->scheme == "http") {
    return redirect_error(request.url, "redirect from https to http refused");
  }
  char* text = nullptr;
  if (curl_url_get(target.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return redirect_error(request.url, "the redirect location is not a valid URL");
  }
  request.url = text;
  curl_free(text);

  const bool to_get = status == 303 ? request.method != HttpMethod::Head
                                    : (status == 301 || status == 302) && request.method == HttpMethod::Post;
  if (to_get) {
    request.method = HttpMethod::Get;
    request.body.reset();
    std::erase_if(request.headers, [](const HttpHeader& h) { return is_content_header(h.name); });
  }
  if (!(*from == *to)) {
    std::erase_if(request.headers, [](const HttpHeader& h) { return h.origin_bound || is_sensitive_name(h.name); });
  }
  return std::nullopt;
}

// Sets the abort flag unless the transfer was awaited to its end, so an abandoned coroutine (lost
// race, cancelled task) stops its transfer (see on_progress).
struct AbortUnlessFinished {
  explicit AbortUnlessFinished(const std::shared_ptr<std::atomic<bool>>& flag) : abort(flag) {}
  std::shared_ptr<std::atomic<bool>> abort;
  bool finished = false;
  ~AbortUnlessFinished() {
    if (!finished) abort->store(true);
  }
};

}  // namespace

HttpConnectionClient::HttpConnectionClient(std::shared_ptr<const ConnectionSettings> settings,
                                           std::shared_ptr<CurlShare> share)
    : settings_(std::move(settings)), share_(std::move(share)) {}

HttpConnectionClient::~HttpConnectionClient() = default;

kernel_error::Result<std::shared_ptr<HttpConnectionClient>> HttpConnectionClient::create(ConnectionSettings settings) {
  global_init();
  auto share = std::make_shared<CurlShare>();
  if (share->handle() == nullptr) return Error::invalid_argument().context("could not create the connection pool");
  return std::make_shared<HttpConnectionClient>(std::make_shared<const ConnectionSettings>(std::move(settings)),
                                                std::move(share));
}

SendOutcome HttpConnectionClient::perform(const HttpRequest& request, const std::atomic<bool>& abort) const {
  // Abandoned while the job waited for a thread: nothing is sent. Once the transfer is under way,
  // libcurl looks at the flag right before it sends the request, and then at each progress check.
  if (abort.load()) {
    CurlFailure failure;
    failure.code = CURLE_ABORTED_BY_CALLBACK;
    failure.url = request.url;
    return classify_curl_failure(failure);
  }
  const ConnectionSettings& s = *settings_;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    CurlFailure failure;
    failure.code = CURLE_OUT_OF_MEMORY;
    failure.url = request.url;
    return classify_curl_failure(failure);
  }
  CURL* h = easy.get();
  TransferState state;
  state.abort = &abort;
  state.unread_grace = s.unread_request_grace;
  state.body_to_buffer = request.body_to_buffer;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_SHARE, share_->handle());
  use_transfer_sockets(h);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(s.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(request.timeout.value_or(s.request_timeout)));
  const long max_connects = static_cast<long>(std::min<std::uint64_t>(s.max_idle, LONG_MAX));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, max_connects);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  // Chunk bodies are megabytes: read them in larger pieces than libcurl's 16 KiB, with fewer system
  // calls and callbacks per chunk.
  if (request.body_to_buffer) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBodyReadBytes);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_before_send);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (s.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  // TLS: the system store stays; extra roots and the identity are added to each new context.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, s.verify_peer ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, s.verify_host ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!s.tls.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<TlsMaterial*>(&s.tls));
  }

  // Proxy: the explicit one with its own bypass list, else the environment's for this URL's scheme
  // (read when the client was built). Both options are always set: libcurl reads the proxy variables
  // and no_proxy from the environment itself whenever one of them is left unset, which would let
  // NO_PROXY send hosts around an explicit proxy.
  std::optional<std::string> proxy;
  const std::optional<std::string>& no_proxy = s.proxy.explicit_proxy ? s.proxy.no_proxy : s.proxy.env.no_proxy;
  if (s.proxy.explicit_proxy) {
    proxy = s.proxy.url;
    curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.url.c_str());
    if (s.proxy.username) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, s.proxy.username->c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, s.proxy.password ? s.proxy.password->c_str() : "");
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    proxy = s.proxy.env.for_scheme(scheme_of(request.url));
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  }
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");

  // Method and body.
  const std::string method(method_name(request.method));
  SingleDeliveryBody single_delivery;
  if (request.body && !request.may_resend) {
    single_delivery.bytes = *request.body;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &single_delivery);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_seek_body);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &single_delivery);
    if (request.method != HttpMethod::Post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != HttpMethod::Post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.method == HttpMethod::Post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (request.method == HttpMethod::Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != HttpMethod::Get) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Headers, in order. libcurl would add a form Content-Type to bodies and "Expect: 100-continue" to
  // large ones; neither is wanted unless asked for.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  bool has_content_type = false;
  std::size_t header_bytes = method.size() + request.url.size() + s.user_agent.size();
  for (const auto& header : request.headers) {
    if (util::equals_ignore_ascii_case(header.name, "content-type")) has_content_type = true;
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    header_bytes += header.name.size() + header.value.size() + 4;
  }
  if (!has_content_type) append("Content-Type:");
  append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode rc = perform_transfer(h, max_connects);
  if (state.dropped_unanswered && request.on_unanswered_drop) request.on_unanswered_drop();
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  state.response.url = effective != nullptr ? effective : request.url;
  if (rc == CURLE_OK) {
    return std::move(state.response);
  }
  curl_off_t connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
  long request_size = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
  long proxy_connect_status = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_connect_status);
  CurlFailure failure;
  failure.code = rc;
  failure.detail = error_buffer;
  failure.url = request.url;
  failure.head_done = state.head_done;
  failure.connected = connect_time > 0;
  failure.request_sent = request_size > 0;
  failure.resend_refused = single_delivery.resend_refused;
  failure.proxy = std::move(proxy);
  failure.proxy_connect_status = proxy_connect_status;
  failure.header_bytes = header_bytes;
  TransportError error = classify_curl_failure(failure);
  if (error.kind == TransportErrorKind::Body && state.head_done && state.response.status != 0) {
    // The head arrived: the caller gets the response and learns that its body broke off.
    state.response.body_error = error.full_text();
    return std::move(state.response);
  }
  return error;
}

namespace {

// One transfer on the blocking pool.
// GCC 12 destroys a class prvalue passed straight into a call inside a co_await expression twice
// (a lambda given to run_blocking loses a reference of each shared_ptr it captured), so the job is
// a named local that is moved in. Locals are not brace-initialised from temporaries for the same
// family of faults.
asio::awaitable<SendOutcome> transfer(std::shared_ptr<const HttpConnectionClient> client, HttpRequest request) {
  auto abort = std::make_shared<std::atomic<bool>>(false);
  AbortUnlessFinished guard(abort);
  auto hop = std::make_shared<const HttpRequest>(std::move(request));
  auto job = [client, hop, abort]() { return client->perform(*hop, *abort); };
  SendOutcome outcome = co_await util::runtime::run_blocking(std::move(job));
  guard.finished = true;
  co_return outcome;
}

// What to do after a hop: return this outcome, or send `request` (rewritten for the target) again.
std::optional<SendOutcome> after_hop(SendOutcome& outcome, HttpRequest& request, const RedirectPolicy& policy,
                                     std::uint32_t& redirects) {
  auto* response = std::get_if<HttpResponse>(&outcome);
  if (response == nullptr || !policy.follow || !is_redirect_status(response->status)) return std::move(outcome);
  const auto location = response->header("location");
  if (!location) return std::move(outcome);
  if (redirects >= policy.max_redirects) return SendOutcome(redirect_error(request.url, "too many redirects"));
  ++redirects;
  if (auto refused = prepare_redirect(request, response->status, *location)) return SendOutcome(std::move(*refused));
  return std::nullopt;
}

}  // namespace

asio::awaitable<SendOutcome> HttpConnectionClient::send(HttpRequest request) const {
  // Keeps the client (settings and pool) alive for as long as a transfer may run.
  const auto self = shared_from_this();
  std::uint32_t redirects = 0;
  std::optional<SendOutcome> result;
  while (!result) {
    SendOutcome outcome = co_await transfer(self, request);
    result = after_hop(outcome, request, settings_->redirect, redirects);
  }
  co_return std::move(*result);
}

}  // namespace quorvantel_sql_kernel::client::http
