#include "nbt_test_util.h"

#include <cstdlib>

Parsed parse_path(const std::string &path) {
  Parsed parsed;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return parsed;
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

Bytes encode(nbt_file *nbt) {
  ScratchDir dir;
  char *temporary;
  if (nbt_write_temporary(nbt, dir.file("doc.nbt").c_str(), &temporary) < 0) return {};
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
  w.plain = w.result >= 0 ? gunzip_file(path) : Bytes();
  return w;
}
