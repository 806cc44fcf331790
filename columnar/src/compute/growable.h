#pragma once

#include <memory>
#include <vector>

#include "columnar/array/data.h"
#include "columnar/buffer_builder.h"
#include "columnar/status.h"

namespace columnar::compute::internal {

// Builds one array of a fixed type by appending row ranges of other arrays of that type (and nulls).
// Concatenation, take and filter are all sequences of such appends. Nested types recurse into
// their children; unions, views and run-end encoding are not supported.
class Growable {
 public:
  static Result<std::unique_ptr<Growable>> Make(const std::shared_ptr<DataType>& type);
  virtual ~Growable() = default;

  // Appends rows [start, start + length) of `source`, whose type must equal the growable's type.
  Status AppendRange(const ArrayData& source, int64_t start, int64_t length);
  Status AppendNulls(int64_t count);
  Result<std::shared_ptr<ArrayData>> Finish();

 protected:
  explicit Growable(std::shared_ptr<DataType> type) : type_(std::move(type)) {}
  virtual Status AppendValues(const ArrayData& source, int64_t start, int64_t length) = 0;
  // Appends `count` placeholder values behind null validity bits.
  virtual Status AppendEmpty(int64_t count) = 0;
  virtual Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                               std::vector<std::shared_ptr<ArrayData>>* children) = 0;

  std::shared_ptr<DataType> type_;

 private:
  BitmapBuilder validity_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
};

}  // namespace columnar::compute::internal
