// Fuzz target for the NBT reader: any input, taken as it comes (gzip or plain)
// and as a zlib stream, must load or fail with a negative status, without
// crashing, hanging or leaking; whatever loads must print.  Compressed input
// must also read as zlib reads it: refused when zlib refuses it, else exactly
// as the document zlib inflates from it.  Read in parts, with sets that keep
// everything raw, a chunk's parts and paths through lists, every input must
// fail as the whole reading fails or give a tree that prints and writes
// exactly as the whole reading's.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nbt/nbt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Inflates data with zlib into *out: gzip members one after another while the
// data left starts with the gzip signature, or one zlib stream; whatever
// follows is ignored.  False when a stream is damaged or cut short.
bool zlib_inflate(const uint8_t *data, size_t size, nbt_framing framing, Bytes *out) {
  z_stream zs{};
  if (inflateInit2(&zs, framing == NBT_FRAMING_GZIP ? 15 + 16 : 15) != Z_OK) abort();
  zs.next_in = const_cast<uint8_t *>(data);
  zs.avail_in = static_cast<uInt>(size);
  unsigned char buf[65536];
  int z;
  for (;;) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    z = inflate(&zs, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof buf - zs.avail_out));
    if (z == Z_STREAM_END && framing == NBT_FRAMING_GZIP && zs.avail_in >= 2 &&
        zs.next_in[0] == 0x1F && zs.next_in[1] == 0x8B) {
      inflateReset(&zs);
      continue;
    }
    if (z != Z_OK) break;
  }
  inflateEnd(&zs);
  return z == Z_STREAM_END;
}

struct Loaded {
  int status;
  Bytes encoding;  // the tree written back uncompressed, when it loaded
};

// Loads data as a file's content (framing -1) or with the framing, in the
// parts of the set parts when it is given.
Loaded load(const uint8_t *data, size_t size, int framing, const nbt_parts *parts = nullptr) {
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) abort();
  Loaded loaded;
  if (parts != nullptr)
    loaded.status = nbt_parse_parts(nbt, data, size, static_cast<nbt_framing>(framing), parts);
  else
    loaded.status = framing < 0
                        ? nbt_parse_data(nbt, data, size)
                        : nbt_parse_framed(nbt, data, size, static_cast<nbt_framing>(framing));
  if (loaded.status == NBT_OK) {
    nbt_print_tag(nbt->root, 0);
    unsigned char *encoded;
    size_t encoded_size;
    if (nbt_write_data(nbt, NBT_FRAMING_PLAIN, &encoded, &encoded_size) >= 0) {
      loaded.encoding.assign(encoded, encoded + encoded_size);
      free(encoded);
    }
  }
  nbt_free(nbt);
  return loaded;
}

// Loads data as a file's content (framing -1) or as a zlib stream, and holds
// the result against zlib's reading of it.
void load_and_compare(const uint8_t *data, size_t size, int framing) {
  const Loaded loaded = load(data, size, framing);
  const bool gzip = framing < 0 && size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  if (framing != NBT_FRAMING_ZLIB && !gzip) return;  // plain: nothing to inflate
  Bytes plain;
  if (!zlib_inflate(data, size, gzip ? NBT_FRAMING_GZIP : NBT_FRAMING_ZLIB, &plain)) {
    if (loaded.status != NBT_EGZ) abort();
    return;
  }
  const Loaded expected = load(plain.data(), plain.size(), NBT_FRAMING_PLAIN);
  if (loaded.status != expected.status || loaded.encoding != expected.encoding) abort();
}

// Holds the plain document data to the whole reading, read with part sets
// that keep everything raw, a chunk's parts, and paths of one-letter names
// (those fuzzing finds first) through lists.
void compare_parts(const uint8_t *data, size_t size) {
  const std::vector<std::vector<const char *>> paths = {
      {},
      {"sections/block_states", "block_entities/", "Level/Sections", "Level/TileEntities/",
       "Heightmaps", "Level/Heightmaps"},
      {"a", "a/b/", "b/c"},
  };
  const Loaded whole = load(data, size, NBT_FRAMING_PLAIN);
  for (const auto &p : paths) {
    nbt_parts *set = nbt_parts_new(p.data(), p.size());
    if (set == nullptr) abort();
    const Loaded in_parts = load(data, size, NBT_FRAMING_PLAIN, set);
    nbt_parts_free(set);
    if (in_parts.status != whole.status || in_parts.encoding != whole.encoding) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *discard = freopen("/dev/null", "w", stdout);
  (void)discard;
  load_and_compare(data, size, -1);
  // Most inputs fail the two-byte zlib header check at once.
  load_and_compare(data, size, NBT_FRAMING_ZLIB);
  compare_parts(data, size);
  return 0;
}
