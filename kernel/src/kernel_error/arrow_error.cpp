/*
 * Turns a columnar status into a kernel Error by switching on its category. Each case picks a kind
 * and a message text, and one local lambda builds the result from them. Only text taken from the
 * status is carried over: the result has no cause, SQLSTATE or vendor code, so a caller who needs
 * those must add them.
 */
#include <columnar/status.h>

#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::kernel_error {

Error Error::from_arrow_error(const columnar::Status& status) {
  using columnar::ErrorCategory;
  const std::string& text = status.message();
  // Takes the message by value, so the Error owns its text and does not depend on the status
  // staying alive. The three kinds used below already start out as not retryable; setting the flag
  // here keeps that true even if a kind's default changes.
  auto make = [](ErrorKind error_kind, std::string error_message) {
    Error error(error_kind);
    error.retryable = false;
    error.message = std::move(error_message);
    return error;
  };
  switch (status.category()) {
    case ErrorCategory::kNotYetImplemented: return make(ErrorKind::InvalidArgument, text);
    case ErrorCategory::kExternal: return make(ErrorKind::Internal, text);
    case ErrorCategory::kCast: return make(ErrorKind::Internal, "cast error: " + text);
    case ErrorCategory::kMemory: return make(ErrorKind::Internal, "memory error: " + text);
    case ErrorCategory::kParse: return make(ErrorKind::Internal, "parse error: " + text);
    case ErrorCategory::kSchema: return make(ErrorKind::Internal, "schema error: " + text);
    case ErrorCategory::kCompute: return make(ErrorKind::Internal, "compute error: " + text);
    // The status's own text is dropped here, as it is for the dictionary key and run end cases.
    case ErrorCategory::kDivideByZero: return make(ErrorKind::DataLoss, "divide by zero");
    case ErrorCategory::kArithmeticOverflow: return make(ErrorKind::DataLoss, "arithmetic overflow: " + text);
    case ErrorCategory::kCsv: return make(ErrorKind::InvalidArgument, "CSV error: " + text);
    case ErrorCategory::kJson: return make(ErrorKind::InvalidArgument, "JSON error: " + text);
    case ErrorCategory::kAvro: return make(ErrorKind::Internal, "Avro error: " + text);
    case ErrorCategory::kIo: return make(ErrorKind::Internal, "I/O error: " + text);
    case ErrorCategory::kIpc: return make(ErrorKind::Internal, "IPC error: " + text);
    case ErrorCategory::kInvalidArgument: return make(ErrorKind::InvalidArgument, text);
    case ErrorCategory::kParquet: return make(ErrorKind::Internal, "Parquet error: " + text);
    case ErrorCategory::kCDataInterface: return make(ErrorKind::Internal, "C Data interface error: " + text);
    case ErrorCategory::kDictionaryKeyOverflow: return make(ErrorKind::DataLoss, "dictionary key overflowed");
    case ErrorCategory::kRunEndIndexOverflow: return make(ErrorKind::DataLoss, "run end index overflowed");
    case ErrorCategory::kOffsetOverflow:
      return make(ErrorKind::DataLoss, "offset overflowed at size " + std::to_string(status.detail()));
  }
  // Reached by a category without a case above; the status's full text form is kept so the
  // category is not lost.
  return make(ErrorKind::Internal, status.ToString());
}

}  // namespace quorvantel_sql_kernel::kernel_error
