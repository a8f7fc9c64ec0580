// chunkedit through its executable on worlds that keep their chunks in region
// files (McRegion .mcr, Anvil .mca): real files saved by the game, worlds made
// by mkworld and region files built here, damaged ones included, with runs
// killed part-way and writes that fail.
//
// Results are read back with a reader of this file's own: the region header,
// zlib and gzip through zlib itself, and a minimal NBT walk.  A fault that the
// tool's container or NBT code shared with a checker built on them could not
// hide here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chunkedit_program.h"
#include "lz4_stream.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------- chunk documents

struct Section {
  int y = -1;
  Bytes blocks, data;
  std::optional<Bytes> add;
};

// A compound of Level.TileEntities: its bytes, and the ints x, y, z of its
// block (absolute) where it has them.
struct TileEntity {
  Bytes bytes;
  std::optional<int32_t> x, y, z;
  bool operator==(const TileEntity &) const = default;
};

// What the tests read from a chunk document.
struct ChunkDoc {
  std::optional<int32_t> x, z;
  std::optional<int> populated;                  // Level.TerrainPopulated
  std::optional<Bytes> blocks, data;             // Level.Blocks and Level.Data (128 high)
  std::optional<std::vector<Section>> sections;  // Level.Sections
  std::vector<TileEntity> tile_entities;         // a list of compounds in Level.TileEntities
  // The document without the Blocks, Data and Add tags of Level and of its
  // sections, and without a list of compounds Level.TileEntities: what a tool
  // that changes blocks must leave as it was.
  Bytes rest;
};

// A walk over a whole NBT document that keeps what ChunkDoc holds.
class ChunkReader {
 public:
  // Throws unless doc is exactly one NBT document with a compound at its root.
  static ChunkDoc read(const Bytes &doc) {
    ChunkReader r(doc);
    if (r.u8() != 10) throw std::runtime_error("the root is no compound");
    r.name();
    r.compound(Where::kRoot, nullptr, 1);
    if (r.pos_ != doc.size()) throw std::runtime_error("bytes after the root");
    size_t from = 0;
    for (const auto &[start, end] : r.cuts_) {
      r.chunk_.rest.insert(r.chunk_.rest.end(), doc.begin() + from, doc.begin() + start);
      from = end;
    }
    r.chunk_.rest.insert(r.chunk_.rest.end(), doc.begin() + from, doc.end());
    return r.chunk_;
  }

 private:
  enum class Where { kRoot, kLevel, kSection, kTileEntity, kElsewhere };
  static constexpr int kMaxDepth = 512;

  explicit ChunkReader(const Bytes &doc) : doc_(doc) {}

  const unsigned char *take(size_t n) {
    if (n > doc_.size() - pos_) throw std::runtime_error("document cut short");
    const unsigned char *p = doc_.data() + pos_;
    pos_ += n;
    return p;
  }
  uint64_t big_endian(int width) {
    const unsigned char *p = take(width);
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
  }
  uint8_t u8() { return *take(1); }
  int32_t length() {
    const auto n = static_cast<int32_t>(big_endian(4));
    if (n < 0) throw std::runtime_error("negative length");
    return n;
  }
  std::string name() {
    const size_t n = big_endian(2);
    const unsigned char *p = take(n);
    return std::string(p, p + n);
  }
  Bytes byte_array() {
    const size_t n = length();
    const unsigned char *p = take(n);
    return Bytes(p, p + n);
  }

  void compound(Where where, Section *section, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("nested too deep");
    for (;;) {
      const size_t start = pos_;
      const uint8_t type = u8();
      if (type == 0) return;
      const std::string tag = name();
      const bool array = type == 7 && (tag == "Blocks" || tag == "Data");
      if (where == Where::kRoot && type == 10 && tag == "Level") {
        compound(Where::kLevel, nullptr, depth + 1);
      } else if (where == Where::kLevel && type == 3 && (tag == "xPos" || tag == "zPos")) {
        (tag == "xPos" ? chunk_.x : chunk_.z) = static_cast<int32_t>(big_endian(4));
      } else if (where == Where::kLevel && type == 1 && tag == "TerrainPopulated") {
        chunk_.populated = static_cast<int8_t>(u8());
      } else if (where == Where::kLevel && array) {
        (tag == "Blocks" ? chunk_.blocks : chunk_.data) = byte_array();
        cuts_.push_back({start, pos_});
      } else if (where == Where::kLevel && type == 9 && tag == "Sections") {
        sections(depth + 1);
      } else if (where == Where::kLevel && type == 9 && tag == "TileEntities") {
        if (tile_entities(depth + 1)) cuts_.push_back({start, pos_});
      } else if (where == Where::kTileEntity && type == 3 &&
                 (tag == "x" || tag == "y" || tag == "z")) {
        (tag == "x"   ? entity_->x
         : tag == "y" ? entity_->y
                      : entity_->z) = static_cast<int32_t>(big_endian(4));
      } else if (where == Where::kSection && type == 1 && tag == "Y") {
        section->y = static_cast<int8_t>(u8());
      } else if (where == Where::kSection && (array || (type == 7 && tag == "Add"))) {
        Bytes content = byte_array();
        if (tag == "Add") {
          section->add = std::move(content);
        } else {
          (tag == "Blocks" ? section->blocks : section->data) = std::move(content);
        }
        cuts_.push_back({start, pos_});
      } else {
        skip(type, depth + 1);
      }
    }
  }

  void sections(int depth) {
    const uint8_t type = u8();
    const int32_t n = length();
    chunk_.sections.emplace();
    for (int32_t i = 0; i < n; ++i) {
      if (type != 10) {
        skip(type, depth);
        continue;
      }
      Section s;
      compound(Where::kSection, &s, depth);
      chunk_.sections->push_back(std::move(s));
    }
  }

  // Reads a list's payload; true, with chunk_.tile_entities filled, for a
  // list of compounds.
  bool tile_entities(int depth) {
    const uint8_t type = u8();
    const int32_t n = length();
    for (int32_t i = 0; i < n; ++i) {
      if (type != 10) {
        skip(type, depth);
        continue;
      }
      const size_t start = pos_;
      TileEntity e;
      entity_ = &e;
      compound(Where::kTileEntity, nullptr, depth);
      e.bytes.assign(doc_.begin() + start, doc_.begin() + pos_);
      chunk_.tile_entities.push_back(std::move(e));
    }
    return type == 10;
  }

  void skip(uint8_t type, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("nested too deep");
    switch (type) {
      case 1:
        take(1);
        return;
      case 2:
        take(2);
        return;
      case 3:
      case 5:
        take(4);
        return;
      case 4:
      case 6:
        take(8);
        return;
      case 7:
        byte_array();
        return;
      case 8:
        name();
        return;
      case 9: {
        const uint8_t element = u8();
        const int32_t n = length();
        for (int32_t i = 0; i < n; ++i) skip(element, depth + 1);
        return;
      }
      case 10:
        compound(Where::kElsewhere, nullptr, depth);
        return;
      case 11:
        take(size_t{4} * length());
        return;
      case 12:
        take(size_t{8} * length());
        return;
      default:
        throw std::runtime_error("unknown tag type " + std::to_string(type));
    }
  }

  const Bytes &doc_;
  size_t pos_ = 0;
  ChunkDoc chunk_;
  TileEntity *entity_ = nullptr;                 // the one being read
  std::vector<std::pair<size_t, size_t>> cuts_;  // byte ranges left out of rest, in order
};

// ------------------------------------------------------------------ blocks

struct Block {
  int id;  // the whole id; -1 where the chunk stores nothing (an absent section)
  int data;
  bool operator==(const Block &) const = default;
};

// Position of the block (x, y, z) in a vector of blocks_of.
constexpr size_t at(int x, int y, int z) {
  return (static_cast<size_t>(y) * 16 + z) * 16 + x;
}

int nibble(const Bytes &b, size_t i) {
  return i % 2 == 0 ? b[i / 2] & 0x0F : b[i / 2] >> 4;
}

// Every block of the chunk, by at(): 128 high from Level.Blocks and
// Level.Data, else from the sections up to the top of the highest one (the
// sky above it holds nothing).  Throws for arrays of the wrong size.
std::vector<Block> blocks_of(const ChunkDoc &c) {
  if (c.blocks) {
    if (c.blocks->size() != 32768 || !c.data || c.data->size() != 16384)
      throw std::runtime_error("Level arrays of the wrong size");
    std::vector<Block> out(16 * 128 * 16);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 128; ++y) {
          const size_t i = y + z * 128 + x * 2048;
          out[at(x, y, z)] = {(*c.blocks)[i], nibble(*c.data, i)};
        }
    return out;
  }
  if (!c.sections) throw std::runtime_error("neither Level.Blocks nor Level.Sections");
  int top = -1;
  for (const Section &s : *c.sections) top = std::max(top, s.y);
  std::vector<Block> out(static_cast<size_t>(top + 1) * 16 * 256, Block{-1, 0});
  for (const Section &s : *c.sections) {
    if (s.y < 0 || s.y > 15 || s.blocks.size() != 4096 || s.data.size() != 2048 ||
        (s.add && s.add->size() != 2048))
      throw std::runtime_error("a section of the wrong shape");
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
          const size_t i = y * 256 + z * 16 + x;
          const int id = s.blocks[i] | (s.add ? nibble(*s.add, i) << 8 : 0);
          out[at(x, s.y * 16 + y, z)] = {id, nibble(s.data, i)};
        }
  }
  return out;
}

int height_of(const std::vector<Block> &blocks) {
  return static_cast<int>(blocks.size() / 256);
}

int count_id(const std::vector<Block> &blocks, int id) {
  return static_cast<int>(
      std::count_if(blocks.begin(), blocks.end(), [id](const Block &b) { return b.id == id; }));
}

// The sections' heights, and for each whether it has Add.
std::map<int, bool> section_shape(const ChunkDoc &c) {
  std::map<int, bool> shape;
  if (c.sections)
    for (const Section &s : *c.sections) shape[s.y] = s.add.has_value();
  return shape;
}

// What replace OLD NEW [-mn] [-mx] [-d] must make of every block.
struct ReplaceModel {
  int old_id, new_id;
  int y_min, y_max;
  int data = -1;  // -d, or -1 without it
};

// The blocks after the replacement; sections (Anvil) clear the data value of
// a block whose id changes.
std::vector<Block> replaced(std::vector<Block> blocks, const ReplaceModel &m, bool sections) {
  for (int y = m.y_min; y <= m.y_max && y < height_of(blocks); ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        Block &b = blocks[at(x, y, z)];
        if (b.id != m.old_id) continue;
        if (m.old_id != m.new_id) {
          b.id = m.new_id;
          if (sections) b.data = 0;
        }
        if (m.data >= 0) b.data = m.data;
      }
  return blocks;
}

// Expects new_doc to be old_doc with exactly the model's blocks changed:
// every other tag alike, the same sections, and an Add array added only to a
// section that now holds an id above 255.
// The tile entities of new_doc are those of old_doc but for the ones whose
// block's id changed between the two, which are gone.
void expect_tile_entities_follow(const ChunkDoc &old_doc, const ChunkDoc &new_doc) {
  const std::vector<Block> old_blocks = blocks_of(old_doc), new_blocks = blocks_of(new_doc);
  std::vector<TileEntity> expected;
  for (const TileEntity &e : old_doc.tile_entities) {
    if (e.x && e.y && e.z && *e.y >= 0 && at(0, *e.y, 0) < old_blocks.size()) {
      const size_t i = at(*e.x & 15, *e.y, *e.z & 15);
      if (old_blocks[i].id != new_blocks.at(i).id) continue;
    }
    expected.push_back(e);
  }
  EXPECT_TRUE(new_doc.tile_entities == expected)
      << new_doc.tile_entities.size() << " tile entities, expected " << expected.size();
}

void expect_replaced(const ChunkDoc &old_doc, const ChunkDoc &new_doc, const ReplaceModel &m) {
  const bool sections = !old_doc.blocks;
  const std::vector<Block> expected = replaced(blocks_of(old_doc), m, sections);
  const std::vector<Block> got = blocks_of(new_doc);
  EXPECT_TRUE(old_doc.rest == new_doc.rest) << "tags besides the blocks changed";
  expect_tile_entities_follow(old_doc, new_doc);
  std::map<int, bool> shape = section_shape(old_doc);
  for (auto &[y, has_add] : shape)
    for (int i = 0; i < 4096 && !has_add; ++i)
      has_add = expected[static_cast<size_t>(y) * 4096 + i].id > 255;
  EXPECT_EQ(section_shape(new_doc), shape);
  ASSERT_EQ(got.size(), expected.size());
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == expected[i]) continue;
    if (++wrong <= 5)
      ADD_FAILURE() << "block " << i % 16 << "," << i / 256 << "," << i / 16 % 16 << " is "
                    << got[i].id << ":" << got[i].data << ", expected " << expected[i].id << ":"
                    << expected[i].data;
  }
  EXPECT_EQ(wrong, 0);
}

// ------------------------------------------------------------ region files

constexpr size_t kSector = 4096;

uint32_t be32(const Bytes &b, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return v;
}

void put_be32(Bytes *b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[offset + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

struct Slot {
  uint32_t sector = 0, count = 0, timestamp = 0;
  bool readable = false;
  bool unsupported = false;  // sound, but of a compression type no reader knows
  uint8_t compression = 0;
  Bytes doc;       // readable: the inflated document
  ChunkDoc chunk;  // readable: what it holds
};

// Every slot of the region file whose location is not 0 (header bytes past
// the end read as 0).  A slot is readable when its sectors lie after the
// header and within the file rounded up to a whole sector, no other slot
// claims any of them, its length fits them and the file, its compression byte
// is 1 (gzip) or 2 (zlib) and its stream inflates to one whole NBT document.
// A slot whose compression byte is none of 1 to 4, with or without 128 added
// (an external chunk), is unsupported when all else is sound.
std::map<int, Slot> read_slots(const Bytes &file) {
  const uint64_t file_sectors = (file.size() + kSector - 1) / kSector;
  std::map<int, Slot> slots;
  for (int i = 0; i < 1024; ++i) {
    const uint32_t location = be32(file, 4 * i);
    if (location == 0) continue;
    Slot s;
    s.sector = location >> 8;
    s.count = location & 0xFF;
    s.timestamp = be32(file, kSector + 4 * i);
    s.readable = s.count > 0 && s.sector >= 2 && uint64_t{s.sector} + s.count <= file_sectors;
    slots[i] = s;
  }
  for (auto a = slots.begin(); a != slots.end(); ++a)
    for (auto b = std::next(a); b != slots.end(); ++b)
      if (a->second.sector < b->second.sector + b->second.count &&
          b->second.sector < a->second.sector + a->second.count)
        a->second.readable = b->second.readable = false;
  for (auto &[i, s] : slots) {
    if (!s.readable) continue;
    s.readable = false;
    const size_t start = s.sector * kSector;
    if (start + 5 > file.size()) continue;
    const uint32_t length = be32(file, start);
    s.compression = file[start + 4];
    if (length == 0 || length + 4 > uint64_t{s.count} * kSector || start + 4 + length > file.size())
      continue;
    const int inner = s.compression & 0x7F;
    s.unsupported = inner < 1 || inner > 4;
    if (s.compression != 1 && s.compression != 2) continue;
    try {
      std::optional<Bytes> doc = inflate_with_zlib(
          file.data() + start + 5, length - 1, s.compression == 1 ? 31 : 15, AfterStream::kRefused);
      if (!doc) continue;
      s.doc = std::move(*doc);
      s.chunk = ChunkReader::read(s.doc);
      s.readable = true;
    } catch (const std::runtime_error &) {
      s.doc.clear();
    }
  }
  return slots;
}

// The slots of a region file the tool wrote, which must all be readable, in
// whole sectors.
std::map<int, Slot> readable_region(const Bytes &file) {
  EXPECT_EQ(file.size() % kSector, 0u);
  EXPECT_GE(file.size(), 2 * kSector);
  std::map<int, Slot> slots = read_slots(file);
  for (const auto &[i, s] : slots) EXPECT_TRUE(s.readable) << "slot " << i;
  return slots;
}

// "region/r.RX.RZ.ext:CX,CZ": the chunk in slot of the region file named file.
std::string chunk_name(const std::string &file, int slot) {
  int rx = 0, rz = 0;
  if (sscanf(file.c_str(), "r.%d.%d.", &rx, &rz) != 2) throw std::runtime_error("no region name");
  return "region/" + file + ":" + std::to_string(rx * 32 + slot % 32) + "," +
         std::to_string(rz * 32 + slot / 32);
}

// The slot's header entries and the bytes of the sectors it claims after the
// header, as far as the file (and reach) goes: all that a slot the tool did
// not rewrite must keep.
Bytes stored_bytes(const Bytes &file, int slot, size_t reach = SIZE_MAX) {
  Bytes out(8);
  put_be32(&out, 0, be32(file, 4 * slot));
  put_be32(&out, 4, be32(file, kSector + 4 * slot));
  const uint32_t location = be32(file, 4 * slot);
  const size_t first = std::max<size_t>(location >> 8, 2) * kSector;
  const size_t end =
      std::min({size_t{(location >> 8) + (location & 0xFF)} * kSector, file.size(), reach});
  if (first < end) out.insert(out.end(), file.begin() + first, file.begin() + end);
  return out;
}

struct StoredChunk {
  int slot;
  Bytes document;
  uint32_t timestamp;
  // 1 gzip, 2 zlib, 3 none, 4 LZ4; other types hold zlib.  With 128 added the
  // region holds a stub, the chunk's external file the stored document.
  uint8_t compression = 2;
};

// The document as a chunk of the given compression type (without 128) holds it.
Bytes stored_form(const Bytes &document, uint8_t compression) {
  switch (compression) {
    case 1:
      return gzip(document);
    case 3:
      return document;
    case 4:
      return lz4_stream(document, 64 * 1024, Lz4Method::kCompressed);
    default:
      return zlib(document);
  }
}

// A region file laid out as the game writes one: the header, then each chunk
// in whole sectors of its own, in the order given.
Bytes build_region(const std::vector<StoredChunk> &chunks) {
  Bytes file(2 * kSector);
  for (const StoredChunk &c : chunks) {
    const Bytes payload = c.compression & 0x80 ? Bytes{} : stored_form(c.document, c.compression);
    const size_t sector = file.size() / kSector;
    const size_t count = (payload.size() + 5 + kSector - 1) / kSector;
    if (count > 255) throw std::runtime_error("chunk too large for a region file");
    put_be32(&file, 4 * c.slot, static_cast<uint32_t>(sector << 8 | count));
    put_be32(&file, kSector + 4 * c.slot, c.timestamp);
    file.resize(file.size() + count * kSector);
    put_be32(&file, sector * kSector, static_cast<uint32_t>(payload.size() + 1));
    file[sector * kSector + 4] = c.compression;
    std::copy(payload.begin(), payload.end(), file.begin() + sector * kSector + 5);
  }
  return file;
}

// Region files of a world by name (r.X.Z.ext), with their bytes.
std::map<std::string, Bytes> region_files(const std::string &world, const std::string &ext) {
  std::map<std::string, Bytes> files;
  for (const std::string &name : list_dir(world + "/region")) {
    const std::string path = world + "/region/" + name;
    if (fs::is_regular_file(path) && name.size() > ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      files[name] = read_file(path);
  }
  return files;
}

// Equal but for the timestamps of the header, which record when a run wrote.
bool same_but_timestamps(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size() || a.size() < 2 * kSector) return false;
  return std::equal(a.begin(), a.begin() + kSector, b.begin()) &&
         std::equal(a.begin() + 2 * kSector, a.end(), b.begin() + 2 * kSector);
}

// --------------------------------------------------------- Anvil chunks

// A pseudo-random sequence that is the same on every platform.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

struct SectionPlan {
  int y;
  std::vector<int> palette;  // the ids its blocks are drawn from; above 255 needs with_add
  bool with_add = false;
  const char *extension = nullptr;  // the name of a further byte array, if any
};

// An Anvil chunk document with the given sections, blocks drawn from their
// palettes and random data values and light; populated: the value of
// TerrainPopulated, or no such tag.
Bytes anvil_document(int cx, int cz, std::optional<int> populated,
                     const std::vector<SectionPlan> &sections, uint32_t seed) {
  using namespace nbtbytes;
  Lcg rng{seed};
  Bytes list = {10};
  const Bytes count = int_payload(static_cast<int32_t>(sections.size()));
  list.insert(list.end(), count.begin(), count.end());
  for (const SectionPlan &plan : sections) {
    Bytes blocks(4096), add(2048), data(2048), block_light(2048), sky_light(2048);
    for (size_t i = 0; i < 4096; ++i) {
      const int id = plan.palette[rng.next() % plan.palette.size()];
      blocks[i] = static_cast<unsigned char>(id);
      add[i / 2] |= static_cast<unsigned char>((id >> 8) << (i % 2 * 4));
    }
    for (size_t i = 0; i < 2048; ++i) {
      data[i] = static_cast<unsigned char>(rng.next());
      block_light[i] = static_cast<unsigned char>(rng.next());
      sky_light[i] = static_cast<unsigned char>(rng.next());
    }
    std::vector<Bytes> children = {tag(1, "Y", {static_cast<unsigned char>(plan.y)}),
                                   byte_array("Blocks", blocks)};
    if (plan.with_add) children.push_back(byte_array("Add", add));
    if (plan.extension != nullptr) children.push_back(byte_array(plan.extension, Bytes(4096)));
    children.insert(children.end(),
                    {byte_array("Data", data), byte_array("BlockLight", block_light),
                     byte_array("SkyLight", sky_light)});
    const Bytes section = compound_payload(children);
    list.insert(list.end(), section.begin(), section.end());
  }
  Bytes height_map = int_payload(256);
  height_map.resize(4 + 1024, 0x40);
  std::vector<Bytes> level = {tag(3, "xPos", int_payload(cx)), tag(3, "zPos", int_payload(cz))};
  if (populated)
    level.push_back(tag(1, "TerrainPopulated", {static_cast<unsigned char>(*populated)}));
  level.insert(level.end(), {tag(4, "LastUpdate", Bytes(8, 1)), tag(9, "Sections", list),
                             byte_array("Biomes", Bytes(256, 1)), tag(11, "HeightMap", height_map),
                             tag(9, "Entities", empty_list_payload(10))});
  return compound("", {compound("Level", level)});
}

constexpr uint32_t kBuiltTime = 1'400'000'000;

// An Anvil world without level.dat (found by its .mca files) of two regions,
// with the sections (those with Add starred) and high ids of each chunk:
//   r.-1.-1.mca  (-1,-1) populated            7, 8*           300
//   r.0.0.mca    (0,0)   populated            0*, 1, 8, 9, 15  300 and 700
//                (1,0)   no TerrainPopulated  0, 8, 10*        700
//                (0,1)   TerrainPopulated 0   8                none
// Their timestamps are kBuiltTime + 3, + 0, + 1 and + 2.  No block has the
// ids 44 (300 without its high bits), 188 (700 without them) or 75.
void build_anvil_world(const std::string &world) {
  const std::vector<int> mixed = {0, 1, 2, 3, 300, 700};
  put_file(world, "region/r.-1.-1.mca",
           build_region({{1023, anvil_document(-1, -1, 1, {{7, {1, 3}}, {8, {1, 300, 2}, true}}, 1),
                          kBuiltTime + 3}}));
  put_file(
      world, "region/r.0.0.mca",
      build_region({
          {0,
           anvil_document(
               0, 0, 1,
               {{0, mixed, true}, {1, {0, 1, 4}}, {8, {1, 0, 2}}, {9, {1, 0, 3}}, {15, {1, 0}}}, 2),
           kBuiltTime},
          {1,
           anvil_document(1, 0, std::nullopt, {{0, {1, 2, 3}}, {8, {1, 0}}, {10, {1, 700}, true}},
                          3),
           kBuiltTime + 1},
          {32, anvil_document(0, 1, 0, {{8, {1, 0, 4}}}, 4), kBuiltTime + 2},
      }));
}

// ------------------------------------------------------- running programs

uint32_t now() {
  return static_cast<uint32_t>(std::time(nullptr));
}

// A temporary of the writer: ".nbt-" and six letters or digits.
bool is_temporary(const std::string &name) {
  return name.size() == 11 && name.compare(0, 5, ".nbt-") == 0;
}

// ======================================================= real region files

struct RealWorld {
  std::string dir;
  std::string region;   // its one region file
  std::string foreign;  // a name in the other format's extension
};

const RealWorld kRealWorlds[] = {
    {"mcregion-world", "r.-1.-1.mcr", "r.-1.-1.mca"},
    {"anvil-world", "r.-1.0.mca", "r.-1.0.mcr"},
    {"forge-1.7.10", "r.0.0.mca", "r.0.0.mcr"},
};

// A run that changes no block (id 74 is in none of them) rewrites no region
// file: each keeps its inode, time and bytes, no temporary is left beside it
// and a backup keeps nothing but its manifest.  A copy of the region file
// under the other format's extension, as the game leaves behind when it
// converts a world, is not touched either.
TEST(RealRegions, ANoOpRunRewritesNothing) {
  ScratchDir dir;
  for (const RealWorld &w : kRealWorlds) {
    SCOPED_TRACE(w.dir);
    const std::string world = dir.file(w.dir);
    copy_tree(std::string(TEST_DATA_DIR) + "/" + w.dir, world);
    const std::string region = world + "/region/" + w.region;
    fs::copy_file(region, world + "/region/" + w.foreign);
    const FileState before = file_state(region);
    const FileState level = file_state(world + "/level.dat");
    const FileState foreign = file_state(world + "/region/" + w.foreign);

    const std::string backup = dir.file(w.dir + "-backup");
    const RunResult r = chunkedit({"replace", world, "74", "75", "-backup", backup});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Processing...\nWorld updated\n74 matched no block; check the id with "
              "'chunkedit count " +
                  world + "'\n");
    EXPECT_EQ(file_state(region), before);
    EXPECT_EQ(list_dir(world + "/region"),
              (std::vector<std::string>{w.foreign < w.region ? w.foreign : w.region,
                                        w.foreign < w.region ? w.region : w.foreign}));
    EXPECT_EQ(list_dir(backup), std::vector<std::string>{"chunkedit-backup.txt"});
    EXPECT_EQ(file_state(world + "/level.dat"), level);
    EXPECT_EQ(file_state(world + "/region/" + w.foreign), foreign);
  }
}

// replace and oregen on the real files change exactly the blocks they
// should, and nothing else of the documents.  oregen leaves the chunks the
// game has not populated yet exactly as they were, and -v says so.
TEST(RealRegions, ToolsChangeExactlyTheExpectedBlocks) {
  struct Case {
    std::string world;
    std::vector<std::string> args;                  // after the world
    std::vector<std::pair<int, int>> counts_after;  // id, blocks of it in the region afterwards
    int left_alone = 0;                             // oregen: chunks not yet populated
    bool over_solid = false;                        // oregen -ob
  };
  const Case cases[] = {
      // 414 is Blocks byte 158 with Add 1; the one real dropper (158) stays.
      {"forge-1.7.10", {"replace", "414", "1"}, {{414, 0}, {158, 1}, {1, 35 + 4}}},
      {"anvil-world", {"replace", "16", "1"}, {{16, 0}, {1, 1420153 + 17361}}},
      {"mcregion-world", {"replace", "16", "1"}, {{16, 0}, {1, 102524 + 850}}},
      {"mcregion-world", {"oregen", "16", "-seed", "3"}, {}},
      {"anvil-world", {"oregen", "16", "-seed", "3"}, {}, 8},
      // Over every solid block, Add ids included.
      {"forge-1.7.10", {"oregen", "56", "-ob", "-seed", "3"}, {}, 82, true},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    const RealWorld &w = *std::find_if(std::begin(kRealWorlds), std::end(kRealWorlds),
                                       [&](const RealWorld &r) { return r.dir == c.world; });
    SCOPED_TRACE(c.world + " " + c.args[0] + " " + c.args[1]);
    const std::string world = copy_world(std::string(TEST_DATA_DIR) + "/" + w.dir, dir, "world");
    const std::string region = world + "/region/" + w.region;
    const Bytes before_file = read_file(region);
    const std::map<int, Slot> before = readable_region(before_file);
    const bool oregen = c.args[0] == "oregen";

    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, world);
    args.push_back("-v");
    const uint32_t started = now();
    const RunResult r = chunkedit(args);
    const uint32_t ended = now();
    EXPECT_EQ(r.status, 0);

    const Bytes after_file = read_file(region);
    const std::map<int, Slot> after = readable_region(after_file);
    ASSERT_EQ(after.size(), before.size());
    std::string expected_err = "Processing...\n";
    std::map<int, int> counts;
    int changed = 0, left_alone = 0;
    for (const auto &[slot, old] : before) {
      SCOPED_TRACE(chunk_name(w.region, slot));
      const ChunkDoc &old_doc = old.chunk;
      expected_err += "Updating chunk " + chunk_name(w.region, slot) + "...\n";
      const Slot &now_slot = after.at(slot);
      const std::vector<Block> blocks = blocks_of(now_slot.chunk);
      for (const auto &[id, count] : c.counts_after) counts[id] += count_id(blocks, id);
      if (oregen && old_doc.populated.value_or(0) == 0) {
        ++left_alone;
        expected_err += "Chunk not populated yet, the game will add its ores, skipping chunk\n";
        EXPECT_EQ(stored_bytes(after_file, slot), stored_bytes(before_file, slot));
        continue;
      }
      // A chunk the tool did not change keeps its bytes and its timestamp.
      if (blocks == blocks_of(old_doc)) {
        EXPECT_EQ(stored_bytes(after_file, slot), stored_bytes(before_file, slot));
        EXPECT_EQ(now_slot.timestamp, old.timestamp);
        continue;
      }
      EXPECT_GE(now_slot.timestamp, started);
      EXPECT_LE(now_slot.timestamp, ended);
      if (!oregen) {
        const int old_id = std::stoi(c.args[1]), new_id = std::stoi(c.args[2]);
        expect_replaced(old.chunk, now_slot.chunk, {old_id, new_id, 0, 255});
        continue;
      }
      // A deposit puts its ore where the options allow and changes nothing
      // else; only sections clear the data value.
      const ChunkDoc &new_doc = now_slot.chunk;
      EXPECT_TRUE(old_doc.rest == new_doc.rest);
      expect_tile_entities_follow(old_doc, new_doc);
      EXPECT_EQ(section_shape(new_doc), section_shape(old_doc));
      const int ore = std::stoi(c.args[1]);
      const std::vector<Block> old_blocks = blocks_of(old_doc);
      ASSERT_EQ(blocks.size(), old_blocks.size());
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] == old_blocks[i]) continue;
        ++changed;
        const int was = old_blocks[i].id;
        EXPECT_TRUE(was == 1 || (c.over_solid && was != 0 && was != ore)) << "over " << was;
        EXPECT_EQ(blocks[i].id, ore);
        EXPECT_EQ(blocks[i].data, old_doc.sections ? 0 : old_blocks[i].data);
      }
    }
    EXPECT_EQ(r.err, expected_err + "World updated\n");
    for (const auto &[id, count] : c.counts_after) EXPECT_EQ(counts[id], count) << "id " << id;
    EXPECT_EQ(left_alone, c.left_alone);
    if (oregen) {
      EXPECT_GT(changed, 0);
    }
  }
}

// ==================================================== McRegion and Alpha

// The chunk documents of a world by position: from chunk files, or from the
// region files of extension ext.
using Position = std::pair<int, int>;

std::map<Position, Bytes> chunk_documents(const std::string &world, const std::string &ext) {
  std::map<Position, Bytes> docs;
  if (ext.empty()) {
    for (const std::string &rel : files_under(world)) {
      if (fs::path(rel).filename().string().compare(0, 2, "c.") != 0) continue;
      Bytes doc = gunzip_file(world + "/" + rel);
      const ChunkDoc c = ChunkReader::read(doc);
      docs[{c.x.value(), c.z.value()}] = std::move(doc);
    }
    return docs;
  }
  for (const auto &[name, bytes] : region_files(world, ext)) {
    for (auto &[slot, s] : readable_region(bytes)) {
      const ChunkDoc &c = s.chunk;
      EXPECT_EQ(chunk_name(name, slot),
                "region/" + name + ":" + std::to_string(*c.x) + "," + std::to_string(*c.z));
      docs[{*c.x, *c.z}] = std::move(s.doc);
    }
  }
  return docs;
}

// McRegion chunks are chunk-file documents in another container: the same
// chunks give the same documents after every run that does not depend on the
// walk order, and after seeded runs on a world of one chunk (the two walks
// visit chunks in different orders), with the same messages.
TEST(McRegionAndChunkFiles, TheSameChunksGiveTheSameDocuments) {
  struct Case {
    int chunks;
    std::vector<std::string> args;  // after the world
  };
  const Case cases[] = {
      {9, {"replace", "1", "4"}},
      {9, {"replace", "1", "4", "-mn", "20", "-mx", "40", "-d", "5"}},
      // Heights reduce by 128 and ids by 256, as in chunk files.
      {9, {"replace", "3", "13", "-mn", "130"}},
      {9, {"replace", "4363", "4"}},
      {9, {"replace", "16", "56", "-e", "11"}},
      {9, {"replace", "2", "12", "-bb", "-1", "-1", "0", "0"}},
      {1, {"oregen", "16", "-seed", "5", "-vv"}},
      {1, {"oregen", "56", "-oa", "-r", "6", "-d", "3", "-seed", "9", "-vv"}},
      {1, {"replace", "1", "4", "-p", "0.3", "-seed", "5", "-vv"}},
  };
  ScratchDir dir;
  const std::map<int, std::string> alpha = {
      {1, make_world(MKWORLD_PATH, dir, "alpha1", 1, {.format = "alpha", .seed = "4"})},
      {9, make_world(MKWORLD_PATH, dir, "alpha9", 9, {.format = "alpha", .seed = "4"})}};
  const std::map<int, std::string> mcregion = {
      {1, make_world(MKWORLD_PATH, dir, "mcr1", 1, {.format = "mcregion", .seed = "4"})},
      {9, make_world(MKWORLD_PATH, dir, "mcr9", 9, {.format = "mcregion", .seed = "4"})}};
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const std::map<Position, Bytes> before = chunk_documents(alpha.at(c.chunks), "");
    std::map<std::string, RunResult> runs;
    std::map<std::string, std::map<Position, Bytes>> docs;
    for (const std::string ext : {"", "mcr"}) {
      const std::string world =
          copy_world((ext.empty() ? alpha : mcregion).at(c.chunks), dir, "world" + ext);
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, world);
      RunResult r = chunkedit(args);
      // The one chunk's name is all that may differ.
      for (const std::string name : {"0/0/c.0.0.dat", "region/r.0.0.mcr:0,0"})
        for (size_t p; (p = r.err.find(name)) != std::string::npos;)
          r.err.replace(p, name.size(), "CHUNK");
      runs[ext] = r;
      docs[ext] = chunk_documents(world, ext);
    }
    EXPECT_EQ(runs[""].status, 0);
    EXPECT_EQ(runs["mcr"].status, 0);
    EXPECT_EQ(runs["mcr"].err, runs[""].err);
    ASSERT_EQ(docs[""].size(), static_cast<size_t>(c.chunks));
    EXPECT_TRUE(docs["mcr"] == docs[""]);
    EXPECT_FALSE(docs[""] == before) << "the run changed nothing, and proved little";
  }
}

// In McRegion worlds too, oregen leaves the chunks the game has yet to
// populate (TerrainPopulated 0, or none) exactly as they were.
TEST(McRegionAndChunkFiles, OregenLeavesChunksNotYetPopulatedAlone) {
  // The byte tag TerrainPopulated, and a name in its place that is no tag of
  // the game's.
  const std::string flag = std::string("\x01\x00\x10TerrainPopulated", 19);
  std::string renamed = flag;
  renamed.back() = 'x';
  const auto with_flag = [&flag](int x, const std::string &replacement) {
    Bytes doc = chunk_document({}, x, 0);
    const auto at = std::search(doc.begin(), doc.end(), flag.begin(), flag.end());
    std::copy(replacement.begin(), replacement.end(), at);
    return doc;
  };
  const Bytes region = build_region({
      {0, chunk_document({}, 0, 0), kBuiltTime},
      {1, with_flag(1, flag + std::string(1, '\0')), kBuiltTime},
      {2, with_flag(2, renamed), kBuiltTime},
  });
  ScratchDir dir;
  const std::string world = dir.file("world");
  put_file(world, "region/r.0.0.mcr", region);
  const RunResult r = chunkedit({"oregen", world, "16", "-v", "-seed", "1"});
  const std::string skipped =
      "Chunk not populated yet, the game will add its ores, skipping chunk\n";
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk region/r.0.0.mcr:0,0...\n"
            "Updating chunk region/r.0.0.mcr:1,0...\n" +
                skipped + "Updating chunk region/r.0.0.mcr:2,0...\n" + skipped + "World updated\n");
  EXPECT_EQ(r.status, 0);
  const Bytes after = read_file(world + "/region/r.0.0.mcr");
  for (int slot : {1, 2}) EXPECT_EQ(stored_bytes(after, slot), stored_bytes(region, slot)) << slot;
  EXPECT_GT(count_id(blocks_of(readable_region(after).at(0).chunk), 16), 0);
}

// ================================================= Anvil: heights and ids

// replace in sections, block by block against the model: heights up to 255
// (-mn and -mx reduce by 256), ids up to 4095 (reduced by 4096) with the high
// bits in Add, created only where needed and cleared below 256, data values
// cleared on a change unless -d, absent sections never filled.  Chunks with
// sections whose ids need more than Blocks and Add are left alone.
TEST(AnvilBlocks, ReplaceFollowsTheModelBlockByBlock) {
  struct Case {
    std::vector<std::string> args;  // after the world
    ReplaceModel model;
  };
  const Case cases[] = {
      {{"1", "700", "-mn", "130", "-mx", "200"}, {1, 700, 130, 200}},
      {{"300", "2", "-d", "9"}, {300, 2, 0, 255, 9}},
      {{"4396", "4", "-mn", "300", "-mx", "250"}, {300, 4, 44, 250}},
      {{"0", "5", "-mx", "511"}, {0, 5, 0, 255}},
      {{"1", "1"}, {1, 1, 0, 255}},
      {{"2", "2", "-d", "3", "-mn", "140"}, {2, 2, 140, 255, 3}},
      {{"700", "1", "-mx", "15"}, {700, 1, 0, 15}},
  };
  ScratchDir dir;
  const std::string original = dir.file("original");
  build_anvil_world(original);
  // Chunks whose ids extend past what Blocks and Add can hold are left alone.
  std::vector<StoredChunk> extended;
  std::string left_alone;
  for (const char *extension : {"Blocks16", "Data16", "Palette"}) {
    const int x = 32 + static_cast<int>(extended.size());
    extended.push_back({x - 32,
                        anvil_document(x, 0, 1, {{0, {1, 2}}, {1, {1}, false, extension}}, 5),
                        kBuiltTime});
    left_alone += "Unsupported block id extension in chunk region/r.1.0.mca:" + std::to_string(x) +
                  ",0, leaving it alone\n";
  }
  put_file(original, "region/r.1.0.mca", build_region(extended));
  std::map<std::string, Bytes> before = region_files(original, "mca");
  before.erase("r.1.0.mca");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string world = copy_world(original, dir, "world");
    std::vector<std::string> args = {"replace", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const FileState extended_state = file_state(world + "/region/r.1.0.mca");
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Processing...\n" + left_alone + "World updated\n");
    EXPECT_EQ(file_state(world + "/region/r.1.0.mca"), extended_state);
    const std::map<std::string, Bytes> after = region_files(world, "mca");
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const auto &[name, bytes] : before) {
      const std::map<int, Slot> old_slots = readable_region(bytes);
      const std::map<int, Slot> new_slots = readable_region(after.at(name));
      ASSERT_EQ(new_slots.size(), old_slots.size());
      for (const auto &[slot, s] : old_slots) {
        SCOPED_TRACE(chunk_name(name, slot));
        expect_replaced(s.chunk, new_slots.at(slot).chunk, c.model);
      }
    }
  }
}

// oregen with heights above 127 and an id above 255: deposits land in the
// present sections between the heights asked for, in Add (made where a
// section had none), with the data value 0 or -d's; chunks not yet populated,
// with TerrainPopulated 0 or without it, stay as they were.
TEST(AnvilBlocks, OregenReachesHighSectionsAndStoresHighIdsInAdd) {
  ScratchDir dir;
  const std::string original = dir.file("original");
  build_anvil_world(original);
  const std::map<std::string, Bytes> before = region_files(original, "mca");
  for (const std::optional<std::string> &data : {std::optional<std::string>(), {"22"}}) {
    SCOPED_TRACE(data ? "-d " + *data : "no -d");
    const std::string world = copy_world(original, dir, "world");
    // 4796 is 700; -mn 140 -mx 150 start deposits at 142 to 152, and a streak of
    // size 12 rises less than 3 blocks.
    std::vector<std::string> args = {"oregen", world, "4796", "-mn", "140", "-mx",   "150",
                                     "-s",     "12",  "-r",   "12",  "-oa", "-seed", "4"};
    if (data) args.insert(args.end(), {"-d", *data});
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
    const std::map<std::string, Bytes> after = region_files(world, "mca");
    int changed = 0, new_add = 0;
    for (const auto &[name, bytes] : before) {
      for (const auto &[slot, s] : readable_region(bytes)) {
        SCOPED_TRACE(chunk_name(name, slot));
        const ChunkDoc &old_doc = s.chunk;
        if (old_doc.populated.value_or(0) == 0) {
          EXPECT_EQ(stored_bytes(after.at(name), slot), stored_bytes(bytes, slot));
          continue;
        }
        const ChunkDoc new_doc = readable_region(after.at(name)).at(slot).chunk;
        EXPECT_TRUE(new_doc.rest == old_doc.rest);
        expect_tile_entities_follow(old_doc, new_doc);
        const std::map<int, bool> old_shape = section_shape(old_doc);
        const std::map<int, bool> new_shape = section_shape(new_doc);
        ASSERT_EQ(old_shape.size(), new_shape.size());
        for (const auto &[y, has_add] : old_shape) new_add += !has_add && new_shape.at(y);
        const std::vector<Block> old_blocks = blocks_of(old_doc);
        const std::vector<Block> new_blocks = blocks_of(new_doc);
        ASSERT_EQ(new_blocks.size(), old_blocks.size());
        for (size_t i = 0; i < old_blocks.size(); ++i) {
          if (new_blocks[i] == old_blocks[i]) continue;
          ++changed;
          const int y = static_cast<int>(i / 256);
          EXPECT_NE(old_blocks[i].id, -1) << "a block in an absent section";
          EXPECT_TRUE(y >= 142 && y <= 155) << "a block at height " << y;
          EXPECT_EQ(new_blocks[i], (Block{700, data ? 6 : 0}));
        }
      }
    }
    EXPECT_GT(changed, 0);
    EXPECT_GT(new_add, 0);
  }
}

// The fixed generator behind -seed, which makes a seeded run change the same
// blocks on every machine.
struct SeededDraws {
  uint32_t state;
  int next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// replace -p takes one draw for every position of the present sections within
// its heights, chunk after chunk in the order of the walk: region files in
// byte order of their names, their chunks in slot order, only the chunks the
// filters let through.
TEST(AnvilBlocks, SeededReplaceDrawsInTheOrderOfTheWalk) {
  using Walk = std::vector<std::pair<std::string, int>>;  // region file, slot
  struct Case {
    std::vector<std::string> filter;
    Walk walk;
  };
  const Case cases[] = {
      {{}, {{"r.-1.-1.mca", 1023}, {"r.0.0.mca", 0}, {"r.0.0.mca", 1}, {"r.0.0.mca", 32}}},
      {{"-ma", std::to_string(kBuiltTime + 1)},
       {{"r.-1.-1.mca", 1023}, {"r.0.0.mca", 1}, {"r.0.0.mca", 32}}},
  };
  ScratchDir dir;
  const std::string original = dir.file("original");
  build_anvil_world(original);
  const std::map<std::string, Bytes> before = region_files(original, "mca");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "every chunk" : c.filter[0]);
    const std::string world = copy_world(original, dir, "world");
    std::vector<std::string> args = {"replace", world, "1",   "700",   "-p",
                                     "0.4",     "-mn", "120", "-seed", "11"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Processing...\nWorld updated\n");

    std::map<std::pair<std::string, int>, std::vector<Block>> expected;
    for (const auto &[name, bytes] : before)
      for (const auto &[slot, s] : read_slots(bytes)) expected[{name, slot}] = blocks_of(s.chunk);
    SeededDraws draws{11};
    for (const auto &chunk : c.walk) {
      std::vector<Block> &blocks = expected.at(chunk);
      for (int y = 120; y < height_of(blocks); ++y) {
        if (blocks[at(0, y, 0)].id == -1) continue;
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) {
            if (static_cast<float>(draws.next() % 1000 / 1000.0) > 0.4f) continue;
            Block &b = blocks[at(x, y, z)];
            if (b.id == 1) b = {700, 0};
          }
      }
    }
    for (const auto &[name, bytes] : region_files(world, "mca"))
      for (const auto &[slot, s] : read_slots(bytes)) {
        SCOPED_TRACE(chunk_name(name, slot));
        EXPECT_TRUE(blocks_of(s.chunk) == expected.at({name, slot}));
      }
  }
}

// ================================================== hostile region files

// Chunks of a McRegion region file r.0.0.mcr, stored in this order (not the
// order of their slots, as the game saves them): all-stone chunks of one
// sector in slots 33, 1023 and 5, and in slots 0 and 1 chunks of several
// sectors without stone, which replace 1 4 leaves at their size.
std::vector<StoredChunk> hostile_base_chunks() {
  ChunkArrays noisy;
  const auto noisy_chunk = [&noisy](uint32_t seed, int x, int z) {
    noisy.blocks = noisy_blocks(seed, 15);
    std::replace(noisy.blocks.begin(), noisy.blocks.end(), 1, 2);
    return chunk_document(noisy, x, z);
  };
  return {
      {33, chunk_document({}, 1, 1), kBuiltTime + 33},
      {0, noisy_chunk(1, 0, 0), kBuiltTime},
      {1023, chunk_document({}, 31, 31), kBuiltTime + 1023},
      {1, noisy_chunk(2, 1, 0), kBuiltTime + 1},
      {5, chunk_document({}, 5, 0), kBuiltTime + 5},
  };
}

// Runs replace 1 4 on a McRegion world whose one region file is file, and
// expects: every unreadable chunk reported in slot order and left with its
// header entries and sectors as they were; every readable chunk holding stone
// rewritten with its stone turned to cobblestone, in sectors no other
// location claims; every other chunk keeping its bytes and timestamp; and a
// file without a readable chunk holding stone not rewritten at all.
void expect_hostile_region_handled(const ScratchDir &dir, const Bytes &file) {
  const std::string world = dir.file("world");
  fs::remove_all(world);
  put_file(world, "region/r.0.0.mcr", file);
  const std::string path = world + "/region/r.0.0.mcr";
  const FileState before_state = file_state(path);
  const std::map<int, Slot> before = read_slots(file);

  const uint32_t started = now();
  const RunResult r = chunkedit({"replace", world, "1", "4"});
  const uint32_t ended = now();
  std::string expected = "Processing...\n";
  bool any_changed = false;
  for (const auto &[slot, s] : before) {
    any_changed |= s.readable && count_id(blocks_of(s.chunk), 1) > 0;
    if (s.unsupported)
      expected += "Unsupported compression type " + std::to_string(s.compression) + " in chunk " +
                  chunk_name("r.0.0.mcr", slot) + ", leaving it alone\n";
    else if (!s.readable)
      expected += "Malformed chunk detected: " + chunk_name("r.0.0.mcr", slot) + "\n";
  }
  EXPECT_EQ(r.err, expected + "World updated\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(world + "/region"), std::vector<std::string>{"r.0.0.mcr"});
  if (!any_changed) {
    EXPECT_EQ(file_state(path), before_state);
    return;
  }
  const Bytes after_file = read_file(path);
  EXPECT_EQ(after_file.size() % kSector, 0u);
  const std::map<int, Slot> after = read_slots(after_file);
  for (int slot = 0; slot < 1024; ++slot)
    if (!before.count(slot)) {
      EXPECT_EQ(be32(after_file, 4 * slot), 0u) << "slot " << slot;
    }
  for (const auto &[slot, s] : before) {
    SCOPED_TRACE(chunk_name("r.0.0.mcr", slot));
    if (!s.readable) {
      // A file cut inside a sector comes back padded to the whole sector.
      EXPECT_EQ(stored_bytes(after_file, slot, file.size()), stored_bytes(file, slot));
      continue;
    }
    ASSERT_TRUE(after.count(slot) && after.at(slot).readable);
    if (count_id(blocks_of(s.chunk), 1) == 0) {
      EXPECT_EQ(stored_bytes(after_file, slot), stored_bytes(file, slot));
      EXPECT_EQ(after.at(slot).timestamp, s.timestamp);
      continue;
    }
    EXPECT_EQ(after.at(slot).compression, 2);
    EXPECT_GE(after.at(slot).timestamp, started);
    EXPECT_LE(after.at(slot).timestamp, ended);
    expect_replaced(s.chunk, after.at(slot).chunk, {1, 4, 0, 127});
  }
}

// Each field of the header and of a chunk's own header wrong in turn, chunks
// whose sectors overlap, and streams that are cut or damaged.
TEST(HostileRegions, BadEntriesAreReportedAndKeptWhileTheOthersAreProcessed) {
  const std::vector<StoredChunk> chunks = hostile_base_chunks();
  const Bytes base = build_region(chunks);
  const auto first = [&base](int slot) { return be32(base, 4 * slot) >> 8; };
  const auto count = [&base](int slot) { return be32(base, 4 * slot) & 0xFF; };
  const uint32_t end = static_cast<uint32_t>(base.size() / kSector);
  // Slot 0 lies right before slot 1023, slot 5 at the end.
  ASSERT_EQ(first(0) + count(0), first(1023));
  ASSERT_EQ(first(5) + 1, end);
  const auto location = [](int slot, uint32_t sector, uint32_t sectors) {
    return [=](Bytes *f) { put_be32(f, 4 * slot, sector << 8 | sectors); };
  };
  // Sets the byte at offset of the chunk's first sector.
  const auto chunk_byte = [](int slot, size_t offset, unsigned char value) {
    return [=](Bytes *f) { (*f)[(be32(*f, 4 * slot) >> 8) * kSector + offset] = value; };
  };
  const auto length = [](int slot, std::function<uint32_t(uint32_t)> change) {
    return [=](Bytes *f) {
      const size_t start = (be32(*f, 4 * slot) >> 8) * kSector;
      put_be32(f, start, change(be32(*f, start)));
    };
  };
  struct Case {
    const char *what;
    std::function<void(Bytes *)> damage;
    std::set<int> bad;
  };
  const Case cases[] = {
      {"location inside the header", location(0, 1, 1), {0}},
      {"location over the whole header", location(5, 0, 2), {5}},
      {"sector count 0", location(33, first(33), 0), {33}},
      {"location just past the end", location(1023, end, 1), {1023}},
      {"location reaching past the end", location(5, first(5), 2), {5}},
      {"location far past the end", location(1023, 0xFFFFFF, 255), {1023}},
      {"two chunks on the same sector", location(1023, first(33), 1), {33, 1023}},
      {"two chunks overlapping by a sector", location(0, first(0), count(0) + 1), {0, 1023}},
      {"chunk length 0", length(5, [](uint32_t) { return 0u; }), {5}},
      {"chunk length 1: no stream", length(5, [](uint32_t) { return 1u; }), {5}},
      {"chunk length past its sectors", length(33, [](uint32_t) { return 4093u; }), {33}},
      {"stream cut short", length(1, [](uint32_t n) { return n - 100; }), {1}},
      {"compression 0", chunk_byte(5, 4, 0), {5}},
      {"compression 3", chunk_byte(1, 4, 3), {1}},
      {"compression 255", chunk_byte(33, 4, 255), {33}},
      {"gzip compression on a zlib stream", chunk_byte(0, 4, 1), {0}},
      {"a damaged stream", chunk_byte(33, 40, base[first(33) * kSector + 40] ^ 0xFF), {33}},
      {"every entry bad at once",
       [&](Bytes *f) {
         location(0, 1, 1)(f);
         location(1, 0xFFFFFF, 255)(f);
         location(1023, first(33), 1)(f);
         chunk_byte(5, 4, 0)(f);
       },
       {0, 1, 5, 33, 1023}},
      // Readable after all: a gzip chunk, as the format allows.
      {"a gzip chunk",
       [&](Bytes *f) {
         std::vector<StoredChunk> with_gzip = chunks;
         with_gzip[4].compression = 1;
         *f = build_region(with_gzip);
       },
       {}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = base;
    c.damage(&file);
    std::set<int> unreadable;
    for (const auto &[slot, s] : read_slots(file))
      if (!s.readable) unreadable.insert(slot);
    ASSERT_EQ(unreadable, c.bad) << "the damage is not what the case says";
    expect_hostile_region_handled(dir, file);
  }
}

// A region file cut at every sector boundary, and inside the last sector of
// the chunk in slot 5 (behind its data, and in it): the chunks it still holds
// whole are processed (a short last sector is padded, as the game does), the
// others reported and kept.
TEST(HostileRegions, TruncatedFiles) {
  const Bytes base = build_region(hostile_base_chunks());
  const size_t last = (be32(base, 4 * 5) >> 8) * kSector;
  const size_t last_end = last + 4 + be32(base, last);
  ASSERT_EQ(last / kSector + 1, base.size() / kSector);
  std::vector<size_t> sizes = {last_end, last_end - 1};
  for (size_t size = 0; size <= base.size(); size += kSector) sizes.push_back(size);
  ScratchDir dir;
  int mixed = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    const Bytes file(base.begin(), base.begin() + size);
    const std::map<int, Slot> slots = read_slots(file);
    const auto readable =
        std::count_if(slots.begin(), slots.end(), [](const auto &s) { return s.second.readable; });
    mixed += readable > 0 && readable < static_cast<long>(slots.size());
    expect_hostile_region_handled(dir, file);
  }
  EXPECT_GT(mixed, 5);
  EXPECT_TRUE(read_slots(Bytes(base.begin(), base.begin() + last_end)).at(5).readable);
}

// ================================================ files that are no region files

// A FIFO, a device or a file larger than its format allows, in the place of a
// region file or of a chunk's external file, is refused by name before any of
// it is read (a FIFO would stall the run, a device or a huge sparse file
// exhaust its memory); the other chunks are edited as usual.  Each run is
// guarded by an alarm, so that a stall fails the test rather than CI.
TEST(HostileFiles, FifosDevicesAndOversizedFilesAreRefusedByName) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  const std::vector<StoredChunk> chunks = {
      {0, chunk_document({}, 0, 0), kBuiltTime},
      {1, chunk_document({}, 1, 0), kBuiltTime + 1, 130},
      {2, chunk_document({}, 2, 0), kBuiltTime + 2, 130},
      {3, chunk_document({}, 3, 0), kBuiltTime + 3, 130},
  };
  const Bytes file = build_region(chunks);
  put_file(world, "region/r.0.0.mcr", file);
  const std::string region = world + "/region/";
  ASSERT_EQ(mkfifo((region + "c.1.0.mcc").c_str(), 0644), 0);
  put_file(world, "region/c.2.0.mcc", {});
  ASSERT_EQ(truncate((region + "c.2.0.mcc").c_str(), (int64_t{1} << 31) - 4), 0);  // one too many
  ASSERT_EQ(symlink("/dev/zero", (region + "c.3.0.mcc").c_str()), 0);
  put_file(world, "region/r.7.7.mcr", {});
  ASSERT_EQ(truncate((region + "r.7.7.mcr").c_str(), (int64_t{0xFFFFFF} + 255) * 4096 + 1), 0);
  ASSERT_EQ(symlink("/dev/zero", (region + "r.8.8.mcr").c_str()), 0);
  ASSERT_EQ(mkfifo((region + "r.9.9.mcr").c_str(), 0644), 0);

  const RunResult r = chunkedit({"replace", world, "1", "4"}, [] { alarm(60); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Could not read chunk region/r.0.0.mcr:1,0 - " +
                region +
                "c.1.0.mcc: not a regular file\n"
                "Could not read chunk region/r.0.0.mcr:2,0 - " +
                region +
                "c.2.0.mcc: larger than the 2147483642 bytes of the largest external "
                "chunk the game writes\n"
                "Could not read chunk region/r.0.0.mcr:3,0 - " +
                region +
                "c.3.0.mcc: not a regular file\n"
                "Could not read region file region/r.7.7.mcr - larger than the "
                "68720517120 bytes a region file can address\n"
                "Could not read region file region/r.8.8.mcr - not a regular file\n"
                "Could not read region file region/r.9.9.mcr - not a regular file\n"
                "World updated\n");
  const Bytes after = read_file(region + "r.0.0.mcr");
  const std::map<int, Slot> slots = read_slots(after);
  ASSERT_TRUE(slots.count(0) && slots.at(0).readable);
  expect_replaced(ChunkReader::read(chunks[0].document), slots.at(0).chunk, {1, 4, 0, 127});
  for (int slot : {1, 2, 3}) EXPECT_EQ(stored_bytes(after, slot), stored_bytes(file, slot));
  struct stat st;
  EXPECT_TRUE(stat((region + "r.9.9.mcr").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(stat((region + "c.1.0.mcc").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

  // Counting reads them the same way.
  const RunResult census = chunkedit({"count", world}, [] { alarm(60); });
  EXPECT_EQ(census.status, 1);
  EXPECT_NE(census.err.find("region/r.9.9.mcr - not a regular file\n"), std::string::npos);
}

// ====================================================== compression types

// Every compression type the game writes is read, in the region file and in
// a chunk's external file; each chunk goes back zlib-compressed into the
// region, and the external files of the chunks that now fit there are
// removed (kept by -backup, and put back by restore).  A chunk of a type no
// reader knows (127, the game's custom one) is reported and kept byte for
// byte, and so is one whose external file is missing.  An empty region file
// holds no chunk.
TEST(CompressionTypes, EveryTypeIsReadAndWrittenBackAsZlib) {
  const uint8_t readable[] = {1, 2, 3, 4, 129, 130, 131, 132};
  std::vector<StoredChunk> chunks;
  for (int slot = 0; slot < 10; ++slot) {
    const uint8_t compression = slot < 8 ? readable[slot] : slot == 8 ? 127 : 130;
    chunks.push_back({slot, chunk_document({}, slot, 0), kBuiltTime + slot, compression});
  }
  ScratchDir dir;
  const std::string world = dir.file("world");
  const Bytes file = build_region(chunks);
  put_file(world, "region/r.0.0.mcr", file);
  put_file(world, "region/r.1.0.mcr", {});
  Files externals;
  for (const StoredChunk &c : chunks)
    if (c.slot < 8 && (c.compression & 0x80))
      externals["region/c." + std::to_string(c.slot) + ".0.mcc"] =
          stored_form(c.document, c.compression & 0x7F);
  for (const auto &[rel, bytes] : externals) put_file(world, rel, bytes);
  const FileState empty = file_state(world + "/region/r.1.0.mcr");

  const std::string backup = dir.file("backup");
  const RunResult r = chunkedit({"replace", world, "1", "4", "-backup", backup});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Unsupported compression type 127 in chunk region/r.0.0.mcr:8,0, leaving it "
            "alone\n"
            "Could not read chunk region/r.0.0.mcr:9,0 - " +
                world +
                "/region/c.9.0.mcc: No such file or directory\n"
                "World updated\n");

  const Bytes after = read_file(world + "/region/r.0.0.mcr");
  const std::map<int, Slot> slots = read_slots(after);
  for (const StoredChunk &c : chunks) {
    SCOPED_TRACE(c.slot);
    if (c.slot >= 8) {
      EXPECT_EQ(stored_bytes(after, c.slot), stored_bytes(file, c.slot));
      continue;
    }
    ASSERT_TRUE(slots.count(c.slot) && slots.at(c.slot).readable);
    EXPECT_EQ(slots.at(c.slot).compression, 2);
    expect_replaced(ChunkReader::read(c.document), slots.at(c.slot).chunk, {1, 4, 0, 127});
  }
  EXPECT_EQ(list_dir(world + "/region"), (std::vector<std::string>{"r.0.0.mcr", "r.1.0.mcr"}));
  EXPECT_EQ(file_state(world + "/region/r.1.0.mcr"), empty);
  const Files kept = read_files(backup);
  for (const auto &[rel, bytes] : externals) {
    ASSERT_TRUE(kept.count(rel)) << rel;
    EXPECT_EQ(kept.at(rel), bytes) << rel;
  }

  // restore puts the region file and its external files back.
  EXPECT_EQ(chunkedit({"restore", backup, world}).status, 0);
  Files restored = read_files(world + "/region");
  EXPECT_EQ(restored["r.0.0.mcr"], file);
  for (const auto &[rel, bytes] : externals) EXPECT_EQ(restored[rel.substr(7)], bytes) << rel;
}

// ============================================================== killed runs

// The files of a region folder against their content before a run (old) and
// after a complete one (new: the same but for the header's timestamps, which
// must then be no older than since).  Fails the test for a file that is
// neither, lost or new, and returns the number of temporaries found.
int examine(const std::string &dir, const std::map<std::string, Bytes> &before,
            const std::map<std::string, Bytes> &after, uint32_t since, int *old_files) {
  int temporaries = 0;
  *old_files = 0;
  std::set<std::string> seen;
  for (const std::string &rel : files_under(dir)) {
    if (is_temporary(rel)) {
      ++temporaries;
      continue;
    }
    seen.insert(rel);
    if (!before.count(rel)) {
      ADD_FAILURE() << rel << " was not there before";
      continue;
    }
    const Bytes bytes = read_file(dir + "/" + rel);
    if (bytes == before.at(rel)) {
      ++*old_files;
    } else if (!same_but_timestamps(bytes, after.at(rel))) {
      ADD_FAILURE() << rel << " is neither its old nor its new content";
    } else {
      for (int slot = 0; slot < 1024; ++slot) {
        if (be32(bytes, 4 * slot) == 0) continue;
        EXPECT_GE(be32(bytes, kSector + 4 * slot), since) << rel;
      }
    }
  }
  for (const auto &[rel, bytes] : before) EXPECT_TRUE(seen.count(rel)) << rel << " is lost";
  return temporaries;
}

// Killed at moments from its start to past the time a whole run takes, one
// run after another on the same world, every region file holds its old or its
// new content; a run to the end then finishes the work and removes the
// temporaries, and only them.  Turning stone into cobblestone twice is once.
TEST(KilledRuns, EachRegionFileIsOldOrNewAndARepeatedRunFinishes) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 80,
                                          {.format = "anvil", .seed = "7"});  // four regions
  // Files a user may keep beside the region files: not the writer's names.
  const std::vector<std::string> kept = {".nbt-abcde", ".nbt-abcdefg", "r.0.0.mca.bak",
                                         "notes.txt"};
  for (const std::string &name : kept) put_file(original, "region/" + name, {'x'});
  const std::map<std::string, Bytes> before = read_files(original + "/region");
  const uint32_t since = now();
  const std::string processed = copy_world(original, dir, "processed");
  const auto started = std::chrono::steady_clock::now();
  const RunResult full = chunkedit({"replace", processed, "1", "4"});
  const auto full_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(full.status, 0) << full.err;
  const std::map<std::string, Bytes> after = read_files(processed + "/region");
  for (const auto &[name, bytes] : region_files(processed, "mca"))
    ASSERT_TRUE(bytes != before.at(name)) << name;

  constexpr int kKills = 16;
  // On a busy machine every kill of a series may miss the writing (a region
  // file finished by one run is left alone by the next), so a series that
  // left no temporary is run again on a fresh copy, a few times at most.
  constexpr int kSeries = 3;
  std::string world;
  int left_temporaries = 0, old_files = 0;
  for (int series = 0; series < kSeries && left_temporaries == 0; ++series) {
    world = copy_world(original, dir, "world" + std::to_string(series));
    for (int i = 0; i < kKills; ++i) {
      const auto delay = kill_delay(full_run, i, kKills);
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
      ASSERT_TRUE(run_killed_after({CHUNKEDIT_PATH, "replace", world, "1", "4"}, delay));
      left_temporaries += examine(world + "/region", before, after, since, &old_files) > 0;
    }
  }
  // Else no kill came while region files were being written, and the test
  // proved little.
  EXPECT_GT(left_temporaries, 0);

  const RunResult r = chunkedit({"replace", world, "1", "4"});
  EXPECT_EQ(r.status, 0);
  // The last killed run may have replaced every stone already.
  const std::string done = "Processing...\nWorld updated\n";
  EXPECT_TRUE(r.err == done ||
              r.err ==
                  done + "1 matched no block; check the id with 'chunkedit count " + world + "'\n")
      << r.err;
  EXPECT_EQ(examine(world + "/region", before, after, since, &old_files), 0);
  EXPECT_EQ(old_files, static_cast<int>(kept.size()));
  EXPECT_EQ(read_file(world + "/level.dat"), read_file(original + "/level.dat"));
}

// ========================================================= writing back

// The number of writer threads changes nothing: the same files (but for the
// time each run stamps) and the same messages, an unreadable chunk among them.
TEST(RegionWrites, EveryThreadCountGivesTheSameFilesAndMessages) {
  ScratchDir dir;
  const std::string base =
      make_world(MKWORLD_PATH, dir, "base", 40, {.format = "anvil", .seed = "7"});
  const std::string damaged = base + "/region/r.0.0.mca";
  Bytes file = read_file(damaged);
  file[(be32(file, 4 * 33) >> 8) * kSector + 4] = 9;  // chunk (1, 1): an unknown compression
  write_file(damaged, file);
  const std::map<std::string, Bytes> before = region_files(base, "mca");

  const std::vector<std::vector<std::string>> commands = {
      {"oregen", "4396", "-r", "3", "-s", "8", "-mx", "60", "-seed", "7", "-vv"},
      {"replace", "1", "700", "-p", "0.5", "-seed", "3", "-vv"},
  };
  for (const auto &command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::pair<RunResult, std::map<std::string, Bytes>>> outcomes;
    for (const char *jobs : {"1", "8"}) {
      const std::string world = copy_world(base, dir, std::string("j") + jobs);
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, world);
      args.insert(args.end(), {"-j", jobs});
      const uint32_t started = now();
      const RunResult r = chunkedit(args);
      const uint32_t ended = now();
      const std::map<std::string, Bytes> files = region_files(world, "mca");
      // Chunks rewritten carry the run's time; the others (malformed, not yet
      // populated) keep theirs.
      for (const auto &[name, bytes] : files)
        for (const auto &[slot, s] : read_slots(bytes)) {
          if (stored_bytes(bytes, slot) == stored_bytes(before.at(name), slot)) continue;
          EXPECT_GE(s.timestamp, started) << chunk_name(name, slot);
          EXPECT_LE(s.timestamp, ended) << chunk_name(name, slot);
        }
      outcomes.push_back({r, files});
    }
    const auto &[one, one_files] = outcomes[0];
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.err.find("Unsupported compression type 9 in chunk region/r.0.0.mca:1,1, leaving "
                           "it alone\n"),
              std::string::npos);
    EXPECT_TRUE(one_files != before);
    for (size_t i = 1; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].first.status, one.status);
      EXPECT_EQ(outcomes[i].first.err, one.err);
      ASSERT_EQ(outcomes[i].second.size(), one_files.size());
      for (const auto &[name, bytes] : one_files)
        EXPECT_TRUE(same_but_timestamps(outcomes[i].second.at(name), bytes)) << name;
    }
  }
}

// A chunk that no longer fits its sectors goes to the end of the file, after
// every sector any location claims, also a bad one's past the old end, so
// that no two locations share a sector; a chunk that fits keeps its place.
TEST(RegionWrites, AChunkThatOutgrowsItsSectorsMovesPastEverySectorClaimed) {
  // Stone and grass at random: -d turns the data values of the stone from
  // all zero to a copy of that pattern, which does not compress away.
  ChunkArrays growing;
  Lcg rng{3};
  for (unsigned char &b : growing.blocks) b = (rng.next() >> 15 & 1) != 0 ? 1 : 2;
  Bytes file = build_region({{0, chunk_document(growing, 0, 0), kBuiltTime},
                             {1, chunk_document({}, 1, 0), kBuiltTime + 1}});
  const uint32_t end = static_cast<uint32_t>(file.size() / kSector);
  ASSERT_EQ(be32(file, 4 * 1) >> 8, end - 1);
  put_be32(&file, 4 * 2, end << 8 | 3);  // a bad location on the sectors just past the end
  put_be32(&file, kSector + 4 * 2, kBuiltTime + 2);
  ScratchDir dir;
  const std::string world = dir.file("world");
  put_file(world, "region/r.0.0.mcr", file);

  const RunResult r = chunkedit({"replace", world, "1", "4", "-d", "5"});
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Malformed chunk detected: region/r.0.0.mcr:2,0\n"
            "World updated\n");
  EXPECT_EQ(r.status, 0);
  const Bytes after = read_file(world + "/region/r.0.0.mcr");
  const std::map<int, Slot> old_slots = read_slots(file);
  const std::map<int, Slot> new_slots = read_slots(after);
  EXPECT_EQ(stored_bytes(after, 2, file.size()), stored_bytes(file, 2));
  ASSERT_TRUE(new_slots.at(0).readable) << "the moved chunk shares sectors with another";
  ASSERT_TRUE(new_slots.at(1).readable);
  ASSERT_GT(new_slots.at(0).count, old_slots.at(0).count) << "the chunk did not grow";
  EXPECT_GE(new_slots.at(0).sector, end + 3);
  EXPECT_EQ(new_slots.at(1).sector, old_slots.at(1).sector);
  for (int slot : {0, 1})
    expect_replaced(old_slots.at(slot).chunk, new_slots.at(slot).chunk, {1, 4, 0, 127, 5});
}

// A region file that cannot be written back is reported for every chunk of
// it, one that cannot be read once, and either stays exactly as it was (inode,
// time and bytes) while the other regions are written; the status is 1.
TEST(RegionWrites, ARegionThatCannotBeWrittenOrReadIsReportedAndKept) {
  ScratchDir dir;
  // Four regions: r.-1.-1 of 3 sectors, r.-1.0 and r.0.-1 of 4, r.0.0 of 6.
  const std::string original =
      make_world(MKWORLD_PATH, dir, "original", 9, {.format = "anvil", .seed = "2"});
  const std::map<std::string, Bytes> before = region_files(original, "mca");
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(before.at("r.0.0.mca").size(), 6 * kSector);

  struct Case {
    const char *what;
    std::vector<std::string> chmods;  // mode and path below the world
    void (*in_child)();
    std::set<std::string> kept;  // region files that must stay as they were
    std::string reason;          // of each chunk of a kept file; empty: it could not be read
  };
  const Case cases[] = {
      {"a full disk", {}, [] { limit_file_size(5 * kSector); }, {"r.0.0.mca"}, "File too large"},
      {"a write-protected region file",
       {"0444", "region/r.-1.0.mca"},
       as_ordinary_user,
       {"r.-1.0.mca"},
       "Permission denied"},
      {"a write-protected region folder",
       {"0555", "region"},
       as_ordinary_user,
       {"r.-1.-1.mca", "r.-1.0.mca", "r.0.-1.mca", "r.0.0.mca"},
       "Permission denied"},
      {"an unreadable region file",
       {"0000", "region/r.0.-1.mca"},
       as_ordinary_user,
       {"r.0.-1.mca"},
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string world = copy_world(original, dir, "world");
    std::map<std::string, FileState> states;
    for (const auto &[name, bytes] : before) states[name] = file_state(world + "/region/" + name);
    for (size_t i = 0; i < c.chmods.size(); i += 2)
      fs::permissions(world + "/" + c.chmods[i + 1],
                      static_cast<fs::perms>(std::stoi(c.chmods[i], nullptr, 8)));
    const RunResult r = chunkedit({"replace", world, "1", "4"}, c.in_child);
    fs::permissions(world + "/region", fs::perms::owner_all, fs::perm_options::add);
    for (const auto &[name, bytes] : before)
      fs::permissions(world + "/region/" + name, fs::perms::owner_read, fs::perm_options::add);
    if (r.status == kCannotDropRoot) {
      std::printf("Skipped: root cannot give up its permission override here\n");
      continue;
    }

    std::string expected = "Processing...\n";
    size_t not_written = 0;
    for (const auto &[name, bytes] : before) {
      if (!c.kept.count(name)) continue;
      if (c.reason.empty()) {
        expected += "Could not read region file region/" + name + " - Permission denied\n";
        continue;
      }
      for (const auto &[slot, s] : read_slots(bytes)) {
        expected += "Could not write chunk " + chunk_name(name, slot) + " - " + c.reason + "\n";
        ++not_written;
      }
    }
    EXPECT_EQ(r.err, expected + world_updated_line(not_written));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(world + "/region"),
              (std::vector<std::string>{"r.-1.-1.mca", "r.-1.0.mca", "r.0.-1.mca", "r.0.0.mca"}));
    for (const auto &[name, bytes] : before) {
      SCOPED_TRACE(name);
      if (c.kept.count(name)) {
        EXPECT_EQ(file_state(world + "/region/" + name), states[name]);
        continue;
      }
      const std::map<int, Slot> old_slots = read_slots(bytes);
      const std::map<int, Slot> new_slots = readable_region(read_file(world + "/region/" + name));
      ASSERT_EQ(new_slots.size(), old_slots.size());
      for (const auto &[slot, s] : old_slots)
        expect_replaced(s.chunk, new_slots.at(slot).chunk, {1, 4, 0, 255});
    }
  }
}

// A chunk that would need 256 sectors or more cannot be stored: it is
// reported and keeps its bytes, sectors and timestamp, while the other chunks
// of its region are written.
TEST(RegionWrites, AChunkOf256SectorsOrMoreIsNotWritten) {
  // All stone and 1,042,000 bytes that do not compress: 255 sectors.  Half
  // its stone turned into cobblestone at random adds 4 KiB to it.
  Bytes noise(1'042'000);
  Lcg rng{9};
  for (unsigned char &b : noise) b = static_cast<unsigned char>(rng.next() >> 16);
  const std::vector<StoredChunk> chunks = {
      {0, chunk_document({}, 0, 0), kBuiltTime},
      {1, chunk_document({}, 1, 0, {nbtbytes::byte_array("Noise", noise)}), kBuiltTime + 1},
      {2, chunk_document({}, 2, 0), kBuiltTime + 2},
  };
  const Bytes file = build_region(chunks);
  ASSERT_EQ(be32(file, 4 * 1) & 0xFF, 255u);
  ScratchDir dir;
  const std::string world = dir.file("world");
  put_file(world, "region/r.0.0.mcr", file);

  const RunResult r = chunkedit({"replace", world, "1", "4", "-p", "0.5", "-seed", "1"});
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Could not write chunk region/r.0.0.mcr:1,0 - File too large\n"
            "World not fully updated: 1 chunk could not be written\n");
  EXPECT_EQ(r.status, 1);
  const Bytes after = read_file(world + "/region/r.0.0.mcr");
  EXPECT_EQ(stored_bytes(after, 1), stored_bytes(file, 1));
  const std::map<int, Slot> old_slots = read_slots(file);
  const std::map<int, Slot> new_slots = readable_region(after);
  for (int slot : {0, 2}) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(new_slots.count(slot));
    EXPECT_NE(new_slots.at(slot).timestamp, old_slots.at(slot).timestamp);
    const std::vector<Block> old_blocks = blocks_of(old_slots.at(slot).chunk);
    const std::vector<Block> new_blocks = blocks_of(new_slots.at(slot).chunk);
    EXPECT_GT(count_id(new_blocks, 4), 0);
    EXPECT_EQ(count_id(new_blocks, 4) + count_id(new_blocks, 1), count_id(old_blocks, 1));
  }
}

// ================================================================= the walk

// Which chunks a run reaches: -mb and -ma compare the header's timestamps, -bb
// the absolute coordinates (a region wholly outside is not even read: here
// region/r.5.5.mca is a folder, which cannot be), -e and -ne whole ids in the
// sections present.  A chunk the tool did not reach keeps its bytes, and
// a region file none of whose chunks it reached is not rewritten.
TEST(RegionWalk, FiltersChooseTheChunksAndNothingElseIsWritten) {
  struct Case {
    std::vector<std::string> args;    // after the ids
    std::set<std::string> rewritten;  // chunk names
    bool reads_folder;                // region r.5.5 meets the rectangle
    std::string unmatched = "";       // the block the run's end says it found nowhere
  };
  const std::string a = "region/r.-1.-1.mca:-1,-1", b = "region/r.0.0.mca:0,0",
                    c = "region/r.0.0.mca:1,0", d = "region/r.0.0.mca:0,1";
  const Case cases[] = {
      {{}, {a, b, c, d}, true},
      {{"-mb", std::to_string(kBuiltTime + 1)}, {b, c}, true},
      {{"-ma", std::to_string(kBuiltTime + 2)}, {a, d}, true},
      {{"-bb", "1", "0", "0", "1"}, {b, c, d}, false},
      {{"-bb", "-1", "-1", "-1", "-1"}, {a}, false},
      {{"-bb", "-40", "-40", "-33", "-33"}, {}, false},
      {{"-bb", "160", "160", "160", "160"}, {}, true},
      {{"-e", "700"}, {b, c}, true},
      {{"-e", "188"}, {}, true, "-e 188"},
      {{"-e", "0"}, {b, c, d}, true},  // the sky of absent sections is no air
      {{"-e", "700", "-e", "300"}, {b}, true},
      {{"-ne", "300"}, {c, d}, true},
  };
  ScratchDir dir;
  const std::string original = dir.file("original");
  build_anvil_world(original);
  fs::create_directory(original + "/region/r.5.5.mca");
  const std::map<std::string, Bytes> before = region_files(original, ".mca");
  for (const Case &k : cases) {
    std::string trace;
    for (const std::string &arg : k.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    const std::string world = copy_world(original, dir, "world");
    std::map<std::string, FileState> states;
    for (const auto &[name, bytes] : before) states[name] = file_state(world + "/region/" + name);
    std::vector<std::string> args = {"replace", world, "1", "4"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const uint32_t started = now();
    const RunResult r = chunkedit(args);
    const uint32_t ended = now();
    EXPECT_EQ(r.status, k.reads_folder ? 1 : 0);
    EXPECT_EQ(r.err,
              std::string("Processing...\n") +
                  (k.reads_folder ? "Could not read region file region/r.5.5.mca - Is a directory\n"
                                  : "") +
                  "World updated\n" +
                  (k.unmatched.empty() ? ""
                                       : k.unmatched +
                                             " matched no block; check the id with "
                                             "'chunkedit count " +
                                             world + "'\n"));
    for (const auto &[name, bytes] : before) {
      const Bytes after = read_file(world + "/region/" + name);
      bool any = false;
      for (const auto &[slot, s] : read_slots(bytes)) {
        const std::string chunk = chunk_name(name, slot);
        SCOPED_TRACE(chunk);
        if (!k.rewritten.count(chunk)) {
          EXPECT_EQ(stored_bytes(after, slot), stored_bytes(bytes, slot));
          continue;
        }
        any = true;
        const Slot now_slot = read_slots(after).at(slot);
        ASSERT_TRUE(now_slot.readable);
        expect_replaced(s.chunk, now_slot.chunk, {1, 4, 0, 255});
        EXPECT_GE(now_slot.timestamp, started);
        EXPECT_LE(now_slot.timestamp, ended);
      }
      if (!any) {
        EXPECT_EQ(file_state(world + "/region/" + name), states[name]) << name;
      }
    }
  }

  // -v names each chunk by its absolute coordinates, in the order of the walk.
  const std::string world = copy_world(original, dir, "world");
  const RunResult r = chunkedit({"replace", world, "74", "75", "-v"});
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk " + a + "...\nUpdating chunk " + b +
                       "...\nUpdating chunk " + c + "...\nUpdating chunk " + d +
                       "...\nCould not read region file region/r.5.5.mca - Is a directory\n"
                       "World updated\n74 matched no block; check the id with 'chunkedit count " +
                       world + "'\n");
}

}  // namespace
