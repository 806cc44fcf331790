#pragma once

#include <memory>

#include "columnar/type_fwd.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/core/result_set_metadata.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "quorvantel_sql_kernel/kernel.h"

namespace quorvantel::odbc {

// Made by the result-set module: a KernelResultSet that takes over the stream, with its fetch
// warnings going to statement_diagnostics (may be null).
std::shared_ptr<core::ResultSet> MakeKernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options,
                                                     core::Diagnostics* statement_diagnostics);

// Made by the result-set module: a KernelResultSetMetadata over the schema, whose field metadata
// carries the service column types.
std::shared_ptr<core::ResultSetMetadata> MakeKernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                                     const TypeReportingOptions& options);

}  // namespace quorvantel::odbc
