// status_of.h -- an NBT library result as a Status of the C++ layers above
// it.  Not part of the library's installed interface.
#ifndef CHUNKEDIT_NBT_STATUS_OF_H_
#define CHUNKEDIT_NBT_STATUS_OF_H_

#include <string>
#include <utility>

#include "base/status.h"
#include "nbt/nbt.h"

// rc is NBT_OK or one of the library's negative codes; saved_errno is errno
// right after the call, 0 when the library left it alone.
inline Status status_of_nbt(int rc, int saved_errno, std::string what = {}) {
  if (rc == NBT_OK) return Status();
  if (saved_errno != 0) return Status::from_errno(saved_errno, std::move(what));
  return Status::error(rc == NBT_EMEM ? StatusCode::kNoMemory : StatusCode::kMalformed, 0,
                       std::move(what));
}

#endif  // CHUNKEDIT_NBT_STATUS_OF_H_
