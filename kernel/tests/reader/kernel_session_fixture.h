#pragma once
// Opens kernel sessions against the local emulator through the kernel's C interface and reads
// result streams back into columnar batches.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/support/emulator_process.h"
#include "../../../tests/support/eventually.h"
#include "columnar/c/abi.h"
#include "columnar/c/bridge.h"
#include "c_abi/session_handle.h"
#include "columnar/record_batch.h"
#include "quorvantel_sql_kernel/kernel.h"

namespace kernel_query_test {

inline std::string last_error_text() {
  kernel_last_error_t error{};
  if (!kernel_get_last_error(&error)) return "<no error>";
  return std::string(error.message ? error.message : "") + (error.sql_state ? std::string(" [") + error.sql_state + "]" : "");
}

inline kernel_last_error_t last_error() {
  kernel_last_error_t error{};
  kernel_get_last_error(&error);
  return error;
}

// One emulator for the suite, a fresh session per test.
class KernelQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = std::make_unique<quorvantel::testing::EmulatorProcess>(); }
  static void TearDownTestSuite() { emulator_.reset(); }

  void SetUp() override {
    emulator().reset();
    emulator().configure(R"({"defaultWaitSeconds":0})");
    session_ = open_session();
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    if (session_) {
      EXPECT_EQ(kernel_session_close(session_), KERNEL_STATUS_SUCCESS) << last_error_text();
    }
  }

  static quorvantel::testing::EmulatorProcess& emulator() { return *emulator_; }

  kernel_session_t* open_session() {
    kernel_session_config_t* config = nullptr;
    EXPECT_EQ(kernel_session_config_new(&config), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_session_config_set_http_path(config, emulator().url().c_str(), emulator().http_path().c_str()),
              KERNEL_STATUS_SUCCESS)
        << last_error_text();
    EXPECT_EQ(kernel_session_config_set_auth_pat(config, emulator().token().c_str()), KERNEL_STATUS_SUCCESS);
    EXPECT_EQ(kernel_session_config_set_retry_config(config, 10, 50, 2, 20000), KERNEL_STATUS_SUCCESS);
    kernel_session_t* session = nullptr;
    EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_SUCCESS) << last_error_text();
    return session;
  }

  kernel_statement_t* statement(const std::string& sql) {
    kernel_statement_t* stmt = nullptr;
    EXPECT_EQ(kernel_session_new_statement(session_, &stmt), KERNEL_STATUS_SUCCESS) << last_error_text();
    EXPECT_EQ(kernel_statement_set_sql(stmt, sql.c_str()), KERNEL_STATUS_SUCCESS);
    return stmt;
  }

  // Every batch of a stream, imported; the schema of the first call is kept in `schema`.
  static std::vector<std::shared_ptr<columnar::RecordBatch>> read_all(kernel_result_stream_t* stream,
                                                                      std::shared_ptr<columnar::Schema>* schema = nullptr) {
    if (schema) {
      ArrowSchema c_schema{};
      EXPECT_EQ(kernel_result_stream_get_schema(stream, &c_schema), KERNEL_STATUS_SUCCESS) << last_error_text();
      auto imported = columnar::ImportSchema(&c_schema);
      EXPECT_TRUE(imported.ok()) << imported.status().ToString();
      if (imported.ok()) *schema = *imported;
    }
    std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
    while (true) {
      ArrowArray array{};
      ArrowSchema batch_schema{};
      const KernelStatusCode status = kernel_result_stream_next_batch(stream, &array, &batch_schema);
      EXPECT_EQ(status, KERNEL_STATUS_SUCCESS) << last_error_text();
      if (status != KERNEL_STATUS_SUCCESS || array.release == nullptr) break;
      auto batch = columnar::ImportRecordBatch(&array, &batch_schema);
      EXPECT_TRUE(batch.ok()) << batch.status().ToString();
      if (!batch.ok()) break;
      batches.push_back(*batch);
    }
    return batches;
  }

  // Journal entries of one method whose path contains `needle`.
  static std::size_t count_requests(const std::string& method, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& entry : emulator().journal()) {
      if (entry.method == method && entry.path.find(needle) != std::string::npos) ++n;
    }
    return n;
  }

  // Waits for background requests to land in the journal.
  static bool eventually(const std::function<bool()>& condition) { return quorvantel::testing::eventually(condition); }

  // Waits until no background task of the session (a close, a cancel, a clean-up) still holds its
  // transport: every request such a task sent has then been answered, so the journal shows all of
  // them and a count read afterwards is final.
  bool background_settled() const {
    const auto& transport = session_->session.inner()->transport();
    return eventually([&] { return transport.use_count() == 1; });
  }

  // Waits until the server has a close for every statement sent in this test. A statement whose
  // client time-out came before the server's first answer is cancelled and closed only once that
  // answer arrives, later than anything the session still holds; waiting for it keeps its requests
  // out of the next test's journal.
  static bool every_statement_closed() {
    return eventually([] {
      std::size_t sent = 0;
      std::size_t closed = 0;
      for (const auto& entry : emulator().journal()) {
        if (entry.method == "POST" && entry.path.ends_with("/statements")) ++sent;
        if (entry.method == "DELETE" && entry.path.find("/statements/") != std::string::npos) ++closed;
      }
      return closed >= sent;
    });
  }

  kernel_session_t* session_ = nullptr;

 private:
  static inline std::unique_ptr<quorvantel::testing::EmulatorProcess> emulator_;
};

}  // namespace kernel_query_test
