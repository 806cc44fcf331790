/*
 * Works out, from its arguments alone, where a parameter row's data lies, how many parameters
 * count and how failed rows of a parameter array are reported.
 */
#include "handles/parameter_addressing.h"

#include "quorvantel/odbc/c_type_width.h"
#include "quorvantel/odbc/driver_services.h"

namespace quorvantel::odbc {

uint64_t ParamRowOffset(uint64_t bind_type, uint64_t base, uint64_t row, uint64_t element_size) {
  return base + row * (bind_type != 0 ? bind_type : element_size);
}

uint64_t ResolveValueBufferOffset(int16_t c_type, int16_t sql_type, int64_t buffer_length, uint64_t bind_type,
                                  uint64_t base, uint64_t row) {
  uint64_t stride = bind_type;
  if (stride == 0) {
    // A fixed-width C type steps by its own width whatever buffer_length says. Only width 0 uses
    // buffer_length: with 20-byte buffers, row 2 lies at base + 40.
    const uint64_t width = CTypeOctetWidth(ResolveEffectiveCType(c_type, sql_type));
    stride = width != 0 ? width : static_cast<uint64_t>(buffer_length);
  }
  return base + row * stride;
}

uint64_t ResolveParameterCount(uint64_t statement_count, uint64_t apd_count, uint64_t ipd_count, bool prepared) {
  if (prepared) return statement_count;
  return apd_count > ipd_count ? apd_count : ipd_count;
}

// An error must not carry a warning state, so 01004 or an empty state becomes HY000, while 22001
// stays.
std::string ForceErrorSqlState(const std::string& state) {
  if (state.empty() || state.rfind("01", 0) == 0) return "HY000";
  return state;
}

// One successful row is enough to avoid the error: 1 succeeded and 4 failed gives false.
bool ParamSetBatchShouldError(uint64_t succeeded, uint64_t failed) { return failed != 0 && succeeded == 0; }

bool ShouldRecordRowFailure(uint64_t ordinal, uint64_t limit) { return ordinal <= limit; }

}  // namespace quorvantel::odbc
