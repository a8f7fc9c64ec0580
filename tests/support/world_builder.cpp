/*
 * Builds chunk documents and world files from plain byte strings, and copies, lists and compares
 * the results. The payload functions return bare content, which tag prefixes with a type and name;
 * nesting these calls yields a whole document. A document then goes either gzipped into a file of
 * its own or zlib-compressed into a slot of a region file. The remaining helpers work on finished
 * files, so that a test can snapshot a world, run a program on it and look for differences.
 */
#include "world_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace nbtbytes {

namespace {

// Writes the low width bytes of v, highest first: 0x1234 at width 2 becomes 12 34. Anything above
// that width is dropped.
void put_be(Bytes *out, uint64_t v, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
    out->push_back(static_cast<unsigned char>(v >> shift));
}

void append(Bytes *out, const Bytes &more) {
  out->insert(out->end(), more.begin(), more.end());
}

}  // namespace

Bytes tag(uint8_t type, const std::string &name, const Bytes &payload) {
  Bytes out{type};
  // The name's length takes two bytes, which limits it to 65535. An int tag named xPos is 11 bytes
  // long: one for the type, two for the length, four for the name and four for the value.
  put_be(&out, name.size(), 2);
  out.insert(out.end(), name.begin(), name.end());
  append(&out, payload);
  return out;
}

Bytes int_payload(int32_t v) {
  Bytes out;
  // Going through the unsigned type keeps the two's complement bits, so -1 is written as FF FF FF
  // FF.
  put_be(&out, static_cast<uint32_t>(v), 4);
  return out;
}

Bytes byte_array_payload(const Bytes &content) {
  Bytes out = int_payload(static_cast<int32_t>(content.size()));
  append(&out, content);
  return out;
}

Bytes compound_payload(const std::vector<Bytes> &children) {
  Bytes out;
  for (const Bytes &child : children) append(&out, child);
  out.push_back(0);
  return out;
}

Bytes empty_list_payload(uint8_t element_type) {
  Bytes out{element_type};
  append(&out, int_payload(0));
  return out;
}

Bytes string_payload(const std::string &s) {
  Bytes out;
  out.push_back(static_cast<unsigned char>(s.size() >> 8));
  out.push_back(static_cast<unsigned char>(s.size()));
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The elements follow one another with no type or name of their own, so pass payloads here, not
// whole tags. Nothing checks that they match the type.
Bytes list_payload(uint8_t type, const std::vector<Bytes> &elements) {
  Bytes out{type};
  append(&out, int_payload(static_cast<int32_t>(elements.size())));
  for (const Bytes &e : elements) append(&out, e);
  return out;
}

}  // namespace nbtbytes

Bytes noisy_blocks(uint32_t seed, int max_id) {
  Bytes blocks(32768);
  uint32_t state = seed;
  for (unsigned char &b : blocks) {
    // The state wraps modulo 2^32, so a seed gives the same blocks on every run. The top byte is
    // used because the low bits of such a generator repeat after short periods. max_id must not be
    // negative: -1 would make the divisor zero.
    state = state * 1664525u + 1013904223u;
    b = static_cast<unsigned char>((state >> 24) % static_cast<uint32_t>(max_id + 1));
  }
  return blocks;
}

Bytes chunk_document(const ChunkArrays &arrays, int32_t x, int32_t z,
                     const std::vector<Bytes> &extra_level_tags) {
  using namespace nbtbytes;
  std::vector<Bytes> level = {
      byte_array("Data", arrays.data),
      tag(9, "Entities", empty_list_payload(1)),
      tag(4, "LastUpdate", Bytes{0, 0, 0, 0, 0, 0, 0x12, 0x34}),
      tag(3, "xPos", int_payload(x)),
      tag(3, "zPos", int_payload(z)),
      tag(9, "TileEntities", empty_list_payload(1)),
      tag(1, "TerrainPopulated", Bytes{1}),
      byte_array("SkyLight", arrays.sky_light),
      byte_array("HeightMap", arrays.height_map),
      byte_array("BlockLight", arrays.block_light),
      byte_array("Blocks", arrays.blocks),
  };
  // Extra tags must be whole tags, and come after the standard ones. One with a name already
  // present is added beside it, not put in its place.
  level.insert(level.end(), extra_level_tags.begin(), extra_level_tags.end());
  return compound("", {compound("Level", level)});
}

void put_file(const std::string &world, const std::string &rel, const Bytes &data) {
  fs::path path = fs::path(world) / rel;
  fs::create_directories(path.parent_path());
  write_file(path.string(), data);
}

void put_chunk(const std::string &world, const std::string &rel, const Bytes &document) {
  put_file(world, rel, gzip(document));
}

FileState file_state(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  FileState s;
  s.inode = st.st_ino;
  // Widening to 64 bits before multiplying keeps the nanosecond count from overflowing where
  // time_t is narrower.
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.bytes = read_file(path);
  return s;
}

void set_mtime(const std::string &path, int64_t seconds) {
  struct timespec times[2];
  // The first entry is the access time, the second the modification time.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

void copy_tree(const std::string &from, const std::string &to) {
  fs::copy(from, to, fs::copy_options::recursive);
  // Fixtures may be read-only; the copies must not be.
  for (const auto &entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  // The iterator visits what lies below the directory but not the directory itself.
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
}

std::string copy_world(const std::string &world, const ScratchDir &dir, const std::string &name) {
  const std::string copy = dir.file(name);
  // copy_tree does not overwrite existing files, so an earlier copy has to go first. Removing a
  // path that does not exist is no error.
  fs::remove_all(copy);
  copy_tree(world, copy);
  return copy;
}

std::vector<std::string> files_under(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), dir).string();
    // The comparison is with the whole relative path, so a session.lock in a subdirectory is still
    // listed.
    if (rel != "session.lock") names.push_back(std::move(rel));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Files read_files(const std::string &dir) {
  Files files;
  for (const std::string &rel : files_under(dir)) files[rel] = read_file(dir + "/" + rel);
  return files;
}

Bytes region_with(const std::map<int, StoredSlot> &slots) {
  // Two 4096-byte tables come first, locations and then timestamps, so the first chunk starts at
  // sector 2. Slots without an entry keep a location of 0.
  Bytes file(8192, 0);
  for (const auto &[slot, content] : slots) {
    const Bytes packed = content.stored_as_is ? content.document : zlib(content.document);
    const auto sector = static_cast<uint32_t>(file.size() / 4096);
    const auto length = static_cast<uint32_t>(packed.size() + 1);
    // Rounds up to whole sectors, counting the four length bytes: 4091 packed bytes fill exactly
    // one sector, 4092 need two.
    const uint32_t sectors = (length + 4 + 4095) / 4096;
    // The sector count has the low eight bits, so a chunk may take up to 255 sectors. One sector
    // at sector 2 gives 0x201.
    const uint32_t location = sector << 8 | sectors;
    for (int i = 0; i < 4; ++i) {
      file[4 * slot + i] = static_cast<unsigned char>(location >> (24 - 8 * i));
      file[4096 + 4 * slot + i] = static_cast<unsigned char>(content.timestamp >> (24 - 8 * i));
    }
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(length >> (24 - 8 * i)));
    file.push_back(2);
    file.insert(file.end(), packed.begin(), packed.end());
    // Padding to a sector boundary is what makes the next chunk's sector number, taken from the
    // file's size, exact.
    file.resize(static_cast<size_t>(sector + sectors) * 4096, 0);
  }
  return file;
}

Bytes region_of(const std::vector<Bytes> &documents) {
  std::map<int, StoredSlot> slots;
  // A document's position is its slot, so at most 1024 fit the header.
  for (size_t slot = 0; slot < documents.size(); ++slot)
    slots[static_cast<int>(slot)].document = documents[slot];
  return region_with(slots);
}
