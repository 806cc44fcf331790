/*
 * Turns a statement response into a reader by testing what the response carries, in a fixed order:
 * a manifest with zero chunks, external links, an inline attachment, an internal link, and finally
 * the statement state alone. Inline data splits further into a single attachment and a stream that
 * fetches the following chunks through the transport. create_reader is the outer step: it builds
 * the inner reader, awaits its schema and wraps it for post-processing. Responses that contradict
 * themselves or would lose rows end in an error instead of a shortened result.
 */
#include "reader/reader_factory.h"

#include "client/transport/close_gate.h"
#include "logging/log.h"
#include "reader/inline/inline_arrow_provider.h"
#include "reader/inline/inline_streaming_provider.h"
#include "reader/larvoni/larvoni_reader.h"
#include "reader/manifest_schema.h"
#include "reader/post_processor/reader_wrapping.h"
#include "reader/post_processor/result_post_processor.h"

namespace quorvantel_sql_kernel::reader {

using client::transport::ExecuteResponse;
using kernel_error::format_text;
using logging::field;
using types::sea::StatementState;

namespace {

// Formats an optional count for the logs: 5 becomes "Some(5)" and an absent value "None", so an
// unknown count is not mistaken for 0.
std::string optional_number(const std::optional<std::int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace

const char* codec_name(CompressionCodec codec) { return codec == CompressionCodec::Lz4Frame ? "Lz4Frame" : "None"; }

ResultReaderFactory::ResultReaderFactory(util::runtime::RuntimeHandle runtime, ReaderFactoryOptions options,
                                         std::weak_ptr<client::transport::Transport> transport,
                                         std::shared_ptr<client::http::QuorvantelHttpClient> http_client)
    : runtime_(std::move(runtime)),
      options_(std::move(options)),
      transport_(std::move(transport)),
      http_client_(std::move(http_client)) {}

// The factory holds the transport weakly and so does not keep it alive. A successful lock gives
// the caller a strong reference for as long as it holds the result.
Result<std::shared_ptr<client::transport::Transport>> ResultReaderFactory::transport() const {
  if (auto transport = transport_.lock()) return transport;
  return Error::invalid_argument().context("transport was dropped before the result reader was created");
}

Result<ResultReaderPtr> ResultReaderFactory::create_inner_reader(const std::string& statement_id,
                                                                 const ExecuteResponse& response,
                                                                 bool session_attribution,
                                                                 const larvoni::StatementTransferWatch* watch) const {
  const auto& manifest = response.manifest;
  // Without a manifest the codec stays None, so inline data is then read as uncompressed.
  CompressionCodec codec = CompressionCodec::None;
  if (manifest) {
    KERNEL_LOG_DEBUG(format_text("Result manifest: total_chunks={}, total_rows={}, total_bytes={}, truncated={}",
                                 optional_number(manifest->total_chunk_count),
                                 optional_number(manifest->total_row_count),
                                 optional_number(manifest->total_byte_count), manifest->truncated),
                     field("statement_id", statement_id));
    if (manifest->is_lz4_compressed()) codec = CompressionCodec::Lz4Frame;
    // Only a count that is present and zero ends here. An absent count means unknown and falls
    // through to the checks of the result data.
    if (manifest->total_chunk_count && *manifest->total_chunk_count == 0) {
      KERNEL_LOG_INFO("Manifest reports total_chunk_count=0; short-circuiting to empty reader",
                      field("statement_id", statement_id));
      KERNEL_TRY_ASSIGN(SchemaPtr schema, empty_reader_schema(manifest));
      return ResultReaderPtr(std::make_unique<EmptyReader>(std::move(schema)));
    }
  }

  if (response.result) {
    const auto& data = *response.result;
    // Absent and empty are treated alike: a missing link list and an empty one both count as 0,
    // and the same holds for the attachment. A result with neither moves on to the checks further
    // down.
    const std::size_t link_count = data.external_links ? data.external_links->size() : 0;
    const std::size_t attachment_bytes = data.attachment ? data.attachment->size() : 0;
    KERNEL_LOG_DEBUG(format_text("Result data present: external_links={}, inline_arrow_data={} bytes, "
                                 "next_chunk_internal_link={}",
                                 link_count, attachment_bytes, data.next_chunk_internal_link.has_value()),
                     field("statement_id", statement_id));
    // Links are tested before the attachment, so they win when a response carries both.
    if (link_count > 0) {
      // With downloads switched off, the rows behind the links cannot be reached, so this is
      // reported as data loss instead of an empty result.
      if (!options_.larvoni_enabled) {
        return Error::data_loss().context("Larvoni is disabled, but the server returned cloud-storage result links");
      }
      // An installed builder takes over the whole link branch, though only after the check above,
      // and it is not given `watch`.
      if (link_reader_builder_) return link_reader_builder_(*this, statement_id, response, codec, session_attribution);
      return larvoni::create_larvoni_reader(*this, statement_id, response, codec, session_attribution,
                                            watch);
    }
    if (attachment_bytes > 0) {
      const std::optional<std::int64_t> total_chunks = manifest ? manifest->total_chunk_count : std::nullopt;
      // Without a next index this attachment would be taken for the whole result. A manifest count
      // of 3 proves that two chunks would be dropped, so it fails; a count of 1 or an unknown
      // count goes on to the single-attachment reader.
      if (!data.next_chunk_index && total_chunks && *total_chunks > 1) {
        return Error::data_loss().format(
            "Inline-Arrow response is missing per-chunk next_chunk_index but the manifest reports "
            "total_chunk_count={}. Likely cause: server has not rolled out the bounded SEA API per-chunk "
            "continuation field. Refusing to silently truncate a multi-chunk result.",
            *total_chunks);
      }
      // The bytes are copied out of the response, which is only borrowed here, so the reader can
      // outlive it.
      auto attachment = std::make_shared<const Bytes>(*data.attachment);
      if (data.next_chunk_index) {
        // Streaming has to know where the first chunk sits before it can ask for the next. A first
        // chunk with row_offset 0 and row_count 100 puts the next fetch at row 100, so a missing
        // index, offset or count is an error and is not replaced by a guess.
        if (!data.chunk_index) {
          return Error::data_loss().context(
              "Inline-Arrow initial response has next_chunk_index but is missing chunk_index \xE2\x80\x94 server "
              "contract violation");
        }
        if (!data.row_offset) {
          return Error::data_loss().context(
              "Inline-Arrow initial response has next_chunk_index but is missing row_offset \xE2\x80\x94 server "
              "contract violation");
        }
        if (!data.row_count) {
          return Error::data_loss().context(
              "Inline-Arrow initial response has next_chunk_index but is missing row_count \xE2\x80\x94 cannot "
              "derive next-fetch row_offset safely");
        }
        KERNEL_LOG_INFO(format_text("Using inline-Arrow streaming reader: {} bytes initial chunk, next_chunk_index={}",
                                    attachment_bytes, *data.next_chunk_index),
                        field("statement_id", statement_id));
        // The manifest schema is only a fallback for this reader, so a failure to resolve it is
        // logged and the pointer stays null. The empty readers return such a failure, because the
        // schema is all they have to offer.
        SchemaPtr fallback;
        if (manifest) {
          auto resolved = resolve_manifest_schema(manifest);
          if (resolved) {
            fallback = std::move(resolved).value();
          } else {
            KERNEL_LOG_WARN(format_text("Failed to extract manifest schema for inline-Arrow streaming fallback; "
                                        "proceeding without it: {}",
                                        resolved.error().to_string()),
                            field("statement_id", statement_id));
          }
        }
        KERNEL_LOG_DEBUG(format_text("Creating inline-Arrow streaming reader: stmt={}, initial_chunk={}, next_chunk={}, "
                                     "max_in_memory={}",
                                     statement_id, *data.chunk_index, optional_number(data.next_chunk_index),
                                     options_.inline_max_chunks_in_memory));
        // Within this function only the streaming path asks for the transport, to fetch later
        // chunks. A dropped transport therefore fails this path, while a single attachment can
        // still be read.
        KERNEL_TRY_ASSIGN(auto transport, this->transport());
        auto source = std::make_shared<inline_::AttributedInlineChunkSource>(std::move(transport), session_attribution);
        KERNEL_TRY_ASSIGN(auto provider,
                          inline_::InlineStreamingProvider::create(
                              std::move(source), statement_id, std::move(attachment), *data.chunk_index,
                              *data.row_offset, *data.row_count, data.next_chunk_index,
                              codec == CompressionCodec::Lz4Frame, options_.inline_max_chunks_in_memory,
                              std::move(fallback), runtime_));
        return ResultReaderPtr(std::make_unique<inline_::InlineStreamingReader>(std::move(provider)));
      }
      KERNEL_LOG_INFO(format_text("Using inline Arrow reader: {} bytes of Arrow IPC data", attachment_bytes),
                      field("statement_id", statement_id));
      const std::optional<std::int64_t> total_rows = manifest ? manifest->total_row_count : std::nullopt;
      KERNEL_LOG_DEBUG(format_text("Creating inline Arrow reader: {} bytes, compression={}, total_row_count={}",
                                   attachment_bytes, codec_name(codec), optional_number(total_rows)),
                       field("statement_id", statement_id));
      // The manifest's row total goes along with the data; it is nullopt when the manifest or its
      // count is absent.
      KERNEL_TRY_ASSIGN(auto provider, inline_::InlineArrowProvider::create(statement_id, std::move(attachment),
                                                                            codec == CompressionCodec::Lz4Frame,
                                                                            total_rows));
      SchemaPtr fallback;
      // The manifest is consulted only when the provider found no schema in the data itself. An
      // error while resolving it is dropped, and the reader is then built with a null fallback.
      if (!provider.schema()) {
        auto resolved = empty_reader_schema(manifest);
        if (resolved) fallback = std::move(resolved).value();
      }
      return ResultReaderPtr(std::make_unique<inline_::InlineArrowReader>(std::move(provider), std::move(fallback)));
    }
    // Tested last, so an internal link fails the result only when there are neither external links
    // nor attachment bytes to read.
    if (data.next_chunk_internal_link) {
      return Error::invalid_argument().context("Larvoni not available. Internal links not supported.");
    }
  }

  // Reached when the response carried no data to read, so the statement state alone decides:
  // finished states give an empty result with the manifest's schema, the others an error.
  switch (response.status.state) {
    case StatementState::Succeeded:
    case StatementState::Closed: {
      KERNEL_LOG_INFO(format_text("Using empty reader: no result data present for {} statement",
                                  types::sea::state_name(response.status.state)),
                      field("statement_id", statement_id));
      KERNEL_TRY_ASSIGN(SchemaPtr schema, empty_reader_schema(manifest));
      return ResultReaderPtr(std::make_unique<EmptyReader>(std::move(schema)));
    }
    case StatementState::Failed: {
      const auto& error = response.status.error;
      // Both the error object and its message are optional; if either is missing the text reads
      // "Statement failed: Unknown error".
      return Error::internal().format("Statement failed: {}",
                                      error && error->message ? *error->message : std::string("Unknown error"));
    }
    case StatementState::Canceled:
      return Error::internal().context("Statement was canceled");
    // These states leave the switch for the error below it, since a reader can be built only for a
    // statement that has ended.
    case StatementState::Pending:
    case StatementState::Running:
      break;
  }
  return Error::invalid_argument().context("Statement is still executing. Poll for completion first.");
}

client::transport::Task<ResultReaderPtr> ResultReaderFactory::create_reader(const std::string& statement_id,
                                                                           const ExecuteResponse& response,
                                                                           bool attached,
                                                                           client::transport::SharedCloseGate gate) {
  // The lambda lets both cases initialize `inner` directly. Without a gate no watch is passed, and
  // the parameter keeps its nullptr default.
  Result<ResultReaderPtr> inner = [&] {
    if (!gate) return create_inner_reader(statement_id, response, attached);
    // `watch` lives only until this call returns, so whatever a reader needs later has to be
    // copied from it. The callback captures `gate` by value and does not depend on this
    // coroutine's frame.
    const larvoni::StatementTransferWatch watch{gate->result_transfers(), [gate] { gate->note_unanswered_drop(); }};
    return create_inner_reader(statement_id, response, attached, &watch);
  }();
  if (!inner) co_return std::move(inner).error();
  ResultReaderPtr reader = std::move(inner).value();
  // wrap_reader plans from the inner schema, so it must be known first. If this fails, the inner
  // reader is destroyed with the coroutine and no wrapper is made.
  Result<SchemaPtr> inner_schema = co_await reader->schema();
  if (!inner_schema) co_return std::move(inner_schema).error();
  // The values are assigned by position, so their order must follow the fields of
  // PostProcessSwitches; as all three are bool, a swap would compile silently.
  const post_processor::PostProcessSwitches switches{options_.complex_types_as_json, options_.intervals_as_string,
                                                     options_.geospatial_enabled};
  co_return post_processor::wrap_reader(std::move(reader), inner_schema.value(), response.manifest, switches);
}

}  // namespace quorvantel_sql_kernel::reader
