/*
 * Keeps the validity bitmap, length and null count that the concrete builders share, and turns a
 * type into a builder and scalars into appended slots. MakeBuilder visits the type and recurses
 * for nested children. AppendScalar checks the type, sends nulls to AppendNull and visits valid
 * scalars, recursing into child builders for lists, maps and structs. Finish calls the subclass's
 * FinishInternal and wraps the result; the counters have to be read there before Reset zeroes
 * them.
 */
#include "columnar/array/builder_base.h"

#include <type_traits>

#include "columnar/scalar.h"
#include "columnar/visit_type_inline.h"

namespace columnar {

// Grows the bitmap first, so a failed allocation leaves capacity_ unchanged. capacity_ is raised
// here but not lowered: with length_ 3 and capacity_ 4, reserving 5 makes it 8, while reserving 1
// leaves it at 4.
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

// Hands over the bitmap only when there are nulls; otherwise out becomes null, which readers take
// as every slot being valid. It depends on null_count_, so it must run before Reset.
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

// A null array has no bitmap and its length doubles as the null count, so length_ is read twice
// before Reset clears it.
Status NullBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  *out = ArrayData::Make(null(), length_, std::vector<std::shared_ptr<Buffer>>{nullptr}, length_);
  Reset();
  return Status::OK();
}

namespace {

Status AppendElements(ArrayBuilder* builder, const std::shared_ptr<Array>& values) {
  // A scalar may hold no values array; its slot then stays empty.
  if (!values) return Status::OK();
  for (int64_t k = 0; k < values->length(); ++k) {
    // Elements appended before a failure stay in the builder; there is no rollback.
    COLUMNAR_ASSIGN_OR_RAISE(auto element, values->GetScalar(k));
    COLUMNAR_RETURN_NOT_OK(builder->AppendScalar(*element));
  }
  return Status::OK();
}

template <typename S>
using BuilderOf = typename TypeTraits<typename S::TypeClass>::BuilderType;

// Appends a valid scalar's value to the builder of its type.
struct ScalarAppender {
  ArrayBuilder* builder;

  template <typename S>
  BuilderOf<S>* Typed(const S&) const {
    // The unchecked cast relies on AppendScalar having compared the scalar's type with the
    // builder's.
    return static_cast<BuilderOf<S>*>(builder);
  }

  Status Visit(const NullScalar&) { return builder->AppendNull(); }
  template <typename S>
    requires(has_c_type_v<typename S::TypeClass> || is_decimal_type_v<typename S::TypeClass> ||
             std::is_same_v<S, BooleanScalar>)
  Status Visit(const S& scalar) {
    return Typed(scalar)->Append(scalar.value);
  }
  template <typename S>
    requires(is_base_binary_type_v<typename S::TypeClass> || std::is_same_v<S, FixedSizeBinaryScalar>)
  Status Visit(const S& scalar) {
    return Typed(scalar)->Append(scalar.view());
  }
  template <typename S>
    requires(std::is_same_v<S, ListScalar> || std::is_same_v<S, LargeListScalar> ||
             std::is_same_v<S, FixedSizeListScalar>)
  Status Visit(const S& scalar) {
    auto* list = Typed(scalar);
    // The slot is opened before its elements because the variable-size list builders record the
    // child length as the start: with 5 values in the child, a 3-element scalar stores offset 5
    // and leaves the child at 8.
    COLUMNAR_RETURN_NOT_OK(list->Append());
    return AppendElements(list->value_builder(), scalar.value);
  }
  Status Visit(const MapScalar& scalar) {
    auto* map = Typed(scalar);
    COLUMNAR_RETURN_NOT_OK(map->Append());
    if (!scalar.value) return Status::OK();
    const auto& entries = static_cast<const StructArray&>(*scalar.value);
    COLUMNAR_RETURN_NOT_OK(AppendElements(map->key_builder(), entries.field(0)));
    return AppendElements(map->item_builder(), entries.field(1));
  }
  Status Visit(const StructScalar& scalar) {
    auto* fields = Typed(scalar);
    // Checked before Append, so a mismatch leaves the struct and its children untouched.
    if (static_cast<int>(scalar.value.size()) != fields->num_fields()) {
      return Status::Invalid("Struct scalar arity mismatch");
    }
    COLUMNAR_RETURN_NOT_OK(fields->Append());
    for (int k = 0; k < fields->num_fields(); ++k) {
      // A null field goes through AppendScalar too and becomes a null in the child.
      COLUMNAR_RETURN_NOT_OK(fields->field_builder(k)->AppendScalar(*scalar.value[static_cast<size_t>(k)]));
    }
    return Status::OK();
  }
  template <typename S>
    requires std::is_void_v<BuilderOf<S>>
  Status Visit(const S& scalar) {
    return Status::NotImplemented("AppendScalar for ", scalar.type->ToString());
  }
};

// A builder for each type that has one; nested types get builders for their children.
struct BuilderMaker {
  using Made = Result<std::unique_ptr<ArrayBuilder>>;
  // A reference, so the maker must not outlive the caller's pointer; the builders that need the
  // type get their own copy of the pointer.
  const std::shared_ptr<DataType>& type;
  MemoryPool* pool;

  Made Visit(const NullType&) { return std::make_unique<NullBuilder>(pool); }
  Made Visit(const BooleanType&) { return std::make_unique<BooleanBuilder>(pool); }
  // Parameterised fixed-width types take their type.
  template <typename T>
    requires(has_c_type_v<T> || std::is_base_of_v<FixedSizeBinaryType, T>)
  Made Visit(const T&) {
    return std::make_unique<typename TypeTraits<T>::BuilderType>(type, pool);
  }
  template <typename T>
    requires is_base_binary_type_v<T>
  Made Visit(const T&) {
    return std::make_unique<typename TypeTraits<T>::BuilderType>(pool);
  }
  template <typename T>
    requires(std::is_same_v<T, ListType> || std::is_same_v<T, LargeListType> || std::is_same_v<T, FixedSizeListType>)
  Made Visit(const T&) {
    COLUMNAR_ASSIGN_OR_RAISE(auto values, MakeBuilder(type->field(0)->type(), pool));
    // Passing the type lets the variable-size lists keep the declared child field instead of a
    // default one named item.
    return std::make_unique<typename TypeTraits<T>::BuilderType>(pool, std::move(values), type);
  }
  Made Visit(const MapType& map_type) {
    COLUMNAR_ASSIGN_OR_RAISE(auto keys, MakeBuilder(map_type.key_type(), pool));
    COLUMNAR_ASSIGN_OR_RAISE(auto items, MakeBuilder(map_type.item_type(), pool));
    return std::make_unique<MapBuilder>(pool, std::move(keys), std::move(items), type);
  }
  Made Visit(const StructType&) {
    std::vector<std::shared_ptr<ArrayBuilder>> children;
    for (const auto& field : type->fields()) {
      COLUMNAR_ASSIGN_OR_RAISE(auto child, MakeBuilder(field->type(), pool));
      // Children follow field order, which is how AppendScalar and StructBuilder pair them with
      // fields.
      children.push_back(std::move(child));
    }
    return std::make_unique<StructBuilder>(type, pool, std::move(children));
  }
  template <typename T>
    requires std::is_void_v<typename TypeTraits<T>::BuilderType>
  Made Visit(const T&) {
    return VisitUnknown(*type);
  }
  Made VisitUnknown(const DataType&) {
    return Status::NotImplemented("MakeBuilder: cannot construct builder for type ", type->ToString());
  }
};

}  // namespace

Status ArrayBuilder::AppendScalar(const Scalar& scalar) {
  if (!scalar.type->Equals(*type())) {
    return Status::TypeError("Cannot append scalar of type ", scalar.type->ToString(), " to builder for type ",
                             type()->ToString());
  }
  // Nulls leave here, after the type check, so the visitor sees valid values.
  if (!scalar.is_valid) return AppendNull();
  ScalarAppender appender{this};
  return VisitScalarInline(scalar, &appender);
}

Result<std::unique_ptr<ArrayBuilder>> MakeBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool) {
  BuilderMaker maker{type, pool};
  return VisitTypeInline(*type, &maker);
}

}  // namespace columnar
