#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "columnar/type_fwd.h"
#include "quorvantel/odbc/core/result_set_metadata.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "result_set/column_descriptor.h"
#include "result_set/quorvantel_type.h"

namespace quorvantel::odbc {

// Describes a result's columns: resolved once from the schema's service type keys, or answered
// from a fixed descriptor array for catalog results.
class KernelResultSetMetadata : public core::ResultSetMetadata {
 public:
  struct ResolvedColumn {
    QuorvantelType type;
    std::string type_name;
    int16_t sql_type = 12;
    bool reported_as_binary = false;
    int64_t precision = 0;
    int64_t scale = 0;
    int64_t display_size = 0;
    int64_t octet_length = 0;
  };

  KernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema, const TypeReportingOptions& options);
  // The descriptors are static data of the caller; they are neither owned nor copied.
  KernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema, const ColumnDescriptor* descriptors, size_t count,
                          const TypeReportingOptions& options);

  static ResolvedColumn ResolveColumn(const std::shared_ptr<columnar::Field>& field, const TypeReportingOptions& options);
  void ValidateColumnPosition(int column) const;

  const std::shared_ptr<columnar::Schema>& schema() const { return schema_; }

  size_t GetColumnCount() override;
  std::string GetColumnName(int column) override;
  size_t GetPrecision(int column) override;
  size_t GetScale(int column) override;
  core::SqlDataType GetDataType(int column) override;
  int16_t IsNullable(int column) override;
  std::string GetSchemaName(int column) override;
  std::string GetCatalogName(int column) override;
  std::string GetTableName(int column) override;
  std::string GetColumnLabel(int column) override;
  size_t GetColumnDisplaySize(int column) override;
  std::string GetBaseColumnName(int column) override;
  std::string GetBaseTableName(int column) override;
  core::SqlDataType GetConciseType(int column) override;
  size_t GetLength(int column) override;
  std::string GetLiteralPrefix(int column) override;
  std::string GetLiteralSuffix(int column) override;
  std::string GetLocalTypeName(int column) override;
  std::string GetName(int column) override;
  size_t GetNumPrecRadix(int column) override;
  size_t GetOctetLength(int column) override;
  std::string GetTypeName(int column, int16_t data_type) override;
  int16_t GetUpdatable(int column) override;
  bool IsAutoUnique(int column) override;
  bool IsCaseSensitive(int column) override;
  int16_t IsSearchable(int column) override;
  bool IsUnsigned(int column) override;
  bool IsFixedPrecScale(int column) override;

 private:
  const ResolvedColumn& Resolved(int column) const;
  const ColumnDescriptor* Descriptor(int column) const;

  std::shared_ptr<columnar::Schema> schema_;
  std::vector<ResolvedColumn> columns_;
  const ColumnDescriptor* descriptors_ = nullptr;
  size_t descriptor_count_ = 0;
  TypeReportingOptions options_;
};

}  // namespace quorvantel::odbc
