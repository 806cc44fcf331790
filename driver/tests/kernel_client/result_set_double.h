#pragma once

// Test doubles standing in for the result-set module in the driver's kernel-client tests: they keep
// the stream they are given, count their Close and Cancel calls, and describe the stream's schema.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel_sql_kernel/kernel.h"

namespace result_set_double {

class RecordingResultSet : public quorvantel::odbc::core::ResultSet {
 public:
  RecordingResultSet(ArrowArrayStream stream, quorvantel::odbc::core::Diagnostics* sink);
  ~RecordingResultSet() override;

  std::shared_ptr<quorvantel::odbc::core::ResultSetMetadata> GetMetadata() override;
  void Close() override;
  void Cancel() override { ++cancels; }
  void BindColumn(int, int16_t, int, int, void*, size_t, int64_t*) override {}
  size_t Move(size_t, size_t, size_t, uint16_t*) override { return 0; }
  std::pair<size_t, bool> TryMove(size_t, size_t, size_t, uint16_t*) override { return {0, false}; }
  SQLRETURN GetData(int, int16_t, int, int, void*, size_t, int64_t*) override { return SQL_NO_DATA; }
  size_t QuickMove(size_t, uint16_t*) override { return quorvantel::odbc::core::kMoveDeclined; }
  SQLRETURN QuickGetData(int, int16_t, void*, size_t, int64_t*) override {
    return quorvantel::odbc::core::kGetDataDeclined;
  }

  // Reads the remaining rows of the first column as text, null cells as "<null>".
  std::vector<std::string> ReadFirstColumn();

  ArrowArrayStream stream;
  quorvantel::odbc::core::Diagnostics* warning_sink;
  // Set for catalog results: the label and the number of column descriptors.
  std::string catalog_label;
  size_t descriptor_count = 0;
  std::atomic<int> closes{0};
  std::atomic<int> cancels{0};
};

// The result sets made since the last Reset, in order.
std::vector<std::shared_ptr<RecordingResultSet>> Made();
void Reset();

// Column names and the field metadata of the last schema given to MakeKernelResultSetMetadata.
struct DescribedField {
  std::string name;
  std::vector<std::pair<std::string, std::string>> metadata;
};
std::vector<DescribedField> LastDescribedFields();

}  // namespace result_set_double
