// The in-process limit of the fetch benchmark: reads a result saved from the service (the
// statement's answer and its chunks as the storage served them, LZ4 frames included) through the
// same code an ODBC application's fetch runs, into the same buffers that result_set_fetch_odbc binds:
// the kernel's link reader (chunks decoded ahead on the kernel runtime, as many in memory as the
// driver allows), its result stream, the driver's stream over it, prefetch thread, conversion
// workers and rowset writer. Only the network and the driver manager are left out.
//
//   result_set_fetch_limit bound|getdata ROWSET DIR
//
// DIR holds response.json and the chunk files (see saved_link_result.h). Prints "rows=", "bytes=",
// "checksum=", "execute_seconds=" (the kernel opening the result, what SQLExecDirect waits for
// after the service's answer) and "seconds=" (the fetch) like result_set_fetch_odbc.
#include "columnar/c/abi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "result_set/kernel_result_set.h"
#include "result_set_fetch_layout.h"
#include "saved_link_result.h"

namespace {

struct Fetched {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  FetchChecksum checksum{};
};

// Every row, with bound columns in rowsets or with GetData per cell, as result_set_fetch_odbc asks.
Fetched FetchAll(quorvantel::odbc::KernelResultSet& result_set, bool bound, size_t rowset) {
  Fetched out;
  FetchBuffers* b = AllocateFetchBuffers(rowset);
  if (bound) {
    for (int c = 0; c < kFetchColumns; ++c) {
      result_set.BindColumn(c + 1, kFetchLayout[c].c_type, 0, 0, b->data[c], static_cast<size_t>(kFetchLayout[c].width),
                            b->lengths[c]);
    }
    size_t moved;
    while ((moved = result_set.Move(rowset, 0, 0, nullptr)) > 0) {
      out.rows += moved;
      out.bytes += CountDeliveredBytes(b, moved);
      AddToChecksum(&out.checksum, b, moved);
    }
  } else {
    while (result_set.Move(1, 0, 0, nullptr) == 1) {
      for (int c = 0; c < kFetchColumns; ++c) {
        result_set.GetData(c + 1, kFetchLayout[c].c_type, 0, 0, b->data[c], static_cast<size_t>(kFetchLayout[c].width),
                           b->lengths[c]);
      }
      out.bytes += CountDeliveredBytes(b, 1);
      AddToChecksum(&out.checksum, b, 1);
      ++out.rows;
    }
  }
  FreeFetchBuffers(b);
  return out;
}

double SecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s bound|getdata ROWSET DIR\n", argv[0]);
    return 2;
  }
  const bool bound = std::strcmp(argv[1], "bound") == 0;
  const size_t rowset = bound ? static_cast<size_t>(std::atol(argv[2])) : 1;
  try {
    SavedLinkResult saved = LoadSavedLinkResult(argv[3]);
    // The service has answered: from here on the clocks run as they do around SQLExecDirect and the
    // fetch loop of the ODBC run.
    const auto answered = std::chrono::steady_clock::now();
    quorvantel::odbc::KernelResultSet result_set(OpenSavedLinkResult(std::move(saved)),
                                                 quorvantel::odbc::TypeReportingOptions{});
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = FetchAll(result_set, bound, rowset);
    const auto end = std::chrono::steady_clock::now();
    std::printf("rows=%llu\nbytes=%llu\nchecksum=%lld,%lld,%lld,%lld\nexecute_seconds=%.3f\nseconds=%.3f\n",
                static_cast<unsigned long long>(fetched.rows), static_cast<unsigned long long>(fetched.bytes),
                static_cast<long long>(fetched.checksum.ids), static_cast<long long>(fetched.checksum.lengths),
                static_cast<long long>(fetched.checksum.days), static_cast<long long>(fetched.checksum.seconds),
                SecondsBetween(answered, start), SecondsBetween(start, end));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
