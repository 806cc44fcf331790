#pragma once
// The encrypted on-disk cache of browser sign-in tokens: one file per workspace host, OAuth client id
// and scope list, under $XDG_CONFIG_HOME (or ~/.config)/quorvantel-sql-kernel/oauth/. Loading and
// saving never fail: every problem is logged and ends in "no cached token" or "not cached".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/oauth/token.h"

namespace quorvantel_sql_kernel::auth::oauth::cache {

struct CacheKey {
  std::string host;
  std::string client_id;
  std::vector<std::string> scopes;

  // {"host":…,"client_id":…,"scopes":[…]}, compact, minimal escaping: the bytes the file name hashes.
  std::string to_json() const;
};

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the home directory from the password database when HOME is unset); none when
// neither can be found.
std::optional<std::filesystem::path> config_directory();

// <config>/quorvantel-sql-kernel/oauth/<sha256 of the key JSON, 64 hex digits>.json; creates nothing.
std::optional<std::filesystem::path> cache_file_path(const std::string& host, const std::string& client_id,
                                                     const std::vector<std::string>& scopes);

// The passphrase used when none is configured: a fixed namespace text, a separator and the user name
// ($USER, else $USERNAME, else $LOGNAME, else empty). It hides the file from casual reading only;
// configure a passphrase of your own to protect the refresh token.
std::string default_passphrase();

class TokenCache {
 public:
  static std::optional<OAuthToken> load(const std::string& host, const std::string& client_id,
                                        const std::vector<std::string>& scopes, std::string_view passphrase);
  // Written to a unique temporary file (mode 0600) in the owner-only directory, then renamed over the
  // cache file, so a reader sees the old or the new file, never a partial one.
  static void save(const std::string& host, const std::string& client_id, const std::vector<std::string>& scopes,
                   const OAuthToken& token, std::string_view passphrase);
};

}  // namespace quorvantel_sql_kernel::auth::oauth::cache
