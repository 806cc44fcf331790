// Creating and deleting the server session.
#include "client/sea/error_text.h"
#include "client/sea/sea_rest_transport.h"
#include "util/url/url_segment.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

// The routed-session mark: exactly "true" in any letter case, printable ASCII or tab only.
bool rt_session_marked(const http::HttpResponse& response) {
  auto value = response.header("x-quorvantel-rt-session");
  // The length test turns away a missing header and values such as "true1" before any character is
  // looked at.
  if (!value || value->size() != 4) return false;
  for (char c : *value) {
    auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return false;
  }
  std::string lower;
  // Folds ASCII letters by hand, so the result does not depend on the process locale: "TRUE" and
  // "True" both become "true".
  for (char c : *value) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower == "true";
}

}  // namespace

// Creates the server session, stores its endpoint and returns its id. A transport keeps one
// session for its lifetime: a later call still sends its request, but the new session is deleted
// again and the call fails.
Task<std::string> SeaRestTransport::create_session(std::optional<std::string> catalog,
                                                   std::optional<std::string> schema,
                                                   std::map<std::string, std::string> session_confs) {
  const std::string url = create_session_url();
  // Overwrites any value the caller passed for this key, so the transport's configuration wins
  // over the session settings.
  if (!config_.larvoni_enabled) session_confs["can_cloud_download"] = "false";

  types::sea::CreateSessionRequest body;
  body.catalog = std::move(catalog);
  body.schema = std::move(schema);
  body.session_confs = std::move(session_confs);

  KERNEL_LOG_DEBUG(kernel_error::format_text("Creating session at {}", url));
  http::HttpRequestBuilder builder(http::HttpMethod::Post, url);
  builder.header("Content-Type", "application/json").body(types::sea::to_json(body));
  auto sending = send(std::move(builder), http::RequestType::CreateSession);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();

  const bool rt_session = rt_session_marked(*response);
  // The headers arrived but the body did not. This is reported as a retryable network error, apart
  // from the data-loss error below for a body that was read in full and does not parse.
  if (response->body_error) {
    co_return Error::network_error().with_retryable(true).context("Failed to read response: " + *response->body_error);
  }
  const std::string text = response->text();
  auto parsed = types::sea::parse_create_session_response(text);
  if (!parsed.ok()) {
    co_return Error::data_loss().context("Failed to parse session response: " + quote_for_error(parsed.error()) +
                                         " - body: " + quote_for_error(text));
  }
  types::sea::CreateSessionResponse created = std::move(parsed).value();

  SessionEndpoint endpoint;
  endpoint.rt_session = rt_session;
  // The routed form extends the URL the session was created at; the other form names the warehouse
  // in the query. For warehouse w1 and session s1 the paths after the plain base are
  // "/warehouses/w1/sessions/s1" and "/sessions/s1?warehouse_id=w1". base_url() returns the routed
  // form as the base for statement requests.
  endpoint.session_url = rt_session ? url + "/" + util::url::encode_path_segment(created.session_id)
                                    : plain_base() + "/sessions/" + util::url::encode_path_segment(created.session_id) +
                                          "?warehouse_id=" + util::url::encode_path_segment(warehouse_id_);
  bool stored = false;
  {
    // Test and store share one lock, so of two concurrent calls exactly one keeps its session. The
    // scope ends before the co_await below, because a coroutine may resume on another thread and a
    // std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(cells_mutex_);
    if (!session_endpoint_) {
      session_endpoint_ = endpoint;
      stored = true;
    }
  }
  if (!stored) {
    // The server made a second session we cannot keep: release it instead of leaving it to idle out.
    auto release = delete_session_at(endpoint.session_url);
    auto released = co_await std::move(release);
    (void)released;  // failures are logged there
    co_return Error::invalid_argument().context("SQL transport already created a session");
  }
  // Reached just by the call whose session was kept, so the version of a released session is never
  // merged.
  if (created.session_version) merge_session_version(created.session_version->version_id);
  KERNEL_LOG_DEBUG(kernel_error::format_text("Created session: {}", created.session_id));
  co_return std::move(created.session_id);
}

Task<void> SeaRestTransport::delete_session() {
  // Works on a copy of the endpoint, so no lock is held during the request. The stored endpoint is
  // not cleared afterwards, which means that a deleted session still blocks a second
  // create_session.
  auto endpoint = session_endpoint();
  if (!endpoint) co_return Error::invalid_argument().context("SQL transport has not created a session");
  auto deleting = delete_session_at(endpoint->session_url);
  co_return co_await std::move(deleting);
}

// Used both for the transport's own session and for a surplus one that was never stored, which is
// why the URL is passed in. A request that cannot be built is the one failure a caller sees.
Task<void> SeaRestTransport::delete_session_at(std::string session_url) {
  KERNEL_LOG_DEBUG(kernel_error::format_text("Deleting session at {}", session_url));
  // Best effort: a server that cannot be reached is not waited for; it reclaims an idle session.
  auto request = http::HttpRequestBuilder(http::HttpMethod::Delete, session_url).no_transport_retries().build();
  if (!request) {
    co_return Error::invalid_argument().context("Failed to build request: " + request.error().message);
  }
  auto sending = http_client_->execute_impl(std::move(*request), true, http::RequestType::CloseSession);
  auto response = co_await std::move(sending);
  if (!response) {
    KERNEL_LOG_WARN("delete_session failed after HTTP retries; server-side session will be reclaimed by idle timeout",
                    logging::field("session_url", session_url), logging::field("error", response.error()));
    // An unsuccessful DELETE is logged and reported as success, so closing a session does not fail
    // because the server is out of reach.
    co_return kernel_error::ok();
  }
  KERNEL_LOG_DEBUG(kernel_error::format_text("Deleted session at {}", session_url));
  co_return kernel_error::ok();
}

}  // namespace quorvantel_sql_kernel::client::sea
