// The token's JSON form and the encrypted cache file: round trip to the nanosecond, tamper and
// wrong-passphrase detection, file permissions, and which inputs select which file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "auth/oauth/cache.h"
#include "auth/oauth/cache_crypto.h"
#include "auth/oauth/token.h"
#include "util/codec/base64.h"

namespace quorvantel_sql_kernel::auth::oauth {
namespace {

namespace fs = std::filesystem;

// Points the configuration directory at a fresh temporary folder for one test.
class CacheDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. Anything left by an earlier run
    // with the same id is removed before the folder is created.
    dir_ = fs::temp_directory_path() / ("qv-cache-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The value is copied before setenv runs, since changing the variable may invalidate the
    // pointer from getenv.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  // The environment is shared by the whole process, so later tests would see the deleted folder if
  // the variable were not put back.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  // Empty optional means the variable was not set, in which case it is unset again rather than set
  // to an empty string.
  std::optional<std::string> saved_;
};

// The fixed expiry replaces the one computed from the clock, so the JSON can be compared as text.
// Its last nanosecond shows any loss of precision. The 1200 s threshold still comes from the 3600
// s passed to make.
OAuthToken sample_token() {
  OAuthToken token = OAuthToken::make("at-secret", "bearer", 3600, std::string("rt-secret"), {"sql", "offline_access"});
  token.expires_at = UtcTime(std::chrono::nanoseconds(1'704'164'645'000'000'001));  // 2024-01-02T03:04:05.000000001Z
  return token;
}

TEST(OAuthTokenTest, LifetimeRules) {
  struct Case {
    std::int64_t expires_in;
    std::int64_t stale;
  };
  // The threshold is half the lifetime, capped at 1200 s and rounded toward zero: 3600 gives 1200
  // instead of 1800, 79 gives 39, and 1 gives 0.
  for (const Case c : {Case{3600, 1200}, {2400, 1200}, {1000, 500}, {79, 39}, {1, 0}, {0, 0}, {-10, -5}}) {
    EXPECT_EQ(OAuthToken::make("a", "bearer", c.expires_in, std::nullopt, {}).stale_threshold_seconds, c.stale) << c.expires_in;
  }
  OAuthToken token = OAuthToken::make("a", "bearer", 0, std::nullopt, {});
  const UtcTime now = utc_now();
  token.expires_at = now + std::chrono::seconds(40);
  EXPECT_EQ(token.seconds_left(now), 40);
  token.expires_at = now + std::chrono::milliseconds(39'999);
  // A started second does not count: 39.999 s left is reported as 39.
  EXPECT_EQ(token.seconds_left(now), 39);
  token.expires_at = now - std::chrono::milliseconds(500);
  // Half a second past the expiry also rounds to 0, so zero seconds left can mean an expired
  // token.
  EXPECT_EQ(token.seconds_left(now), 0);
  EXPECT_TRUE(token.is_expired());
  EXPECT_EQ(token.remaining_seconds(), 0);
  // Absurd lifetimes stay representable.
  EXPECT_FALSE(OAuthToken::make("a", "b", INT64_MAX, std::nullopt, {}).is_expired());
  // Adding either extreme to the current time would overflow, so the expiry has to be bounded at
  // both ends.
  EXPECT_TRUE(OAuthToken::make("a", "b", INT64_MIN, std::nullopt, {}).is_expired());
}

TEST(OAuthTokenTest, JsonForm) {
  OAuthToken token = sample_token();
  // The member order and the nanosecond digits are part of the expected form.
  EXPECT_EQ(token.to_json(),
            "{\"access_token\":\"at-secret\",\"token_type\":\"bearer\",\"refresh_token\":\"rt-secret\",\"expires_at\":"
            "\"2024-01-02T03:04:05.000000001Z\",\"scopes\":[\"sql\",\"offline_access\"],\"stale_threshold_seconds\":1200}");
  EXPECT_EQ(*OAuthToken::from_json(token.to_json()), token);
  // Members may come in another order, unknown ones are skipped, a null refresh token counts as
  // absent, and scopes may be missing.
  auto offset = OAuthToken::from_json(
      R"({"stale_threshold_seconds":5,"extra":1,"expires_at":"2024-01-02T05:04:05.5+02:00","token_type":"t","access_token":"a","refresh_token":null})");
  ASSERT_TRUE(offset);
  // The offset is applied on reading: 05:04:05.5 at +02:00 is 03:04:05.5 UTC. The fraction is
  // printed as three digits here, against nine for the sample token.
  EXPECT_EQ(format_rfc3339_utc(offset->expires_at), "2024-01-02T03:04:05.500Z");
  EXPECT_FALSE(offset->refresh_token);
  EXPECT_TRUE(offset->scopes.empty());
  // Unlike the scopes, stale_threshold_seconds is required.
  EXPECT_FALSE(OAuthToken::from_json(R"({"access_token":"a","token_type":"t","expires_at":"2024-01-02T03:04:05Z"})"));
  // A repeated member is an error; neither the first nor the last value wins.
  EXPECT_FALSE(OAuthToken::from_json(
      R"({"access_token":"a","access_token":"b","token_type":"t","expires_at":"2024-01-02T03:04:05Z","stale_threshold_seconds":1})"));
  // Both sample tokens contain this word, so one search covers the access and the refresh token.
  EXPECT_EQ(token.debug_string().find("secret"), std::string::npos);
}

TEST_F(CacheDirTest, RoundTripWithOwnerOnlyPermissions) {
  const fs::path oauth_dir = dir_ / "quorvantel-sql-kernel" / "oauth";
  fs::create_directories(oauth_dir);
  fs::permissions(oauth_dir, fs::perms::all);  // wider than it should be
  const OAuthToken token = sample_token();
  // Saving must narrow the existing folder, opened to everyone above, and not only set the mode of
  // folders it creates.
  cache::TokenCache::save("https://h.example", "client", token.scopes, token, "pass");
  auto path = cache::cache_file_path("https://h.example", "client", token.scopes);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), oauth_dir);
  EXPECT_EQ(path->filename().string().size(), 64u + 5);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(oauth_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(oauth_dir), fs::directory_iterator()), 1) << "no temporary file left";

  auto loaded = cache::TokenCache::load("https://h.example", "client", token.scopes, "pass");
  ASSERT_TRUE(loaded);
  // The sample token expired long ago and is still returned, so loading does not judge the expiry;
  // callers have to.
  EXPECT_EQ(*loaded, token);
  EXPECT_FALSE(cache::TokenCache::load("https://h.example", "client", token.scopes, "other pass"));
  // Each part of the key, even the scope order, selects another file.
  EXPECT_FALSE(cache::TokenCache::load("https://h.example", "client", {"offline_access", "sql"}, "pass"));
  // The host is used exactly as given, so a different letter case finds no file.
  EXPECT_FALSE(cache::TokenCache::load("https://H.example", "client", token.scopes, "pass"));
  EXPECT_FALSE(cache::TokenCache::load("https://h.example", "client2", token.scopes, "pass"));
}

TEST_F(CacheDirTest, TamperedOrMalformedFilesAreIgnored) {
  const OAuthToken token = sample_token();
  cache::TokenCache::save("h", "c", {}, token, "pass");
  const fs::path path = *cache::cache_file_path("h", "c", {});
  std::string text;
  {
    // The inner block closes the reader before the file is rewritten, and one line is enough to
    // hold the whole cache text.
    std::ifstream in(path);
    std::getline(in, text);
  }
  const auto write = [&](const std::string& content) { std::ofstream(path, std::ios::trunc) << content; };

  // Blanks anywhere are fine.
  std::string spaced = text;
  spaced.insert(10, "\n \t");
  write(spaced + "\r\n");
  EXPECT_TRUE(cache::TokenCache::load("h", "c", {}, "pass"));

  util::ByteVector raw;
  std::string error;
  ASSERT_TRUE(util::base64_decode(text, raw, error));
  const auto encode = [](const util::ByteVector& bytes) {
    return util::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  // Each round changes one bit in a fresh copy, from the first byte to the last. Encoding it again
  // keeps the base64 valid, so only the checks behind the decoding can notice.
  for (std::size_t offset : {std::size_t{0}, std::size_t{20}, std::size_t{40}, raw.size() - 1}) {
    util::ByteVector flipped = raw;
    flipped[offset] ^= 0x01;
    write(encode(flipped));
    auto loaded = cache::TokenCache::load("h", "c", {}, "pass");
    EXPECT_TRUE(!loaded || *loaded != token) << "a flipped byte at " << offset << " went unnoticed";
  }
  // This is valid base64 again, but cut down to 47 bytes, which must be refused without reading
  // past the end.
  write(encode(util::ByteVector(raw.begin(), raw.begin() + 47)));
  EXPECT_FALSE(cache::TokenCache::load("h", "c", {}, "pass"));
  // A vertical tab is not among the blanks that are skipped, unlike the newline, tab and carriage
  // return above.
  write(text.substr(0, 20) + "\v" + text.substr(20));
  EXPECT_FALSE(cache::TokenCache::load("h", "c", {}, "pass"));
  // Valid encryption of JSON that is not a token.
  write(*cache_crypto::encrypt_file_text(R"({"access_token":"a"})", "pass"));
  EXPECT_FALSE(cache::TokenCache::load("h", "c", {}, "pass"));
}

TEST(CacheKeyTest, FileNameHashesTheExactKeyJson) {
  const cache::CacheKey key{"h\"/\x01", "\xC3\xA9", {"a b"}};
  // The quote and the control character are escaped, while the slash and the UTF-8 bytes stay as
  // they are. The file name depends on this text, so another way of escaping would no longer find
  // files saved earlier.
  EXPECT_EQ(key.to_json(), "{\"host\":\"h\\\"/\\u0001\",\"client_id\":\"\xC3\xA9\",\"scopes\":[\"a b\"]}");
  const std::string passphrase = cache::default_passphrase();
  // Only the 37 characters of the fixed prefix are compared; what follows is left open.
  EXPECT_EQ(passphrase.substr(0, 37), "quorvantel-sql-kernel-token-cache-v1:");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth
