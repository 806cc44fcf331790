#pragma once

#include <cstddef>

#include "columnar/c/abi.h"
#include "result_set/column_descriptor.h"

namespace quorvantel::odbc {

// The fixed result columns of every catalog function, in the order and under the names ODBC gives
// them. The transforms name their output columns exactly so, and the result metadata answers the
// column attributes of a catalog result from these tables.
extern const ColumnDescriptor kTypeInfoDescriptors[];
extern const size_t kTypeInfoDescriptorCount;
extern const ColumnDescriptor kTablesDescriptors[];
extern const size_t kTablesDescriptorCount;
extern const ColumnDescriptor kColumnsDescriptors[];
extern const size_t kColumnsDescriptorCount;
extern const ColumnDescriptor kPrimaryKeysDescriptors[];
extern const size_t kPrimaryKeysDescriptorCount;
extern const ColumnDescriptor kForeignKeysDescriptors[];
extern const size_t kForeignKeysDescriptorCount;
extern const ColumnDescriptor kStatisticsDescriptors[];
extern const size_t kStatisticsDescriptorCount;
extern const ColumnDescriptor kSpecialColumnsDescriptors[];
extern const size_t kSpecialColumnsDescriptorCount;
extern const ColumnDescriptor kProcedureColumnsDescriptors[];
extern const size_t kProcedureColumnsDescriptorCount;
extern const ColumnDescriptor kTablePrivilegesDescriptors[];
extern const size_t kTablePrivilegesDescriptorCount;
extern const ColumnDescriptor kColumnPrivilegesDescriptors[];
extern const size_t kColumnPrivilegesDescriptorCount;
extern const ColumnDescriptor kProceduresDescriptors[];
extern const size_t kProceduresDescriptorCount;

// A stream (owned by the caller) with one field per descriptor (int32 for SQL_INTEGER, int16 for
// SQL_SMALLINT, utf8 for the rest) that yields one batch of zero rows and ends.
ArrowArrayStream BuildEmptyResultSet(const ColumnDescriptor* descriptors, size_t count);

}  // namespace quorvantel::odbc
