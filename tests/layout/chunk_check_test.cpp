// The check of a chunk of numeric block ids before it is edited: the id scan, and the
// structure chunk_has_level_arrays requires.
#include "layout/chunk_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "test_util.h"
#include "world_builder.h"

using namespace nbtbytes;

namespace {

// Ties nbt_free to the pointer's lifetime, so a parsed tree is released even when a failed ASSERT
// returns from a test early. unique_ptr never calls the deleter on null, which ChunkFit relies on
// for its unread chunks.
struct NbtFileDeleter {
  void operator()(nbt_file *nf) const { nbt_free(nf); }
};
using NbtFilePtr = std::unique_ptr<nbt_file, NbtFileDeleter>;

// Loads a document through a scratch file.
NbtFilePtr load(const ScratchDir &dir, const Bytes &document) {
  std::string path = dir.file("doc.dat");
  write_file(path, gzip(document));
  nbt_file *nf = nullptr;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so can't be used
  // in a function that returns one. After a failed parse the file is still handed back, and
  // callers have to expect a null root.
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  EXPECT_EQ(nbt_parse(nf, path.c_str()), NBT_OK);
  return NbtFilePtr(nf);
}

// False covers both a refused document and one that left no root. The EXPECTs in load report a
// failed parse on their own, so an EXPECT_FALSE on this result can't hide one.
bool validate(const Bytes &document) {
  ScratchDir dir;
  NbtFilePtr nf = load(dir, document);
  return nf->root != nullptr && chunk_has_level_arrays(nf->root);
}

// A chunk document whose Level holds exactly the given children.
Bytes level_doc(const std::vector<Bytes> &children) {
  return compound("", {compound("Level", children)});
}

// The order matters: tests replace or remove elements by position, with Blocks at 0, Data at 1 and
// HeightMap at 4. Blocks has one byte per block (16 * 16 * 128 = 32768), Data and the two lights
// half a byte each (16384), and HeightMap one byte per column (16 * 16 = 256).
std::vector<Bytes> good_arrays() {
  return {byte_array("Blocks", Bytes(32768)), byte_array("Data", Bytes(16384)),
          byte_array("SkyLight", Bytes(16384)), byte_array("BlockLight", Bytes(16384)),
          byte_array("HeightMap", Bytes(256))};
}

TEST(ScanByteArray, CountsAnIdOverTheFirst32768Bytes) {
  Bytes content(40000, 0);
  content[0] = 7;
  content[32767] = 7;
  content[32768] = 7;  // past the Blocks size: not counted
  content[39999] = 7;
  content[100] = 255;
  nbt_byte_array arr{static_cast<int32_t>(content.size()), content.data()};
  // Bytes 0 and 32767 are counted, the first and last in range; those at 32768 and 39999 are not.
  EXPECT_EQ(scan_byte_array(&arr, 7), 2);
  EXPECT_EQ(scan_byte_array(&arr, 255), 1);
  // Three of the first 32768 bytes are not zero: 0, 100 and 32767.
  EXPECT_EQ(scan_byte_array(&arr, 0), 32768 - 3);
  EXPECT_EQ(scan_byte_array(&arr, 8), 0);
}

TEST(ScanByteArray, IdsOutside0To255AreNeverFound) {
  // Every byte is 255, which is also the low byte of -1 and of 511. A scan that cut the id down to
  // a byte before comparing would count 32768 for both instead of 0.
  Bytes content(32768, 0xFF);
  nbt_byte_array arr{32768, content.data()};
  EXPECT_EQ(scan_byte_array(&arr, -1), 0);
  EXPECT_EQ(scan_byte_array(&arr, 511), 0);
  EXPECT_EQ(scan_byte_array(&arr, 256), 0);
  EXPECT_EQ(scan_byte_array(&arr, 255), 32768);
}

// ----------------------------------------------- chunk_has_level_arrays

TEST(ValidChunk, AcceptsAChunkWithExtraTags) {
  std::vector<Bytes> level = good_arrays();
  // Type 8 is a string, so the payload is a two-byte big-endian length, here 2, and then the
  // characters.
  level.push_back(tag(8, "Note", Bytes{0, 2, 'h', 'i'}));
  Bytes doc = compound("root", {tag(3, "Before", int_payload(1)), compound("Level", level),
                                tag(3, "After", int_payload(2))});
  EXPECT_TRUE(validate(doc));
  EXPECT_TRUE(validate(chunk_document({})));
}

TEST(ValidChunk, LevelMustBeADirectCompound) {
  EXPECT_FALSE(validate(compound("", {tag(9, "Level", empty_list_payload(10))})));
  EXPECT_FALSE(validate(compound("", {byte_array("Level", Bytes(4))})));
  // Level sits one compound too deep here; the next two cases have the name in lower case, and the
  // arrays at the root with no Level around them.
  EXPECT_FALSE(validate(compound("", {compound("Outer", {compound("Level", good_arrays())})})));
  EXPECT_FALSE(validate(compound("", {compound("level", good_arrays())})));
  EXPECT_FALSE(validate(compound("", good_arrays())));
}

TEST(ValidChunk, RootMustBeACompound) {
  // The root itself bears the name Level in both cases, so a match by name alone is not enough.
  EXPECT_FALSE(validate(tag(3, "Level", int_payload(5))));
  EXPECT_FALSE(validate(byte_array("Level", Bytes(10))));
}

TEST(ValidChunk, EveryArrayNeedsItsExactLength) {
  // Must list the arrays in the order of good_arrays, since level[i] is replaced and erased by the
  // same index.
  const std::pair<const char *, size_t> arrays[] = {{"Blocks", 32768},
                                                    {"Data", 16384},
                                                    {"SkyLight", 16384},
                                                    {"BlockLight", 16384},
                                                    {"HeightMap", 256}};
  for (size_t i = 0; i < std::size(arrays); ++i) {
    for (long delta : {-1L, 1L}) {
      std::vector<Bytes> level = good_arrays();
      // Adding -1 to an unsigned size wraps around to one less, so HeightMap is tried with 255 and
      // then 257 bytes.
      level[i] = byte_array(arrays[i].first, Bytes(arrays[i].second + delta));
      EXPECT_FALSE(validate(level_doc(level))) << arrays[i].first << " " << delta;
    }
    std::vector<Bytes> missing = good_arrays();
    missing.erase(missing.begin() + static_cast<long>(i));
    EXPECT_FALSE(validate(level_doc(missing))) << arrays[i].first << " missing";
  }
  std::vector<Bytes> level = good_arrays();
  // The right length for Blocks is still wrong for Data.
  level[1] = byte_array("Data", Bytes(32768));
  EXPECT_FALSE(validate(level_doc(level)));
}

TEST(ValidChunk, ArraysMustBeByteArraysDirectlyUnderLevel) {
  std::vector<Bytes> level = good_arrays();
  level[0] = tag(9, "Blocks", empty_list_payload(1));
  EXPECT_FALSE(validate(level_doc(level)));
  level = good_arrays();
  // An int whose value equals the required length must not pass for an array of that length.
  level[0] = tag(3, "Blocks", int_payload(32768));
  EXPECT_FALSE(validate(level_doc(level)));
  level = good_arrays();
  // Copied before the erase, which destroys the element.
  Bytes height_map = level[4];
  level.erase(level.begin() + 4);
  level.push_back(compound("Inner", {height_map}));
  EXPECT_FALSE(validate(level_doc(level)));
}

TEST(ValidChunk, OnlyTheFirstOfTwoSameNamedArraysCounts) {
  std::vector<Bytes> level = good_arrays();
  // The short duplicate comes second and is ignored. Inserted at the front, as below, it is the
  // one examined, and the good array after it doesn't help.
  level.push_back(byte_array("Blocks", Bytes(5)));
  EXPECT_TRUE(validate(level_doc(level)));
  level = good_arrays();
  level.insert(level.begin(), byte_array("Blocks", Bytes(5)));
  EXPECT_FALSE(validate(level_doc(level)));
}

TEST(ValidChunk, RejectsTheFormatAuthorsTestDocument) {
  nbt_file *nf = nullptr;
  ASSERT_EQ(nbt_init(&nf), NBT_OK);
  // Takes ownership before the parse, so that the ASSERT below can return without leaking the
  // file.
  NbtFilePtr owner(nf);
  ASSERT_EQ(nbt_parse(nf, TEST_DATA_DIR "/bigtest.nbt"), NBT_OK);
  EXPECT_FALSE(chunk_has_level_arrays(nf->root));
}

TEST(ValidChunk, AcceptsChunksSavedByTheGame) {
  for (const char *name : {"/c.0.0.dat", "/c.4.4.dat"}) {
    nbt_file *nf = nullptr;
    ASSERT_EQ(nbt_init(&nf), NBT_OK);
    NbtFilePtr owner(nf);
    ASSERT_EQ(nbt_parse(nf, (std::string(TEST_DATA_DIR) + name).c_str()), NBT_OK);
    EXPECT_TRUE(chunk_has_level_arrays(nf->root)) << name;
  }
}

// The one check every tool's chunks pass, by the world's format: what it
// refuses and why (each kind has a message of its own).
TEST(ChunkFit, ClassifiesEachFormatsChunks) {
  using namespace nbtbytes;
  const Bytes arrays_chunk = chunk_document({});
  const Bytes no_sections = compound("", {compound("Level", {})});
  const Bytes empty_sections =
      compound("", {compound("Level", {tag(9, "Sections", empty_list_payload(10))})});
  // One section holding Blocks16, with two bytes for each of its 4096 blocks (8192).
  const Bytes mod_ids = compound(
      "", {compound(
              "Level",
              {tag(9, "Sections",
                   list_payload(10, {compound_payload({byte_array("Blocks16", Bytes(8192))})}))})});
  // Puts the sections at the root without a Level, so the same document fits as a palette chunk
  // and is malformed as an Anvil one.
  auto palette_chunk = [](int32_t data_version) {
    return compound("", {tag(3, "DataVersion", int_payload(data_version)),
                         tag(9, "sections", empty_list_payload(10))});
  };
  struct Case {
    const char *what;
    Bytes document;  // empty: the chunk could not be read
    world_format format;
    ChunkFit fit;
  };
  // Several documents appear under more than one format, because the verdict depends on both:
  // mod_ids is kUnsupportedIds in Anvil but merely kMalformed in McRegion, where the level arrays
  // are required.
  const Case cases[] = {
      {"unread chunk file", {}, WORLD_CHUNK_FILES, ChunkFit::kMalformed},
      {"unread Anvil chunk", {}, WORLD_ANVIL, ChunkFit::kMalformed},
      {"unread palette chunk", {}, WORLD_PALETTE, ChunkFit::kMalformed},
      {"arrays", arrays_chunk, WORLD_CHUNK_FILES, ChunkFit::kFits},
      {"arrays in McRegion", arrays_chunk, WORLD_MCREGION, ChunkFit::kFits},
      {"no arrays", no_sections, WORLD_MCREGION, ChunkFit::kMalformed},
      {"arrays in Anvil", arrays_chunk, WORLD_ANVIL, ChunkFit::kMalformed},
      {"empty sections", empty_sections, WORLD_ANVIL, ChunkFit::kFits},
      {"mod ids", mod_ids, WORLD_ANVIL, ChunkFit::kUnsupportedIds},
      {"mod ids in McRegion", mod_ids, WORLD_MCREGION, ChunkFit::kMalformed},
      {"no DataVersion", arrays_chunk, WORLD_PALETTE, ChunkFit::kNoDataVersion},
      {"1.12.2", palette_chunk(1343), WORLD_PALETTE, ChunkFit::kBefore113},
      {"snapshot", palette_chunk(2700), WORLD_PALETTE, ChunkFit::kSnapshotLayout},
      {"1.18", palette_chunk(2860), WORLD_PALETTE, ChunkFit::kFits},
      {"1.18 in Anvil", palette_chunk(2860), WORLD_ANVIL, ChunkFit::kMalformed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // An empty document is never loaded; chunk_fit then gets a null root, which it must report as
    // kMalformed in each format.
    NbtFilePtr nf = c.document.empty() ? nullptr : load(dir, c.document);
    EXPECT_EQ(chunk_fit(nf != nullptr ? nf->root : nullptr, c.format), c.fit);
  }
}

}  // namespace
