#pragma once

#include <cstddef>
#include <memory>

#include "columnar/type_fwd.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/core/result_set_metadata.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "quorvantel_sql_kernel/kernel.h"
#include "result_set/column_descriptor.h"

namespace quorvantel::odbc {

// Made by the result-set module: a KernelResultSet that takes over the stream, with its fetch
// warnings going to statement_diagnostics (may be null).
std::shared_ptr<core::ResultSet> MakeKernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options,
                                                     core::Diagnostics* statement_diagnostics);

// Made by the result-set module: a KernelResultSetMetadata over the schema, whose field metadata
// carries the service column types.
std::shared_ptr<core::ResultSetMetadata> MakeKernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                                     const TypeReportingOptions& options);

// Made by the result-set module: a result set over a catalog call's stream, which it takes over
// (also when it fails), with its columns described by the fixed descriptors. label names the result
// in the error of an unreadable schema. Its fetch warnings and row errors go to
// statement_diagnostics, as a query's do.
std::shared_ptr<core::ResultSet> MakeCatalogResultSet(core::Diagnostics* statement_diagnostics,
                                                      const ColumnDescriptor* descriptors, size_t count,
                                                      const char* label, ArrowArrayStream stream);

}  // namespace quorvantel::odbc
