#include "world/document_file.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/file_system.h"

int parse_document_file(nbt_file *nf, const std::string &path) {
  // Each thread reads its files into the same memory, as nbt_parse does.
  thread_local std::vector<unsigned char> bytes;
  const Status read = file_system().read_file(path, SIZE_MAX, &bytes);
  if (read.code() == StatusCode::kNoMemory) return NBT_EMEM;
  if (!read.ok()) {
    errno = read.error_number() != 0 ? read.error_number() : EINVAL;
    return NBT_EGZ;
  }
  return nbt_parse_data(nf, bytes.data(), bytes.size());
}
