#include "types/sea/base64_attachment.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "util/codec/base64.h"
#include "util/runtime/thread_start.h"

namespace quorvantel_sql_kernel::types::sea {

namespace {

// A slice shorter than this decodes in little more time than starting a thread for it costs.
constexpr std::size_t kSliceSymbols = std::size_t{1} << 21;
constexpr std::size_t kMaxSlices = 8;
// The slices' threads run one leaf loop.
constexpr std::size_t kSliceStack = 256 * 1024;

}  // namespace

bool decode_base64(std::string_view text, Bytes& out, std::string& error) {
  const std::size_t length = text.size();
  // A length that is not whole groups fails anyway; the serial decoder says how.
  if (length < 2 * kSliceSymbols || length % 4 != 0) return util::base64_decode(text, out, error);
  // Only the last group may hold "=" padding, which the full decoder reads.
  const std::string_view groups = text.substr(0, length - 4);
  Bytes last;
  if (!util::base64_decode(text.substr(length - 4), last, error)) return util::base64_decode(text, out, error);
  const std::size_t group_count = groups.size() / 4;
  const std::size_t slices = std::min(kMaxSlices, groups.size() / kSliceSymbols);
  out.resize(group_count * 3 + last.size());
  std::atomic<bool> valid{true};
  const auto decode_slice = [&](std::size_t k) {
    const std::size_t first = group_count * k / slices;
    const std::size_t end = group_count * (k + 1) / slices;
    if (!columnar::util::base64_decode_groups(groups.substr(first * 4, (end - first) * 4), out.data() + first * 3)) {
      valid.store(false, std::memory_order_relaxed);
    }
  };
  {
    // Started threads are joined when `helpers` ends, before the checks below.
    std::vector<util::runtime::NativeThread> helpers;
    helpers.reserve(slices - 1);
    for (std::size_t k = 1; k < slices; ++k) {
      auto started =
          util::runtime::NativeThread::start(kSliceStack, "kernel-base64", [&decode_slice, k] { decode_slice(k); });
      if (started) {
        helpers.push_back(std::move(*started));
      } else {
        decode_slice(k);  // no thread to be had: this one does the slice
      }
    }
    decode_slice(0);
  }
  // A fault anywhere: the serial pass finds the first one and words it.
  if (!valid.load(std::memory_order_relaxed)) return util::base64_decode(text, out, error);
  std::copy(last.begin(), last.end(), out.begin() + static_cast<std::ptrdiff_t>(group_count * 3));
  return true;
}

std::optional<Bytes> deserialize_base64_attachment(util::json::ValueReader& reader) {
  if (reader.take_null()) return std::nullopt;
  const std::string_view text = reader.read_string_view("a base64-encoded string or null");
  if (text.empty()) return std::nullopt;
  Bytes bytes;
  std::string error;
  if (!decode_base64(text, bytes, error)) reader.fail(error);
  return bytes;
}

}  // namespace quorvantel_sql_kernel::types::sea
