/*
 * Routes a cast to the conversion family for its target type, and builds scalar casts and a
 * castability test on the same route. Cast settles missing arguments, equal types and null-typed
 * input itself, then switches on the target id; whether the source type suits is left to the
 * family. Scalar::CastTo sends a value through Cast as a one-row array unless its formatted text
 * is already the answer. CanCast runs Cast on an empty array, so it needs no separate table of
 * supported pairs.
 */
#include "columnar/compute/cast.h"

#include "columnar/scalar.h"

#include "compute/cast_internal.h"

namespace columnar::compute {
namespace internal {

// The NotImplemented code matters to CanCast, which takes it as "no such conversion"; a pair
// refused with another code would be reported as castable. The suffix is the target's type name
// except in two cases, so a refused cast to bool names cast_boolean.
Status UnsupportedCast(const DataType& from, const DataType& to) {
  std::string function = to.name();
  if (to.id() == Type::BOOL) function = "boolean";
  if (to.id() == Type::DECIMAL128) function = "decimal";
  return Status::NotImplemented("Unsupported cast from ", from.ToString(), " to ", to.ToString(),
                                " using function cast_", function)
      .WithCategory(ErrorCategory::kNotYetImplemented);
}

}  // namespace internal

Result<std::shared_ptr<Array>> Cast(const std::shared_ptr<Array>& input, const std::shared_ptr<DataType>& to_type,
                                    const CastOptions& options) {
  if (!input || !to_type) return Status::Invalid("Cast needs an input array and a target type");
  const DataType& from = *input->type();
  // Equal types hand back the same shared array, so the result can alias the input.
  if (from.Equals(*to_type)) return input;
  // Null-typed input has no values to convert, so this comes before the switch and also serves
  // targets that the switch would refuse.
  if (from.id() == Type::NA) return MakeArrayOfNull(to_type, input->length());

  switch (to_type->id()) {
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64:
      return internal::CastToInteger(input, to_type, options);
    case Type::FLOAT:
    case Type::DOUBLE:
      return internal::CastToFloating(input, to_type, options);
    case Type::BOOL:
      return internal::CastToBoolean(input, options);
    case Type::DECIMAL128:
    case Type::DECIMAL256:
      return internal::CastToDecimal(input, to_type, options);
    case Type::STRING:
    case Type::LARGE_STRING:
      return internal::CastToText(input, to_type, options);
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::FIXED_SIZE_BINARY:
      return internal::CastToBinary(input, to_type, options);
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIMESTAMP:
    case Type::TIME32:
    case Type::TIME64:
    case Type::DURATION:
      return internal::CastToTemporal(input, to_type, options);
    default:
      return internal::UnsupportedCast(from, *to_type);
  }
}

}  // namespace columnar::compute

namespace columnar {

namespace {

// Sources whose text is the value's own formatted form (Scalar::ToString).
bool HasValueText(Type::type id) {
  switch (id) {
    case Type::BOOL:
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64:
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE:
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256:
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIME32:
    case Type::TIME64:
    case Type::TIMESTAMP:
    case Type::DURATION:
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::shared_ptr<Scalar>> Scalar::CastTo(std::shared_ptr<DataType> to) const {
  if (!to) return Status::Invalid("Scalar cast needs a target type");
  // A null scalar becomes a null of the target before any conversion is looked up, so it does not
  // fail for a pair that has no cast.
  if (!is_valid) return MakeNullScalar(to);
  // As Arrow's scalar cast: numbers, dates, times and intervals become their formatted text, and a
  // zoned timestamp its UTC time marked "Z" (the array cast writes the zone's local time instead).
  if (HasValueText(type->id())) {
    if (to->id() == Type::STRING) return std::make_shared<StringScalar>(ToString());
    if (to->id() == Type::LARGE_STRING) return std::make_shared<LargeStringScalar>(ToString());
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto one, MakeArrayFromScalar(*this, 1));
  COLUMNAR_ASSIGN_OR_RAISE(auto cast, compute::Cast(one, to, compute::CastOptions::Safe()));
  return cast->GetScalar(0);
}

}  // namespace columnar

namespace columnar::compute {

// With no rows there is no value that can fail, so the outcome depends on the types alone. An
// error other than NotImplemented still counts as castable, because it does not say that the
// conversion is missing.
bool CanCast(const DataType& from, const DataType& to) {
  auto empty = MakeEmptyArray(from.GetSharedPtr());
  if (!empty.ok()) return false;
  auto cast = Cast(*empty, to.GetSharedPtr(), CastOptions::Safe());
  return cast.ok() || !cast.status().IsNotImplemented();
}

}  // namespace columnar::compute
