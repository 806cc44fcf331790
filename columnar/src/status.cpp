#include "columnar/status.h"

#include <cstdio>
#include <iostream>

namespace columnar {

namespace {

ErrorCategory CategoryForCode(StatusCode code) {
  switch (code) {
    case StatusCode::OutOfMemory:
      return ErrorCategory::kMemory;
    case StatusCode::IOError:
      return ErrorCategory::kIo;
    case StatusCode::NotImplemented:
      return ErrorCategory::kNotYetImplemented;
    case StatusCode::SerializationError:
      return ErrorCategory::kIpc;
    case StatusCode::TypeError:
      return ErrorCategory::kCast;
    case StatusCode::ExecutionError:
      return ErrorCategory::kCompute;
    case StatusCode::CapacityError:
      return ErrorCategory::kMemory;
    case StatusCode::UnknownError:
    case StatusCode::Cancelled:
      return ErrorCategory::kExternal;
    default:
      return ErrorCategory::kInvalidArgument;
  }
}

const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}

}  // namespace

Status::Status(StatusCode code, std::string message)
    : Status(code, std::move(message), CategoryForCode(code), 0) {
  if (state_) state_->has_category = false;
}

Status::Status(StatusCode code, std::string message, ErrorCategory category, int64_t detail) {
  if (code == StatusCode::OK) return;
  state_ = std::make_unique<State>(State{code, true, category, detail, std::move(message)});
}

Status::Status(const Status& other)
    : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}

Status& Status::operator=(const Status& other) {
  if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
  return *this;
}

const std::string& Status::message() const noexcept { return state_ ? state_->message : EmptyString(); }

ErrorCategory Status::category() const noexcept {
  if (!state_) return ErrorCategory::kInvalidArgument;
  return state_->has_category ? state_->category : CategoryForCode(state_->code);
}

std::string Status::CodeAsString(StatusCode code) {
  switch (code) {
    case StatusCode::OK:
      return "OK";
    case StatusCode::OutOfMemory:
      return "Out of memory";
    case StatusCode::KeyError:
      return "Key error";
    case StatusCode::TypeError:
      return "Type error";
    case StatusCode::Invalid:
      return "Invalid";
    case StatusCode::IOError:
      return "IOError";
    case StatusCode::CapacityError:
      return "Capacity error";
    case StatusCode::IndexError:
      return "Index error";
    case StatusCode::Cancelled:
      return "Cancelled";
    case StatusCode::UnknownError:
      return "Unknown error";
    case StatusCode::NotImplemented:
      return "NotImplemented";
    case StatusCode::SerializationError:
      return "Serialization error";
    case StatusCode::ExecutionError:
      return "ExecutionError";
    case StatusCode::AlreadyExists:
      return "Already exists";
  }
  return "Unknown";
}

std::string Status::CodeAsString() const { return CodeAsString(code()); }

std::string Status::ToString() const {
  if (ok()) return "OK";
  return CodeAsString() + ": " + state_->message;
}

Status Status::WithMessage(std::string message) const {
  if (ok()) return *this;
  Status copy(*this);
  copy.state_->message = std::move(message);
  return copy;
}

Status Status::WithCategory(ErrorCategory category, int64_t detail) const {
  if (ok()) return *this;
  Status copy(*this);
  copy.state_->has_category = true;
  copy.state_->category = category;
  copy.state_->detail = detail;
  return copy;
}

bool Status::Equals(const Status& other) const {
  if (ok() || other.ok()) return ok() == other.ok();
  return code() == other.code() && message() == other.message();
}

void Status::Abort() const { Abort(std::string()); }

void Status::Abort(const std::string& context) const {
  if (ok()) return;
  std::fprintf(stderr, "columnar: fatal: %s%s%s\n", context.c_str(), context.empty() ? "" : ": ",
               ToString().c_str());
  std::abort();
}

std::ostream& operator<<(std::ostream& os, const Status& status) { return os << status.ToString(); }

}  // namespace columnar
