/*
 * Turns a stored authentication choice plus the OAuth options into one validated AuthConfig, and
 * renders that value as diagnostic text with the secrets replaced by markers. resolve_auth_config
 * dispatches on the slot's type and copies the choice's texts into the matching factory, which
 * checks the required ones; the slot stays unchanged and can be resolved again. Scope texts pass
 * through parse_scopes on the way. The result holds one alternative of a variant, and the two
 * readers, identity_federation_client_id and debug_string, select their branch by that
 * alternative's type at compile time.
 */
#include "config/auth_config.h"

#include "config/debug_text.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::config {

using kernel_error::Error;
using kernel_error::Result;

namespace {

// Gives the refusals of the factories below the same InvalidArgument code, so they differ only in
// the message naming the field.
Error invalid(std::string_view message) { return Error::invalid_argument().context(message); }

// Folds a present but zero-length text into the absent state, so later code has one "not set" case
// to test. White space is not trimmed: a text of one blank stays present.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Ports are joined here because DebugStruct::list takes strings and puts quotes around them.
// Absent gives None, an empty list gives [], and the ports 8020 and 8021 give [8020, 8021].
std::string ports_text(const std::optional<std::vector<std::uint16_t>>& ports) {
  if (!ports) return "None";
  std::string out = "[";
  for (std::size_t i = 0; i < ports->size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string((*ports)[i]);
  }
  return out + "]";
}

// The override option when it yields scopes, else the flow's own text, else none.
std::optional<std::vector<std::string>> override_then_own(const std::optional<std::string>& option,
                                                          const std::optional<std::string>& own) {
  // Being present is not enough for the option to win. An option of " , " parses to no scope, so
  // control falls through to the flow's own text; with the option "sql" the own text is not looked
  // at.
  if (option) {
    if (auto scopes = parse_scopes(*option)) return scopes;
  }
  if (own) return parse_scopes(*own);
  return std::nullopt;
}

}  // namespace

// Only zero length is refused; a token of blanks passes this check. The federation client id is
// stored as given.
Result<AuthConfig> AuthConfig::pat(std::string token, std::optional<std::string> identity_federation_client_id) {
  if (token.empty()) return invalid("PAT auth requires a non-empty access token");
  return AuthConfig(AuthPat{std::move(token), std::move(identity_federation_client_id)});
}

// The id is checked before the secret, so when both are empty the message names client_id. Scopes,
// endpoint and federation id are optional and go in unchecked.
Result<AuthConfig> AuthConfig::oauth_m2m(std::string client_id, std::string client_secret,
                                         std::optional<std::vector<std::string>> scopes,
                                         std::optional<std::string> token_endpoint,
                                         std::optional<std::string> identity_federation_client_id) {
  if (client_id.empty()) return invalid("OAuth M2M auth requires a non-empty client_id");
  if (client_secret.empty()) return invalid("OAuth M2M auth requires a non-empty client_secret");
  return AuthConfig(AuthOAuthM2M{std::move(client_id), std::move(client_secret), std::move(scopes),
                                 std::move(token_endpoint), std::move(identity_federation_client_id)});
}

// Only the text of jwt_key_file is checked; the file is not opened here, so a wrong path is not
// noticed at this point. This flow takes no federation client id, which is why the accessor below
// has nothing to return for it.
Result<AuthConfig> AuthConfig::oauth_m2m_private_key(std::string client_id, std::string jwt_key_file,
                                                     std::string jwt_kid, std::optional<std::string> jwt_passphrase,
                                                     std::optional<std::string> jwt_algorithm,
                                                     std::optional<std::vector<std::string>> scopes,
                                                     std::optional<std::string> token_url) {
  if (client_id.empty()) return invalid("OAuth M2M private-key auth requires a non-empty client_id");
  if (jwt_key_file.empty()) return invalid("OAuth M2M private-key auth requires a non-empty jwt_key_file");
  if (jwt_kid.empty()) return invalid("OAuth M2M private-key auth requires a non-empty jwt_kid");
  return AuthConfig(AuthOAuthM2MPrivateKey{std::move(client_id), std::move(jwt_key_file), std::move(jwt_kid),
                                           std::move(jwt_passphrase), std::move(jwt_algorithm), std::move(scopes),
                                           std::move(token_url)});
}

// Besides the two required fields, an empty tenant id or workspace resource id is stored as
// absent. A reader of these two therefore finds either nothing or a non-empty text.
Result<AuthConfig> AuthConfig::azure_service_principal(std::string azure_client_id, std::string azure_client_secret,
                                                       std::optional<std::string> azure_tenant_id,
                                                       std::optional<std::string> azure_workspace_resource_id,
                                                       std::optional<std::string> identity_federation_client_id) {
  if (azure_client_id.empty()) return invalid("Azure SP auth requires a non-empty azure_client_id");
  if (azure_client_secret.empty()) return invalid("Azure SP auth requires a non-empty azure_client_secret");
  return AuthConfig(AuthAzureServicePrincipal{std::move(azure_client_id), std::move(azure_client_secret),
                                              non_empty(std::move(azure_tenant_id)),
                                              non_empty(std::move(azure_workspace_resource_id)),
                                              std::move(identity_federation_client_id)});
}

// The type test must be if constexpr: the other alternatives have no such member, and naming it
// for them would not compile. An alternative added later with this field has to join the list, or
// it silently reports none.
std::optional<std::string> AuthConfig::identity_federation_client_id() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AuthPat> || std::is_same_v<T, AuthOAuthM2M> ||
                      std::is_same_v<T, AuthOAuthU2M> || std::is_same_v<T, AuthAzureServicePrincipal>) {
          return v.identity_federation_client_id;
        } else {
          return std::nullopt;
        }
      },
      value_);
}

// Each alternative has its own branch, and the last else takes whatever is left. A new alternative
// without a branch would compile and print as the external provider, so add its branch together
// with the type.
std::string AuthConfig::debug_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AuthPat>) {
          // Secrets are replaced by a fixed marker passed through raw, so it appears without
          // quotes and cannot be mistaken for a quoted text value.
          return DebugStruct("Pat")
              .raw("token", "<redacted>")
              .text("identity_federation_client_id", v.identity_federation_client_id)
              .finish();
        } else if constexpr (std::is_same_v<T, AuthOAuthM2M>) {
          return DebugStruct("OAuthM2M")
              .text("client_id", v.client_id)
              .raw("client_secret", "<redacted>")
              .list("scopes", v.scopes)
              .text("identity_federation_client_id", v.identity_federation_client_id)
              .finish();
        } else if constexpr (std::is_same_v<T, AuthOAuthU2M>) {
          // The ports are already formatted by ports_text, so they go through raw; text would
          // quote the whole list as one string.
          return DebugStruct("OAuthU2M")
              .text("client_id", v.client_id)
              .raw("redirect_ports", ports_text(v.redirect_ports))
              .list("scopes", v.scopes)
              .text("identity_federation_client_id", v.identity_federation_client_id)
              .finish();
        } else if constexpr (std::is_same_v<T, AuthAzureServicePrincipal>) {
          return DebugStruct("AzureServicePrincipal")
              .text("azure_client_id", v.azure_client_id)
              .raw("azure_client_secret", "<redacted>")
              .text("azure_tenant_id", v.azure_tenant_id)
              .text("azure_workspace_resource_id", v.azure_workspace_resource_id)
              .text("identity_federation_client_id", v.identity_federation_client_id)
              .finish();
        } else if constexpr (std::is_same_v<T, AuthOAuthM2MPrivateKey>) {
          // The key file is shown because it holds a path, not the key itself.
          return DebugStruct("OAuthM2MPrivateKey")
              .text("client_id", v.client_id)
              .text("jwt_key_file", v.jwt_key_file)
              .text("jwt_kid", v.jwt_kid)
              .raw("jwt_passphrase", "<redacted>")
              .text("jwt_algorithm", v.jwt_algorithm)
              .list("scopes", v.scopes)
              .finish();
        } else if constexpr (std::is_same_v<T, AuthOAuthFederation>) {
          return DebugStruct("OAuthFederation")
              .raw("subject_token", "<redacted>")
              .text("subject_token_type", v.subject_token_type)
              .text("audience", v.audience)
              .finish();
        } else {
          // The provider is an opaque object with nothing printable, so a fixed text is returned
          // without DebugStruct.
          return "External(<token provider>)";
        }
      },
      value_);
}

// Walks the text from comma to comma, keeping order and duplicates. For "a, ,b" the pieces are
// "a", " " and "b"; the middle one trims to nothing and is dropped, giving a and b.
std::optional<std::vector<std::string>> parse_scopes(std::string_view text) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
  // The bound includes text.size() so that the piece after the last comma is visited too. When no
  // comma is left, comma becomes the size and start moves to size + 1, which ends the loop; an
  // empty text makes one pass.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto piece = util::trim_white_space(text.substr(start, comma - start));
    if (!piece.empty()) scopes.emplace_back(piece);
    start = comma + 1;
  }
  // A returned list therefore has at least one scope, which override_then_own relies on to decide
  // whether to fall back.
  if (scopes.empty()) return std::nullopt;
  return scopes;
}

// Not every option reaches every flow. The token endpoint and scopes apply to the three OAuth
// choices, the federation client id to all but the private-key one, and the token cache to
// U2mChoice alone.
Result<AuthConfig> resolve_auth_config(const AuthSlot& slot, const std::optional<std::string>& oauth_token_endpoint,
                                       const std::optional<std::string>& oauth_scopes,
                                       const std::optional<std::string>& identity_federation_client_id,
                                       const TokenCacheConfig& token_cache) {
  // An empty endpoint must count as unset before the dispatch, otherwise it would displace the
  // token_url of the private-key choice below.
  const std::optional<std::string> token_endpoint = non_empty(oauth_token_endpoint);
  return std::visit(
      [&](const auto& choice) -> Result<AuthConfig> {
        using T = std::decay_t<decltype(choice)>;
        // The slot is still empty because no authentication setter ran; this is reported as an
        // error result, not treated as a default.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Error::invalid_argument().context(
              "session config requires auth (set_auth_pat, set_auth_m2m, set_auth_m2m_jwt, or set_auth_u2m)");
        } else if constexpr (std::is_same_v<T, PatChoice>) {
          return AuthConfig::pat(choice.token, identity_federation_client_id);
        } else if constexpr (std::is_same_v<T, M2mChoice>) {
          // M2mChoice stores no scopes of its own, so the session option is the only source, and a
          // text without scopes leaves them absent.
          std::optional<std::vector<std::string>> scopes;
          if (oauth_scopes) scopes = parse_scopes(*oauth_scopes);
          return AuthConfig::oauth_m2m(choice.client_id, choice.client_secret, std::move(scopes), token_endpoint,
                                       identity_federation_client_id);
        } else if constexpr (std::is_same_v<T, M2mJwtChoice>) {
          // For both scopes and endpoint the session option goes first and the choice's own value
          // is the fallback. With no oauth_token_endpoint, choice.token_url is used even if it is
          // empty.
          return AuthConfig::oauth_m2m_private_key(choice.client_id, choice.jwt_key_file, choice.jwt_kid,
                                                   choice.jwt_passphrase, choice.jwt_algorithm,
                                                   override_then_own(oauth_scopes, choice.scopes),
                                                   token_endpoint ? token_endpoint : choice.token_url);
        } else if constexpr (std::is_same_v<T, U2mChoice>) {
          // Built field by field without a validating factory, since nothing here is required:
          // even client_id may be absent. callback_timeout is not set, so the provider's own limit
          // applies.
          AuthOAuthU2M u2m;
          u2m.client_id = choice.client_id;
          // The stored choice has at most one port while the resolved form takes a list, so 8020
          // becomes a list of one. Without a port the list stays absent rather than empty.
          if (choice.redirect_port) u2m.redirect_ports = std::vector<std::uint16_t>{*choice.redirect_port};
          u2m.scopes = override_then_own(oauth_scopes, choice.scopes);
          u2m.token_endpoint = token_endpoint;
          u2m.identity_federation_client_id = identity_federation_client_id;
          u2m.token_cache = token_cache;
          return AuthConfig(std::move(u2m));
        } else {
          // The only slot type left is AzureSpChoice. A new choice type lacking these members
          // would fail to compile here, which shows that it needs a branch.
          return AuthConfig::azure_service_principal(choice.azure_client_id, choice.azure_client_secret,
                                                     choice.azure_tenant_id, choice.azure_workspace_resource_id,
                                                     identity_federation_client_id);
        }
      },
      slot);
}

}  // namespace quorvantel_sql_kernel::config
