/*
 * Keeps the devices flushed so far in a list, recording one only after its flush succeeds, so
 * failures are retried.
 */
#include "base/flush.h"

#include <algorithm>

#include "base/file_system.h"

Status FileSystemFlushes::flush(const std::string &path, uint64_t device) {
  if (std::find(flushed_.begin(), flushed_.end(), device) != flushed_.end()) return Status();
  Status status = file_system().sync_file_system(path);
  if (status.ok()) flushed_.push_back(device);
  return status;
}
