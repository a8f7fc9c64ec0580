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
// Loads a document held in memory with the given framing.
Parsed parse_framed(const Bytes &data, nbt_framing framing);
// The document's uncompressed encoding, as the writer produces it; empty when
// the writer refuses it.
Bytes encode(nbt_file *nbt);
// The document encoded by nbt_write_data with the given framing; *result
// gets what it returned.
Bytes write_data(nbt_file *nbt, nbt_framing framing, int *result);

// Decompresses one gzip member or zlib stream (with zlib itself, not the
// library under test); throws when it does not inflate.
Bytes inflate_stream(const Bytes &data, nbt_framing framing);

struct Written {
  int result;   // what nbt_write returned
  Bytes plain;  // the file's uncompressed content
};
// Writes root (which the call takes over and releases) to a scratch file.
Written write_tree(nbt_tag *root);

#endif  // CHUNKEDIT_TESTS_NBT_TEST_UTIL_H_
