#pragma once
// Uploading one batch of telemetry logs: the exporter interface, its failure, and the exporter that
// posts to the workspace's own telemetry endpoint through the session's HTTP client.

// A standard header first: Asio decides between aligned_alloc and operator new from a libstdc++
// macro, and every translation unit must decide the same way.
#include <cstddef>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/kernel_http.h"
#include "telemetry/wire_records.h"


namespace quorvantel_sql_kernel::telemetry::exporter {

struct TelemetryExportError {
  enum class Form : std::uint8_t { Export, Serialization };
  Form form = Form::Export;
  std::string text;

  static TelemetryExportError export_failed(std::string why) { return {Form::Export, std::move(why)}; }
  // "telemetry export failed: …" or "telemetry serialization failed: …"
  std::string display() const;
};

// Success, or why the upload failed.
using ExportOutcome = std::optional<TelemetryExportError>;

class TelemetryExporter {
 public:
  virtual ~TelemetryExporter() = default;
  // Uploads one request; the request and its logs are released when the upload ends.
  virtual asio::awaitable<ExportOutcome> export_request(models::TelemetryRequest request) = 0;
};

using SharedExporter = std::shared_ptr<TelemetryExporter>;

// Builds the request from the logs and exports it, logging a failure at DEBUG. The batch is never
// queued again.
asio::awaitable<void> export_batch(SharedExporter exporter, std::vector<models::TelemetryFrontendLog> logs);

}  // namespace quorvantel_sql_kernel::telemetry::exporter

namespace quorvantel_sql_kernel::telemetry::quorvantel {

// The upload URL of a host: trailing "/" removed, "https://" put in front unless it starts with
// "http://" or "https://" (exact lower case), then "/telemetry-ext" ("/telemetry-unauth" for the
// unauthenticated form).
std::string endpoint_url(std::string_view host, bool unauthenticated);

class QuorvantelTelemetryExporter final : public exporter::TelemetryExporter {
 public:
  // `upload_budget` bounds one upload, retries included: no attempt may outlast it either.
  QuorvantelTelemetryExporter(std::string_view host, std::shared_ptr<http::QuorvantelHttpClient> http_client,
                              bool unauthenticated, std::chrono::milliseconds upload_budget);

  asio::awaitable<exporter::ExportOutcome> export_request(models::TelemetryRequest request) override;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  std::shared_ptr<http::QuorvantelHttpClient> http_client_;
  bool authenticated_;
  std::chrono::milliseconds upload_budget_;
};

// The body of QuorvantelTelemetryExporter::export_request.
asio::awaitable<exporter::ExportOutcome> post_batch(std::string endpoint,
                                                    std::shared_ptr<http::QuorvantelHttpClient> http_client,
                                                    bool workspace, std::chrono::milliseconds upload_budget,
                                                    models::TelemetryRequest request);

}  // namespace quorvantel_sql_kernel::telemetry::quorvantel
