/*
 * Renders scalars as JSON by visiting them with a RapidJSON writer. Lists, structs and unions
 * recurse with the same visitor, so their parts land in one buffer; a map is built as separate
 * text and inserted raw. The scalar ConvertToJson reuses one visitor per thread and resets it
 * before each value, and the column overload calls it for each non-null row. Errors travel in two
 * ways: a visit may return a status, while a failure below a list, struct or map is thrown.
 */
#include "result_set/json/scalar_to_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/builder_binary.h"
#include "columnar/type.h"
#include "columnar/util/base64.h"
#include "columnar/util/formatting.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/accessors/text_formats.h"
#include "result_set/json/json_text.h"
#include "result_set/timezone/zoned_timestamp.h"

namespace quorvantel::odbc {

namespace {

using core::ThrowIfStatusNotOk;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// The text of a single value cast to utf8.
columnar::Result<std::string> CastScalarToText(const columnar::Scalar& scalar) {
  COLUMNAR_ASSIGN_OR_RAISE(auto text, scalar.CastTo(columnar::utf8()));
  // A null result is caught before view(), which needs a value to look at.
  if (!text->is_valid) return std::string("null");
  return std::string(static_cast<const columnar::StringScalar&>(*text).view());
}

// Tells which map keys go without quotes. Types outside the list, BOOL among them, are quoted.
// HALF_FLOAT is accepted here although the visitor refuses it as a value, because keys are cast to
// text and not visited.
bool IsNumericKey(columnar::Type::type id) {
  switch (id) {
    case columnar::Type::UINT8:
    case columnar::Type::INT8:
    case columnar::Type::UINT16:
    case columnar::Type::INT16:
    case columnar::Type::UINT32:
    case columnar::Type::INT32:
    case columnar::Type::UINT64:
    case columnar::Type::INT64:
    case columnar::Type::HALF_FLOAT:
    case columnar::Type::FLOAT:
    case columnar::Type::DOUBLE:
    case columnar::Type::DECIMAL128:
    case columnar::Type::DECIMAL256: return true;
    default: return false;
  }
}

class ScalarToJson : public columnar::ScalarVisitor {
 public:
  ScalarToJson() : writer_(buffer_) {}

  // The writer must be reset along with the buffer: it remembers that a root value was written and
  // which arrays or objects are open, and an earlier value that threw midway leaves some of them
  // open.
  void Reset() {
    buffer_.Clear();
    writer_.Reset(buffer_);
  }
  std::string Text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

  columnar::Status Visit(const columnar::NullScalar&) override { return Done(writer_.Null()); }
  columnar::Status Visit(const columnar::BooleanScalar& s) override { return Done(writer_.Bool(s.value)); }
  columnar::Status Visit(const columnar::Int8Scalar& s) override { return Done(writer_.Int(s.value)); }
  columnar::Status Visit(const columnar::Int16Scalar& s) override { return Done(writer_.Int(s.value)); }
  columnar::Status Visit(const columnar::Int32Scalar& s) override { return Done(writer_.Int(s.value)); }
  columnar::Status Visit(const columnar::Int64Scalar& s) override { return Done(writer_.Int64(s.value)); }
  columnar::Status Visit(const columnar::UInt8Scalar& s) override { return Done(writer_.Uint(s.value)); }
  columnar::Status Visit(const columnar::UInt16Scalar& s) override { return Done(writer_.Uint(s.value)); }
  columnar::Status Visit(const columnar::UInt32Scalar& s) override { return Done(writer_.Uint(s.value)); }
  columnar::Status Visit(const columnar::UInt64Scalar& s) override { return Done(writer_.Uint64(s.value)); }
  columnar::Status Visit(const columnar::HalfFloatScalar&) override {
    return columnar::Status::NotImplemented("Cannot convert HalfFloatScalar to JSON.");
  }
  columnar::Status Visit(const columnar::FloatScalar& s) override {
    // Widening is exact but shows the float's real value: 0.1f comes out as 0.10000000149011612.
    return Done(writer_.Double(static_cast<double>(s.value)));
  }
  columnar::Status Visit(const columnar::DoubleScalar& s) override { return Done(writer_.Double(s.value)); }
  columnar::Status Visit(const columnar::StringScalar& s) override { return String(s.view()); }
  columnar::Status Visit(const columnar::LargeStringScalar& s) override { return String(s.view()); }
  columnar::Status Visit(const columnar::BinaryScalar& s) override { return Base64(s.view()); }
  columnar::Status Visit(const columnar::LargeBinaryScalar& s) override { return Base64(s.view()); }
  columnar::Status Visit(const columnar::FixedSizeBinaryScalar& s) override { return Base64(s.view()); }
  columnar::Status Visit(const columnar::Date32Scalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::Date64Scalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::Time32Scalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::Time64Scalar& s) override { return CastText(s); }
  // The same text as the nested-column renderer and the flat columns give the value.
  columnar::Status Visit(const columnar::TimestampScalar& s) override {
    char text[TimestampTextFormatter::kMaxTextBytes];
    const int length = TimestampTextFormatter(*s.type).Format(s.value, text);
    return String(std::string_view(text, static_cast<size_t>(length)));
  }
  columnar::Status Visit(const columnar::DurationScalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::MonthIntervalScalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::DayTimeIntervalScalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::MonthDayNanoIntervalScalar& s) override { return CastText(s); }
  columnar::Status Visit(const columnar::Decimal128Scalar& s) override { return Decimal(s.ToString()); }
  columnar::Status Visit(const columnar::Decimal256Scalar& s) override { return Decimal(s.ToString()); }
  columnar::Status Visit(const columnar::ListScalar& s) override { return List(*s.value); }
  columnar::Status Visit(const columnar::LargeListScalar& s) override { return List(*s.value); }
  columnar::Status Visit(const columnar::FixedSizeListScalar& s) override { return List(*s.value); }
  columnar::Status Visit(const columnar::MapScalar& s) override {
    const std::string text = FormatMapAsJsonObject(s, [](const columnar::Scalar& value) {
      // A writer of its own per value, so the parent's writer state is left alone.
      ScalarToJson nested;
      // The callback returns a string and has no way to return a status, so a failure is thrown
      // through FormatMapAsJsonObject.
      ThrowIfStatusNotOk(value.Accept(&nested));
      return nested.Text();
    });
    // RawValue copies the text unescaped but still lets the writer put the comma or colon that
    // belongs before it. The writer's own Key would quote numeric keys.
    return Done(writer_.RawValue(text.data(), text.size(), rapidjson::kObjectType));
  }
  columnar::Status Visit(const columnar::StructScalar& s) override {
    writer_.StartObject();
    const auto& type = static_cast<const columnar::StructType&>(*s.type);
    for (int i = 0; i < type.num_fields(); ++i) {
      writer_.Key(type.field(i)->name().c_str());
      const auto& field = s.value[static_cast<size_t>(i)];
      // A field may be a null pointer as well as an invalid scalar; both keep their key and get
      // null.
      if (field && field->is_valid) {
        ThrowIfStatusNotOk(field->Accept(this));
      } else {
        writer_.Null();
      }
    }
    writer_.EndObject();
    return columnar::Status::OK();
  }
  columnar::Status Visit(const columnar::SparseUnionScalar& s) override { return Union(s); }
  columnar::Status Visit(const columnar::DenseUnionScalar& s) override { return Union(s); }
  columnar::Status Visit(const columnar::DictionaryScalar&) override {
    return columnar::Status::NotImplemented("Cannot convert DictionaryScalar to JSON.");
  }

 private:
  // Drops the writer's success flag. With kWriteNanAndInfFlag set, Double writes NaN and
  // infinities instead of returning false for them.
  static columnar::Status Done(bool) { return columnar::Status::OK(); }

  columnar::Status String(std::string_view text) {
    return Done(writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size())));
  }
  columnar::Status Base64(std::string_view bytes) {
    const std::string text = columnar::util::base64_encode(bytes);
    return Done(writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size())));
  }
  columnar::Status CastText(const columnar::Scalar& scalar) {
    auto text = CastScalarToText(scalar);
    if (!text.ok()) return text.status();
    return String(*text);
  }
  // The decimal's text is written as it is, without quotes, so no digit is lost by going through a
  // double.
  columnar::Status Decimal(const std::string& text) {
    return Done(writer_.RawValue(text.data(), text.size(), rapidjson::kNumberType));
  }
  columnar::Status List(const columnar::Array& values) {
    writer_.StartArray();
    for (int64_t i = 0; i < values.length(); ++i) {
      // Null elements are written here and never visited, so [1,null,3] keeps its three positions.
      if (values.IsNull(i)) {
        writer_.Null();
        continue;
      }
      auto element = values.GetScalar(i);
      ThrowIfStatusNotOk(element.status());
      ThrowIfStatusNotOk((*element)->Accept(this));
    }
    writer_.EndArray();
    return columnar::Status::OK();
  }
  columnar::Status Union(const columnar::UnionScalar& s) {
    // A union leaves no trace of its own in the text: the value it holds is rendered as if it
    // stood alone.
    if (!s.value || !s.value->is_valid) return Done(writer_.Null());
    return s.value->Accept(this);
  }

  // The writer keeps a pointer to this buffer, so the two have to live and stay together.
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
};

}  // namespace

// The scalar must be a valid map, whose value is a struct array with keys in field 0 and values in
// field 1. Entries are written in stored order and duplicate keys are kept. With ConvertToJson as
// format_value, the entries 1 to "a" and 2 to null give {1:"a",2:null}.
std::string FormatMapAsJsonObject(const columnar::Scalar& map_scalar,
                                  const std::function<std::string(const columnar::Scalar&)>& format_value) {
  const auto& map = static_cast<const columnar::MapScalar&>(map_scalar);
  const auto& entries = static_cast<const columnar::StructArray&>(*map.value);
  std::string text = "{";
  for (int64_t i = 0; i < entries.length(); ++i) {
    if (i > 0) text.push_back(',');
    auto key = entries.field(0)->GetScalar(i);
    // If the key failed, its result stands in for the value, so the value is not fetched and the
    // key's status is the one reported below.
    auto value = key.ok() ? entries.field(1)->GetScalar(i) : key;
    if (!key.ok() || !value.ok()) {
      const auto& status = key.ok() ? value.status() : key.status();
      throw core::DriverException::General("Failed to extract map entry scalar: " + status.ToString());
    }
    const columnar::Scalar& key_scalar = **key;
    if (!key_scalar.is_valid) {
      text += "null";
    } else {
      auto key_text = CastScalarToText(key_scalar);
      // A key that cannot be cast does not fail the map; the scalar's own ToString text is used.
      if (!key_text.ok()) {
        text += key_scalar.ToString();
      } else if (IsNumericKey(key_scalar.type->id())) {
        text += *key_text;
      } else {
        AppendJsonString(reinterpret_cast<const uint8_t*>(key_text->data()), key_text->size(), text);
      }
    }
    text.push_back(':');
    const columnar::Scalar& value_scalar = **value;
    // Nulls are settled here, so format_value can rely on getting a valid scalar.
    text += value_scalar.is_valid ? format_value(value_scalar) : "null";
  }
  text.push_back('}');
  return text;
}

}  // namespace quorvantel::odbc

namespace quorvantel::odbc::core {

std::string ConvertToJson(const columnar::Scalar& scalar) {
  // One visitor per thread saves building a buffer for every value. It also means this function
  // must not be entered again while a visit is running on the same thread, since the reset would
  // wipe the outer text; the map visit uses a visitor of its own instead.
  thread_local ScalarToJson converter;
  converter.Reset();
  ThrowIfStatusNotOk(scalar.Accept(&converter));
  return converter.Text();
}

// Builder and GetScalar failures come back as a status, but a value without a JSON form throws out
// of the scalar overload, so callers have to expect both.
columnar::Result<std::shared_ptr<columnar::Array>> ConvertToJson(const std::shared_ptr<columnar::Array>& array) {
  columnar::StringBuilder builder;
  COLUMNAR_RETURN_NOT_OK(builder.ReserveData(array->length()));
  for (int64_t i = 0; i < array->length(); ++i) {
    // A null row stays a null in the result and does not become the text null, which appears only
    // for nulls inside a value.
    if (array->IsNull(i)) {
      COLUMNAR_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto scalar, array->GetScalar(i));
    COLUMNAR_RETURN_NOT_OK(builder.Append(ConvertToJson(*scalar)));
  }
  return builder.Finish();
}

}  // namespace quorvantel::odbc::core
