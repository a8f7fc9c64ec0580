/*
 * Builds failed statuses and later turns them into text. The factories put the details in an
 * immutable Rep, which copies of a Status share. from_errno picks the code from the errno;
 * from_system borrows that choice but keeps the caller's reason text. strerror runs only when
 * reason() is asked, not when the failure is made.
 */
#include "base/status.h"

#include <cerrno>
#include <cstring>

Status Status::error(StatusCode code, int err, std::string what) {
  Status s;
  s.rep_ = std::make_shared<const Rep>(Rep{code, err, std::move(what), {}});
  return s;
}

// The result is a failure even for err 0: it takes the default, kIo, and reason() then gives
// "Input/output error".
Status Status::from_errno(int err, std::string what) {
  StatusCode code;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      code = StatusCode::kNotFound;
      break;
    case EEXIST:
    case ENOTEMPTY:
      code = StatusCode::kExists;
      break;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    // Two values on Windows, one on Linux.
    case EAGAIN:
#endif
      code = StatusCode::kBusy;
      break;
    case EFBIG:
      code = StatusCode::kTooLarge;
      break;
    case ENOMEM:
      code = StatusCode::kNoMemory;
      break;
    case EINVAL:
      code = StatusCode::kInvalid;
      break;
    default:
      code = StatusCode::kIo;
  }
  return error(code, err, std::move(what));
}

Status Status::from_system(int err, std::string what, std::string reason) {
  // Built only for its code: ENOTEMPTY, say, gives kExists.
  const Status mapped = from_errno(err);
  Status s;
  s.rep_ = std::make_shared<const Rep>(Rep{mapped.code(), err, std::move(what), std::move(reason)});
  return s;
}

const std::string &Status::what() const {
  // Success has no Rep, so the returned reference needs an empty string that outlives the call.
  static const std::string none;
  return rep_ ? rep_->what : none;
}

std::string Status::reason() const {
  if (rep_ && !rep_->reason.empty()) return rep_->reason;
  if (error_number() != 0) return std::strerror(error_number());
  switch (code()) {
    case StatusCode::kOk:
      return "Success";
    case StatusCode::kNotFound:
      return "No such file or directory";
    case StatusCode::kNotRegular:
      return "not a regular file";
    case StatusCode::kExists:
      return "File exists";
    case StatusCode::kBusy:
      return "Resource temporarily unavailable";
    case StatusCode::kTooLarge:
      return "File too large";
    case StatusCode::kMalformed:
      return "Malformed data";
    case StatusCode::kUnsupported:
      return "Unsupported format";
    case StatusCode::kNoMemory:
      return "Cannot allocate memory";
    case StatusCode::kInvalid:
      return "Invalid argument";
    case StatusCode::kIo:
      break;
  }
  return "Input/output error";
}
