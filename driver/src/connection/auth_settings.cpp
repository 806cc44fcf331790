/*
 * Works out how a connection authenticates from its properties, which are looked up under
 * lower-case keys. ValidateAuthMechanism picks the method, ResolveAccessToken picks the token
 * text, and AzureTenantFromDiscoveryEndpoint cuts the tenant out of an endpoint URL. The functions
 * share no mutable state. A setting they cannot accept ends in an InvalidAttributeValue exception
 * whose message quotes the value or says what is required.
 */
#include "connection/auth_settings.h"

#include <cctype>
#include <string_view>

#include "connection/property_values.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

// The authority ends with a slash and the suffix starts with one, so the text between them is
// exactly the tenant.
constexpr std::string_view kAzureEntraLoginAuthority = "https://login.microsoftonline.com/";
constexpr std::string_view kDiscoverySuffix = "/v2.0/.well-known/openid-configuration";
constexpr const char* kValidFlows = "Valid values: 0 (Token Passthrough), 1 (Client Credentials), 2 (Browser Based)";

bool StartsWithIgnoringCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

KernelAuthKind ValidateAuthMechanism(const core::ConnPropertyMap& properties) {
  const std::string* mech = FindProperty(properties, "authmech");
  // Without AuthMech, or with 3, the answer is Token before Auth_Flow is read, so a stray
  // Auth_Flow does no harm there.
  if (mech == nullptr || mech->empty() || *mech == "3") return KernelAuthKind::Token;
  if (*mech != "11") {
    throw core::DriverException::InvalidAttributeValue("Unsupported AuthMech value: '" + *mech +
                                                       "'. Supported values: 3 (PAT), 11 (OAuth)");
  }
  const std::string* flow = FindProperty(properties, "auth_flow");
  // AuthMech 11 has no default flow: leaving it out is an error, as an unknown flow is.
  if (flow == nullptr || flow->empty()) {
    throw core::DriverException::InvalidAttributeValue(std::string("Auth_Flow is required when AuthMech=11. ") +
                                                       kValidFlows);
  }
  if (*flow == "0") return KernelAuthKind::Token;
  if (*flow == "2") return KernelAuthKind::Browser;
  if (*flow == "1") {
    // The assertion is tested before the Azure keys, so a connection that gives both gets
    // JwtAssertion.
    if (ClassifyBoolProperty(FindProperty(properties, "usejwtassertion")) == BoolPropertyClass::True) {
      return KernelAuthKind::JwtAssertion;
    }
    // Either key alone turns flow 1 into the Azure variant; an empty value counts as not given.
    if (HasNonEmptyProperty(properties, "oidcdiscoveryendpoint") ||
        HasNonEmptyProperty(properties, "azure_workspace_resource_id")) {
      return KernelAuthKind::AzureServicePrincipal;
    }
    return KernelAuthKind::ClientCredentials;
  }
  throw core::DriverException::InvalidAttributeValue("Invalid Auth_Flow value: '" + *flow + "'. " + kValidFlows);
}

const char* AuthKindName(KernelAuthKind kind) {
  switch (kind) {
    case KernelAuthKind::Token: return "token";
    case KernelAuthKind::ClientCredentials: return "OAuth client credentials";
    case KernelAuthKind::JwtAssertion: return "OAuth client credentials with JWT assertion";
    case KernelAuthKind::AzureServicePrincipal: return "Azure service principal";
    case KernelAuthKind::Browser: return "browser sign-in";
  }
  return "unknown";
}

const std::string* ResolveAccessToken(const core::ConnPropertyMap& properties) {
  // The order is the precedence. Empty values are passed over, so an empty Token still lets PWD
  // answer.
  for (const std::string_view key : {"auth_accesstoken", "token", "pwd", "password"}) {
    const std::string* value = FindProperty(properties, key);
    if (value != nullptr && !value->empty()) return value;
  }
  return nullptr;
}

std::string AzureTenantFromDiscoveryEndpoint(const std::string& endpoint) {
  const size_t authority = kAzureEntraLoginAuthority.size();
  // Scheme and host match in any case, the suffix must match exactly. The size test demands at
  // least one tenant character and keeps the length subtraction below from wrapping around.
  const bool shaped = StartsWithIgnoringCase(endpoint, kAzureEntraLoginAuthority) &&
                      endpoint.size() > authority + kDiscoverySuffix.size() &&
                      std::string_view(endpoint).substr(endpoint.size() - kDiscoverySuffix.size()) == kDiscoverySuffix;
  if (shaped) {
    // With a 34-character authority and a 38-character suffix, a 79-character endpoint leaves 79 -
    // 34 - 38 = 7 characters of tenant.
    std::string tenant = endpoint.substr(authority, endpoint.size() - authority - kDiscoverySuffix.size());
    // A separator inside would mean more than one path segment, or a query or fragment, so such an
    // endpoint falls through to the exception.
    if (tenant.find_first_of("#/?\\") == std::string::npos) return tenant;
  }
  throw core::DriverException::InvalidAttributeValue(
      "Invalid OIDCDiscoveryEndpoint for Azure Entra service-principal M2M: '" + endpoint +
      "'. Expected the commercial Azure endpoint '" + std::string(kAzureEntraLoginAuthority) +
      "<tenant>/v2.0/.well-known/openid-configuration'.");
}

}  // namespace quorvantel::odbc
