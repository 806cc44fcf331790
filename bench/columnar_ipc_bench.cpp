// Decoding a large IPC stream of mixed columns (int64, double, utf8, decimal128, timestamp)
// against a plain memcpy of the same bytes, in the same run. The reader is zero-copy on buffers,
// so its cost is metadata parsing and the bounds checks on offsets.
//
// COLUMNAR_BENCH_BYTES sets the stream size (default 1 GiB).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "columnar/api.h"

namespace {

using namespace columnar;  // NOLINT

// Each batch has exactly this many rows, and the zero-copy benchmark multiplies it by the batch
// count to check what the reader returned.
constexpr int64_t kRowsPerBatch = 65536;

// The generator has a fixed seed, so every run builds the same values and the timings of two runs
// compare the same bytes.
std::shared_ptr<RecordBatch> MakeBatch() {
  std::mt19937_64 rng(42);
  Int64Builder ints;
  DoubleBuilder doubles;
  StringBuilder strings;
  Decimal128Builder decimals(decimal128(18, 4));
  NumericBuilder<TimestampType> stamps(timestamp(TimeUnit::MICRO, "UTC"));
  for (int64_t i = 0; i < kRowsPerBatch; ++i) {
    // Rows 0, 17, 34 and so on up to 65535 are null, 3856 in a batch. Only the int64 and string
    // columns use the flag, so both have their nulls in the same rows; the other three columns
    // have none.
    const bool null = (i % 17) == 0;
    (void)(null ? ints.AppendNull() : ints.Append(static_cast<int64_t>(rng())));
    (void)doubles.Append(static_cast<double>(rng() % 1000000) / 7.0);
    // Drawn for null rows too, and 7 to 14 bytes long ("value-" plus one to eight digits), so the
    // string offsets are uneven.
    const std::string text = "value-" + std::to_string(rng() % 100000000);
    (void)(null ? strings.AppendNull() : strings.Append(text));
    (void)decimals.Append(Decimal128(static_cast<int64_t>(rng() % 1000000000000LL)));
    (void)stamps.Append(1700000000000000LL + static_cast<int64_t>(i));
  }
  auto s = schema({field("i", int64()), field("d", float64()), field("s", utf8()), field("dec", decimal128(18, 4)),
                   field("ts", timestamp(TimeUnit::MICRO, "UTC"))});
  // The arrays must stand in the order of the schema's fields: BM_IpcDecodeAndScan casts columns 0
  // and 2 by position.
  ArrayVector columns{*ints.Finish(), *doubles.Finish(), *strings.Finish(), *decimals.Finish(), *stamps.Finish()};
  return *RecordBatch::Make(s, kRowsPerBatch, columns);
}

// The serialized stream, schema and end marker included, with the number of batch messages in it.
struct Stream {
  std::shared_ptr<Buffer> bytes;
  int64_t batches = 0;
};

// One serialized batch message repeated until the stream reaches the target size.
const Stream& BigStream() {
  // Built once, on the first call, and shared by the benchmarks after that. They call it ahead of
  // their timed loops, so building is not measured.
  static const Stream stream = [] {
    const char* env = std::getenv("COLUMNAR_BENCH_BYTES");
    // Text that is not a number parses as 0, which still gives a stream of one batch through the
    // max below.
    const int64_t target = env ? std::atoll(env) : (int64_t{1} << 30);
    auto batch = MakeBatch();
    // A stream without batches shows how long the schema part is, and so where the batch message
    // starts in the stream that has one.
    auto schema_only = *ipc::SerializeRecordBatchStream(batch->schema(), {});
    auto one = *ipc::SerializeRecordBatchStream(batch->schema(), {batch});
    const int64_t schema_size = schema_only->size() - 8;  // without the end marker
    // If schema_only had 1008 bytes and one had 5001008, the schema would take 1000 and the
    // message 5000000. The default target of 1073741824 bytes would then give 214 batches, as the
    // division rounds down.
    const int64_t message_size = one->size() - 8 - schema_size;
    Stream out;
    out.batches = std::max<int64_t>(1, target / message_size);
    const int64_t total = schema_size + out.batches * message_size + 8;
    auto buffer = *AllocateBuffer(total);
    uint8_t* p = buffer->mutable_data();
    std::memcpy(p, one->data(), static_cast<size_t>(schema_size));
    p += schema_size;
    // Copying the same message again grows the stream without serializing each batch.
    for (int64_t b = 0; b < out.batches; ++b, p += message_size) {
      std::memcpy(p, one->data() + schema_size, static_cast<size_t>(message_size));
    }
    // The end marker comes last, once, after the repeated messages.
    std::memcpy(p, one->data() + one->size() - 8, 8);
    out.bytes = std::shared_ptr<Buffer>(std::move(buffer));
    return out;
  }();
  return stream;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& stream = BigStream();
  // A destination ring far larger than the caches.
  constexpr int64_t kRing = int64_t{256} << 20;
  // The vector is filled with zeros here, so its pages are already touched when timing starts. A
  // stream smaller than the ring gets a buffer of its own size.
  std::vector<uint8_t> dest(static_cast<size_t>(std::min<int64_t>(kRing, stream.bytes->size())));
  for (auto _ : state) {
    int64_t done = 0;
    while (done < stream.bytes->size()) {
      // The last piece may be shorter: a 600 MiB stream is copied as 256, 256 and 88 MiB, each
      // over the one before.
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(dest.size()), stream.bytes->size() - done);
      std::memcpy(dest.data(), stream.bytes->data() + done, static_cast<size_t>(n));
      done += n;
    }
    // Nothing reads the copied bytes, so these two calls keep the compiler from dropping the
    // copies.
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * stream.bytes->size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IpcDecodeZeroCopy(benchmark::State& state) {
  const auto& stream = BigStream();
  for (auto _ : state) {
    // A reader is used up by one pass, so each iteration opens its own over the shared bytes.
    auto reader = *ipc::RecordBatchStreamReader::Open(stream.bytes);
    int64_t rows = 0;
    while (true) {
      auto batch = *reader->Next();
      // A null batch is the end of the stream, not an error.
      if (!batch) break;
      rows += batch->num_rows();
    }
    if (rows != stream.batches * kRowsPerBatch) state.SkipWithError("row count mismatch");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * stream.bytes->size());
  state.counters["batches"] = static_cast<double>(stream.batches);
}
BENCHMARK(BM_IpcDecodeZeroCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pull path: an 8192-byte buffered source, message bodies copied into fresh buffers.
void BM_IpcDecodeBuffered(benchmark::State& state) {
  const auto& stream = BigStream();
  for (auto _ : state) {
    // Source, buffer and reader are made anew in each iteration, because reading moves the
    // position of the source.
    auto raw = std::make_shared<io::BufferReader>(stream.bytes);
    auto buffered = *io::BufferedInputStream::Create(8192, default_memory_pool(), raw);
    auto reader = *ipc::RecordBatchStreamReader::Open(std::shared_ptr<io::InputStream>(buffered));
    int64_t rows = 0;
    while (true) {
      auto batch = *reader->Next();
      if (!batch) break;
      rows += batch->num_rows();
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * stream.bytes->size());
}
BENCHMARK(BM_IpcDecodeBuffered)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding plus reading every value the way a result set does.
void BM_IpcDecodeAndScan(benchmark::State& state) {
  const auto& stream = BigStream();
  for (auto _ : state) {
    auto reader = *ipc::RecordBatchStreamReader::Open(stream.bytes);
    int64_t sum = 0;
    while (true) {
      auto batch = *reader->Next();
      if (!batch) break;
      // The casts are unchecked and rely on the column order set in MakeBatch.
      const auto& ints = static_cast<const Int64Array&>(*batch->column(0));
      const auto& strings = static_cast<const StringArray&>(*batch->column(2));
      for (int64_t i = 0; i < batch->num_rows(); ++i) {
        if (ints.IsValid(i)) sum += ints.Value(i);
        // Only the length of the view is added, so the characters themselves are not read.
        sum += static_cast<int64_t>(strings.GetView(i).size());
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * stream.bytes->size());
}
BENCHMARK(BM_IpcDecodeAndScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exporting a batch through the C data interface and releasing it.
void BM_CExportBatch(benchmark::State& state) {
  auto batch = MakeBatch();
  for (auto _ : state) {
    ArrowArray out;
    ArrowSchema schema;
    (void)ExportRecordBatch(*batch, &out, &schema);
    // Under the C data interface the consumer releases both structures. Without this each
    // iteration would leave its export allocated.
    out.release(&out);
    schema.release(&schema);
  }
}
BENCHMARK(BM_CExportBatch);

}  // namespace

BENCHMARK_MAIN();
