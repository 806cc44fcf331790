/*
 * Turns a batch of logs into one HTTP POST and reports the result as a value: empty for success,
 * otherwise an error with its text. export_batch builds the request and hands it to an exporter;
 * the exporter here passes its stored endpoint, HTTP client and budget to post_batch, which
 * checks, serialises and sends. Failures end in a debug event, so callers of export_batch see
 * none.
 */
#include "telemetry/exporter.h"

#include "client/http/header_checks.h"
#include "client/http/http_client.h"
#include "util/url/url_segment.h"
#include "util/text/text_rules.h"
#include "telemetry/events.h"

namespace quorvantel_sql_kernel::telemetry {

namespace exporter {

std::string TelemetryExportError::display() const {
  return (form == Form::Export ? "telemetry export failed: " : "telemetry serialization failed: ") + text;
}

// Exporter and logs are taken by value so that the coroutine's frame owns them for the whole
// upload, whatever the caller releases meanwhile.
asio::awaitable<void> export_batch(SharedExporter exporter, std::vector<models::TelemetryFrontendLog> logs) {
  models::TelemetryRequest request = models::TelemetryRequest::from_logs(logs);
  // The request is built by now, so the logs are destroyed before the wait for the network.
  logs.clear();
  auto exporting = exporter->export_request(std::move(request));
  const ExportOutcome failure = co_await std::move(exporting);
  if (failure) debug_event(kExporterTarget, "failed to export telemetry batch", {logging::field("error", failure->display())});
}

}  // namespace exporter

namespace quorvantel {

std::string endpoint_url(std::string_view host, bool unauthenticated) {
  host = util::url::trim_trailing_slashes(host);
  // The scheme counts in any letter case and is written in lower case: "HTTPS://h" must not become
  // "https://HTTPS://h".
  std::string url;
  if (util::equals_ignore_ascii_case(host.substr(0, 7), "http://")) {
    url = "http://";
    host.remove_prefix(7);
  } else if (util::equals_ignore_ascii_case(host.substr(0, 8), "https://")) {
    host.remove_prefix(8);
  }
  if (url.empty()) url = "https://";
  url += host;
  url += unauthenticated ? "/telemetry-unauth" : "/telemetry-ext";
  return url;
}

QuorvantelTelemetryExporter::QuorvantelTelemetryExporter(std::string_view host,
                                                         std::shared_ptr<http::QuorvantelHttpClient> http_client,
                                                         bool unauthenticated, std::chrono::milliseconds upload_budget)
    : endpoint_(endpoint_url(host, unauthenticated)),
      http_client_(std::move(http_client)),
      authenticated_(!unauthenticated),
      upload_budget_(upload_budget) {}

asio::awaitable<exporter::ExportOutcome> QuorvantelTelemetryExporter::export_request(models::TelemetryRequest request) {
  auto posting = post_batch(endpoint_, http_client_, authenticated_, upload_budget_, std::move(request));
  co_return co_await std::move(posting);
}

asio::awaitable<exporter::ExportOutcome> post_batch(std::string endpoint,
                                                    std::shared_ptr<http::QuorvantelHttpClient> http_client,
                                                    bool workspace, std::chrono::milliseconds upload_budget,
                                                    models::TelemetryRequest request) {
  using exporter::TelemetryExportError;
  // A bad URL ends the upload before the batch is serialised.
  if (auto fault = http::check_request_url(endpoint)) co_return TelemetryExportError::export_failed(*fault);
  std::string body = models::to_json(request);
  // Frees the logs once the JSON exists, so that only the body is held during the send and its
  // retries.
  request = {};
  http::HttpRequestBuilder builder(http::HttpMethod::Post, std::move(endpoint));
  builder.json_body(std::move(body));
  // A budget of zero or less sets no timeout on the request at all; it does not mean that the
  // upload expires at once.
  if (upload_budget.count() > 0) builder.timeout(upload_budget);
  auto built = builder.build();
  if (!built) co_return TelemetryExportError::export_failed(built.error().to_string());
  // The HTTP client adds the session's credentials (only to this, the session's own host) and
  // retries as the telemetry category prescribes.
  auto sending = http_client->execute_impl(std::move(*built), workspace, http::RequestType::TelemetryExport);
  auto sent = co_await std::move(sending);
  if (!sent) co_return TelemetryExportError::export_failed(sent.error().to_string());
  co_return std::nullopt;
}

}  // namespace quorvantel

}  // namespace quorvantel_sql_kernel::telemetry
