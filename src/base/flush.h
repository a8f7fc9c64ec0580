// flush.h -- flushing each file system once for many files on it.
//
// Making a batch of new files durable costs one flush of each file system
// they are on (syncfs), not one per file: the writer, the backup and restore
// flush their batches so.
#ifndef CHUNKEDIT_BASE_FLUSH_H_
#define CHUNKEDIT_BASE_FLUSH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

class FileSystemFlushes {
 public:
  // Flushes the file system that holds path (device, as FileInfo::device
  // tells it), unless this object flushed that one already.  Returns the
  // failure of the flush; a file system whose flush failed counts as not
  // flushed.
  Status flush(const std::string &path, uint64_t device);

 private:
  std::vector<uint64_t> flushed_;
};

#endif  // CHUNKEDIT_BASE_FLUSH_H_
