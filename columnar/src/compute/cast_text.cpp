// Casts to text (utf8, large_utf8) and to binary types.

#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/util/decimal.h"
#include "compute/cast_internal.h"
#include "columnar/util/formatting.h"

namespace columnar::compute::internal {
namespace {

Status CastError(std::string message) {
  return Status::Invalid(std::move(message)).WithCategory(ErrorCategory::kCast);
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparisons below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    // The high bits of the lead byte give the sequence length, and the remaining low bits start
    // the code point: 110xxxxx carries five, 1110xxxx four and 11110xxx three.
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) cannot start a character, and 0xF8 and above start
      // none.
      return false;
    }
    // Must precede the loop, which would otherwise read past the end of a value cut off inside a
    // character.
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      // Each continuation byte must look like 10xxxxxx and adds six bits. C3 A9 gives 3 << 6 |
      // 0x29 = 0xE9.
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length; entries 0 and 1 only pad the
    // table. C0 80 decodes to 0, below 0x80, and is refused as overlong. ED A0 80 decodes to the
    // surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code point.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

template <typename C>
void AppendInteger(C value, std::string* out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room and its error code is not consulted. It writes no terminator, hence the
  // append up to end. Eight-bit types also come out as numbers and not as characters.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, end);
}

// Writes the text of row `row` into `out`; the source type decides the form.
using Formatter = std::function<Status(int64_t row, std::string* out)>;

// Switches on the type once and returns a closure that only formats, so rows pay no type dispatch.
// The closures hold raw pointers into the input and do not own it, so the input must outlive them.
// An empty function means that the type has no text form here.
Result<Formatter> MakeFormatter(const std::shared_ptr<Array>& input) {
  const ArrayData& data = *input->data();
  const DataType& type = *input->type();
  // The argument is a typed null pointer that only serves to deduce C and is never read. The slice
  // offset is added here, so the closures index by row from 0.
  auto values = [&data]<typename C>(C*) { return data.buffers[1]->data_as<C>() + data.offset; };
  switch (type.id()) {
    case Type::BOOL: {
      // Booleans are packed as bits, so they are read through the array class and not through a
      // typed pointer.
      const auto* array = static_cast<const BooleanArray*>(input.get());
      return Formatter([array](int64_t row, std::string* out) {
        out->append(array->Value(row) ? "true" : "false");
        return Status::OK();
      });
    }
// One case per integer type; the types differ only in how wide a value is read. Each expansion has
// its own braces, which keeps the repeated name raw from clashing.
#define COLUMNAR_INTEGER_FORMATTER(ID, CTYPE)                                  \
  case Type::ID: {                                                             \
    const CTYPE* raw = values(static_cast<CTYPE*>(nullptr));                   \
    return Formatter([raw](int64_t row, std::string* out) {                    \
      AppendInteger(raw[row], out);                                            \
      return Status::OK();                                                     \
    });                                                                        \
  }
      COLUMNAR_INTEGER_FORMATTER(INT8, int8_t)
      COLUMNAR_INTEGER_FORMATTER(INT16, int16_t)
      COLUMNAR_INTEGER_FORMATTER(INT32, int32_t)
      COLUMNAR_INTEGER_FORMATTER(INT64, int64_t)
      COLUMNAR_INTEGER_FORMATTER(UINT8, uint8_t)
      COLUMNAR_INTEGER_FORMATTER(UINT16, uint16_t)
      COLUMNAR_INTEGER_FORMATTER(UINT32, uint32_t)
      COLUMNAR_INTEGER_FORMATTER(UINT64, uint64_t)
#undef COLUMNAR_INTEGER_FORMATTER
    case Type::HALF_FLOAT: {
      // Widen through the float cast so one conversion routine owns the bit layout.
      return Formatter(nullptr);
    }
    case Type::FLOAT: {
      const float* raw = values(static_cast<float*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatFloat(raw[row]));
        return Status::OK();
      });
    }
    case Type::DOUBLE: {
      const double* raw = values(static_cast<double*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatDouble(raw[row]));
        return Status::OK();
      });
    }
    case Type::DECIMAL128: {
      // Decimals are addressed as 16-byte groups, so the offset and the row are both multiplied by
      // 16. The stored integer carries no scale, so the type's scale is captured with the pointer.
      const uint8_t* raw = data.buffers[1]->data() + data.offset * 16;
      const int32_t scale = static_cast<const DecimalType&>(type).scale();
      return Formatter([raw, scale](int64_t row, std::string* out) {
        out->append(Decimal128(raw + row * 16).ToString(scale));
        return Status::OK();
      });
    }
    case Type::DECIMAL256: {
      // Same layout as the 128-bit case, with 32 bytes per value.
      const uint8_t* raw = data.buffers[1]->data() + data.offset * 32;
      const int32_t scale = static_cast<const DecimalType&>(type).scale();
      return Formatter([raw, scale](int64_t row, std::string* out) {
        out->append(Decimal256(raw + row * 32).ToString(scale));
        return Status::OK();
      });
    }
    case Type::DATE32: {
      const int32_t* raw = values(static_cast<int32_t*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatDate32(raw[row]));
        return Status::OK();
      });
    }
    case Type::DATE64: {
      const int64_t* raw = values(static_cast<int64_t*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatDate64(raw[row]));
        return Status::OK();
      });
    }
    case Type::TIME32: {
      const int32_t* raw = values(static_cast<int32_t*>(nullptr));
      const TimeUnit::type unit = static_cast<const TimeType&>(type).unit();
      return Formatter([raw, unit](int64_t row, std::string* out) {
        out->append(format::FormatTime(raw[row], unit));
        return Status::OK();
      });
    }
    case Type::TIME64: {
      const int64_t* raw = values(static_cast<int64_t*>(nullptr));
      const TimeUnit::type unit = static_cast<const TimeType&>(type).unit();
      return Formatter([raw, unit](int64_t row, std::string* out) {
        out->append(format::FormatTime(raw[row], unit));
        return Status::OK();
      });
    }
    case Type::TIMESTAMP: {
      const auto& timestamp_type = static_cast<const TimestampType&>(type);
      const int64_t* raw = values(static_cast<int64_t*>(nullptr));
      const TimeUnit::type unit = timestamp_type.unit();
      // Resolved once for the column, so an unknown zone name fails here before a row is
      // formatted.
      COLUMNAR_ASSIGN_OR_RAISE(ZoneOffsets zone, ZoneOffsets::Make(timestamp_type.timezone()));
      // Has to be tested apart from is_utc, because ZoneOffsets::Make also maps an empty zone to
      // UTC. A timestamp without a zone is written bare, with no "Z" claiming that it is a UTC
      // instant.
      if (timestamp_type.timezone().empty()) {
        return Formatter([raw, unit](int64_t row, std::string* out) {
          out->append(format::FormatTimestamp(raw[row], unit));
          return Status::OK();
        });
      }
      // UTC instants are written with "Z"; other zones as the zone's wall-clock time and its
      // offset ("2016-02-29 10:42:23-0700"), as Arrow writes them.
      return Formatter([raw, unit, zone](int64_t row, std::string* out) {
        if (zone.is_utc()) {
          out->append(format::FormatTimestamp(raw[row], unit));
          out->push_back('Z');
          return Status::OK();
        }
        const int64_t per_second = format::UnitsPerSecond(unit);
        // The offset lookup wants UTC seconds; flooring keeps an instant just before the epoch in
        // its own second.
        const int64_t offset = zone.OffsetSeconds(format::FloorDiv(raw[row], per_second));
        int64_t local;
        // A value close to the int64_t limits can leave the range once shifted to local time, most
        // easily in nanoseconds. That is reported for the row and not wrapped into a wrong date.
        if (__builtin_add_overflow(raw[row], offset * per_second, &local)) {
          return CastError("Timestamp " + std::to_string(raw[row]) + " is out of range in its time zone");
        }
        out->append(format::FormatTimestamp(local, unit));
        // The sign is taken off before splitting, as division and remainder would otherwise both
        // come out negative. An offset of -12600 gives 210 minutes, then 3 and 30, written as
        // "-0330". Seconds beyond a whole minute are not written.
        const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
        // Holds the sign, four digits and the terminator, which is six bytes.
        char text[8];
        std::snprintf(text, sizeof(text), "%c%02d%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                      static_cast<int>(minutes % 60));
        out->append(text);
        return Status::OK();
      });
    }
    case Type::INTERVAL_MONTHS: {
      const int32_t* raw = values(static_cast<int32_t*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatMonthInterval(raw[row]));
        return Status::OK();
      });
    }
    case Type::INTERVAL_DAY_TIME: {
      // Each row is one struct, so the days and milliseconds are read together from a single slot
      // of the values buffer.
      const auto* raw = values(static_cast<DayTimeIntervalType::DayMilliseconds*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatDayTimeInterval(raw[row].days, raw[row].milliseconds));
        return Status::OK();
      });
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto* raw = values(static_cast<MonthDayNanoIntervalType::MonthDayNanos*>(nullptr));
      return Formatter([raw](int64_t row, std::string* out) {
        out->append(format::FormatMonthDayNanoInterval(raw[row].months, raw[row].days, raw[row].nanoseconds));
        return Status::OK();
      });
    }
    case Type::DURATION: {
      const int64_t* raw = values(static_cast<int64_t*>(nullptr));
      // Writes the bare count with no unit, so 5 seconds and 5 milliseconds both become "5".
      return Formatter([raw](int64_t row, std::string* out) {
        AppendInteger(raw[row], out);
        return Status::OK();
      });
    }
    case Type::STRING:
    case Type::BINARY: {
      // Text and binary columns share the 32-bit offset layout, so one accessor serves both. The
      // bytes are copied as they are; checking them is left to FormatRows.
      const auto* array = static_cast<const BinaryArray*>(input.get());
      return Formatter([array](int64_t row, std::string* out) {
        out->append(array->GetView(row));
        return Status::OK();
      });
    }
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: {
      const auto* array = static_cast<const LargeBinaryArray*>(input.get());
      return Formatter([array](int64_t row, std::string* out) {
        out->append(array->GetView(row));
        return Status::OK();
      });
    }
    case Type::FIXED_SIZE_BINARY: {
      const int32_t width = static_cast<const FixedSizeBinaryType&>(type).byte_width();
      const uint8_t* raw = data.buffers[1]->data() + data.offset * width;
      return Formatter([raw, width](int64_t row, std::string* out) {
        // The length is passed explicitly, so zero bytes inside a value are kept and do not end
        // it.
        out->append(reinterpret_cast<const char*>(raw + row * width), static_cast<size_t>(width));
        return Status::OK();
      });
    }
    default:
      return Formatter(nullptr);
  }
}

// Sources whose bytes carry no promise of being UTF-8. CastToText validates only these, since text
// columns are taken as valid and the other formatters produce their own text.
bool IsBinarySource(Type::type id) {
  return id == Type::BINARY || id == Type::LARGE_BINARY || id == Type::FIXED_SIZE_BINARY;
}

// Shared row loop for the variable-length targets. The builder is default-constructed, which is
// why the fixed-size target, whose builder needs its type, has a loop of its own in CastToBinary.
template <typename Builder>
Result<std::shared_ptr<Array>> FormatRows(const std::shared_ptr<Array>& input, const Formatter& format,
                                          bool validate_utf8, const CastOptions& options) {
  Builder builder;
  std::string scratch;
  return CastRows(*input, builder, options, [&](int64_t row, Builder& out) -> Status {
    // Formatters append, so without this a row would begin with the text of the rows before it.
    // Reusing one string also avoids an allocation for each row.
    scratch.clear();
    COLUMNAR_RETURN_NOT_OK(format(row, &scratch));
    if (validate_utf8 && !IsValidUtf8(scratch)) {
      return CastError("Invalid UTF8 payload");
    }
    return out.Append(scratch);
  });
}

}  // namespace

Result<std::shared_ptr<Array>> CastToText(const std::shared_ptr<Array>& input,
                                          const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  const Type::type from = input->type_id();
  // Handled before MakeFormatter, which returns an empty function for this type. Every half value
  // is exact in 32 bits, and the second call sees FLOAT, so the recursion is one level deep.
  if (from == Type::HALF_FLOAT) {
    COLUMNAR_ASSIGN_OR_RAISE(auto widened, CastToFloating(input, float32(), options));
    return CastToText(widened, to_type, options);
  }
  COLUMNAR_ASSIGN_OR_RAISE(Formatter format, MakeFormatter(input));
  if (!format) return UnsupportedCast(*input->type(), *to_type);
  // With allow_invalid_utf8 set, binary bytes enter the text column unchecked.
  const bool validate = IsBinarySource(from) && !options.allow_invalid_utf8;
  if (to_type->id() == Type::STRING) {
    // The offsets of a 32-bit text column cannot pass 2^31 - 1 bytes.
    return FormatRows<StringBuilder>(input, format, validate, options);
  }
  // Taken for any target other than STRING, so callers must pass only the two text types.
  return FormatRows<LargeStringBuilder>(input, format, validate, options);
}

// Accepts only sources that are already bytes: numbers, dates and the like are refused and not
// rendered as text. For the accepted sources the formatter is a plain copy.
Result<std::shared_ptr<Array>> CastToBinary(const std::shared_ptr<Array>& input,
                                            const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  const Type::type from = input->type_id();
  const bool bytes_source = from == Type::STRING || from == Type::LARGE_STRING || IsBinarySource(from);
  if (!bytes_source) return UnsupportedCast(*input->type(), *to_type);
  // Not tested for emptiness, as CastToText does, because each source type let through above has
  // its own case in MakeFormatter. A type added to bytes_source needs one too.
  COLUMNAR_ASSIGN_OR_RAISE(Formatter format, MakeFormatter(input));
  // Binary columns may hold any bytes, so validation is off.
  if (to_type->id() == Type::BINARY) return FormatRows<BinaryBuilder>(input, format, false, options);
  if (to_type->id() == Type::LARGE_BINARY) return FormatRows<LargeBinaryBuilder>(input, format, false, options);
  if (to_type->id() == Type::FIXED_SIZE_BINARY) {
    const int32_t width = static_cast<const FixedSizeBinaryType&>(*to_type).byte_width();
    FixedSizeBinaryBuilder builder(to_type);
    std::string scratch;
    return CastRows(*input, builder, options, [&](int64_t row, FixedSizeBinaryBuilder& out) -> Status {
      scratch.clear();
      COLUMNAR_RETURN_NOT_OK(format(row, &scratch));
      // Values are neither padded nor cut: "abc" cast to a width of 4 is an error for that row.
      if (static_cast<int64_t>(scratch.size()) != width) {
        return CastError("Failed casting from " + input->type()->ToString() + " to " + to_type->ToString() +
                         ": widths must match");
      }
      return out.Append(scratch);
    });
  }
  return UnsupportedCast(*input->type(), *to_type);
}

}  // namespace columnar::compute::internal
