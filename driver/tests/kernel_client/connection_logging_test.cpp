/*
 * Connects through the driver with different logging properties and checks what ends up in the log
 * file, in the logger's level and in the kernel's logging call. Each test uses a folder of its
 * own, opens and closes one or more connections through Connect, then reads the file back. The
 * logger is a process-wide singleton, so the fixture turns it off and closes its file after each
 * test.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "connection/kernel_connection.h"
#include "kernel_client_fixture.h"
#include "quorvantel/odbc/logger.h"

namespace quorvantel::odbc {
namespace {

namespace fs = std::filesystem;

class ConnectionLoggingTest : public FakeKernelTest {
 protected:
  void SetUp() override {
    FakeKernelTest::SetUp();
    // ctest runs each case as its own process at the same time: one folder per case and process.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("qv_connection_logging_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The level is turned off and the file closed before the folder that contains it is removed.
    OdbcLogger::Instance().SetLevel(OFF);
    OdbcLogger::Instance().OpenLogFile("");
    fs::remove_all(dir_);
  }
  // Adds the properties a connection needs to those under test, then connects and closes at once,
  // which is enough to write the log. The pwd value is recognisable so that a test can look for it
  // in the log text.
  void Connect(core::ConnPropertyMap extra) {
    extra.emplace("host", "h");
    extra.emplace("httppath", "/p");
    extra.emplace("pwd", "secret-token");
    std::vector<std::string_view> missing;
    KernelConnection connection(core::V_3);
    connection.Connect(extra, missing);
    connection.Close();
  }
  static std::string Read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

TEST_F(ConnectionLoggingTest, LogPathFormsAndLevels) {
  Connect({{"LogLevel", "debug"}, {"LogPath", dir_.string()}});
  const fs::path in_directory = dir_ / "quorvantel_odbc.log";
  const std::string text = Read(in_directory);
  EXPECT_NE(text.find("DEBUG ODBC: Connect: opening kernel session"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  // The kernel is given the level's upper-case name and the same file the driver writes to.
  EXPECT_EQ(fake_kernel::CallsOf("kernel_init_logging").at(0).args,
            (std::vector<std::string>{"DEBUG", in_directory.string()}));

  // A value ending in a backslash gets the file name appended directly; LogFile wins over LogPath.
  fake_kernel::ClearCalls();
  Connect({{"LogLevel", "4"}, {"LogPath", (dir_ / "x\\").string()}});
  EXPECT_TRUE(fs::exists(dir_ / "x\\quorvantel_odbc.log"));
  Connect({{"LogFile", (dir_ / "chosen.log").string()}, {"LogPath", dir_.string()}});
  EXPECT_TRUE(fs::exists(dir_ / "chosen.log"));
}

TEST_F(ConnectionLoggingTest, UnrecognisedLevelWarnsAtWarn) {
  // Starts from OFF so that the WARN seen afterwards must come from this connection.
  OdbcLogger::Instance().SetLevel(OFF);
  const fs::path file = dir_ / "warn.log";
  Connect({{"LogLevel", "loud"}, {"LogFile", file.string()}, {"min_tls", "1.2"}});
  EXPECT_EQ(OdbcLogger::Instance().GetLevel(), WARN);
  const std::string text = Read(file);
  EXPECT_NE(text.find("Unrecognised LogLevel value 'loud'; ignoring it. Effective level is WARN."), std::string::npos)
      << text;
  // The property was given as min_tls; the warning uses the driver's own spelling, Min_TLS.
  EXPECT_NE(text.find("Connection property 'Min_TLS' is not supported and was ignored: the driver's SQL engine "
                      "exposes no equivalent setting yet"),
            std::string::npos);
  EXPECT_EQ(fake_kernel::CallsOf("kernel_init_logging").at(0).args[0], "WARN");
}

// Without a logging property, neither the kernel's logging nor the driver's level may be touched.
TEST_F(ConnectionLoggingTest, NoLoggingKeysLeaveLoggingAlone) {
  Connect({});
  EXPECT_EQ(fake_kernel::CountCalls("kernel_init_logging"), 0u);
  EXPECT_EQ(OdbcLogger::Instance().GetLevel(), OFF);
}

}  // namespace
}  // namespace quorvantel::odbc
