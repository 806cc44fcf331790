// The private key file named by a setting is read only when it is a small regular file: a device or a
// FIFO would otherwise be read (or waited on) without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "auth/oauth/jwt_key.h"
#include "util/file/regular_file.h"

namespace quorvantel_sql_kernel::auth::oauth {
namespace {

using jwt_key::JwtSigningKey;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other builds on the machine may run this test at the same time.
    dir_ = ::testing::TempDir() + "/key_files_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(KeyFileTest, OnlySmallRegularFilesAreRead) {
  const std::string fifo = dir_ + "/key_fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = Write("big.pem", std::string((1u << 20) + 1, 'K'));
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/zero", "Failed to parse private key: '/dev/zero' is not a regular file"},
      {fifo, "Failed to parse private key: '" + fifo + "' is not a regular file"},
      {dir_, "Failed to parse private key: '" + dir_ + "' is not a regular file"},
      {big, "Failed to parse private key: '" + big + "' is larger than 1 MiB"},
      {dir_ + "/missing.pem", "Failed to parse private key: cannot open '" + dir_ + "/missing.pem': No such file or directory"},
  };
  for (const Case& c : cases) {
    auto key = JwtSigningKey::load(c.path, std::nullopt, std::nullopt);
    ASSERT_FALSE(key) << c.path;
    EXPECT_EQ(key.error().message, c.message);
  }
  // A regular file within the bound reaches the key parser.
  auto garbage = JwtSigningKey::load(Write("garbage.pem", "not a key"), std::nullopt, std::nullopt);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message.rfind("Failed to parse private key: expected an RSA key", 0), 0u)
      << garbage.error().message;
}

TEST_F(KeyFileTest, ReadsTheWholeFileUpToTheBound) {
  std::string out = "stale";
  ASSERT_TRUE(util::read_regular_file(Write("exact.bin", std::string(64, 'x')), 64, out));
  EXPECT_EQ(out, std::string(64, 'x'));
  ASSERT_TRUE(util::read_regular_file(Write("empty.bin", ""), 64, out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(util::read_regular_file(Write("over.bin", std::string(65, 'x')), 64, out));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth
