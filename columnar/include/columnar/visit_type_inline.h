#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "columnar/type_traits.h"

// Dispatch from a runtime type id to a visitor overload for the concrete class.
//
// The visitor has one Visit overload per class, or a template constrained to a family (for example
// `template <typename A> requires is_base_binary_type_v<typename A::TypeClass>`), so a class no
// overload takes is a compile error rather than a silent default. Prefer templates over the
// concrete class to a plain overload on a base class: StringArray would bind to a BinaryArray
// overload without a word.
//
// Every Visit returns the same type R. An id without a class of its own (an extension type) goes to
// visitor->VisitUnknown(object, args...) when the visitor has one; otherwise R must be Status or a
// Result, and the answer is NotImplemented.

namespace columnar {

namespace internal {

template <typename R>
struct IsStatusOrResult : std::false_type {};
template <>
struct IsStatusOrResult<Status> : std::true_type {};
template <typename T>
struct IsStatusOrResult<Result<T>> : std::true_type {};

template <typename R, typename Object, typename Visitor, typename... Args>
R VisitUnknown(const Object& object, const char* what, const std::string& name, Visitor* visitor,
               Args&&... args) {
  if constexpr (requires { visitor->VisitUnknown(object, std::forward<Args>(args)...); }) {
    return visitor->VisitUnknown(object, std::forward<Args>(args)...);
  } else {
    static_assert(IsStatusOrResult<std::decay_t<R>>::value,
                  "a visitor that returns neither Status nor Result needs a VisitUnknown overload");
    return Status::NotImplemented(what, " not supported: ", name);
  }
}

}  // namespace internal

// visitor->Visit(const ConcreteType&, args...).
template <typename Visitor, typename... Args>
decltype(auto) VisitTypeInline(const DataType& type, Visitor* visitor, Args&&... args) {
  using R = decltype(visitor->Visit(std::declval<const NullType&>(), std::forward<Args>(args)...));
  switch (type.id()) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->Visit(static_cast<const NAME##Type&>(type), std::forward<Args>(args)...);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return internal::VisitUnknown<R>(type, "type", type.ToString(), visitor, std::forward<Args>(args)...);
}

// visitor->Visit(const ConcreteArray&, args...).
template <typename Visitor, typename... Args>
decltype(auto) VisitArrayInline(const Array& array, Visitor* visitor, Args&&... args) {
  using R = decltype(visitor->Visit(std::declval<const NullArray&>(), std::forward<Args>(args)...));
  switch (array.type_id()) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->Visit(static_cast<const NAME##Array&>(array), std::forward<Args>(args)...);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return internal::VisitUnknown<R>(array, "array type", array.type()->ToString(), visitor,
                                   std::forward<Args>(args)...);
}

// visitor->Visit(const ConcreteScalar&, args...), by the scalar's type.
template <typename Visitor, typename... Args>
decltype(auto) VisitScalarInline(const Scalar& scalar, Visitor* visitor, Args&&... args) {
  using R = decltype(visitor->Visit(std::declval<const NullScalar&>(), std::forward<Args>(args)...));
  switch (scalar.type->id()) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->Visit(static_cast<const NAME##Scalar&>(scalar), std::forward<Args>(args)...);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return internal::VisitUnknown<R>(scalar, "scalar type", scalar.type->ToString(), visitor,
                                   std::forward<Args>(args)...);
}

// visitor->template Visit<ConcreteType>(), over type ids only.
template <typename Visitor>
decltype(auto) VisitTypeIdInline(Type::type id, Visitor* visitor) {
  using R = decltype(visitor->template Visit<NullType>());
  switch (id) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->template Visit<NAME##Type>();
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  if constexpr (requires { visitor->VisitUnknown(id); }) {
    return visitor->VisitUnknown(id);
  } else {
    static_assert(internal::IsStatusOrResult<std::decay_t<R>>::value,
                  "a visitor that returns neither Status nor Result needs a VisitUnknown overload");
    return R(Status::NotImplemented("type id not supported: ", static_cast<int>(id)));
  }
}

}  // namespace columnar
