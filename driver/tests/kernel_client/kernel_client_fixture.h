#pragma once

#include <gtest/gtest.h>

// Results are scripted with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <memory>
#include <string>

#include "fake_kernel.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set_double.h"
#include "statement/kernel_statement.h"

// Every kernel-client test starts from an empty fake kernel.
class FakeKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_kernel::Reset();
    result_set_double::Reset();
  }
};

// A session of the fake kernel for a driver statement that each test makes; at the end every kernel
// handle must be closed.
class FakeSessionTest : public FakeKernelTest {
 protected:
  void SetUp() override {
    FakeKernelTest::SetUp();
    kernel_session_config_t* config = nullptr;
    kernel_session_config_new(&config);
    kernel_session_open(config, &session_);
  }
  void TearDown() override {
    // Catalog results belong to the caller, not to the statement.
    for (const auto& result : result_set_double::Made()) result->Close();
    result_set_double::Reset();
    statement_.reset();
    kernel_session_close(session_);
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  }
  kernel_session_t* session_ = nullptr;
  std::unique_ptr<quorvantel::odbc::KernelStatement> statement_;
};

// Runs body and returns the DriverException it throws; fails the test when it throws none.
inline quorvantel::odbc::core::DriverException CaughtDriverException(const std::function<void()>& body) {
  try {
    body();
  } catch (const quorvantel::odbc::core::DriverException& e) {
    return e;
  }
  ADD_FAILURE() << "no DriverException";
  return quorvantel::odbc::core::DriverException("none", "00000", 0);
}
