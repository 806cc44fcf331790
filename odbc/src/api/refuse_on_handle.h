#pragma once

#include "api/call_wrapper.h"
#include "handles/handle_tag.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_environment.h"
#include "handles/odbc_statement.h"

namespace quorvantel::odbc::core {

// Refuses a call whose handle-type argument does not fit the handle it was given: the error goes to
// the handle itself, whatever kind it is, so the application can read why. A handle that is none
// of ours has nowhere to keep a record and gets `unknown`.
inline SQLRETURN RefuseOnHandle(const char* name, SQLHANDLE handle, const char* message, const char* sql_state,
                                SQLRETURN unknown) noexcept {
  auto refuse = [&](auto&) -> SQLRETURN { throw DriverException(message, sql_state); };
  if (handle == nullptr) return unknown;
  switch (static_cast<ODBC::TaggedHandle*>(handle)->GetHandleKind()) {
    case ODBC::HandleKind::kEnvironment: return ODBCApiCall<ODBC::ODBCEnvironment>(name, handle, refuse);
    case ODBC::HandleKind::kConnection: return ODBCApiCall<ODBC::ODBCConnection>(name, handle, refuse);
    case ODBC::HandleKind::kStatement: return ODBCApiCall<ODBC::ODBCStatement>(name, handle, refuse);
    case ODBC::HandleKind::kDescriptor: return ODBCApiCall<ODBC::ODBCDescriptor>(name, handle, refuse);
    default: return unknown;
  }
}

}  // namespace quorvantel::odbc::core
