// Reads one large query result through the kernel's C interface and reports the time, the rate and
// the peak memory. Run by larvoni_download_rate.sh next to a parallel curl download of the
// same result's links.
//
//   larvoni_download_rate URL HTTP_PATH TOKEN SQL WIRE_BYTES [MAX_CHUNKS_IN_MEMORY]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvantel_sql_kernel/kernel.h"

namespace {

// Finds the line that starts with "VmRSS:" and reads the number behind it; strtol skips the blanks
// and stops before the unit. Returns 0 if the file or the line is missing.
long current_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Call it straight after the failing call, since it reports the kernel's last error. std::exit
// does not destroy the locals of main, so leaving while the sampler thread still runs does not
// trip the destructor of a joinable std::thread.
[[noreturn]] void fail(const char* what) {
  kernel_last_error_t error{};
  kernel_get_last_error(&error);
  std::fprintf(stderr, "%s failed: %s\n", what, error.message ? error.message : "?");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s URL HTTP_PATH TOKEN SQL WIRE_BYTES [MAX_CHUNKS_IN_MEMORY]\n", argv[0]);
    return 2;
  }
  // The size is taken from the command line, not measured: 250000000 bytes over a total of 5 s is
  // reported as 50 MB/s.
  const double wire_mb = std::strtod(argv[5], nullptr) / 1e6;
  kernel_session_config_t* config = nullptr;
  if (kernel_session_config_new(&config) != KERNEL_STATUS_SUCCESS) fail("config");
  if (kernel_session_config_set_http_path(config, argv[1], argv[2]) != KERNEL_STATUS_SUCCESS) fail("http path");
  if (kernel_session_config_set_auth_pat(config, argv[3]) != KERNEL_STATUS_SUCCESS) fail("token");
  if (argc > 6 && kernel_session_config_set_client_conf(config, "larvoni_max_chunks_in_memory", argv[6]) !=
                      KERNEL_STATUS_SUCCESS) {
    fail("max chunks in memory");
  }
  kernel_session_t* session = nullptr;
  if (kernel_session_open(config, &session) != KERNEL_STATUS_SUCCESS) fail("session open");

  // Taken once the session is open, so the memory figures "above the open session" leave out what
  // connecting needed.
  const long base_rss = current_rss_kb();
  std::atomic<bool> done{false};
  // RSS every 5 ms: the peak over each half of the run shows whether memory stays flat.
  std::vector<long> rss_samples;
  // Until the join below only this thread touches rss_samples, which is why the vector needs no
  // lock; the atomic flag is all that the two threads share while running.
  std::thread sampler([&] {
    while (!done) {
      rss_samples.push_back(current_rss_kb());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  kernel_statement_t* stmt = nullptr;
  if (kernel_session_new_statement(session, &stmt) != KERNEL_STATUS_SUCCESS) fail("new statement");
  if (kernel_statement_set_sql(stmt, argv[4]) != KERNEL_STATUS_SUCCESS) fail("set sql");
  kernel_executed_statement_t* exec = nullptr;
  if (kernel_statement_execute(stmt, &exec) != KERNEL_STATUS_SUCCESS) fail("execute");
  // Splits the run: total_s counts from start and includes the execution, read_s counts from here.
  const auto executed = std::chrono::steady_clock::now();
  kernel_result_stream_t* stream = nullptr;
  if (kernel_executed_statement_get_result_stream(exec, &stream) != KERNEL_STATUS_SUCCESS) fail("result stream");
  long long rows = 0;
  long long batches = 0;
  for (;;) {
    ArrowArray array{};
    ArrowSchema schema{};
    if (kernel_result_stream_next_batch(stream, &array, &schema) != KERNEL_STATUS_SUCCESS) fail("next batch");
    // The end of the result is a successful call that leaves the array without a release callback.
    if (array.release == nullptr) break;
    rows += array.length;
    ++batches;
    // Each batch is released before the next is asked for, so batches kept by this program do not
    // add to the measured peak.
    array.release(&array);
    schema.release(&schema);
  }
  const auto finished = std::chrono::steady_clock::now();
  done = true;
  // The join has to come before the samples are read, as it ends the writing to the vector.
  sampler.join();
  // Closed from the inside out: stream, execution, statement, session.
  kernel_result_stream_close(stream);
  kernel_executed_statement_close(exec);
  kernel_statement_close(stmt);
  kernel_session_close(session);

  // Starting from the base makes the differences printed below at least 0, even if no sample was
  // taken.
  long peak_rss = base_rss, first_half = base_rss, second_half = base_rss;
  for (std::size_t i = 0; i < rss_samples.size(); ++i) {
    peak_rss = std::max(peak_rss, rss_samples[i]);
    // The halves are split by number of samples: of five, samples 0 and 1 count to the first half
    // and 2 to 4 to the second.
    long& half = i < rss_samples.size() / 2 ? first_half : second_half;
    half = std::max(half, rss_samples[i]);
  }
  const double total_s = std::chrono::duration<double>(finished - start).count();
  const double read_s = std::chrono::duration<double>(finished - executed).count();
  std::printf("kernel: %lld rows in %lld batches; execute+read %.2f s, read after execute %.2f s, %.1f MB/s of wire "
              "data; peak RSS %.1f MB (%.1f MB above the open session; peak of the first half %.1f MB, of the second "
              "half %.1f MB)\n",
              rows, batches, total_s, read_s, wire_mb / total_s, peak_rss / 1024.0, (peak_rss - base_rss) / 1024.0,
              (first_half - base_rss) / 1024.0, (second_half - base_rss) / 1024.0);
  return 0;
}
