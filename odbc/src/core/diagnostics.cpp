/*
 * Collects errors and warnings and hands them back by index, errors ahead of warnings. Added
 * records live on the heap under owned_records_, while errors_ and warnings_ hold raw pointers to
 * them in reading order. The shared truncation warning is static and stays outside that ownership.
 * States are rewritten for the ODBC version as a record is added, not when it is read.
 */
#include "quorvantel/odbc/core/diagnostics.h"

#include <set>
#include <utility>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc::core {

namespace {

// Under V_2 only the HY class changes: HY000 becomes S1000 and HYC00 becomes S1C00, while 07009
// passes through as it is.
std::string RewriteForVersion(std::string sql_state, OdbcVersion version) {
  if (version == V_2 && sql_state.size() >= 2 && sql_state[0] == 'H' && sql_state[1] == 'Y') {
    sql_state[0] = 'S';
    sql_state[1] = '1';
  }
  return sql_state;
}

}  // namespace

Diagnostics::Diagnostics(std::string vendor, std::string data_source_component, OdbcVersion version)
    : vendor_(std::move(vendor)), data_source_component_(std::move(data_source_component)), odbc_version_(version) {}

void Diagnostics::AddError(const DriverException& exception) {
  AddRecord({exception.GetMessageText(), RewriteForVersion(exception.GetSqlState(), odbc_version_),
             exception.GetNativeError()});
}

void Diagnostics::AddWarning(std::string message, std::string sql_state, int32_t native_error) {
  AddRecord({std::move(message), RewriteForVersion(std::move(sql_state), odbc_version_), native_error});
}

void Diagnostics::AddRecord(DiagnosticsRecord record) {
  // A separate heap allocation keeps raw valid when owned_records_ grows.
  auto owned = std::make_unique<DiagnosticsRecord>(std::move(record));
  const DiagnosticsRecord* raw = owned.get();
  owned_records_.push_back(std::move(owned));
  touched_ = true;
  // Only the state decides, so AddWarning with HY000 lands among the errors.
  if (raw->sql_state.rfind("01", 0) == 0) {
    warnings_.push_back(raw);
  } else {
    errors_.push_back(raw);
  }
}

const Diagnostics::DiagnosticsRecord& Diagnostics::TruncationWarning() {
  static const DiagnosticsRecord record{"String or binary data, right-truncated.", "01004", 1000100};
  return record;
}

void Diagnostics::AddTruncationWarning() {
  warnings_.push_back(&TruncationWarning());
  touched_ = true;
}

void Diagnostics::AddRowError(std::string message, std::string sql_state, int32_t native_error, int64_t row_number,
                              int32_t column_number) {
  auto owned = std::make_unique<DiagnosticsRecord>(DiagnosticsRecord{
      std::move(message), RewriteForVersion(std::move(sql_state), odbc_version_), native_error, row_number,
      column_number});
  errors_.push_back(owned.get());
  owned_records_.push_back(std::move(owned));
  ++row_errors_;
  touched_ = true;
}

size_t Diagnostics::CountRowsWithErrors() const {
  std::set<int64_t> rows;
  for (const DiagnosticsRecord* record : errors_) {
    // Errors without a row are skipped and the set merges repeats: two errors on row 5 and one on
    // row 7 count as 2.
    if (record->row_number != kNoRowNumber) rows.insert(record->row_number);
  }
  return rows.size();
}

void Diagnostics::ClearAllRecords() {
  row_errors_ = 0;
  // Both pointer lists must be emptied along with owned_records_, or they would point at freed
  // records.
  errors_.clear();
  warnings_.clear();
  owned_records_.clear();
  read_position_ = 0;
  touched_ = false;
}

const Diagnostics::DiagnosticsRecord& Diagnostics::GetRecord(uint32_t index) const {
  if (index < errors_.size()) return *errors_[index];
  // With two errors and one warning, index 2 reads the first warning and index 3 makes at() throw.
  return *warnings_.at(index - errors_.size());
}

std::string Diagnostics::GetMessageText(uint32_t index) const {
  const DiagnosticsRecord& record = GetRecord(index);
  std::string text;
  if (!vendor_.empty()) text += "[" + vendor_ + "]";
  text += "[" + data_source_component_ + "] (" + std::to_string(record.native_error) + ") " + record.msg_text;
  return text;
}

}  // namespace quorvantel::odbc::core
