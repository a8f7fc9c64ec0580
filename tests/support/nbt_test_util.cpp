/*
 * Wraps the C interface of the NBT library so that tests get values that free themselves. The
 * parse functions share one pattern: create the document, give it to Parsed, parse, keep the
 * status. The writing functions copy the output into Bytes, and encode and write_tree decompress
 * it first.
 */
#include "nbt_test_util.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

Parsed parse_path(const std::string &path) {
  Parsed parsed;
  nbt_file *nbt;
  // Without a document the result keeps its defaults: status NBT_ERR and a null root().
  if (nbt_init(&nbt) != NBT_OK) return parsed;
  // Ownership passes before parsing, so a document that fails to parse is freed too.
  parsed.nbt.reset(nbt);
  parsed.status = nbt_parse(nbt, path.c_str());
  return parsed;
}

Parsed parse_bytes(const Bytes &data) {
  Parsed parsed;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return parsed;
  parsed.nbt.reset(nbt);
  parsed.status = nbt_parse_data(nbt, data.data(), data.size());
  return parsed;
}

Parsed parse_framed(const Bytes &data, nbt_framing framing) {
  Parsed parsed;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return parsed;
  parsed.nbt.reset(nbt);
  parsed.status = nbt_parse_framed(nbt, data.data(), data.size(), framing);
  return parsed;
}

Bytes write_data(nbt_file *nbt, nbt_framing framing, int *result) {
  unsigned char *data;
  size_t size;
  *result = nbt_write_data(nbt, framing, &data, &size);
  Bytes bytes(data, data + size);
  free(data);
  return bytes;
}

Bytes inflate_stream(const Bytes &data, nbt_framing framing) {
  // For zlib, 15 window bits expect a zlib header; adding 16 expects a gzip header instead.
  std::optional<Bytes> plain =
      inflate_with_zlib(data.data(), data.size(), framing == NBT_FRAMING_GZIP ? 15 + 16 : 15);
  if (!plain) throw std::runtime_error("damaged stream");
  return std::move(*plain);
}

Bytes encode(nbt_file *nbt) {
  ScratchDir dir;
  char *temporary;
  if (nbt_write_temporary(nbt, dir.file("doc.nbt").c_str(), &temporary) < 0) return {};
  // Must run while dir still exists, as the scratch directory holds the target's place.
  Bytes plain = gunzip_file(temporary);
  free(temporary);
  return plain;
}

Written write_tree(nbt_tag *root) {
  nbt_file *nbt;
  nbt_init(&nbt);
  NbtFilePtr owner(nbt);
  nbt->root = root;
  ScratchDir dir;
  std::string path = dir.file("out.nbt");
  Written w;
  w.result = nbt_write(nbt, path.c_str());
  // Only a negative result counts as failure, and plain is then empty.
  w.plain = w.result >= 0 ? gunzip_file(path) : Bytes();
  return w;
}
