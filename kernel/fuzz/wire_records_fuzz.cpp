// libFuzzer entry point: arbitrary bytes as a reply body of the statement-execution REST interface.
// Each input is read as every record such a body can hold: the statement response (with its
// manifest and first result page), the session-create reply, a chunk or link page, and an error
// body under the statuses that decode one. What reads is then used the way the kernel uses it: the
// text forms for the log, the result schema from the manifest, the inline attachment as Arrow data
// (compressed as the manifest says) and every download link with its expiration. A body that fails
// to read is quoted into the error text, which must never show a link's query string (the link's
// credential).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client/http/http_error.h"
#include "client/http/http_request.h"
#include "client/sea/error_text.h"
#include "reader/arrow_parser.h"
#include "reader/manifest_schema.h"
#include "types/larvoni/larvoni_link.h"
#include "types/sea/result_data.h"
#include "types/sea/statement_response.h"

namespace {

namespace sea = quorvantel_sql_kernel::types::sea;
namespace larvoni = quorvantel_sql_kernel::types::larvoni;
namespace reader = quorvantel_sql_kernel::reader;
namespace http_error = quorvantel_sql_kernel::client::http::http_error;
using quorvantel_sql_kernel::client::sea::kMaxQuotedBody;
using quorvantel_sql_kernel::client::sea::quote_for_error;

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80            ? 1
                               : (lead >> 5) == 0x6   ? 2
                               : (lead >> 4) == 0xE   ? 3
                               : (lead >> 3) == 0x1E  ? 4
                                                      : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\\' || c == '\'' || c == '<' ||
         c == '>';
}

// The quoted form of a body: valid UTF-8, bounded, and without the query string of any http(s) URL
// the body holds (a query that occurs once in the body, so nowhere but in its URL). The body is taken
// as the quoting reads it, invalid UTF-8 replaced.
void CheckQuoted(std::string_view raw) {
  const std::string quoted = quote_for_error(raw);
  const std::string lossy = quorvantel_sql_kernel::client::http::to_utf8_lossy(raw);
  const std::string_view body = lossy;
  if (!ValidUtf8(quoted) || quoted.size() > kMaxQuotedBody + 64) {
    std::fprintf(stderr, "wire records fuzz: quoted body is not bounded UTF-8\n");
    std::abort();
  }
  for (std::size_t at = body.find("http"); at != std::string_view::npos; at = body.find("http", at + 4)) {
    const std::string_view rest = body.substr(at);
    if (rest.rfind("http://", 0) != 0 && rest.rfind("https://", 0) != 0) continue;
    std::size_t end = 0;
    while (end < rest.size() && !EndsUrl(rest[end])) ++end;
    const std::string_view url = rest.substr(0, end);
    const std::size_t mark = url.find('?');
    if (mark == std::string_view::npos || url.size() - mark < 12) continue;
    const std::string_view query = url.substr(mark + 1);
    if (body.find(query) != body.rfind(query)) continue;
    if (quoted.find(query) != std::string::npos) {
      std::fprintf(stderr, "wire records fuzz: a URL's query string survived quoting\n");
      std::abort();
    }
  }
}

void UseLinks(const std::optional<std::vector<sea::ExternalLink>>& links) {
  if (!links) return;
  for (const sea::ExternalLink& link : *links) {
    (void)link.debug_string();
    auto made = larvoni::LarvoniLink::from_external_link(link);
    if (made) {
      (void)made.value().debug_string();
      (void)made.value().is_expired();
    }
  }
}

void UseAttachment(const std::optional<sea::Bytes>& attachment, bool lz4) {
  if (!attachment) return;
  auto bytes = std::make_shared<const reader::Bytes>(attachment->begin(), attachment->end());
  (void)reader::parse_arrow_ipc_stream(bytes, lz4);
}

void UseStatementResponse(const sea::StatementExecutionResponse& response) {
  (void)response.debug_string();
  (void)sea::state_name(response.status.state);
  (void)reader::resolve_manifest_schema(response.manifest);
  (void)reader::empty_reader_schema(response.manifest);
  bool lz4 = false;
  if (response.manifest) {
    lz4 = response.manifest->result_compression == "LZ4_FRAME";
    auto logical = reader::extract_logical_schema_from_manifest(response.manifest);
    if (logical) (void)reader::augment_schema_with_manifest(logical.value(), *response.manifest);
  }
  if (response.result) {
    UseLinks(response.result->external_links);
    UseAttachment(response.result->attachment, lz4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto response = sea::parse_statement_execution_response(body);
  if (response.ok()) UseStatementResponse(response.value());

  auto session = sea::parse_create_session_response(body);
  if (session.ok()) (void)session.value().debug_string();

  auto page = sea::parse_get_chunks_response(body);
  if (page.ok()) {
    (void)page.value().debug_string();
    UseLinks(page.value().external_links);
    UseAttachment(page.value().attachment, false);
  } else {
    (void)quote_for_error(page.error());
  }
  CheckQuoted(body);

  auto service_error = sea::parse_service_error(body);
  if (service_error.ok()) (void)service_error.value().debug_string();
  for (std::uint16_t status : {400, 404, 429, 500, 503}) {
    auto error = http_error::map_http_error_response(status, body, "HTTP");
    (void)error.to_string();
  }
  return 0;
}
