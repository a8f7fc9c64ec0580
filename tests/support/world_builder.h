// Chunk documents and worlds for the tests, encoded byte by byte here rather
// than through the NBT library, so that the library is checked against an
// independent encoder and malformed variants are easy to make.
#ifndef CHUNKEDIT_TESTS_WORLD_BUILDER_H_
#define CHUNKEDIT_TESTS_WORLD_BUILDER_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace nbtbytes {

// One whole tag: type byte, name, payload.
Bytes tag(uint8_t type, const std::string &name, const Bytes &payload);
Bytes int_payload(int32_t v);
Bytes byte_array_payload(const Bytes &content);
// Children one after another, then the end marker.
Bytes compound_payload(const std::vector<Bytes> &children);
// An empty list of the given element type.
Bytes empty_list_payload(uint8_t element_type);
// A string: its length, then its bytes.
Bytes string_payload(const std::string &s);
// A list of elements (payloads) of the given type.
Bytes list_payload(uint8_t type, const std::vector<Bytes> &elements);

inline Bytes byte_array(const std::string &name, const Bytes &content) {
  return tag(7, name, byte_array_payload(content));
}
inline Bytes compound(const std::string &name, const std::vector<Bytes> &children) {
  return tag(10, name, compound_payload(children));
}

}  // namespace nbtbytes

// The five arrays of a chunk's Level compound, with the chunk's content.
struct ChunkArrays {
  Bytes blocks = Bytes(32768, 1);  // all stone
  Bytes data = Bytes(16384, 0);
  Bytes sky_light = Bytes(16384, 0xFF);
  Bytes block_light = Bytes(16384, 0);
  Bytes height_map = Bytes(256, 64);
};

// Blocks whose ids follow a fixed pseudo-random pattern over 0..max_id, so that
// the chunk compresses badly (tens of kilobytes).
Bytes noisy_blocks(uint32_t seed, int max_id);

// The uncompressed document of a chunk as the game lays it out: a root
// compound holding Level (Data, Entities, LastUpdate, xPos, zPos,
// TileEntities, TerrainPopulated, SkyLight, HeightMap, BlockLight, Blocks), with
// extra tags appended under Level.
Bytes chunk_document(const ChunkArrays &arrays, int32_t x = 0, int32_t z = 0,
                     const std::vector<Bytes> &extra_level_tags = {});

// Writes gzip(document) to world/rel, creating the directories on the way.
void put_chunk(const std::string &world, const std::string &rel, const Bytes &document);
// Writes data as is to world/rel, creating the directories on the way.
void put_file(const std::string &world, const std::string &rel, const Bytes &data);

// One slot of a region file made by region_with.
struct StoredSlot {
  Bytes document;             // zlib-compressed into the slot, unless stored_as_is
  uint32_t timestamp = 0;     // the slot's time in the file's header
  bool stored_as_is = false;  // document's bytes go in as they are (a damaged chunk)
};
// A region file holding each slot's document (slot: x + 32 z in the file).
Bytes region_with(const std::map<int, StoredSlot> &slots);
// A region file holding the documents, zlib-compressed, in slots 0, 1, ...
Bytes region_of(const std::vector<Bytes> &documents);

// The identity and content of a file, to tell "untouched" from "rewritten".
struct FileState {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  Bytes bytes;
  bool operator==(const FileState &) const = default;
};
FileState file_state(const std::string &path);

// Sets the modification (and access) time of path, in whole seconds.
void set_mtime(const std::string &path, int64_t seconds);

// Copies the directory tree from to the new path to (file times are not kept).
void copy_tree(const std::string &from, const std::string &to);

// Copies the world at world to dir/name, replacing whatever is there, and returns the copy's path.
std::string copy_world(const std::string &world, const ScratchDir &dir, const std::string &name);

// Every regular file under dir, relative to it, sorted; but for dir's own
// session.lock, which every editing run stamps (the lock's tests look at it
// directly).
std::vector<std::string> files_under(const std::string &dir);

// The files of files_under(dir), by the same relative paths, with their bytes.
using Files = std::map<std::string, Bytes>;
Files read_files(const std::string &dir);

#endif  // CHUNKEDIT_TESTS_WORLD_BUILDER_H_
