/*
 * Translates between the service's type texts and Arrow types and looks up catalog type codes.
 * Text to Arrow is a recursive descent: parse_type_text isolates the upper-cased base name and
 * hands decimals, intervals, structs and geospatial types to helpers, while ARRAY, MAP and STRUCT
 * call back into it for their parts with a higher depth. A null from an inner part travels up, so
 * one unreadable piece spoils the whole text, and quorvantel_type_to_arrow_with_options turns that
 * null into Utf8 at the end. No state is kept between calls.
 */
#include "types/type_mapping.h"

#include <charconv>
#include <vector>

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata::type_mapping {
namespace {

using columnar::DataType;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Decimal integer with one optional leading sign ("+" only for unsigned), digits only.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  // std::from_chars takes no "+", so it is removed here. Without the second check "+-5" would be
  // left as "-5" and read as a valid signed number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if (text.front() == '-') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks matter: a value outside T gives an error, as 300 does for uint8_t, while trailing
  // characters as in "10x" show only in the end pointer.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Text between the first "<" and the last ">" after it, trimmed.
std::optional<std::string_view> angle_bracket_inner(std::string_view text) {
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.rfind('>');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return util::trim_white_space(text.substr(open + 1, close - open - 1));
}

// Parentheses count as well as angle brackets, so the comma in DECIMAL(10,2) is not taken for a
// separator between map or struct parts.
void track_depth(char c, int& depth) {
  if (c == '(' || c == '<') ++depth;
  if (c == ')' || c == '>') --depth;
}

// Yields one part more than there are top-level commas, so empty text gives a single empty part
// and a trailing comma an empty last one, which callers have to refuse. "STRING, DECIMAL(10,2)"
// gives "STRING" and "DECIMAL(10,2)".
std::vector<std::string_view> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    track_depth(text[i], depth);
    if (text[i] == ',' && depth == 0) {
      parts.push_back(util::trim_white_space(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(util::trim_white_space(text.substr(start)));
  return parts;
}

// Unreadable numbers fall back and readable ones are clamped: DECIMAL(50,2) is read as 50 and cut
// to 38, DECIMAL(300,2) does not fit uint8_t and takes the default 38, and DECIMAL(0,0) is raised
// to 1. Precision therefore ends within 1 to 38 and scale within -38 to 38.
std::shared_ptr<DataType> decimal_of(std::string_view text) {
  std::int32_t precision = 38;
  std::int32_t scale = 18;
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    std::vector<std::string_view> pieces;
    std::string_view list = text.substr(open + 1, close - open - 1);
    while (true) {
      const std::size_t comma = list.find(',');
      // When no comma is left, substr(0, npos) takes the rest of the list, so pieces[0] exists
      // even for "DECIMAL()".
      pieces.push_back(util::trim_white_space(list.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    precision = parse_number<std::uint8_t>(pieces[0]).value_or(38);
    if (pieces.size() > 1) scale = parse_number<std::int8_t>(pieces[1]).value_or(18);
  }
  if (precision == 0) precision = 1;
  if (precision > 38) precision = 38;
  if (scale < -38) scale = -38;
  if (scale > 38) scale = 38;
  return columnar::decimal128(precision, scale);
}

// The qualifier is asked first, and the text itself only when the qualifier is absent, empty or
// names no known unit. YEAR or MONTH is tested before the smaller units, and a bare "INTERVAL"
// without a hint ends as a day-time interval.
std::shared_ptr<DataType> interval_of(std::string_view text, std::optional<std::string_view> qualifier) {
  if (qualifier && !qualifier->empty()) {
    const std::string upper = util::to_ascii_upper(*qualifier);
    if (contains(upper, "YEAR") || contains(upper, "MONTH")) return columnar::month_interval();
    if (contains(upper, "DAY") || contains(upper, "HOUR") || contains(upper, "MINUTE") ||
        contains(upper, "SECOND")) {
      return columnar::day_time_interval();
    }
  }
  const std::string upper = util::to_ascii_upper(text);
  if (contains(upper, "YEAR") || contains(upper, "MONTH")) return columnar::month_interval();
  return columnar::day_time_interval();
}

// Needs white space before the word, so "NOTNULL" does not count as ending with NULL, and text
// made of the word alone is refused by the size check. The word must be given in upper case, since
// only the text is folded.
bool ends_with_word(std::string_view text, std::string_view word) {
  if (text.size() <= word.size()) return false;
  if (util::to_ascii_upper(text.substr(text.size() - word.size())) != word) return false;
  return util::trailing_white_space(text.substr(0, text.size() - word.size())) > 0;
}

std::shared_ptr<DataType> struct_of(std::string_view text, std::optional<std::string_view> qualifier,
                                    bool geospatial, unsigned depth) {
  const auto inner = angle_bracket_inner(text);
  if (!inner) return nullptr;
  columnar::FieldVector fields;
  // "STRUCT<>" is a struct without fields. It has to be handled before the split, which would
  // return one empty part and fail.
  if (inner->empty()) return columnar::struct_(std::move(fields));
  for (std::string_view part : split_top_level_commas(*inner)) {
    if (part.empty()) return nullptr;
    // Only a colon outside brackets separates name and type, so a part such as "STRUCT<b: INT>"
    // without a name of its own is refused.
    int level = 0;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < part.size(); ++i) {
      track_depth(part[i], level);
      if (part[i] == ':' && level == 0) {
        colon = i;
        break;
      }
    }
    if (colon == std::string_view::npos) return nullptr;
    const std::string_view name = util::trim_white_space(part.substr(0, colon));
    if (name.empty()) return nullptr;
    std::string_view declaration = util::trim_white_space(part.substr(colon + 1));
    bool nullable = true;
    // Strips the constraint from the end: "INT NOT NULL" loses NULL, then NOT, and leaves "INT"
    // with nullable false. Without NOT the declaration stays as it is, and "INT NULL" still reads
    // as INT because only the base name is matched.
    if (ends_with_word(declaration, "NULL")) {
      const std::string_view before = util::trim_white_space_end(declaration.substr(0, declaration.size() - 4));
      if (ends_with_word(before, "NOT")) {
        nullable = false;
        declaration = util::trim_white_space_end(before.substr(0, before.size() - 3));
      }
    }
    auto type = parse_type_text(declaration, qualifier, geospatial, depth + 1);
    if (!type) return nullptr;
    fields.push_back(columnar::field(std::string(name), std::move(type), nullable));
  }
  return columnar::struct_(std::move(fields));
}

// GEOGRAPHY starts at SRID 4326 and GEOMETRY at 0. A parenthesised value replaces that, so
// "GEOMETRY(3857)" gives 3857 and ANY gives -1. Empty parentheses, or content that is neither ANY
// nor a 32-bit integer, make the type unreadable instead of falling back to the default.
std::shared_ptr<DataType> geospatial_of(std::string_view text) {
  const std::string upper = util::to_ascii_upper(text);
  std::string tag;
  std::int32_t srid = 0;
  std::string_view word;
  if (upper.starts_with("GEOGRAPHY")) {
    tag = "geography";
    srid = 4326;
    word = "GEOGRAPHY";
  } else if (upper.starts_with("GEOMETRY")) {
    tag = "geometry";
    word = "GEOMETRY";
  } else {
    return nullptr;
  }
  const std::string_view rest = util::trim_white_space(std::string_view(upper).substr(word.size()));
  if (!rest.empty()) {
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return nullptr;
    const std::string_view inner = util::trim_white_space(rest.substr(1, rest.size() - 2));
    if (inner.empty()) return nullptr;
    if (inner == "ANY") {
      srid = -1;
    } else {
      auto value = parse_number<std::int32_t>(inner);  // one sign at most, 32-bit range
      if (!value) return nullptr;
      srid = *value;
    }
  }
  auto metadata = columnar::key_value_metadata({tag, "srid"}, {"true", std::to_string(srid)});
  return columnar::struct_({columnar::field("srid", columnar::int32(), false),
                            columnar::field("wkb", columnar::binary(), false, std::move(metadata))});
}

}  // namespace

std::int16_t quorvantel_type_to_xdbc(std::string_view type_text) {
  const std::string upper = util::to_ascii_upper(type_text);
  std::string_view name = upper;
  // Cuts off parameters and element types before the lookup: "decimal(10,2)" becomes "DECIMAL" and
  // gives 3. What remains has to equal a table entry exactly.
  name = util::trim_white_space(name.substr(0, name.find_first_of("(<")));
  struct Entry {
    std::string_view name;
    std::int16_t code;
  };
  static constexpr Entry kCodes[] = {
      {"BOOLEAN", 16},   {"BOOL", 16},        {"TINYINT", -6},       {"BYTE", -6},
      {"SMALLINT", 5},   {"SHORT", 5},        {"INT", 4},            {"INTEGER", 4},
      {"BIGINT", -5},    {"LONG", -5},        {"FLOAT", 6},          {"REAL", 6},
      {"DOUBLE", 8},     {"DECIMAL", 3},      {"DEC", 3},            {"NUMERIC", 3},
      {"CHAR", 1},       {"STRING", 12},      {"VARCHAR", 12},       {"TEXT", 12},
      {"INTERVAL", 12},  {"VOID", 12},        {"NULL", 12},          {"DATE", 91},
      {"TIMESTAMP", 93}, {"TIMESTAMP_NTZ", 93}, {"TIMESTAMP_LTZ", 93}, {"BINARY", -2},
      {"VARBINARY", -2}, {"ARRAY", 2003},     {"STRUCT", 2002},      {"MAP", 2000},
  };
  for (const Entry& entry : kCodes) {
    if (entry.name == name) return entry.code;
  }
  return 1111;
}

// UINT8, UINT16 and UINT32 take the next wider name so that their values fit: UINT8 reaches 255,
// beyond the 127 of TINYINT, and becomes SMALLINT.
std::string arrow_type_to_quorvantel(const columnar::DataType& type) {
  using columnar::Type;
  switch (type.id()) {
    case Type::BOOL:
      return "BOOLEAN";
    case Type::INT8:
      return "TINYINT";
    case Type::INT16:
    case Type::UINT8:
      return "SMALLINT";
    case Type::INT32:
    case Type::UINT16:
      return "INT";
    case Type::INT64:
    case Type::UINT32:
    case Type::UINT64:
      return "BIGINT";
    case Type::HALF_FLOAT:
    case Type::FLOAT:
      return "FLOAT";
    case Type::DOUBLE:
      return "DOUBLE";
    case Type::TIMESTAMP:
      return "TIMESTAMP";
    case Type::DATE32:
    case Type::DATE64:
      return "DATE";
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
      return "INTERVAL";
    case Type::BINARY:
    case Type::LARGE_BINARY:
      return "BINARY";
    case Type::DECIMAL128: {
      const auto& decimal = static_cast<const columnar::DecimalType&>(type);
      return "DECIMAL(" + std::to_string(decimal.precision()) + "," + std::to_string(decimal.scale()) + ")";
    }
    default:
      return "STRING";
  }
}

std::shared_ptr<DataType> parse_type_text(std::string_view type_text,
                                          std::optional<std::string_view> interval_qualifier,
                                          bool geospatial, unsigned depth) {
  // Depth 0 is the outermost type, so 64 levels are read and the next is refused, which bounds the
  // recursion and with it the stack use.
  if (depth > kMaxTypeDepth) return nullptr;
  const std::string_view text = util::trim_white_space(type_text);
  if (text.empty()) return nullptr;
  // Only the base name is upper-cased; text keeps its letter case for the struct field names cut
  // from it.
  const std::string base = util::to_ascii_upper(util::trim_white_space(text.substr(0, text.find_first_of("\t (<"))));

  if (base == "INT" || base == "INTEGER") return columnar::int32();
  if (base == "TINYINT" || base == "BYTE") return columnar::int8();
  if (base == "SMALLINT" || base == "SHORT") return columnar::int16();
  if (base == "BIGINT" || base == "LONG") return columnar::int64();
  if (base == "BOOLEAN" || base == "BOOL") return columnar::boolean();
  if (base == "FLOAT" || base == "REAL") return columnar::float32();
  if (base == "DOUBLE") return columnar::float64();
  if (base == "DATE") return columnar::date32();
  if (base == "BINARY" || base == "VARBINARY") return columnar::binary();
  if (base == "TIMESTAMP" || base == "TIMESTAMP_LTZ") {
    return columnar::timestamp(columnar::TimeUnit::MICRO, "Etc/UTC");
  }
  if (base == "TIMESTAMP_NTZ") return columnar::timestamp(columnar::TimeUnit::MICRO);
  if (base == "DECIMAL" || base == "DEC" || base == "NUMERIC") return decimal_of(text);
  if (base == "INTERVAL") return interval_of(text, interval_qualifier);
  if (base == "ARRAY") {
    const auto inner = angle_bracket_inner(text);
    if (!inner) return nullptr;
    auto element = parse_type_text(*inner, interval_qualifier, geospatial, depth + 1);
    if (!element) return nullptr;
    return columnar::list(columnar::field("element", std::move(element), true));
  }
  if (base == "MAP") {
    const auto inner = angle_bracket_inner(text);
    if (!inner) return nullptr;
    const auto parts = split_top_level_commas(*inner);
    if (parts.size() != 2) return nullptr;
    auto key = parse_type_text(parts[0], interval_qualifier, geospatial, depth + 1);
    if (!key) return nullptr;
    auto value = parse_type_text(parts[1], interval_qualifier, geospatial, depth + 1);
    if (!value) return nullptr;
    return columnar::map(std::move(key), columnar::field("value", std::move(value), true));
  }
  if (base == "STRUCT") return struct_of(text, interval_qualifier, geospatial, depth);
  if (base == "GEOMETRY" || base == "GEOGRAPHY") {
    return geospatial ? geospatial_of(text) : columnar::utf8();
  }
  // Unknown names succeed as Utf8, just as STRING does, so ARRAY<FOO> is a list of Utf8. Null is
  // kept for malformed text, such as an ARRAY without brackets.
  return columnar::utf8();
}

std::shared_ptr<DataType> quorvantel_type_to_arrow(std::string_view type_text) {
  return quorvantel_type_to_arrow_with_interval(type_text, std::nullopt);
}

std::shared_ptr<DataType> quorvantel_type_to_arrow_with_interval(std::string_view type_text,
                                                                 std::optional<std::string_view> interval_qualifier) {
  return quorvantel_type_to_arrow_with_options(type_text, interval_qualifier, false);
}

std::shared_ptr<DataType> quorvantel_type_to_arrow_with_options(
    std::string_view type_text, std::optional<std::string_view> interval_qualifier, bool geospatial) {
  auto type = parse_type_text(type_text, interval_qualifier, geospatial, 0);
  return type ? type : columnar::utf8();
}

}  // namespace quorvantel_sql_kernel::metadata::type_mapping
