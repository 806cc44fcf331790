#include "columnar/array/builder_base.h"

#include "columnar/scalar.h"
#include "columnar/type_traits.h"

namespace columnar {

Status ArrayBuilder::Reserve(int64_t additional) {
  if (additional < 0) return Status::Invalid("Negative reservation");
  COLUMNAR_RETURN_NOT_OK(null_bitmap_builder_.Reserve(additional));
  if (length_ + additional > capacity_) capacity_ = length_ + additional;
  return Status::OK();
}

Status ArrayBuilder::CheckCapacity(int64_t new_capacity) {
  if (new_capacity < 0) return Status::Invalid("Resize capacity must be positive (requested: ", new_capacity, ")");
  return Status::OK();
}

Status ArrayBuilder::FinishBitmap(std::shared_ptr<Buffer>* out) {
  if (null_count_ == 0) {
    null_bitmap_builder_.Reset();
    *out = nullptr;
    return Status::OK();
  }
  return null_bitmap_builder_.Finish(out);
}

Status ArrayBuilder::Finish(std::shared_ptr<Array>* out) {
  std::shared_ptr<ArrayData> data;
  COLUMNAR_RETURN_NOT_OK(FinishInternal(&data));
  *out = MakeArray(data);
  return Status::OK();
}

Result<std::shared_ptr<Array>> ArrayBuilder::Finish() {
  std::shared_ptr<Array> out;
  COLUMNAR_RETURN_NOT_OK(Finish(&out));
  return out;
}

void ArrayBuilder::Reset() {
  null_bitmap_builder_.Reset();
  length_ = null_count_ = capacity_ = 0;
}

Status NullBuilder::AppendNulls(int64_t count) {
  if (count < 0) return Status::Invalid("Negative count");
  length_ += count;
  null_count_ += count;
  return Status::OK();
}

Status NullBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  *out = ArrayData::Make(null(), length_, std::vector<std::shared_ptr<Buffer>>{nullptr}, length_);
  Reset();
  return Status::OK();
}

namespace {

template <typename BuilderType, typename ScalarType>
Status AppendPrimitive(ArrayBuilder* builder, const Scalar& scalar) {
  return static_cast<BuilderType*>(builder)->Append(static_cast<const ScalarType&>(scalar).value);
}

Status AppendElements(ArrayBuilder* builder, const std::shared_ptr<Array>& values) {
  if (!values) return Status::OK();
  for (int64_t k = 0; k < values->length(); ++k) {
    COLUMNAR_ASSIGN_OR_RAISE(auto element, values->GetScalar(k));
    COLUMNAR_RETURN_NOT_OK(builder->AppendScalar(*element));
  }
  return Status::OK();
}

}  // namespace

Status ArrayBuilder::AppendScalar(const Scalar& scalar) {
  if (!scalar.type->Equals(*type())) {
    return Status::TypeError("Cannot append scalar of type ", scalar.type->ToString(), " to builder for type ",
                             type()->ToString());
  }
  if (!scalar.is_valid) return AppendNull();
  switch (scalar.type->id()) {
    case Type::BOOL:
      return AppendPrimitive<BooleanBuilder, BooleanScalar>(this, scalar);
#define COLUMNAR_PRIM_CASE(NAME) \
  case NAME##Type::type_id:      \
    return AppendPrimitive<NAME##Builder, NAME##Scalar>(this, scalar);
      COLUMNAR_PRIM_CASE(Int8)
      COLUMNAR_PRIM_CASE(Int16)
      COLUMNAR_PRIM_CASE(Int32)
      COLUMNAR_PRIM_CASE(Int64)
      COLUMNAR_PRIM_CASE(UInt8)
      COLUMNAR_PRIM_CASE(UInt16)
      COLUMNAR_PRIM_CASE(UInt32)
      COLUMNAR_PRIM_CASE(UInt64)
      COLUMNAR_PRIM_CASE(HalfFloat)
      COLUMNAR_PRIM_CASE(Float)
      COLUMNAR_PRIM_CASE(Double)
      COLUMNAR_PRIM_CASE(Date32)
      COLUMNAR_PRIM_CASE(Date64)
      COLUMNAR_PRIM_CASE(Time32)
      COLUMNAR_PRIM_CASE(Time64)
      COLUMNAR_PRIM_CASE(Timestamp)
      COLUMNAR_PRIM_CASE(Duration)
      COLUMNAR_PRIM_CASE(MonthInterval)
      COLUMNAR_PRIM_CASE(DayTimeInterval)
      COLUMNAR_PRIM_CASE(MonthDayNanoInterval)
#undef COLUMNAR_PRIM_CASE
    case Type::STRING:
      return static_cast<StringBuilder*>(this)->Append(static_cast<const BaseBinaryScalar&>(scalar).view());
    case Type::BINARY:
      return static_cast<BinaryBuilder*>(this)->Append(static_cast<const BaseBinaryScalar&>(scalar).view());
    case Type::LARGE_STRING:
      return static_cast<LargeStringBuilder*>(this)->Append(static_cast<const BaseBinaryScalar&>(scalar).view());
    case Type::LARGE_BINARY:
      return static_cast<LargeBinaryBuilder*>(this)->Append(static_cast<const BaseBinaryScalar&>(scalar).view());
    case Type::FIXED_SIZE_BINARY:
      return static_cast<FixedSizeBinaryBuilder*>(this)->Append(static_cast<const BaseBinaryScalar&>(scalar).view());
    case Type::DECIMAL32:
      return static_cast<Decimal32Builder*>(this)->Append(static_cast<const Decimal32Scalar&>(scalar).value);
    case Type::DECIMAL64:
      return static_cast<Decimal64Builder*>(this)->Append(static_cast<const Decimal64Scalar&>(scalar).value);
    case Type::DECIMAL128:
      return static_cast<Decimal128Builder*>(this)->Append(static_cast<const Decimal128Scalar&>(scalar).value);
    case Type::DECIMAL256:
      return static_cast<Decimal256Builder*>(this)->Append(static_cast<const Decimal256Scalar&>(scalar).value);
    case Type::LIST: {
      auto* builder = static_cast<ListBuilder*>(this);
      COLUMNAR_RETURN_NOT_OK(builder->Append());
      return AppendElements(builder->value_builder(), static_cast<const BaseListScalar&>(scalar).value);
    }
    case Type::LARGE_LIST: {
      auto* builder = static_cast<LargeListBuilder*>(this);
      COLUMNAR_RETURN_NOT_OK(builder->Append());
      return AppendElements(builder->value_builder(), static_cast<const BaseListScalar&>(scalar).value);
    }
    case Type::FIXED_SIZE_LIST: {
      auto* builder = static_cast<FixedSizeListBuilder*>(this);
      COLUMNAR_RETURN_NOT_OK(builder->Append());
      return AppendElements(builder->value_builder(), static_cast<const BaseListScalar&>(scalar).value);
    }
    case Type::MAP: {
      auto* builder = static_cast<MapBuilder*>(this);
      COLUMNAR_RETURN_NOT_OK(builder->Append());
      const auto& entries = static_cast<const BaseListScalar&>(scalar).value;
      if (!entries) return Status::OK();
      const auto& st = static_cast<const StructArray&>(*entries);
      COLUMNAR_RETURN_NOT_OK(AppendElements(builder->key_builder(), st.field(0)));
      return AppendElements(builder->item_builder(), st.field(1));
    }
    case Type::STRUCT: {
      auto* builder = static_cast<StructBuilder*>(this);
      const auto& values = static_cast<const StructScalar&>(scalar).value;
      if (static_cast<int>(values.size()) != builder->num_fields()) return Status::Invalid("Struct scalar arity mismatch");
      COLUMNAR_RETURN_NOT_OK(builder->Append());
      for (int k = 0; k < builder->num_fields(); ++k) {
        COLUMNAR_RETURN_NOT_OK(builder->field_builder(k)->AppendScalar(*values[static_cast<size_t>(k)]));
      }
      return Status::OK();
    }
    default:
      return Status::NotImplemented("AppendScalar for ", scalar.type->ToString());
  }
}

Result<std::unique_ptr<ArrayBuilder>> MakeBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool) {
  switch (type->id()) {
    case Type::NA:
      return std::unique_ptr<ArrayBuilder>(new NullBuilder(pool));
    case Type::BOOL:
      return std::unique_ptr<ArrayBuilder>(new BooleanBuilder(pool));
#define COLUMNAR_PRIM_CASE(NAME) \
  case NAME##Type::type_id:      \
    return std::unique_ptr<ArrayBuilder>(new NAME##Builder(type, pool));
      COLUMNAR_PRIM_CASE(Int8)
      COLUMNAR_PRIM_CASE(Int16)
      COLUMNAR_PRIM_CASE(Int32)
      COLUMNAR_PRIM_CASE(Int64)
      COLUMNAR_PRIM_CASE(UInt8)
      COLUMNAR_PRIM_CASE(UInt16)
      COLUMNAR_PRIM_CASE(UInt32)
      COLUMNAR_PRIM_CASE(UInt64)
      COLUMNAR_PRIM_CASE(HalfFloat)
      COLUMNAR_PRIM_CASE(Float)
      COLUMNAR_PRIM_CASE(Double)
      COLUMNAR_PRIM_CASE(Date32)
      COLUMNAR_PRIM_CASE(Date64)
      COLUMNAR_PRIM_CASE(Time32)
      COLUMNAR_PRIM_CASE(Time64)
      COLUMNAR_PRIM_CASE(Timestamp)
      COLUMNAR_PRIM_CASE(Duration)
      COLUMNAR_PRIM_CASE(MonthInterval)
      COLUMNAR_PRIM_CASE(DayTimeInterval)
      COLUMNAR_PRIM_CASE(MonthDayNanoInterval)
      COLUMNAR_PRIM_CASE(FixedSizeBinary)
      COLUMNAR_PRIM_CASE(Decimal32)
      COLUMNAR_PRIM_CASE(Decimal64)
      COLUMNAR_PRIM_CASE(Decimal128)
      COLUMNAR_PRIM_CASE(Decimal256)
#undef COLUMNAR_PRIM_CASE
    case Type::STRING:
      return std::unique_ptr<ArrayBuilder>(new StringBuilder(pool));
    case Type::BINARY:
      return std::unique_ptr<ArrayBuilder>(new BinaryBuilder(pool));
    case Type::LARGE_STRING:
      return std::unique_ptr<ArrayBuilder>(new LargeStringBuilder(pool));
    case Type::LARGE_BINARY:
      return std::unique_ptr<ArrayBuilder>(new LargeBinaryBuilder(pool));
    case Type::LIST: {
      COLUMNAR_ASSIGN_OR_RAISE(auto values, MakeBuilder(type->field(0)->type(), pool));
      return std::unique_ptr<ArrayBuilder>(new ListBuilder(pool, std::move(values), type));
    }
    case Type::LARGE_LIST: {
      COLUMNAR_ASSIGN_OR_RAISE(auto values, MakeBuilder(type->field(0)->type(), pool));
      return std::unique_ptr<ArrayBuilder>(new LargeListBuilder(pool, std::move(values), type));
    }
    case Type::FIXED_SIZE_LIST: {
      COLUMNAR_ASSIGN_OR_RAISE(auto values, MakeBuilder(type->field(0)->type(), pool));
      return std::unique_ptr<ArrayBuilder>(new FixedSizeListBuilder(pool, std::move(values), type));
    }
    case Type::MAP: {
      const auto& map_type = static_cast<const MapType&>(*type);
      COLUMNAR_ASSIGN_OR_RAISE(auto keys, MakeBuilder(map_type.key_type(), pool));
      COLUMNAR_ASSIGN_OR_RAISE(auto items, MakeBuilder(map_type.item_type(), pool));
      return std::unique_ptr<ArrayBuilder>(new MapBuilder(pool, std::move(keys), std::move(items), type));
    }
    case Type::STRUCT: {
      std::vector<std::shared_ptr<ArrayBuilder>> children;
      for (const auto& f : type->fields()) {
        COLUMNAR_ASSIGN_OR_RAISE(auto child, MakeBuilder(f->type(), pool));
        children.push_back(std::move(child));
      }
      return std::unique_ptr<ArrayBuilder>(new StructBuilder(type, pool, std::move(children)));
    }
    default:
      return Status::NotImplemented("MakeBuilder: cannot construct builder for type ", type->ToString());
  }
}

}  // namespace columnar
