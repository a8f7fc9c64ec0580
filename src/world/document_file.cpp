#include "world/document_file.h"

#include <cstdint>
#include <vector>

#include "base/file_system.h"
#include "base/thread_cache.h"
#include "nbt/status_of.h"

Status parse_document_file(nbt_file *nf, const std::string &path, const nbt_parts *parts) {
  // Each thread reads its files into the same memory, as nbt_parse does.
  struct Bytes : std::vector<unsigned char> {};
  std::vector<unsigned char> &bytes = thread_cache<Bytes>();
  if (Status read = file_system().read_file(path, SIZE_MAX, &bytes); !read.ok()) return read;
  // Bytes in memory: the library's failures are of the bytes or of memory, no errno's.
  const bool gzip = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
  return status_of_nbt(nbt_parse_parts(nf, bytes.data(), bytes.size(),
                                       gzip ? NBT_FRAMING_GZIP : NBT_FRAMING_PLAIN, parts),
                       0, path);
}
