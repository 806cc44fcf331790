/*
 * Turns back-to-back LZ4 frames into one byte stream. read() opens a decoder when none is active,
 * calls step() until some output appears, and drops the decoder at the end of its frame so the
 * next one starts with a fresh context. Input progress has two parts: consumed_ covers finished
 * frames, and the decoder's own count covers the open one. After a failure, further reads into a
 * non-empty buffer fail too.
 */
#include "reader/multi_frame_lz4_reader.h"

#include <lz4frame.h>

#include <algorithm>

namespace quorvantel_sql_kernel::reader {

struct MultiFrameLz4Reader::Decoder {
  LZ4F_dctx* context = nullptr;
  std::size_t frame_consumed = 0;  // input bytes this frame has taken so far
  bool ended = false;

  Decoder() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) context = nullptr;
  }
  ~Decoder() {
    if (context != nullptr) LZ4F_freeDecompressionContext(context);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

MultiFrameLz4Reader::MultiFrameLz4Reader(std::span<const std::uint8_t> input,
                                         std::uint64_t max_output_bytes)
    : input_(input), max_output_bytes_(max_output_bytes) {}

MultiFrameLz4Reader::~MultiFrameLz4Reader() = default;

MultiFrameLz4Reader::ReadResult MultiFrameLz4Reader::step(std::span<std::uint8_t> out) {
  Decoder& decoder = *decoder_;
  const std::uint8_t* source = input_.data() + consumed_ + decoder.frame_consumed;
  const std::size_t available = input_.size() - consumed_ - decoder.frame_consumed;
  // A frame is open here, so running out of input means it was cut short; a regular end of data is
  // found in read() before a decoder is created.
  if (available == 0) {
    return ReadError{"[multi-frame-lz4] LZ4 frame truncated: input ended inside a frame"};
  }
  // Both sizes go in as capacities and come back as the bytes actually taken and written.
  std::size_t source_size = available;
  std::size_t dest_size = out.size();
  LZ4F_decompressOptions_t options{};
  const std::size_t hint =
      LZ4F_decompress(decoder.context, out.data(), &dest_size, source, &source_size, &options);
  if (LZ4F_isError(hint)) {
    return ReadError{std::string("[multi-frame-lz4] LZ4 frame error: ") + LZ4F_getErrorName(hint)};
  }
  decoder.frame_consumed += source_size;
  // Zero means the frame is fully decoded and flushed; any other non-error value only suggests how
  // much input to offer next.
  if (hint == 0) decoder.ended = true;
  return dest_size;
}

MultiFrameLz4Reader::ReadResult MultiFrameLz4Reader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  if (failed_) return ReadError{"[multi-frame-lz4] read after a failed read"};
  // Never produce more than the cap allows, plus one byte so that crossing it is detected.
  const std::uint64_t budget = max_output_bytes_ - std::min(produced_, max_output_bytes_) + 1;
  // With a cap of 100 and 90 bytes already produced the budget is 11, so a stream that is too long
  // reaches 101 and fails the check below.
  if (out.size() > budget) out = out.first(static_cast<std::size_t>(budget));

  while (true) {
    if (!decoder_) {
      if (consumed_ >= input_.size()) return std::size_t{0};
      decoder_ = std::make_unique<Decoder>();
      if (decoder_->context == nullptr) {
        failed_ = true;
        return ReadError{"[multi-frame-lz4] cannot create an LZ4 decompression context"};
      }
    }
    const std::size_t consumed_before = decoder_->frame_consumed;
    ReadResult result = step(out);
    if (auto* error = std::get_if<ReadError>(&result)) {
      failed_ = true;
      return *error;
    }
    const std::size_t produced = std::get<std::size_t>(result);
    if (decoder_->ended) {
      // Without progress consumed_ would stay put and the same bytes would be opened as a new
      // frame again and again.
      if (decoder_->frame_consumed == 0) {
        failed_ = true;
        return ReadError{"[multi-frame-lz4] LZ4 decoder stalled with " +
                         std::to_string(remaining()) + " bytes remaining"};
      }
      consumed_ += decoder_->frame_consumed;
      decoder_.reset();
    }
    // One step can both finish a frame and yield its last bytes, so the frame is closed above
    // before the output is returned.
    if (produced > 0) {
      produced_ += produced;
      if (produced_ > max_output_bytes_) {
        failed_ = true;
        return ReadError{"[multi-frame-lz4] decompressed data exceeds the limit of " +
                         std::to_string(max_output_bytes_) + " bytes"};
      }
      return produced;
    }
    // No output yet: the decoder only took header bytes, or a frame without content ended. A
    // step that neither consumed nor produced anything would spin forever.
    if (decoder_ && decoder_->frame_consumed == consumed_before) {
      failed_ = true;
      return ReadError{"[multi-frame-lz4] LZ4 decoder stalled with " +
                       std::to_string(remaining()) + " bytes remaining"};
    }
  }
}

}  // namespace quorvantel_sql_kernel::reader
