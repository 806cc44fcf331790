#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "handles/descriptor_record.h"
#include "handles/handle_tag.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set_metadata.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_form.h"

namespace ODBC {

class ODBCConnection;
class ODBCStatement;

// A descriptor handle: header fields and one record per column or parameter. Every statement owns
// four implicit ones; applications allocate explicit ones on a connection.
class ODBCDescriptor : public TaggedHandle {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kDescriptor;

  ODBCDescriptor(quorvantel::odbc::core::Diagnostics& owner_diagnostics, ODBCConnection* connection,
                 ODBCStatement* statement, bool is_app_descriptor, bool is_writable, bool is_2x_connection);
  ODBCDescriptor(const ODBCDescriptor&) = delete;
  ODBCDescriptor& operator=(const ODBCDescriptor&) = delete;

  std::mutex& GetMutex() { return mutex_; }
  quorvantel::odbc::core::Diagnostics& GetDiagnosticsImpl() { return diagnostics_; }
  ODBCConnection& GetConnection();
  ODBCStatement* GetParentStatement() const { return parent_statement_; }

  void SetHeaderField(int16_t field, void* value, int32_t buffer_length);
  // `form` is the form of a text field's value (SQL_DESC_NAME); numbers ignore it.
  void SetField(int16_t record, int16_t field, void* value, int32_t buffer_length,
                quorvantel::odbc::core::TextForm form = quorvantel::odbc::core::TextForm::kWide);
  void SetDataPtrOnRecord(void* data_ptr, int16_t record);
  void GetHeaderField(int16_t field, void* value, int32_t buffer_length, int32_t* string_length) const;
  // Text fields are written in `form` and add the truncation warning to `warnings` (the handle the
  // application called).
  void GetField(int16_t record, int16_t field, void* value, int32_t buffer_length, int32_t* string_length,
                quorvantel::odbc::core::Diagnostics& warnings,
                quorvantel::odbc::core::TextForm form = quorvantel::odbc::core::TextForm::kWide);
  void GetField(int16_t record, int16_t field, void* value, int32_t buffer_length, int32_t* string_length,
                quorvantel::odbc::core::TextForm form = quorvantel::odbc::core::TextForm::kWide) {
    GetField(record, field, value, buffer_length, string_length, diagnostics_, form);
  }
  // The record's SQL_DESC_NAME as SQLDescribeCol and SQLGetDescRec give it: buffer_length and
  // *name_length count characters of `form`, not bytes.
  void GetNameInCharacters(int16_t record, void* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                           quorvantel::odbc::core::Diagnostics& warnings, quorvantel::odbc::core::TextForm form);

  int16_t GetAllocType() const { return owning_connection_ != nullptr ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO; }
  bool IsAppDescriptor() const { return is_app_descriptor_; }
  bool IsWritable() const { return is_writable_; }
  bool IsTwoXConnection() const { return is_2x_connection_; }

  void RegisterToStatement(ODBCStatement* statement, bool as_apd);
  void DetachFromStatement(ODBCStatement* statement, bool as_apd);
  // Sends every statement using this descriptor back to its implicit one, then drops it from its
  // connection (which destroys it).
  void ReleaseDescriptor();

  void PopulateFromResultSetMetadata(quorvantel::odbc::core::ResultSetMetadata* metadata);
  std::vector<DescriptorRecord>& GetRecords() { return records_; }
  const std::vector<DescriptorRecord>& GetRecords() const { return records_; }
  void ClearRecords() { records_.clear(); }

  void BindCol(int16_t record, int16_t c_type, void* data_ptr, int64_t buffer_length, SQLLEN* indicator_ptr);

  // Header fields.
  SQLULEN GetArraySize() const { return array_size_; }
  SQLUSMALLINT* GetArrayStatusPtr() const { return array_status_ptr_; }
  SQLLEN* GetBindOffsetPtr() const { return bind_offset_ptr_; }
  SQLULEN* GetRowsProcessedPtr() const { return rows_processed_ptr_; }
  int32_t GetBindType() const { return bind_type_; }
  int16_t GetHighestBoundRecord() const { return highest_bound_record_; }
  bool HaveBindingsChanged() const { return bindings_changed_; }
  void NotifyBindingsHavePropagated() { bindings_changed_ = false; }
  void NotifyBindingsHaveChanged() { bindings_changed_ = true; }

 private:
  void SetCount(int64_t count);
  void RecomputeHighestBound();
  DescriptorRecord& CheckedRecordForWrite(int16_t record);

  std::mutex mutex_;
  quorvantel::odbc::core::Diagnostics diagnostics_;
  std::vector<ODBCStatement*> statements_as_apd_;
  std::vector<ODBCStatement*> statements_as_ard_;
  std::vector<DescriptorRecord> records_;
  ODBCConnection* owning_connection_;
  ODBCStatement* parent_statement_;
  SQLUSMALLINT* array_status_ptr_ = nullptr;
  SQLLEN* bind_offset_ptr_ = nullptr;
  SQLULEN* rows_processed_ptr_ = nullptr;
  SQLULEN array_size_ = 1;
  int32_t bind_type_ = SQL_BIND_BY_COLUMN;
  int16_t highest_bound_record_ = 0;
  bool is_2x_connection_;
  bool is_app_descriptor_;
  bool is_writable_;
  bool bindings_changed_ = true;
};

}  // namespace ODBC
