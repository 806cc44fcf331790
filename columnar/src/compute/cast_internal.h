#pragma once

#include <cctz/time_zone.h>

#include <memory>
#include <string>

#include "columnar/array/array_base.h"
#include "columnar/array/builder_base.h"
#include "columnar/compute/cast.h"
#include "columnar/status.h"

namespace columnar::compute::internal {

// Runs `convert(row, builder)` for every non-null row; `convert` appends exactly one value on
// success and nothing on failure. Nulls stay null. A failed row either ends the cast or becomes null,
// as the options say.
template <typename Builder, typename Convert>
Result<std::shared_ptr<Array>> CastRows(const Array& input, Builder& builder, const CastOptions& options,
                                        Convert&& convert) {
  COLUMNAR_RETURN_NOT_OK(builder.Reserve(input.length()));
  const bool may_have_nulls = input.null_count() != 0;
  for (int64_t row = 0; row < input.length(); ++row) {
    if (may_have_nulls && input.IsNull(row)) {
      COLUMNAR_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    Status status = convert(row, builder);
    if (!status.ok()) {
      if (options.on_failure == CastFailure::kError || status.IsCapacityError() || status.IsOutOfMemory()) {
        return status;
      }
      COLUMNAR_RETURN_NOT_OK(builder.AppendNull());
    }
  }
  return builder.Finish();
}

Status UnsupportedCast(const DataType& from, const DataType& to);

// The UTC offset of a timestamp type's zone at a given instant. Zone names come from the data: IANA
// names are looked up through cctz (which the driver feeds with its embedded zone database), and
// "+HH:MM" / "-HH:MM" are fixed offsets. An empty zone, and the names of UTC, have offset 0.
class ZoneOffsets {
 public:
  static Result<ZoneOffsets> Make(const std::string& zone);
  bool is_utc() const { return utc_; }
  int64_t OffsetSeconds(int64_t utc_seconds) const;

 private:
  bool utc_ = true;
  cctz::time_zone zone_;
};

// The per-target families; each returns NotImplemented for sources it does not convert.
Result<std::shared_ptr<Array>> CastToInteger(const std::shared_ptr<Array>& input,
                                             const std::shared_ptr<DataType>& to_type, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToFloating(const std::shared_ptr<Array>& input,
                                              const std::shared_ptr<DataType>& to_type, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToBoolean(const std::shared_ptr<Array>& input, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToDecimal(const std::shared_ptr<Array>& input,
                                             const std::shared_ptr<DataType>& to_type, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToText(const std::shared_ptr<Array>& input,
                                          const std::shared_ptr<DataType>& to_type, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToBinary(const std::shared_ptr<Array>& input,
                                            const std::shared_ptr<DataType>& to_type, const CastOptions& options);
Result<std::shared_ptr<Array>> CastToTemporal(const std::shared_ptr<Array>& input,
                                              const std::shared_ptr<DataType>& to_type, const CastOptions& options);

}  // namespace columnar::compute::internal
