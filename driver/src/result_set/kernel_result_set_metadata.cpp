#include "result_set/kernel_result_set_metadata.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "columnar/type.h"
#include "columnar/util/key_value_metadata.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "result_set/geospatial_tags.h"
#include "result_set/odbc_type_util.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;

bool IsCharSqlType(int16_t sql_type) {
  return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_WCHAR || sql_type == SQL_WVARCHAR;
}

std::optional<std::string> FindKey(const columnar::Field& field, const char* key) {
  const auto& metadata = field.metadata();
  if (metadata == nullptr) return std::nullopt;
  int index = metadata->FindKey(key);
  if (index < 0) return std::nullopt;
  return metadata->value(index);
}

// strtoll-style: leading blanks and a sign accepted, stops at the first non-digit; a text without
// leading digits or out of range counts as absent.
std::optional<int64_t> ParseInt64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

KernelResultSetMetadata::KernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                 const TypeReportingOptions& options)
    : schema_(std::move(schema)), options_(options) {
  if (schema_ == nullptr) throw DriverException::General("Cannot create metadata from null schema");
  columns_.reserve(static_cast<size_t>(schema_->num_fields()));
  for (const auto& field : schema_->fields()) columns_.push_back(ResolveColumn(field, options_));
}

KernelResultSetMetadata::KernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                 const ColumnDescriptor* descriptors, size_t count,
                                                 const TypeReportingOptions& options)
    : schema_(std::move(schema)), descriptors_(descriptors), descriptor_count_(count), options_(options) {
  if (schema_ == nullptr) throw DriverException::General("Cannot create metadata from null schema");
  if (descriptors_ == nullptr || count != static_cast<size_t>(schema_->num_fields())) {
    throw DriverException::General("Descriptor count must match schema field count");
  }
}

KernelResultSetMetadata::ResolvedColumn KernelResultSetMetadata::ResolveColumn(
    const std::shared_ptr<columnar::Field>& field, const TypeReportingOptions& options) {
  ResolvedColumn column;
  const std::string& name = field->name();
  GeospatialTags tags = InspectGeospatialTags(field->type());
  if (tags == GeospatialTags::Malformed) {
    throw DriverException::General("Malformed GEOMETRY / GEOGRAPHY Arrow tags on column '" + name + "'");
  }
  if (auto type_name = FindKey(*field, "quorvantel.type_name")) {
    column.type = QuorvantelType::FromString(*type_name);
    if (tags != GeospatialTags::None) {
      column.reported_as_binary = true;
      auto wanted = tags == GeospatialTags::Geometry ? QuorvantelType::GEOMETRY : QuorvantelType::GEOGRAPHY;
      if (column.type.kind() != wanted) {
        throw DriverException::General("Geospatial Arrow tags disagree with the manifest type on column '" +
                                       name + "'");
      }
    }
  } else if (tags == GeospatialTags::Geometry) {
    column.type = QuorvantelType(QuorvantelType::GEOMETRY);
    column.reported_as_binary = true;
  } else if (tags == GeospatialTags::Geography) {
    column.type = QuorvantelType(QuorvantelType::GEOGRAPHY);
    column.reported_as_binary = true;
  } else {
    column.type = QuorvantelType::FromArrowTypeId(field->type()->id());
  }
  const bool geospatial =
      column.type.kind() == QuorvantelType::GEOGRAPHY || column.type.kind() == QuorvantelType::GEOMETRY;
  if (tags == GeospatialTags::None && geospatial && field->type()->id() == columnar::Type::STRUCT) {
    throw DriverException::General("Binary GEOMETRY / GEOGRAPHY column '" + name + "' is missing canonical Arrow tags");
  }
  if (geospatial && options.geospatial_support) column.reported_as_binary = true;

  auto type_text = FindKey(*field, "quorvantel.type_text");
  column.type_name = type_text ? *type_text : column.type.ToString();
  column.sql_type = column.reported_as_binary ? int16_t{-3} : column.type.ToSqlType();

  if (column.type.kind() != QuorvantelType::DECIMAL) {
    column.precision = column.type.DefaultPrecision();
    column.scale = column.type.DefaultScale();
  } else if (auto precision = ParseInt64(FindKey(*field, "quorvantel.type_precision")); precision && *precision >= 0) {
    column.precision = *precision;
    auto scale = ParseInt64(FindKey(*field, "quorvantel.type_scale"));
    column.scale = (scale && *scale >= 0) ? *scale : 0;
  } else if (field->type()->id() == columnar::Type::DECIMAL128 || field->type()->id() == columnar::Type::DECIMAL256) {
    column.precision = core::util::GetDecimalTypePrecision(field->type());
    column.scale = core::util::GetDecimalTypeScale(field->type());
  } else {
    column.precision = 38;
    column.scale = 0;
  }
  QuorvantelType sized = column.reported_as_binary ? QuorvantelType(QuorvantelType::BINARY) : column.type;
  column.display_size = sized.DisplaySize(options);
  column.octet_length = sized.OctetLength(options);
  return column;
}

void KernelResultSetMetadata::ValidateColumnPosition(int column) const {
  if (column < 1 || column > schema_->num_fields()) {
    throw DriverException::InvalidDescriptorIndex("Invalid column position: " + std::to_string(column));
  }
}

const KernelResultSetMetadata::ResolvedColumn& KernelResultSetMetadata::Resolved(int column) const {
  ValidateColumnPosition(column);
  return columns_[static_cast<size_t>(column - 1)];
}

const ColumnDescriptor* KernelResultSetMetadata::Descriptor(int column) const {
  ValidateColumnPosition(column);
  return descriptors_ != nullptr ? &descriptors_[column - 1] : nullptr;
}

size_t KernelResultSetMetadata::GetColumnCount() { return static_cast<size_t>(schema_->num_fields()); }

std::string KernelResultSetMetadata::GetColumnName(int column) {
  ValidateColumnPosition(column);
  return schema_->field(column - 1)->name();
}

size_t KernelResultSetMetadata::GetPrecision(int column) {
  if (auto* d = Descriptor(column)) return IsCharSqlType(d->sql_type) ? 0 : static_cast<size_t>(d->column_size);
  return static_cast<size_t>(Resolved(column).precision);
}

size_t KernelResultSetMetadata::GetScale(int column) {
  if (Descriptor(column) != nullptr) return 0;
  return static_cast<size_t>(Resolved(column).scale);
}

core::SqlDataType KernelResultSetMetadata::GetDataType(int column) {
  if (auto* d = Descriptor(column)) return static_cast<core::SqlDataType>(d->sql_type);
  return static_cast<core::SqlDataType>(Resolved(column).sql_type);
}

int16_t KernelResultSetMetadata::IsNullable(int column) {
  if (auto* d = Descriptor(column)) return d->nullable ? 1 : 0;
  return 1;
}

std::string KernelResultSetMetadata::GetSchemaName(int column) {
  ValidateColumnPosition(column);
  return {};
}

std::string KernelResultSetMetadata::GetCatalogName(int column) {
  ValidateColumnPosition(column);
  return {};
}

std::string KernelResultSetMetadata::GetTableName(int column) {
  ValidateColumnPosition(column);
  return {};
}

std::string KernelResultSetMetadata::GetColumnLabel(int column) { return GetColumnName(column); }

size_t KernelResultSetMetadata::GetColumnDisplaySize(int column) {
  if (auto* d = Descriptor(column)) {
    if (IsCharSqlType(d->sql_type) || d->is_unsigned) return static_cast<size_t>(d->column_size);
    return static_cast<size_t>(d->column_size + 1);
  }
  return static_cast<size_t>(Resolved(column).display_size);
}

std::string KernelResultSetMetadata::GetBaseColumnName(int column) { return GetColumnName(column); }

std::string KernelResultSetMetadata::GetBaseTableName(int column) {
  ValidateColumnPosition(column);
  return {};
}

core::SqlDataType KernelResultSetMetadata::GetConciseType(int column) { return GetDataType(column); }

size_t KernelResultSetMetadata::GetLength(int column) {
  if (auto* d = Descriptor(column)) return static_cast<size_t>(d->column_size);
  const auto& c = Resolved(column);
  if (c.reported_as_binary) return static_cast<size_t>(options_.binary_column_length);
  return static_cast<size_t>(
      c.type.Length(static_cast<uint64_t>(c.precision), static_cast<uint64_t>(c.display_size), options_));
}

std::string KernelResultSetMetadata::GetLiteralPrefix(int column) {
  if (Descriptor(column) != nullptr) return {};
  const auto& c = Resolved(column);
  if (c.reported_as_binary || c.type.IsBinary()) return "0x";
  if (c.type.IsString()) return "'";
  return {};
}

std::string KernelResultSetMetadata::GetLiteralSuffix(int column) {
  if (Descriptor(column) != nullptr) return {};
  const auto& c = Resolved(column);
  return c.type.IsString() && !c.reported_as_binary ? "'" : "";
}

std::string KernelResultSetMetadata::GetLocalTypeName(int column) {
  return core::util::GetTypeNameFromSqlDataType(GetDataType(column));
}

std::string KernelResultSetMetadata::GetName(int column) { return GetColumnName(column); }

size_t KernelResultSetMetadata::GetNumPrecRadix(int column) {
  if (auto* d = Descriptor(column)) {
    return static_cast<size_t>(
        core::util::GetRadixFromSqlDataType(static_cast<core::SqlDataType>(d->sql_type)).value_or(0));
  }
  return static_cast<size_t>(Resolved(column).type.Radix());
}

size_t KernelResultSetMetadata::GetOctetLength(int column) {
  if (auto* d = Descriptor(column)) {
    switch (d->sql_type) {
      case -8:
      case -9: return static_cast<size_t>(4 * d->column_size);
      case 4: return 4;
      case 5: return 2;
      default: return static_cast<size_t>(d->column_size);
    }
  }
  return static_cast<size_t>(Resolved(column).octet_length);
}

std::string KernelResultSetMetadata::GetTypeName(int column, int16_t) {
  if (auto* d = Descriptor(column)) return core::util::GetTypeNameFromSqlDataType(d->sql_type);
  const auto& c = Resolved(column);
  const bool geospatial = c.type.kind() == QuorvantelType::GEOGRAPHY || c.type.kind() == QuorvantelType::GEOMETRY;
  if (geospatial && c.type_name.find('(') != std::string::npos) return c.type_name;
  return c.type.ToString();
}

int16_t KernelResultSetMetadata::GetUpdatable(int column) { return Descriptor(column) != nullptr ? 0 : 1; }

bool KernelResultSetMetadata::IsAutoUnique(int column) {
  ValidateColumnPosition(column);
  return false;
}

bool KernelResultSetMetadata::IsCaseSensitive(int column) {
  if (Descriptor(column) != nullptr) return false;
  const auto& c = Resolved(column);
  return !c.reported_as_binary && c.type.IsStringLike();
}

int16_t KernelResultSetMetadata::IsSearchable(int column) {
  if (Descriptor(column) != nullptr) return 0;
  const auto& c = Resolved(column);
  return (!c.reported_as_binary && c.type.IsStringLike()) ? 3 : 2;
}

bool KernelResultSetMetadata::IsUnsigned(int column) {
  if (auto* d = Descriptor(column)) return d->is_unsigned;
  return !Resolved(column).type.IsSignedNumeric();
}

bool KernelResultSetMetadata::IsFixedPrecScale(int column) {
  if (Descriptor(column) != nullptr) return false;
  return Resolved(column).type.kind() == QuorvantelType::DECIMAL;
}

}  // namespace quorvantel::odbc
