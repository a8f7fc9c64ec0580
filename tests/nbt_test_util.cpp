/*
 * Builds the NBT tests' documents and reads back what the library writes. The parse functions pair
 * a status with an owned document, from a path or from memory. The write helpers return bytes to
 * compare, uncompressed in encode and write_tree, while inflate_stream unpacks framed output
 * without going through the library's own reader.
 */
#include "nbt_test_util.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

Parsed parse_path(const std::string &path) {
  Parsed parsed;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return parsed;
  // Ownership passes before parsing, so a document that fails to parse is still released and its
  // status still reaches the test.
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

Bytes zlib(const Bytes &data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  // compress2 replaced the capacity in size with the length it wrote, so this trims the unused
  // tail.
  out.resize(size);
  return out;
}

Bytes inflate_stream(const Bytes &data, nbt_framing framing) {
  z_stream zs{};
  // Window bits of 15 expect a zlib header; adding 16 makes it gzip.
  if (inflateInit2(&zs, framing == NBT_FRAMING_GZIP ? 15 + 16 : 15) != Z_OK)
    throw std::runtime_error("inflateInit2 failed");
  zs.next_in = const_cast<unsigned char *>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  Bytes out;
  unsigned char buf[65536];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&zs);
  // Truncated input ends the loop with Z_BUF_ERROR and throws here too; bytes after the stream's
  // end go unnoticed.
  if (rc != Z_STREAM_END) throw std::runtime_error("damaged stream");
  return out;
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
