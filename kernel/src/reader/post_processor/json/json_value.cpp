/*
 * Turns one row of an Arrow array into compact JSON text appended to the caller's string.
 * write_json_value picks a layout by the array's type id, and the list, struct and map writers
 * call back into it for their elements, so nested types are handled by recursion. The Field passed
 * down at each level matters because its metadata decides whether a text is quoted or copied raw.
 * Numbers, decimals and binary are laid out here, while dates, timestamps, durations and intervals
 * are delegated to the temporal text functions. Nothing is kept between calls; the output string
 * is the only thing carried along.
 */
#include "reader/post_processor/json/json_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "kernel_error/error.h"
#include "reader/post_processor/json/temporal_text.h"
#include "util/codec/base64.h"
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::reader::post_processor::json {

using columnar::Type;
using kernel_error::Error;

namespace {

// Looked up in a field's metadata by write_json_text; the value "VARIANT" there switches quoting
// off.
constexpr std::string_view kTypeNameKey = "quorvantel.type_name";

// Places the point in a signed integer text so that `scale` digits follow it.
std::string scale_integer_text(std::string digits, std::int32_t scale) {
  // The sign is taken off first so that digits.size() counts digits only, and it is put back at
  // the end.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  if (scale < 0) {
    // "12" with scale -2 becomes "1200"; a zero stays "0" instead of growing to "000".
    if (digits != "0") digits.append(static_cast<std::size_t>(-scale), '0');
  } else if (scale > 0) {
    const auto s = static_cast<std::size_t>(scale);
    // "12345" with scale 2 has more digits than the scale, so the point goes in at index 3, giving
    // "123.45".
    if (digits.size() > s) {
      digits.insert(digits.size() - s, 1, '.');
    } else {
      // With too few digits the gap is filled with zeros: "5" with scale 2 becomes "0.05", and
      // "12" becomes "0.12".
      digits = "0." + std::string(s - digits.size(), '0') + digits;
    }
  }
  return negative ? "-" + digits : digits;
}

// Gives nullptr when the array object is not of the requested class, so callers must test the
// result before using it; they turn a null into an internal error.
template <typename ArrayType>
const ArrayType* as(const columnar::Array& array) {
  return dynamic_cast<const ArrayType*>(&array);
}

Error downcast_failed(const columnar::Array& array) {
  return Error::internal().format("unexpected array class for Arrow type {} in json encoder", array.type()->ToString());
}

// Shared by LIST and LARGE_LIST, whose array classes differ but offer the same accessors. The
// slice holds just this row's elements, which is why write_json_list can walk it from 0 to its
// length.
template <typename ListArrayType>
Status write_list_row(const columnar::Array& array, std::int64_t row, std::string& out) {
  const auto* list = as<ListArrayType>(array);
  if (list == nullptr) return downcast_failed(array);
  return write_json_list(*list->value_slice(row), *list->list_type()->value_field(), out);
}

template <typename T>
void append_integer(T value, std::string& out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so 24 is enough
  // and the to_chars result needs no error check. No terminator is written, hence the append up to
  // result.ptr.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

}  // namespace

// Lets to_chars find the digits in scientific form, splits them into a digit string and an
// exponent, and then places the point itself, because the wanted layout matches none of the
// standard formats.
void write_json_float(double value, std::string& out) {
  if (std::isnan(value) || std::isinf(value)) {
    out += "null";
    return;
  }
  // Zero needs its own branch because -0.0 < 0 is false, so the sign test further down would lose
  // the minus.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars yields the shortest digits that read back to the same
  // double. Using fabs keeps the sign out of the digit string.
  const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars rejects a leading '+', so that is skipped together with the 'e'; a '-' is left in
  // place for it to parse.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (value < 0) out.push_back('-');
  // The limits are inclusive: 0.001 (exponent -3) and 1234567.0 (exponent 6) stay positional,
  // while 0.0001 becomes 1.0E-4 and 10000000 becomes 1.0E7. A lone digit gets a ".0" so that a
  // fraction part is present.
  if (exponent < -3 || exponent > 6) {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.size() > 1 ? digits.substr(1) : "0";
    out.push_back('E');
    append_integer(exponent, out);
  } else if (exponent < 0) {
    // 0.00125 is 1.25e-03, so two zeros go between the point and the digits 125.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Number of digits before the point. 123.45 has digits 12345 and exponent 2, so the point
    // follows the third digit. 1200 has digits 12 and exponent 3, so it is padded to four digits
    // and closed with ".0".
    const auto point = static_cast<std::size_t>(exponent + 1);
    if (point < digits.size()) {
      out += digits.substr(0, point);
      out.push_back('.');
      out += digits.substr(point);
    } else {
      out += digits;
      out.append(point - digits.size(), '0');
      out += ".0";
    }
  }
}

void write_json_string(std::string_view text, std::string& out) {
  util::json::append_escaped_string(out, text);  // quotes included
}

// The decision rests on the field, not on the text, so the Field passed in must be the one that
// describes this very value. Raw text is not checked for being valid JSON.
void write_json_text(std::string_view text, const columnar::Field& field, std::string& out) {
  const auto& metadata = field.metadata();
  if (metadata && metadata->size() > 0) {
    const int index = metadata->FindKey(kTypeNameKey);
    if (index >= 0 && metadata->value(index) == "VARIANT") {
      out += text;
      return;
    }
  }
  write_json_string(text, out);
}

std::string format_decimal128(const columnar::Decimal128& value, std::int32_t scale) {
  return scale_integer_text(value.ToIntegerString(), scale);
}

std::string format_decimal256(const columnar::Decimal256& value, std::int32_t scale) {
  return scale_integer_text(value.ToIntegerString(), scale);
}

// Writes every element of `values`, so callers pass a slice already narrowed to one row. An empty
// slice gives "[]".
Status write_json_list(const columnar::Array& values, const columnar::Field& value_field, std::string& out) {
  out.push_back('[');
  for (std::int64_t i = 0; i < values.length(); ++i) {
    if (i > 0) out.push_back(',');
    KERNEL_TRY(write_json_value(values, i, value_field, out));
  }
  out.push_back(']');
  return {};
}

// Names come from `fields` and values from the child arrays, paired by position; the loop stops at
// the shorter of the two. Names are not compared, so two fields with the same name are both
// written.
Status write_json_struct(const columnar::Array& struct_array, std::int64_t row, const columnar::FieldVector& fields,
                         std::string& out) {
  const auto* array = as<columnar::StructArray>(struct_array);
  if (array == nullptr) return downcast_failed(struct_array);
  out.push_back('{');
  for (std::size_t i = 0; i < fields.size() && i < static_cast<std::size_t>(array->num_fields()); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(fields[i]->name(), out);
    out.push_back(':');
    KERNEL_TRY(write_json_value(*array->field(static_cast<int>(i)), row, *fields[i], out));
  }
  out.push_back('}');
  return {};
}

// `entries` is the slice of key/value structs for one map row. JSON wants string keys, so each key
// is rendered as a value first and then quoted if it is not a string already. Entries keep their
// order, and repeated keys are written as often as they occur.
Status write_json_map(const columnar::Array& entries, const columnar::Field& entries_field, std::string& out) {
  out.push_back('{');
  const auto& entries_type = *entries_field.type();
  const auto* entries_struct = as<columnar::StructArray>(entries);
  // The shape is verified before fields 0 and 1 are taken as key and value, on the declared type
  // as well as on the actual array.
  if (entries_type.id() != Type::STRUCT || entries_type.num_fields() != 2 || entries_struct == nullptr ||
      entries_struct->num_fields() != 2) {
    return Error::internal().format("Map entries field has unexpected shape: {}", entries_type.ToString());
  }
  const auto& key_field = *entries_type.field(0);
  const auto& value_field = *entries_type.field(1);
  const auto& keys = *entries_struct->field(0);
  const auto& values = *entries_struct->field(1);
  std::string scratch;
  for (std::int64_t i = 0; i < entries.length(); ++i) {
    if (i > 0) out.push_back(',');
    if (keys.IsNull(i)) {
      out += "\"null\"";
    } else {
      // The key goes to a scratch buffer because its rendered form decides the quoting: a string
      // key arrives quoted and is copied, while the integer 7 becomes "7" and a struct key has its
      // whole JSON text escaped into one string.
      scratch.clear();
      KERNEL_TRY(write_json_value(keys, i, key_field, scratch));
      if (scratch.empty()) {
        out += "\"\"";
      } else if (scratch.front() == '"') {
        out += scratch;
      } else if (scratch == "null") {
        // A non-null key can still render as null, since write_json_float does that for NaN and
        // the infinities. The raw value is read again so that these three stay distinct as keys.
        double key = 0.0;
        bool floating = true;
        if (keys.type_id() == Type::DOUBLE) {
          key = keys.data()->GetValues<double>(1)[i];
        } else if (keys.type_id() == Type::FLOAT) {
          key = keys.data()->GetValues<float>(1)[i];
        } else {
          floating = false;
        }
        if (floating && std::isnan(key)) {
          out += "\"NaN\"";
        } else if (floating && std::isinf(key)) {
          out += key < 0 ? "\"-Infinity\"" : "\"Infinity\"";
        } else {
          out += "\"null\"";
        }
      } else {
        write_json_string(scratch, out);
      }
    }
    out.push_back(':');
    KERNEL_TRY(write_json_value(values, i, value_field, out));
  }
  out.push_back('}');
  return {};
}

// The central dispatch. The null test comes before the switch, so the branches can read the value
// slot without checking again, and a null row of a type that has no branch still gives null
// instead of an error.
Status write_json_value(const columnar::Array& array, std::int64_t row, const columnar::Field& field,
                        std::string& out) {
  if (array.IsNull(row)) {
    out += "null";
    return {};
  }
  const auto& data = *array.data();
  switch (array.type_id()) {
    case Type::NA: out += "null"; return {};
    // Booleans are bit-packed in Arrow, so they are read through the array class and not as a
    // plain values buffer like the integers below.
    case Type::BOOL: {
      const auto* booleans = as<columnar::BooleanArray>(array);
      if (booleans == nullptr) return downcast_failed(array);
      out += booleans->Value(row) ? "true" : "false";
      return {};
    }
    // Buffer 1 holds the values of a fixed-width Arrow array; buffer 0 is the validity bitmap.
    case Type::INT8: append_integer(data.GetValues<std::int8_t>(1)[row], out); return {};
    case Type::INT16: append_integer(data.GetValues<std::int16_t>(1)[row], out); return {};
    case Type::INT32: append_integer(data.GetValues<std::int32_t>(1)[row], out); return {};
    case Type::INT64: append_integer(data.GetValues<std::int64_t>(1)[row], out); return {};
    case Type::UINT8: append_integer(data.GetValues<std::uint8_t>(1)[row], out); return {};
    case Type::UINT16: append_integer(data.GetValues<std::uint16_t>(1)[row], out); return {};
    case Type::UINT32: append_integer(data.GetValues<std::uint32_t>(1)[row], out); return {};
    case Type::UINT64: append_integer(data.GetValues<std::uint64_t>(1)[row], out); return {};
    // Widened before formatting, so the digits are the shortest for the double: 0.1f is written as
    // 0.10000000149011612.
    case Type::FLOAT: write_json_float(static_cast<double>(data.GetValues<float>(1)[row]), out); return {};
    case Type::DOUBLE: write_json_float(data.GetValues<double>(1)[row], out); return {};
    case Type::DECIMAL128: {
      const auto* decimals = as<columnar::Decimal128Array>(array);
      if (decimals == nullptr) return downcast_failed(array);
      out += format_decimal128(decimals->GetValue(row), decimals->scale());
      return {};
    }
    case Type::DECIMAL256: {
      const auto* decimals = as<columnar::Decimal256Array>(array);
      if (decimals == nullptr) return downcast_failed(array);
      out += format_decimal256(decimals->GetValue(row), decimals->scale());
      return {};
    }
    case Type::STRING: {
      const auto* strings = as<columnar::StringArray>(array);
      if (strings == nullptr) return downcast_failed(array);
      write_json_text(strings->GetView(row), field, out);
      return {};
    }
    case Type::LARGE_STRING: {
      const auto* strings = as<columnar::LargeStringArray>(array);
      if (strings == nullptr) return downcast_failed(array);
      write_json_text(strings->GetView(row), field, out);
      return {};
    }
    case Type::BINARY: {
      const auto* bytes = as<columnar::BinaryArray>(array);
      if (bytes == nullptr) return downcast_failed(array);
      // Base64 text has no quotes or backslashes, so the quotes are added directly without the
      // escaping step.
      out.push_back('"');
      util::append_base64(bytes->GetView(row), out);
      out.push_back('"');
      return {};
    }
    case Type::LARGE_BINARY: {
      const auto* bytes = as<columnar::LargeBinaryArray>(array);
      if (bytes == nullptr) return downcast_failed(array);
      out.push_back('"');
      util::append_base64(bytes->GetView(row), out);
      out.push_back('"');
      return {};
    }
    case Type::FIXED_SIZE_BINARY: {
      const auto* bytes = as<columnar::FixedSizeBinaryArray>(array);
      if (bytes == nullptr) return Error::internal().context("FixedSizeBinary downcast failed in json encoder");
      out.push_back('"');
      util::append_base64(bytes->GetView(row), out);
      out.push_back('"');
      return {};
    }
    case Type::DATE32:
      out.push_back('"');
      append_date_text(data.GetValues<std::int32_t>(1)[row], out);
      out.push_back('"');
      return {};
    case Type::DATE64: {
      const std::int64_t millis = data.GetValues<std::int64_t>(1)[row];
      // Rounds down to whole days, since plain division rounds toward zero: -1 ms gives 0 - 1 =
      // day -1 (1969-12-31), while exactly -86400000 ms has no remainder and stays at -1.
      const std::int64_t days = millis / 86'400'000 - ((millis % 86'400'000 < 0) ? 1 : 0);
      out.push_back('"');
      append_date_text(days, out);
      out.push_back('"');
      return {};
    }
    case Type::TIMESTAMP: {
      const auto& type = static_cast<const columnar::TimestampType&>(*array.type());
      out.push_back('"');
      // Only the unit is handed over; a time zone in the type has no effect on the text.
      append_timestamp_text(data.GetValues<std::int64_t>(1)[row], type.unit(), out);
      out.push_back('"');
      return {};
    }
    case Type::DURATION: {
      KERNEL_TRY_ASSIGN(std::string text, format_duration(array, row));
      write_json_string(text, out);
      return {};
    }
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO: {
      KERNEL_TRY_ASSIGN(std::string text, format_interval(array, row));
      write_json_string(text, out);
      return {};
    }
    case Type::LIST: return write_list_row<columnar::ListArray>(array, row, out);
    case Type::LARGE_LIST: return write_list_row<columnar::LargeListArray>(array, row, out);
    case Type::FIXED_SIZE_LIST: {
      const auto* list = as<columnar::FixedSizeListArray>(array);
      if (list == nullptr) return Error::internal().context("FixedSizeList downcast failed in json encoder");
      const auto& type = static_cast<const columnar::FixedSizeListType&>(*array.type());
      return write_json_list(*list->value_slice(row), *type.value_field(), out);
    }
    case Type::STRUCT: return write_json_struct(array, row, array.type()->fields(), out);
    // A map is stored as a list of two-field structs, so the map type's value field describes the
    // whole entry, which write_json_map takes apart.
    case Type::MAP: {
      const auto* map = as<columnar::MapArray>(array);
      if (map == nullptr) return downcast_failed(array);
      return write_json_map(*map->value_slice(row), *map->map_type()->value_field(), out);
    }
    default:
      return Error::invalid_argument().format("JSON stringification not implemented for Arrow type {}",
                                              array.type()->ToString());
  }
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::json
