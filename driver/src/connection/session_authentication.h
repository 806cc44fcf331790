#pragma once

#include "quorvantel/odbc/core/connection_properties.h"
#include "quorvantel_sql_kernel/kernel.h"

namespace quorvantel::odbc::detail {

// The kernel's authentication setters, so that callers (and tests) can supply others of the same
// signatures.
struct KernelAuthApi {
  KernelStatusCode (*set_auth_pat)(kernel_session_config_t*, const char* token);
  KernelStatusCode (*set_auth_m2m)(kernel_session_config_t*, const char* client_id, const char* client_secret);
  KernelStatusCode (*set_auth_m2m_jwt)(kernel_session_config_t*, const char* client_id, const char* key_file,
                                       const char* key_id, const char* passphrase, const char* algorithm,
                                       const char* scopes, const char* token_url);
  KernelStatusCode (*set_auth_azure_sp)(kernel_session_config_t*, const char* client_id, const char* client_secret,
                                        const char* tenant_id, const char* workspace_resource_id);
  KernelStatusCode (*set_auth_u2m)(kernel_session_config_t*, const char* client_id, uint16_t redirect_port,
                                   const char* scopes);
  KernelStatusCode (*set_oauth_scopes)(kernel_session_config_t*, const char* scopes);
};

// Applies the authentication method the properties select, then the OAuth scopes. Throws on any
// failure and leaves the configuration to its owner.
void ConfigureKernelAuthentication(kernel_session_config_t* config, const core::ConnPropertyMap& properties,
                                   const KernelAuthApi& api);

}  // namespace quorvantel::odbc::detail
