/*
 * Keeps OAuth tokens in encrypted files, one for each combination of host, client id and scope
 * list. The file name is the SHA-256 of that combination in JSON form, below the user's
 * configuration directory, so load finds what save wrote only when given identical values. Saving
 * encrypts, writes a private temporary file and renames it over the final name; loading decrypts
 * and parses. Failures do not reach the caller as errors: load gives no token, and save logs a
 * warning and returns.
 */
#include "auth/oauth/cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "auth/oauth/cache_crypto.h"
#include "logging/log.h"
#include "util/codec/base64.h"
#include "util/crypto/crypto.h"
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::auth::oauth::cache {

namespace fs = std::filesystem;
using kernel_error::format_text;

namespace {

// 36 ASCII characters; every build that should read the same cache files must keep it.
constexpr std::string_view kPassphraseNamespace = "quorvantel-sql-kernel-token-cache-v1";
static_assert(kPassphraseNamespace.size() == 36);
constexpr char kPassphraseSeparator = ':';

// Walks the text one sequence at a time. The lead byte's high bits give the length, and the bytes
// after it must have the form 10xxxxxx: C3 A9 has length 2 and passes, while C3 alone runs past
// the end and fails.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Creates each missing directory from `root` down with mode 0700; directories that exist keep
// their mode. Returns the error text of the first failure.
std::optional<std::string> create_private_directories(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    // EEXIST is the normal case for the leading parts, starting with "/" itself, and also covers
    // another process creating the same directory at the same moment.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  }
  struct stat info {};
  // mkdir gives EEXIST for a plain file as well, so the final path is checked to be a directory;
  // stat follows links, so a link to a directory is accepted.
  if (::stat(dir.c_str(), &info) != 0) return errno_text(errno);
  if (!S_ISDIR(info.st_mode)) return errno_text(ENOTDIR);
  return std::nullopt;
}

// Writes the whole text to a new file (O_EXCL, mode 0600). The error text, or none.
std::optional<std::string> write_new_private_file(const fs::path& path, std::string_view text, bool& created) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  // Set only once the open has succeeded, so the caller removes a file of its own making and not
  // one that was already there.
  created = true;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done. A return of 0 sets no
  // errno and is reported as EIO.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return "write: " + errno_text(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask cannot widen 0600, but an inherited ACL default could: set the mode explicitly.
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return "chmod: " + errno_text(error);
  }
  // Some file systems report a delayed write error only at close, so its result counts too.
  if (::close(fd) != 0) return "close: " + errno_text(errno);
  return std::nullopt;
}

}  // namespace

// This text is hashed into the file name, so member order and scope order matter: ["a","b"] and
// ["b","a"] lead to different files, and a changed format would leave existing files unfound.
std::string CacheKey::to_json() const {
  std::string out;
  util::json::JsonWriter w(out);
  w.begin_object();
  w.member("host", host);
  w.member("client_id", client_id);
  w.key("scopes");
  w.begin_array();
  for (const auto& scope : scopes) w.string(scope);
  w.end_array();
  w.end_object();
  return out;
}

// Tries XDG_CONFIG_HOME, then HOME, then the password database, and accepts only absolute paths; a
// relative or empty value is passed over.
std::optional<fs::path> config_directory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // found stays null when the user has no entry, even though the call returns 0. pw_dir points
  // into buffer, so the path is built before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

std::optional<fs::path> cache_file_path(const std::string& host, const std::string& client_id,
                                        const std::vector<std::string>& scopes) {
  auto base = config_directory();
  if (!base) return std::nullopt;
  const CacheKey key{host, client_id, scopes};
  const std::string digest = util::hex_lower(util::crypto::sha256_bytes(key.to_json()));
  return *base / "quorvantel-sql-kernel" / "oauth" / (digest + ".json");
}

// With USER=ann the result is the namespace, a colon and "ann". Files saved under this passphrase
// need the same user name at load; after a change of name, load treats them as undecryptable and
// returns no token.
std::string default_passphrase() {
  std::string user;
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const char* value = std::getenv(name);
    // A variable that is not valid text gives way to the next; the last one is taken as it is.
    if (value == nullptr || (std::string_view(name) != "LOGNAME" && !is_valid_utf8(value))) continue;
    user = value;
    break;
  }
  std::string passphrase(kPassphraseNamespace);
  passphrase += kPassphraseSeparator;
  passphrase += user;
  return passphrase;
}

std::optional<OAuthToken> TokenCache::load(const std::string& host, const std::string& client_id,
                                           const std::vector<std::string>& scopes, std::string_view passphrase) {
  auto path = cache_file_path(host, client_id, scopes);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*path, ec) || ec) {
    KERNEL_LOG_DEBUG(format_text("Token cache miss: file does not exist at {}", path->string()));
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in.good() && !in.eof()) {
    KERNEL_LOG_WARN(format_text("Failed to read token cache at {}: {}", path->string(), errno_text(errno)));
    return std::nullopt;
  }
  std::string text = content.str();
  auto plaintext = cache_crypto::decrypt_file_text(text, passphrase);
  if (!plaintext) {
    KERNEL_LOG_WARN(format_text(
        "Token cache at {} could not be decrypted (wrong passphrase, or the file is corrupt); ignoring it and "
        "re-authenticating",
        path->string()));
    return std::nullopt;
  }
  util::crypto::WipedString json(std::move(*plaintext));
  auto token = OAuthToken::from_json(json.get());
  if (!token) {
    KERNEL_LOG_WARN(format_text("Token cache corrupted at {}, ignoring: {}", path->string(), token.error().message));
    return std::nullopt;
  }
  KERNEL_LOG_DEBUG(format_text("Token cache hit: loaded from {}", path->string()));
  return std::move(*token);
}

void TokenCache::save(const std::string& host, const std::string& client_id, const std::vector<std::string>& scopes,
                      const OAuthToken& token, std::string_view passphrase) {
  auto path = cache_file_path(host, client_id, scopes);
  if (!path) {
    KERNEL_LOG_WARN("Cannot determine cache directory, token will not be cached");
    return;
  }
  const fs::path dir = path->parent_path();
  if (auto failure = create_private_directories(dir)) {
    KERNEL_LOG_WARN(format_text("Failed to create cache directory {}: {}", dir.string(), *failure));
    return;
  }
  // Narrow a directory that existed with wider permissions.
  (void)::chmod(dir.c_str(), 0700);

  util::crypto::WipedString json(token.to_json());
  auto text = cache_crypto::encrypt_file_text(json.get(), passphrase);
  if (!text) {
    KERNEL_LOG_WARN(format_text("Failed to serialize token for cache: {}", text.error().message));
    return;
  }
  // A unique temporary name per save: concurrent saves never write into the same file.
  auto suffix = util::crypto::random_bytes(8);
  fs::path temp = *path;
  // The new extension replaces ".json": 8 random bytes give "<digest>.<16 hex digits>.tmp".
  // Without random bytes the name is "<digest>.tmp", and O_EXCL makes the save fail if that file
  // exists.
  temp.replace_extension(suffix ? util::hex_lower(*suffix) + ".tmp" : std::string("tmp"));
  bool created = false;
  if (auto failure = write_new_private_file(temp, *text, created)) {
    if (created) {
      KERNEL_LOG_WARN(format_text("Failed to write token cache to {}: {}", temp.string(), *failure));
      (void)::unlink(temp.c_str());
    } else {
      KERNEL_LOG_WARN(format_text("Failed to create temp cache file {}: {}", temp.string(), *failure));
    }
    return;
  }
  // Source and target share a directory, so the rename replaces the old file in one step and a
  // reader opens either the old or the new content.
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    KERNEL_LOG_WARN(format_text("Failed to rename temp cache file {} to {}: {}", temp.string(), path->string(),
                                errno_text(errno)));
    (void)::unlink(temp.c_str());
    return;
  }
  KERNEL_LOG_DEBUG(format_text("Token cached successfully at {}", path->string()));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::cache
