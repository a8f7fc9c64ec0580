// base/status.h -- what a failed operation of the C++ layers returns: a code,
// the errno of the system call that failed (0 when none did) and what failed
// (a path or a chunk's name).  Success is a null pointer: no allocation, so a
// Status may be returned for every chunk.  The NBT library keeps its own C
// codes (nbt.h); nbt/status_of.h converts at that boundary.  Messages are
// formed by the callers ("Could not write chunk NAME - REASON"); errno never
// travels further than the status that holds it.
#ifndef CHUNKEDIT_BASE_STATUS_H_
#define CHUNKEDIT_BASE_STATUS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

enum class StatusCode : uint8_t {
  kOk = 0,
  kNotFound,     // ENOENT, ENOTDIR: no such file or entry
  kNotRegular,   // an entry that is no regular file (a FIFO, a device) where one must be
  kExists,       // EEXIST, ENOTEMPTY
  kBusy,         // EWOULDBLOCK, EAGAIN: a lock another process holds
  kTooLarge,     // EFBIG: more than the format or the file can hold
  kMalformed,    // bytes that do not read as what they must be
  kUnsupported,  // sound bytes in a form no reader here knows
  kNoMemory,     // ENOMEM, std::bad_alloc
  kInvalid,      // an argument that cannot be used; EINVAL
  kIo,           // any other failed system call: the errno says which
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  // A failure with code; err is the errno of the call that failed, or 0.
  static Status error(StatusCode code, int err, std::string what = {});
  // A failed system call on what: the code follows err (ENOENT: kNotFound, ...).
  static Status from_errno(int err, std::string what = {});
  // The same, with the system's own words for the failure as its reason: for
  // a system whose errors are not errno values (Windows), err being the
  // nearest errno value, which callers test.
  static Status from_system(int err, std::string what, std::string reason);

  bool ok() const { return rep_ == nullptr; }
  StatusCode code() const { return rep_ ? rep_->code : StatusCode::kOk; }
  // The errno of the failed call, 0 when none failed or the code says it all.
  int error_number() const { return rep_ ? rep_->err : 0; }
  // What failed, "" when ok or not said.
  const std::string &what() const;
  // The system's words where from_system gave them, else
  // std::strerror(error_number()) when it is not 0, else a fixed text of the
  // code: the part after " - " in the messages.
  std::string reason() const;

 private:
  struct Rep {
    StatusCode code;
    int err;
    std::string what;
    std::string reason;  // "" unless from_system gave it
  };
  std::shared_ptr<const Rep> rep_;  // null: success; shared, so copies are cheap
};

// A value, or the status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Status failure) : v_(std::move(failure)) {}  // failure must not be ok
  bool ok() const { return v_.index() == 0; }
  T &value() { return std::get<0>(v_); }
  const T &value() const { return std::get<0>(v_); }
  // The failure; an ok Status when a value is held.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

#endif  // CHUNKEDIT_BASE_STATUS_H_
