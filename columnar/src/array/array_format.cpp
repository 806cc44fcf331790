/*
 * Renders arrays as text in two styles. ToString recurses through nested data: Print handles a
 * whole array and PrintValue one row, both appending to a shared string and passing the indent
 * down. ToDisplayString writes a class-like header and one value per line, and falls back to the
 * type name plus ToString for types outside its flat set.
 */
#include <string>

#include "columnar/array/array_base.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "columnar/scalar.h"

namespace columnar {

namespace {

// Arrow's pretty-printed form: one value per line, two-space indent per nesting level.
void Print(const Array& array, int indent, std::string* out);

void Pad(int indent, std::string* out) { out->append(static_cast<size_t>(indent), ' '); }

// Pads its own first line and adds no newline, so Print supplies the separators. For [[1, 2],
// null] printed at indent 0, the inner brackets and null land at indent 2 and the numbers at 4.
void PrintValue(const Array& array, int64_t i, int indent, std::string* out) {
  if (array.IsNull(i)) {
    Pad(indent, out);
    *out += "null";
    return;
  }
  switch (array.type_id()) {
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW: {
      std::shared_ptr<Array> slice;
      // A map row is sliced like a list row; the slice is an array of entry structs, which Print
      // then shows column by column.
      if (array.type_id() == Type::LIST || array.type_id() == Type::MAP) {
        slice = static_cast<const ListArray&>(array).value_slice(i);
      } else if (array.type_id() == Type::LARGE_LIST) {
        slice = static_cast<const LargeListArray&>(array).value_slice(i);
      } else if (array.type_id() == Type::FIXED_SIZE_LIST) {
        slice = static_cast<const FixedSizeListArray&>(array).value_slice(i);
      } else if (array.type_id() == Type::LIST_VIEW) {
        slice = static_cast<const ListViewArray&>(array).value_slice(i);
      } else {
        slice = static_cast<const LargeListViewArray&>(array).value_slice(i);
      }
      // The indent is passed on unchanged because Print pads the opening bracket itself.
      Print(*slice, indent, out);
      return;
    }
    default:
      break;
  }
  Pad(indent, out);
  auto scalar = array.GetScalar(i);
  // A failed lookup leaves a marker in the text and printing goes on with the next value.
  if (!scalar.ok()) {
    *out += "<error>";
    return;
  }
  const Type::type id = array.type_id();
  if (id == Type::STRING || id == Type::LARGE_STRING || id == Type::STRING_VIEW) {
    out->push_back('"');
    *out += (*scalar)->ToString();
    out->push_back('"');
  } else {
    *out += (*scalar)->ToString();
  }
}

void Print(const Array& array, int indent, std::string* out) {
  // Structs print by column, so they are handled before the row loop and PrintValue is not called
  // with a struct array.
  if (array.type_id() == Type::STRUCT) {
    const auto& st = static_cast<const StructArray&>(array);
    Pad(indent, out);
    *out += "-- is_valid:";
    if (array.null_count() == 0) {
      *out += " all not null";
    } else {
      *out += "\n";
      for (int64_t i = 0; i < array.length(); ++i) {
        Pad(indent + 2, out);
        *out += array.IsValid(i) ? "true" : "false";
        *out += "\n";
      }
    }
    for (int k = 0; k < st.num_fields(); ++k) {
      *out += "\n";
      Pad(indent, out);
      *out += "-- child " + std::to_string(k) + " type: " + st.field(k)->type()->ToString() + "\n";
      Print(*st.field(k), indent + 2, out);
    }
    return;
  }
  Pad(indent, out);
  // Returning early keeps an empty array on one line as [].
  if (array.length() == 0) {
    *out += "[]";
    return;
  }
  *out += "[\n";
  for (int64_t i = 0; i < array.length(); ++i) {
    PrintValue(array, i, indent + 2, out);
    if (i + 1 < array.length()) *out += ",";
    *out += "\n";
  }
  Pad(indent, out);
  *out += "]";
}

// One value as the kernel's diagnostics print it.
std::string DisplayValue(const Array& array, int64_t i) {
  // Validity is not tested here, so the caller must handle null rows first, as ToDisplayString
  // does.
  switch (array.type_id()) {
    case Type::INTERVAL_MONTHS:
      return std::to_string(static_cast<const MonthIntervalArray&>(array).Value(i));
    case Type::INTERVAL_DAY_TIME: {
      const auto v = static_cast<const DayTimeIntervalArray&>(array).Value(i);
      return "IntervalDayTime { days: " + std::to_string(v.days) + ", milliseconds: " + std::to_string(v.milliseconds) +
             " }";
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto v = static_cast<const MonthDayNanoIntervalArray&>(array).Value(i);
      return "IntervalMonthDayNano { months: " + std::to_string(v.months) + ", days: " + std::to_string(v.days) +
             ", nanoseconds: " + std::to_string(v.nanoseconds) + " }";
    }
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW: {
      auto scalar = array.GetScalar(i);
      std::string out = "\"";
      // If the lookup fails, the result is just a pair of quotes.
      if (scalar.ok()) out += (*scalar)->ToString();
      return out + "\"";
    }
    default: {
      auto scalar = array.GetScalar(i);
      return scalar.ok() ? (*scalar)->ToString() : std::string("?");
    }
  }
}

// A null result means there is no fixed name, and ToDisplayString then tries the PrimitiveArray
// form.
const char* DisplayClass(Type::type id) {
  switch (id) {
    case Type::BOOL:
      return "BooleanArray";
    case Type::STRING:
      return "StringArray";
    case Type::LARGE_STRING:
      return "LargeStringArray";
    case Type::BINARY:
      return "BinaryArray";
    case Type::LARGE_BINARY:
      return "LargeBinaryArray";
    default:
      return nullptr;
  }
}

}  // namespace

std::string Array::ToDisplayString() const {
  const Type::type id = type_id();
  std::string out;
  if (const char* name = DisplayClass(id)) {
    out = name;
  } else if (is_numeric(id) || is_temporal(id) || is_decimal(id)) {
    out = "PrimitiveArray<" + type()->ToDisplayString() + ">";
  } else {
    // Types without a flat form, such as lists and structs, get the nested layout from ToString.
    return type()->ToDisplayString() + "\n" + ToString();
  }
  out += "\n[\n";
  for (int64_t i = 0; i < length(); ++i) {
    out += "  ";
    out += IsNull(i) ? std::string("null") : DisplayValue(*this, i);
    // The comma follows the last value too, unlike in Print: [1, null] gives the lines "1," and
    // "null,".
    out += ",\n";
  }
  return out + "]";
}

std::string Array::ToString() const {
  std::string out;
  Print(*this, 0, &out);
  return out;
}

}  // namespace columnar
