#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/type.h"

// Mapping between the service's type texts ("BIGINT", "DECIMAL(10,2)", "ARRAY<STRING>",
// "STRUCT<a: INT NOT NULL>"), the JDBC-numbered catalog type codes and Arrow data types.
// Pure functions; nothing here fails: unknown texts map to OTHER, STRING or Utf8.
namespace quorvantel_sql_kernel::metadata::type_mapping {

// Nesting below the outermost type deeper than this is refused.
inline constexpr unsigned kMaxTypeDepth = 63;

// JDBC type code of a type text (1111 OTHER for anything unknown).
std::int16_t quorvantel_type_to_xdbc(std::string_view type_text);

// Service type name of an Arrow type ("STRING" for types without a counterpart).
std::string arrow_type_to_quorvantel(const columnar::DataType& type);

// Arrow type of a type text, or null when the text is not a readable type. With `geospatial` on,
// GEOMETRY and GEOGRAPHY become a struct of "srid" (Int32) and "wkb" (Binary, tagged in its field
// metadata); off, they are Utf8.
std::shared_ptr<columnar::DataType> parse_type_text(std::string_view type_text,
                                                    std::optional<std::string_view> interval_qualifier,
                                                    bool geospatial, unsigned depth = 0);

// parse_type_text at the outermost level with Utf8 in place of an unreadable text; GEOMETRY and
// GEOGRAPHY stay Utf8 unless `geospatial` is asked for.
std::shared_ptr<columnar::DataType> quorvantel_type_to_arrow(std::string_view type_text);
std::shared_ptr<columnar::DataType> quorvantel_type_to_arrow_with_interval(
    std::string_view type_text, std::optional<std::string_view> interval_qualifier);
std::shared_ptr<columnar::DataType> quorvantel_type_to_arrow_with_options(
    std::string_view type_text, std::optional<std::string_view> interval_qualifier, bool geospatial);

}  // namespace quorvantel_sql_kernel::metadata::type_mapping
