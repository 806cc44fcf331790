/* The bindings both fetch benchmarks use, so that their rates compare: BIGINT as SQL_C_SBIGINT,
 * DOUBLE as SQL_C_DOUBLE, DECIMAL and STRING as SQL_C_CHAR text, DATE and TIMESTAMP as the ODBC
 * structures; column-wise buffers of `rows` cells. C and C++. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

enum { kFetchColumns = 6 };

struct FetchColumnLayout {
  short c_type;
  long width;
};

static const struct FetchColumnLayout kFetchLayout[kFetchColumns] = {
    {-25, 8}, /* SQL_C_SBIGINT */
    {8, 8},   /* SQL_C_DOUBLE */
    {1, 32},  /* SQL_C_CHAR, DECIMAL(18,4) text */
    {1, 64},  /* SQL_C_CHAR */
    {91, 6},  /* SQL_C_TYPE_DATE */
    {93, 16}, /* SQL_C_TYPE_TIMESTAMP */
};

struct FetchBuffers {
  unsigned char* data[kFetchColumns];
  int64_t* lengths[kFetchColumns];
};

static inline struct FetchBuffers* AllocateFetchBuffers(size_t rows) {
  struct FetchBuffers* b = (struct FetchBuffers*)calloc(1, sizeof(struct FetchBuffers));
  for (int c = 0; c < kFetchColumns; ++c) {
    b->data[c] = (unsigned char*)calloc(rows, (size_t)kFetchLayout[c].width);
    b->lengths[c] = (int64_t*)calloc(rows, sizeof(int64_t));
  }
  return b;
}

static inline void FreeFetchBuffers(struct FetchBuffers* b) {
  for (int c = 0; c < kFetchColumns; ++c) {
    free(b->data[c]);
    free(b->lengths[c]);
  }
  free(b);
}

/* Bytes the last fetch put into the data buffers: the value of each non-NULL cell (text without
 * its terminator, cut to the buffer). Reading the indicators also keeps the fetch from being
 * optimised away. */
static inline uint64_t CountDeliveredBytes(const struct FetchBuffers* b, size_t rows) {
  uint64_t bytes = 0;
  for (int c = 0; c < kFetchColumns; ++c) {
    for (size_t r = 0; r < rows; ++r) {
      int64_t length = b->lengths[c][r];
      if (length < 0) continue;
      if (kFetchLayout[c].c_type == 1 && length > kFetchLayout[c].width - 1) length = kFetchLayout[c].width - 1;
      bytes += (uint64_t)length;
    }
  }
  return bytes;
}
