/*
 * Gives each suite one emulator process and each test a freshly reset one, so a test can script
 * the server and then count what reached it. The suite setup has to run before make_transport,
 * which takes its URL, token and warehouse from the emulator and hands the transport the test's
 * reader factory and the runtime. The factory turns inline results into readers, and requests()
 * lets a test look back at the emulator's journal.
 */
#include "sea_fixture.h"

#include "auth/pat/personal_access_token.h"
#include "reader/arrow_parser.h"
#include "types/result_reader.h"

namespace sea_test {

namespace http = quorvantel_sql_kernel::client::http;
namespace retry = quorvantel_sql_kernel::client::retry;
namespace reader = quorvantel_sql_kernel::reader;

transport::Task<std::unique_ptr<reader::ResultReader>> InlineReaderFactory::create_reader(
    const std::string&, const transport::ExecuteResponse& response, bool, transport::SharedCloseGate) {
  // Counted before any work, so calls that end in a parse error are included.
  ++calls;
  // A response that has only external links also ends up here and yields a reader without columns
  // or rows.
  if (!response.result || !response.result->attachment) {
    co_return std::unique_ptr<reader::ResultReader>(
        std::make_unique<reader::EmptyReader>(std::make_shared<columnar::Schema>(columnar::FieldVector{})));
  }
  auto bytes = std::make_shared<const reader::Bytes>(*response.result->attachment);
  // Without a manifest the bytes are taken as uncompressed.
  auto parsed = reader::parse_arrow_ipc_stream(bytes, response.manifest && response.manifest->is_lz4_compressed());
  if (!parsed) co_return std::move(parsed).error();
  co_return std::unique_ptr<reader::ResultReader>(
      std::make_unique<reader::InMemoryReader>(parsed->schema, std::move(parsed->batches)));
}

void SeaEmulatorTest::SetUpTestSuite() {
  emulator_ = std::make_unique<quorvantel::testing::EmulatorProcess>();
  // The process-wide runtime, as the kernel uses it: never torn down, so transfers abandoned by a
  // test (a poll cut off by the deadline) can still finish after the suite.
  auto global = runtime::Runtime::global();
  ASSERT_TRUE(global.has_value());
  runtime_ = *global;
}

void SeaEmulatorTest::TearDownTestSuite() {
  runtime_.reset();
  emulator_.reset();
}

void SeaEmulatorTest::SetUp() {
  // The reset must come first: the process is shared by the suite, and tests count journal entries
  // from zero.
  emulator().reset();
  // Answer execute requests at once so polling is exercised.
  emulator().configure(R"({"defaultWaitSeconds":0})");
}

std::shared_ptr<sea::SeaRestTransport> SeaEmulatorTest::make_transport(TransportOptions options) {
  // Short waits keep retry tests quick, and three retries leave room for a test that injects two
  // failures.
  retry::RetryConfig fast;
  fast.min_wait = std::chrono::milliseconds(10);
  fast.max_wait = std::chrono::milliseconds(50);
  fast.max_retries = 3;
  fast.overall_timeout = std::chrono::seconds(20);
  auto client = http::QuorvantelHttpClient::create(http::HttpClientConfig{}, retry::build_retry_configs(fast, {}));
  EXPECT_TRUE(client.has_value());
  (*client)->set_auth_provider(std::make_shared<quorvantel_sql_kernel::auth::pat::PersonalAccessToken>(
      options.token.empty() ? emulator().token() : options.token));
  transport::TransportConfig config;
  config.poll_interval = options.poll_interval;
  config.poll_timeout = options.poll_timeout;
  config.larvoni_enabled = options.larvoni_enabled;
  // The extra slashes are deliberate: tests expect the base URL to come out without them.
  auto made = std::make_shared<sea::SeaRestTransport>(emulator().url() + "///", emulator().warehouse_id(),
                                                      *client, config);
  // The factory belongs to the fixture, so its count adds up over all transports made in one test.
  if (options.install_factory) made->set_reader_factory(factory_, runtime_);
  if (options.deadline_grace) made->set_deadline_grace(*options.deadline_grace);
  return made;
}

// Keeps journal order. The path is matched as a substring, so `/sessions` also finds `/sessions/`
// followed by an id.
std::vector<quorvantel::testing::JournalEntry> SeaEmulatorTest::requests(const std::string& method,
                                                                          const std::string& path_part) const {
  std::vector<quorvantel::testing::JournalEntry> out;
  for (auto& entry : emulator().journal()) {
    if (entry.method == method && entry.path.find(path_part) != std::string::npos) out.push_back(entry);
  }
  return out;
}

}  // namespace sea_test
