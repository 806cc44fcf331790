#pragma once

#include <cstdint>
#include <string>

namespace quorvantel::odbc {

// Byte offset of a row's length/indicator (element_size 8) or fixed-size element: row-wise binding
// steps by the structure size, column-wise binding by the element.
uint64_t ParamRowOffset(uint64_t bind_type, uint64_t base, uint64_t row, uint64_t element_size);
// Byte offset of a row's value from the bound data pointer.
uint64_t ResolveValueBufferOffset(int16_t c_type, int16_t sql_type, int64_t buffer_length, uint64_t bind_type,
                                  uint64_t base, uint64_t row);
uint64_t ResolveParameterCount(uint64_t statement_count, uint64_t apd_count, uint64_t ipd_count, bool prepared);

std::string ForceErrorSqlState(const std::string& state);
bool ParamSetBatchShouldError(uint64_t succeeded, uint64_t failed);
bool ShouldRecordRowFailure(uint64_t ordinal, uint64_t limit);

}  // namespace quorvantel::odbc
