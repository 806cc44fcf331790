// A REST transport wired to a local emulator: a PAT-authenticated HTTP client with fast retries, a
// small worker runtime, and a reader factory that decodes inline Arrow results.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/sea/sea_rest_transport.h"
#include "emulator_process.h"
#include "util/runtime/runtime.h"

namespace sea_test {

namespace transport = quorvantel_sql_kernel::client::transport;
namespace sea = quorvantel_sql_kernel::client::sea;
namespace runtime = quorvantel_sql_kernel::util::runtime;
using quorvantel_sql_kernel::kernel_error::Error;
using quorvantel_sql_kernel::kernel_error::ErrorKind;
using quorvantel_sql_kernel::kernel_error::Result;

// Builds readers straight from the inline attachment (an empty reader without one); counts calls.
class InlineReaderFactory final : public transport::ReaderFactory {
 public:
  transport::Task<std::unique_ptr<quorvantel_sql_kernel::reader::ResultReader>> create_reader(
      const std::string& statement_id, const transport::ExecuteResponse& response, bool attached,
      transport::SharedCloseGate gate) override;
  int calls = 0;
};

struct TransportOptions {
  std::string token{};  // empty: the emulator's token
  bool larvoni_enabled = true;
  std::chrono::milliseconds poll_interval{50};
  std::chrono::milliseconds poll_timeout{600'000};
  bool install_factory = true;
  std::optional<std::chrono::milliseconds> deadline_grace{};
};

class SeaEmulatorTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static quorvantel::testing::EmulatorProcess& emulator() { return *emulator_; }
  // A new transport on the shared emulator.
  std::shared_ptr<sea::SeaRestTransport> make_transport(TransportOptions options = {});

  template <class T>
  T run(asio::awaitable<T> op) {
    return runtime::block_on<T>(*runtime_, std::move(op));
  }

  // Journal entries whose method and path match.
  std::vector<quorvantel::testing::JournalEntry> requests(const std::string& method, const std::string& path_part) const;

  static inline std::unique_ptr<quorvantel::testing::EmulatorProcess> emulator_;
  static inline std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<InlineReaderFactory> factory_ = std::make_shared<InlineReaderFactory>();
};

}  // namespace sea_test
