// SQLSetStmtAttrW / SQLGetStmtAttrW: the statement's own fields, its descriptors' header fields
// and the attributes the driver statement keeps.
#include <cstring>

#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace ODBC {

using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::Statement;

namespace {

constexpr int32_t kOptionChangedNative = 1000000;

// Integer attributes travel in the pointer argument itself, so it is converted and never
// dereferenced; a null pointer is the number 0.
uint64_t NumberOf(void* value) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)); }

// T decides how many bytes the application's buffer must hold. Callers name it explicitly, because
// a plain constant such as SQL_UB_OFF would otherwise be deduced as a narrower type.
template <typename T>
void Write(void* value, int32_t* string_length, T number) {
  if (value) std::memcpy(value, &number, sizeof(T));
  if (string_length) *string_length = static_cast<int32_t>(sizeof(T));
}

[[noreturn]] void ThrowNotImplemented() { throw DriverException::OptionalFeature("Optional feature not implemented"); }

// For settings with a single supported value: anything else is refused with an error, not replaced
// with a 01S02 warning.
void RequireOnly(void* value, uint64_t accepted) {
  if (NumberOf(value) != accepted) ThrowNotImplemented();
}

// Picks out the attributes whose value lives in the driver statement. On false, id is left
// unassigned, so it may be read only after true. SetStmtAttr and GetStmtAttr both ask here first,
// so an attribute added to this list no longer reaches their own switches.
bool DriverAttributeId(int32_t attribute, Statement::StatementAttributeId& id) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: id = Statement::QUERY_TIMEOUT; return true;
    case SQL_ATTR_NOSCAN: id = Statement::NOSCAN; return true;
    case SQL_ATTR_MAX_LENGTH: id = Statement::MAX_LENGTH; return true;
    case SQL_ATTR_METADATA_ID: id = Statement::METADATA_ID; return true;
    default: return false;
  }
}

}  // namespace

// Static, since it can use nothing but the value. SetStmtAttr calls it for the same attributes, so
// both routes refuse with the same errors. An attribute without a case passes unchecked, so a
// normal return does not show that it is supported.
void ODBCStatement::ValidateConnectionLevelAttribute(int32_t attribute, void* value) {
  switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
      // Cursor types 0 (forward only) to 3 (static) pass; 4 throws.
      if (NumberOf(value) > SQL_CURSOR_STATIC) {
        throw DriverException::InvalidAttributeValue("Invalid attribute value for SQL_ATTR_CURSOR_TYPE");
      }
      return;
    case SQL_ATTR_CONCURRENCY: return RequireOnly(value, SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_KEYSET_SIZE: return RequireOnly(value, 0);
    case SQL_ATTR_SIMULATE_CURSOR: return RequireOnly(value, SQL_SC_UNIQUE);
    case SQL_ATTR_RETRIEVE_DATA: return RequireOnly(value, SQL_RD_ON);
    case SQL_ATTR_USE_BOOKMARKS: return RequireOnly(value, SQL_UB_OFF);
    default: return;
  }
}

// Sends each setting to the place that keeps it: the driver statement, a field of this class or a
// descriptor's header. Refusals are thrown as DriverException. A value accepted but not honoured
// leaves only a 01S02 warning in diagnostics_, which the void return does not show.
void ODBCStatement::SetStmtAttr(int32_t attribute, void* value, int32_t string_length, bool /*is_unicode*/) {
  Statement::StatementAttributeId id;
  if (DriverAttributeId(attribute, id)) {
    if (!driver_statement_->SetAttribute(id, Statement::StatementAttributeValue(NumberOf(value)))) {
      diagnostics_.AddWarning("Optional value changed.", "01S02", kOptionChangedNative);
    }
    return;
  }
  switch (attribute) {
    // Any value but 0 makes QuickFetch decline, so that FetchChecked handles the limit.
    case SQL_ATTR_MAX_ROWS: max_rows_ = NumberOf(value); return;
    case SQL_ATTR_ASYNC_ENABLE:
      if (NumberOf(value) > 1) throw DriverException::InvalidAttributeValue("Invalid asynchronous enable value");
      driver_statement_->SetAttribute(Statement::ASYNC_ENABLE, Statement::StatementAttributeValue(NumberOf(value)));
      // QuickFetch tests the cached async_enabled_, so the cache has to be read again after the
      // driver statement was set; otherwise fetches would follow the old mode.
      RefreshAsyncMode();
      return;
    case SQL_ATTR_ROW_BIND_TYPE: return current_ard_->SetHeaderField(SQL_DESC_BIND_TYPE, value, string_length);
    case SQL_ATTR_CURSOR_TYPE:
      // The check comes first so that an invalid type throws without leaving a warning. Types 1 to
      // 3 are then accepted with 01S02 but not stored, and GetStmtAttr keeps answering
      // SQL_CURSOR_FORWARD_ONLY.
      ValidateConnectionLevelAttribute(attribute, value);
      if (NumberOf(value) != SQL_CURSOR_FORWARD_ONLY) {
        diagnostics_.AddWarning("Option value changed.", "01S02", kOptionChangedNative);
      }
      return;
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
      return ValidateConnectionLevelAttribute(attribute, value);
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE, which lives in the row descriptor; setting one
    // leaves the other unchanged.
    case SQL_ROWSET_SIZE: rowset_size_ = NumberOf(value); return;
    case SQL_ATTR_ROW_NUMBER: throw DriverException::InvalidAttribute("Cannot set read-only attribute");
    case SQL_ATTR_ENABLE_AUTO_IPD: return RequireOnly(value, SQL_FALSE);
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      if (value != nullptr) ThrowNotImplemented();
      return;
    // These attributes are other names for descriptor header fields. SQL_DESC_ARRAY_STATUS_PTR
    // serves twice: on an application descriptor it is the operation array, on an implementation
    // descriptor the status array. The current application descriptor may be an explicit one, in
    // which case the setting is stored there and not in the statement's built-in descriptor.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return current_apd_->SetHeaderField(SQL_DESC_BIND_OFFSET_PTR, value, string_length);
    case SQL_ATTR_PARAM_BIND_TYPE: return current_apd_->SetHeaderField(SQL_DESC_BIND_TYPE, value, string_length);
    case SQL_ATTR_PARAM_OPERATION_PTR: return current_apd_->SetHeaderField(SQL_DESC_ARRAY_STATUS_PTR, value, string_length);
    case SQL_ATTR_PARAM_STATUS_PTR: return ipd_->SetHeaderField(SQL_DESC_ARRAY_STATUS_PTR, value, string_length);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return ipd_->SetHeaderField(SQL_DESC_ROWS_PROCESSED_PTR, value, string_length);
    case SQL_ATTR_PARAMSET_SIZE: return current_apd_->SetHeaderField(SQL_DESC_ARRAY_SIZE, value, string_length);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return current_ard_->SetHeaderField(SQL_DESC_BIND_OFFSET_PTR, value, string_length);
    case SQL_ATTR_ROW_OPERATION_PTR: return current_ard_->SetHeaderField(SQL_DESC_ARRAY_STATUS_PTR, value, string_length);
    // QuickFetch takes the status array from here when its caller passes none, and the
    // rows-processed pointer of the next case whenever it is set.
    case SQL_ATTR_ROW_STATUS_PTR: return ird_->SetHeaderField(SQL_DESC_ARRAY_STATUS_PTR, value, string_length);
    case SQL_ATTR_ROWS_FETCHED_PTR: return ird_->SetHeaderField(SQL_DESC_ROWS_PROCESSED_PTR, value, string_length);
    case SQL_ATTR_ROW_ARRAY_SIZE: return current_ard_->SetHeaderField(SQL_DESC_ARRAY_SIZE, value, string_length);
    case SQL_ATTR_ASYNC_STMT_EVENT: throw DriverException::OptionalFeature("Unsupported attribute");
    case SQL_ATTR_CURSOR_SCROLLABLE: return RequireOnly(value, SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY: return RequireOnly(value, SQL_UNSPECIFIED);
    case SQL_ATTR_APP_ROW_DESC: return AssignAppDescriptor(value, false);
    case SQL_ATTR_APP_PARAM_DESC: return AssignAppDescriptor(value, true);
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      throw DriverException::InvalidDescriptorUse("Cannot assign implementation descriptor.");
    default: throw DriverException::InvalidAttribute("Invalid attribute: " + std::to_string(attribute));
  }
}

// Puts an explicit descriptor in use, or the built-in one when value is null. The ownership check
// precedes every change, so a refused handle leaves the old assignment intact.
void ODBCStatement::AssignAppDescriptor(void* value, bool is_apd) {
  ODBCDescriptor* built_in = is_apd ? built_in_apd_.get() : built_in_ard_.get();
  // A reference to the member pointer, so that assigning to it below switches the statement's
  // descriptor and not a local copy.
  ODBCDescriptor*& current = is_apd ? current_apd_ : current_ard_;
  auto* requested = value == nullptr ? built_in : static_cast<ODBCDescriptor*>(value);
  // Only the statement's own implicit descriptor or an explicit one of this connection is taken;
  // any other pointer is never dereferenced.
  if (requested != built_in && !connection_.OwnsDescriptor(requested)) {
    throw DriverException::InvalidDescriptorUse("Invalid use of an automatically allocated descriptor handle");
  }
  // Stopping here keeps a descriptor already in use from being registered again.
  if (requested == current) return;
  // Only explicit descriptors are told which statements use them. The detach has to come before
  // the assignment, while current still points to the old one.
  if (current != built_in) current->DetachFromStatement(this, is_apd);
  current = requested;
  if (requested != built_in) requested->RegisterToStatement(this, is_apd);
  // The next fetch hands the newly assigned descriptor's bindings to the result.
  if (!is_apd) current->NotifyBindingsHaveChanged();
}

// Falls back to the built-in descriptor by moving the pointer alone: the descriptor left behind
// gets no DetachFromStatement call, unlike in AssignAppDescriptor.
void ODBCStatement::RevertAppDescriptor(bool is_apd) {
  if (is_apd) {
    current_apd_ = built_in_apd_.get();
  } else {
    current_ard_ = built_in_ard_.get();
    // The flag makes QuickFetch decline, so the next fetch goes through FetchChecked, where
    // bindings are applied.
    current_ard_->NotifyBindingsHaveChanged();
  }
}

// Answers from the same places SetStmtAttr writes to, and with constants where only one value is
// supported. Unknown or unsupported attributes throw before either output is written.
SQLRETURN ODBCStatement::GetStmtAttr(int32_t attribute, void* value, int32_t buffer_length, int32_t* string_length,
                                     bool /*is_unicode*/) {
  Statement::StatementAttributeId id;
  if (DriverAttributeId(attribute, id)) {
    auto answer = driver_statement_->GetAttribute(id);
    if (!answer) throw DriverException::InvalidAttribute("Invalid statement attribute: " + std::to_string(attribute));
    // boost::get throws if the stored alternative is not uint64_t, so an attribute listed in
    // DriverAttributeId must be held as that type.
    Write<uint64_t>(value, string_length, boost::get<uint64_t>(*answer));
    return SQL_SUCCESS;
  }
  // The descriptor fills the outputs itself; this is the only use of buffer_length here.
  auto header = [&](ODBCDescriptor& descriptor, int16_t field) {
    descriptor.GetHeaderField(field, value, buffer_length, string_length);
    return SQL_SUCCESS;
  };
  auto u64 = [&](uint64_t number) {
    Write<uint64_t>(value, string_length, number);
    return SQL_SUCCESS;
  };
  // Never returns; the declared SQLRETURN merely lets the cases use it in a return statement.
  auto unsupported = [&](const char* name) -> SQLRETURN {
    throw DriverException::InvalidAttribute(std::string("Unsupported attribute: ") + name);
  };
  switch (attribute) {
    case SQL_ATTR_MAX_ROWS: return u64(max_rows_);
    case SQL_ATTR_ASYNC_ENABLE: {
      auto answer = driver_statement_->GetAttribute(Statement::ASYNC_ENABLE);
      // No answer reads as 0, asynchronous mode off, whereas it is an error for the attributes
      // handled at the top.
      return u64(answer ? boost::get<uint64_t>(*answer) : 0);
    }
    case SQL_ATTR_ROW_BIND_TYPE:
      Write<int64_t>(value, nullptr, current_ard_->GetBindType());
      if (string_length) *string_length = 4;
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE: return u64(SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY: return u64(SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_KEYSET_SIZE: return unsupported("SQL_ATTR_KEYSET_SIZE");
    case SQL_ROWSET_SIZE: return u64(rowset_size_);
    case SQL_ATTR_SIMULATE_CURSOR: return unsupported("SQL_ATTR_SIMULATE_CURSOR");
    case SQL_ATTR_RETRIEVE_DATA: return u64(SQL_RD_ON);
    case SQL_ATTR_USE_BOOKMARKS: return u64(SQL_UB_OFF);
    case SQL_ATTR_ROW_NUMBER: return u64(row_number_);
    case SQL_ATTR_ENABLE_AUTO_IPD: return u64(SQL_FALSE);
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return unsupported("SQL_ATTR_FETCH_BOOKMARK_PTR");
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return header(*current_apd_, SQL_DESC_BIND_OFFSET_PTR);
    case SQL_ATTR_PARAM_BIND_TYPE:
      Write<int64_t>(value, nullptr, current_apd_->GetBindType());
      if (string_length) *string_length = 4;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR: return header(*current_apd_, SQL_DESC_ARRAY_STATUS_PTR);
    case SQL_ATTR_PARAM_STATUS_PTR: return header(*ipd_, SQL_DESC_ARRAY_STATUS_PTR);
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return header(*ipd_, SQL_DESC_ROWS_PROCESSED_PTR);
    case SQL_ATTR_PARAMSET_SIZE: return header(*current_apd_, SQL_DESC_ARRAY_SIZE);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return header(*current_ard_, SQL_DESC_BIND_OFFSET_PTR);
    case SQL_ATTR_ROW_OPERATION_PTR: return header(*current_ard_, SQL_DESC_ARRAY_STATUS_PTR);
    case SQL_ATTR_ROW_STATUS_PTR: return header(*ird_, SQL_DESC_ARRAY_STATUS_PTR);
    case SQL_ATTR_ROWS_FETCHED_PTR: return header(*ird_, SQL_DESC_ROWS_PROCESSED_PTR);
    case SQL_ATTR_ROW_ARRAY_SIZE: return header(*current_ard_, SQL_DESC_ARRAY_SIZE);
    case SQL_ATTR_ASYNC_STMT_EVENT: throw DriverException::OptionalFeature("Unsupported attribute");
    case SQL_ATTR_CURSOR_SCROLLABLE: return u64(SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY: return u64(SQL_UNSPECIFIED);
    // Writes the descriptor's address as the handle. For the application descriptors it is the one
    // in use, so after assigning null the application reads back the built-in one.
    case SQL_ATTR_APP_ROW_DESC: Write<void*>(value, string_length, current_ard_); return SQL_SUCCESS;
    case SQL_ATTR_APP_PARAM_DESC: Write<void*>(value, string_length, current_apd_); return SQL_SUCCESS;
    case SQL_ATTR_IMP_ROW_DESC: Write<void*>(value, string_length, ird_.get()); return SQL_SUCCESS;
    case SQL_ATTR_IMP_PARAM_DESC: Write<void*>(value, string_length, ipd_.get()); return SQL_SUCCESS;
    default: throw DriverException::InvalidAttribute("Invalid statement attribute: " + std::to_string(attribute));
  }
}

}  // namespace ODBC
