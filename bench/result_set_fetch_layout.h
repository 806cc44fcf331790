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

/* The result's checksum: the sum of the ids, of the two text lengths, of the days since 1970-01-01
 * and of the timestamps' seconds since 1970-01-01 00:00:00 (fractions dropped). Both fetch programs
 * and the peer benchmark print it, so that a faster path is seen to deliver the same values. */
struct FetchChecksum {
  int64_t ids;
  int64_t lengths;
  int64_t days;
  int64_t seconds;
};

static inline int64_t FetchDaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

static inline void AddToChecksum(struct FetchChecksum* sum, const struct FetchBuffers* b, size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    if (b->lengths[0][r] >= 0) sum->ids += ((const int64_t*)b->data[0])[r];
    if (b->lengths[2][r] >= 0) sum->lengths += b->lengths[2][r];
    if (b->lengths[3][r] >= 0) sum->lengths += b->lengths[3][r];
    if (b->lengths[4][r] >= 0) {
      const int16_t* date = (const int16_t*)(b->data[4] + 6 * r);
      sum->days += FetchDaysFromCivil(date[0], (unsigned)(uint16_t)date[1], (unsigned)(uint16_t)date[2]);
    }
    if (b->lengths[5][r] >= 0) {
      const uint16_t* ts = (const uint16_t*)(b->data[5] + 16 * r);
      sum->seconds += FetchDaysFromCivil((int16_t)ts[0], ts[1], ts[2]) * 86400 + ts[3] * 3600 + ts[4] * 60 + ts[5];
    }
  }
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
