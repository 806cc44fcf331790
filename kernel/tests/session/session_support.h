// Opening sessions through the C interface against one emulator per test suite.
#pragma once

#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <memory>
#include <string>

#include "emulator_process.h"

namespace kernel_session_testing {

std::string last_message();
int last_code();

struct SessionOptions {
  std::string token = {};  // empty: the emulator's
  bool ignore_transactions = true;
};

class EmulatorSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // A configuration for the emulator (http_path form) with a personal access token.
  kernel_session_config_t* make_config(const SessionOptions& options = {}) const;
  // Opens or fails the test.
  kernel_session_t* open(const SessionOptions& options = {}) const;
  // Runs SQL and returns the executed handle, or fails the test.
  kernel_executed_statement_t* execute(kernel_statement_t* stmt, const char* sql) const;
  // Number of journal entries whose method and path match.
  int count_requests(const std::string& method, const std::string& path_regex) const;

  static quorvantel::testing::EmulatorProcess& emulator() { return *emulator_; }

 private:
  static std::unique_ptr<quorvantel::testing::EmulatorProcess> emulator_;
};

}  // namespace kernel_session_testing
