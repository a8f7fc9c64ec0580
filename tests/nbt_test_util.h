// Loading and writing whole documents in the NBT tests.
#ifndef CHUNKEDIT_TESTS_NBT_TEST_UTIL_H_
#define CHUNKEDIT_TESTS_NBT_TEST_UTIL_H_

#include <memory>
#include <string>

#include "nbt/nbt.h"
#include "test_util.h"

struct NbtFileDeleter {
  void operator()(nbt_file *nbt) const { nbt_free(nbt); }
};
using NbtFilePtr = std::unique_ptr<nbt_file, NbtFileDeleter>;

struct Parsed {
  int status = NBT_ERR;
  NbtFilePtr nbt;
  nbt_tag *root() const { return nbt ? nbt->root : nullptr; }
};

// Loads the file at path.
Parsed parse_path(const std::string &path);
// Loads a document held in memory.
Parsed parse_bytes(const Bytes &data);
// The document's uncompressed encoding, as the writer produces it; empty when
// the writer refuses it.
Bytes encode(nbt_file *nbt);

struct Written {
  int result;   // what nbt_write returned
  Bytes plain;  // the file's uncompressed content
};
// Writes root (which the call takes over and releases) to a scratch file.
Written write_tree(nbt_tag *root);

#endif  // CHUNKEDIT_TESTS_NBT_TEST_UTIL_H_
