#pragma once

#include <utility>

#include "columnar/type_traits.h"

namespace columnar {

// Calls visitor->Visit(const ConcreteType&) for the type's class; one overload per type, so a
// missing type is a compile error (or picks a deliberate generic overload).
template <typename Visitor, typename... Args>
Status VisitTypeInline(const DataType& type, Visitor* visitor, Args&&... args) {
  switch (type.id()) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->Visit(static_cast<const NAME##Type&>(type), std::forward<Args>(args)...);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return Status::NotImplemented("type not supported: ", type.ToString());
}

// Same over arrays: visitor->Visit(const ConcreteArray&).
template <typename Visitor, typename... Args>
Status VisitArrayInline(const Array& array, Visitor* visitor, Args&&... args) {
  switch (array.type_id()) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->Visit(static_cast<const NAME##Array&>(array), std::forward<Args>(args)...);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return Status::NotImplemented("array type not supported: ", array.type()->ToString());
}

// Same over type ids only: visitor->template Visit<ConcreteType>().
template <typename Visitor>
Status VisitTypeIdInline(Type::type id, Visitor* visitor) {
  switch (id) {
#define COLUMNAR_VISIT_CASE(NAME) \
  case NAME##Type::type_id:       \
    return visitor->template Visit<NAME##Type>();
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_VISIT_CASE)
#undef COLUMNAR_VISIT_CASE
    default:
      break;
  }
  return Status::NotImplemented("type id not supported: ", static_cast<int>(id));
}

}  // namespace columnar
