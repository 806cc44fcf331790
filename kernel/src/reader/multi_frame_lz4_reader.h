#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace quorvantel_sql_kernel::reader {

// Decompresses an in-memory input made of one or more LZ4 frames written back to back, as one
// continuous byte stream. The input is untrusted: every frame is checked by liblz4 (magic number,
// descriptor, block and content checksums), a frame cut short is an error, and the total output is
// capped so that a small input cannot expand without bound.
class MultiFrameLz4Reader {
 public:
  // Result of one read: the number of bytes written (0 = end of data), or an error text.
  struct ReadError {
    std::string message;
  };
  using ReadResult = std::variant<std::size_t, ReadError>;

  static constexpr std::uint64_t kDefaultMaxOutputBytes = std::uint64_t{4} << 30;  // 4 GiB

  // `input` must outlive the reader.
  explicit MultiFrameLz4Reader(std::span<const std::uint8_t> input,
                               std::uint64_t max_output_bytes = kDefaultMaxOutputBytes);
  ~MultiFrameLz4Reader();
  MultiFrameLz4Reader(const MultiFrameLz4Reader&) = delete;
  MultiFrameLz4Reader& operator=(const MultiFrameLz4Reader&) = delete;

  // Fills up to out.size() bytes with decompressed data.
  ReadResult read(std::span<std::uint8_t> out);

  std::size_t consumed() const { return consumed_; }
  std::size_t remaining() const { return input_.size() - consumed_; }

 private:
  struct Decoder;

  // Drives the frame in progress once; returns bytes produced or an error. Sets frame_ended_.
  ReadResult step(std::span<std::uint8_t> out);

  std::span<const std::uint8_t> input_;
  std::size_t consumed_ = 0;        // bytes of finished frames
  std::uint64_t produced_ = 0;      // decompressed bytes handed out so far
  std::uint64_t max_output_bytes_;
  std::unique_ptr<Decoder> decoder_;  // the frame in progress, absent between frames
  bool failed_ = false;
};

}  // namespace quorvantel_sql_kernel::reader
