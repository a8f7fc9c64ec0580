// Fuzz target for the zip reader: any input, taken as an archive, is read or
// refused without crashing, hanging or leaking; every entry the directory
// lists is found by its name, and what reads has the size recorded for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ZipArchive archive;
  if (!archive.open(std::vector<unsigned char>(data, data + size)).ok()) {
    if (!archive.entries().empty()) abort();
    return 0;
  }
  for (const ZipEntry &entry : archive.entries()) {
    const ZipEntry *found = archive.find(entry.name);
    if (found == nullptr || found->name != entry.name) abort();
    std::string content;
    const Status read = archive.read(entry, 1 << 20, &content);
    if (read.ok() ? content.size() != entry.size : !content.empty()) abort();
  }
  return 0;
}
