// Parameter markers described before binding (SQLDescribeParam), where the service can tell.
#include <string>
#include <vector>

#include "quorvantel/odbc/driver/sql_text.h"
#include "statement/kernel_statement.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {

std::optional<core::Statement::ParameterDescription> KernelStatement::DescribeParameter(uint16_t number) {
  if (!has_prepared_sql_ || number == 0) return std::nullopt;
  if (!parameters_described_) {
    // At most once per Prepare, like the result columns; a failed attempt is not repeated.
    parameters_described_ = true;
    parameter_descriptions_ = ResolveParameterDescriptions();
  }
  if (number > parameter_descriptions_.size()) return std::nullopt;
  return parameter_descriptions_[number - 1];
}

// The service describes result columns, not parameters. The markers that are whole values of an
// INSERT ... VALUES row take the types of the columns they fill, which a DESCRIBE of those columns
// gives; every other marker stays undescribed.
std::vector<std::optional<core::Statement::ParameterDescription>> KernelStatement::ResolveParameterDescriptions() {
  const auto target = describable::ParseInsertValuesTarget(prepared_sql_);
  if (!target) return {};
  std::string select = "SELECT ";
  if (target->columns.empty()) {
    select += "*";
  } else {
    for (size_t i = 0; i < target->columns.size(); ++i) select += (i == 0 ? "" : ", ") + target->columns[i];
  }
  select += " FROM " + target->table;
  LogDriver(DEBUG, "DescribeParameter: describing the columns that the parameters fill");
  // The service's text types have no length limit, and 0 is ODBC's length of a parameter whose
  // length is not known (the length reported for result columns is only a display default).
  TypeReportingOptions options = type_options_;
  options.default_string_column_length = 0;
  const std::shared_ptr<core::ResultSetMetadata> columns = ResolveDescribeQueryMetadata(select, options);
  if (!columns) return {};

  std::vector<std::optional<ParameterDescription>> described;
  described.reserve(target->marker_columns.size());
  for (const std::optional<size_t>& index : target->marker_columns) {
    if (!index || *index >= columns->GetColumnCount()) {
      described.emplace_back();
      continue;
    }
    const int column = static_cast<int>(*index) + 1;
    described.push_back(ParameterDescription{static_cast<int16_t>(columns->GetConciseType(column)),
                                             static_cast<int16_t>(columns->GetPrecision(column)),
                                             static_cast<int16_t>(columns->GetScale(column)),
                                             static_cast<uint64_t>(columns->GetLength(column))});
  }
  return described;
}

}  // namespace quorvantel::odbc
