#pragma once

#include <cstdint>
#include <string>

#include "quorvantel/odbc/core/connection_properties.h"

namespace quorvantel::odbc {

enum class KernelAuthKind : int32_t {
  Token = 0,                  // personal access token, or OAuth token pass-through
  ClientCredentials = 1,      // OAuth client credentials
  JwtAssertion = 2,           // client credentials with a private-key JWT assertion
  AzureServicePrincipal = 3,  // Azure Entra service principal
  Browser = 4,                // browser sign-in
};

// The authentication method that AuthMech and Auth_Flow select; throws HY024 for unsupported values.
KernelAuthKind ValidateAuthMechanism(const core::ConnPropertyMap& properties);

// How the log names an authentication method.
const char* AuthKindName(KernelAuthKind kind);

// The first given of Auth_AccessToken, Token, PWD and Password; null when none is.
const std::string* ResolveAccessToken(const core::ConnPropertyMap& properties);

// The tenant of an Azure Entra OIDC discovery endpoint; throws HY024 for any other endpoint.
std::string AzureTenantFromDiscoveryEndpoint(const std::string& endpoint);

}  // namespace quorvantel::odbc
