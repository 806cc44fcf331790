#pragma once

#include <gtest/gtest.h>

// Results are scripted with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <string>

#include "fake_kernel.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set_double.h"

// Every kernel-client test starts from an empty fake kernel.
class FakeKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_kernel::Reset();
    result_set_double::Reset();
  }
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
