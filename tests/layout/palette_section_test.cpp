// The palette codec and the palette section: packing checked bit by bit
// against a reference written plainly here, exact lengths, refusals,
// compaction, edits written back by the game's rules, untouched sections kept
// byte for byte, and real sections saved by the game.
#include "layout/palette_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "layout/palette_codec.h"
#include "nbt/nbt.h"
#include "region_reader.h"
#include "test_util.h"

namespace {

constexpr int kBlocks = 4096;
using Indices = std::vector<uint16_t>;
using Longs = std::vector<int64_t>;

// DataVersions of the three kinds of chunk: 1.15.2 (spanning), 1.17.1 (never
// spanning, Palette/BlockStates), 1.18.1 (never spanning, block_states).
constexpr int kSpanning = 2230;
constexpr int kAlignedOld = 2730;
constexpr int kAlignedNew = 2865;

// ---------------------------------------------------------------- reference

// Where field i of bits bits starts, as a bit number over the whole array
// (bit b is bit b % 64 of long b / 64).
size_t field_start(int i, int bits, bool spanning) {
  if (spanning) return static_cast<size_t>(i) * bits;
  const int per_long = 64 / bits;
  return static_cast<size_t>(i / per_long) * 64 + static_cast<size_t>(i % per_long) * bits;
}

int bit_at(const Longs &longs, size_t b) {
  return static_cast<int>((static_cast<uint64_t>(longs[b / 64]) >> (b % 64)) & 1);
}

// The game's array lengths for 4096 fields, as listed in the format notes.
int expected_length(int bits, bool spanning) {
  if (spanning) return 64 * bits;
  static const std::map<int, int> aligned = {{4, 256}, {5, 342},  {6, 410},  {7, 456}, {8, 512},
                                             {9, 586}, {10, 683}, {11, 820}, {12, 820}};
  return aligned.at(bits);
}

Longs reference_pack(const Indices &indices, int bits, bool spanning) {
  Longs longs(expected_length(bits, spanning), 0);
  for (int i = 0; i < kBlocks; ++i) {
    for (int j = 0; j < bits; ++j) {
      if (((indices[i] >> j) & 1) == 0) continue;
      const size_t b = field_start(i, bits, spanning) + j;
      longs[b / 64] =
          static_cast<int64_t>(static_cast<uint64_t>(longs[b / 64]) | uint64_t{1} << (b % 64));
    }
  }
  return longs;
}

Indices reference_unpack(const Longs &longs, int bits, bool spanning) {
  Indices indices(kBlocks, 0);
  for (int i = 0; i < kBlocks; ++i)
    for (int j = 0; j < bits; ++j)
      indices[i] |= static_cast<uint16_t>(bit_at(longs, field_start(i, bits, spanning) + j) << j);
  return indices;
}

Indices random_indices(int palette_size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, palette_size - 1);
  Indices indices(kBlocks);
  for (uint16_t &i : indices) i = static_cast<uint16_t>(pick(rng));
  // The highest index somewhere, so that every bit of the width is used.
  indices[rng() % kBlocks] = static_cast<uint16_t>(palette_size - 1);
  return indices;
}

// ---------------------------------------------------------------- codec

TEST(PaletteCodec, BitsFollowThePaletteSize) {
  struct Case {
    int size, data_version, bits;
  };
  const Case cases[] = {
      {1, kSpanning, 4},     {1, kAlignedOld, 4},   {1, 2843, 4},          {1, 2844, 0},
      {1, kAlignedNew, 0},   {2, kAlignedNew, 4},   {16, kSpanning, 4},    {17, kSpanning, 5},
      {32, kAlignedNew, 5},  {33, kAlignedNew, 6},  {256, kAlignedOld, 8}, {257, kAlignedOld, 9},
      {4096, kSpanning, 12}, {4097, kSpanning, 13}, {0, kSpanning, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(palette_bits(c.size, c.data_version), c.bits)
        << c.size << " entries, DataVersion " << c.data_version;
  EXPECT_EQ(packing_for(2526), Packing::kSpanning);
  EXPECT_EQ(packing_for(2527), Packing::kAligned);
}

// Every width a palette of up to 4096 entries needs, in both packings and all
// three section layouts: lengths, packing and unpacking against the reference.
TEST(PaletteCodec, PacksEveryWidthAsTheReference) {
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    const bool spanning = data_version == kSpanning;
    for (int bits = 4; bits <= 12; ++bits) {
      SCOPED_TRACE("DataVersion " + std::to_string(data_version) + ", " + std::to_string(bits) +
                   " bits");
      const int palette_size = bits == 4 ? 9 : (1 << (bits - 1)) + 1;
      ASSERT_EQ(palette_bits(palette_size, data_version), bits);
      const Packing packing = packing_for(data_version);
      EXPECT_EQ(packed_length(bits, packing), expected_length(bits, spanning));

      const Indices indices = random_indices(palette_size, bits * 31 + data_version);
      const Longs expected = reference_pack(indices, bits, spanning);
      Longs packed(expected.size(), -1);
      pack_indices(indices.data(), bits, packing, packed.data());
      EXPECT_EQ(packed, expected);

      Indices unpacked(kBlocks);
      ASSERT_EQ(unpack_indices(expected.data(), static_cast<int32_t>(expected.size()), palette_size,
                               data_version, unpacked.data()),
                PaletteResult::kOk);
      EXPECT_EQ(unpacked, indices);
    }
  }
}

// With 5 bits, block 12 starts at bit 60: spanning, it takes the top four bits
// of long 0 and the lowest of long 1; aligned, 12 fields fill long 0 (its top
// four bits stay unused) and block 12 opens long 1.
TEST(PaletteCodec, EntryStraddlingTwoLongs) {
  Indices indices(kBlocks, 0);
  indices[12] = 0b10111;
  Longs spanning(320, 0);
  pack_indices(indices.data(), 5, Packing::kSpanning, spanning.data());
  EXPECT_EQ(static_cast<uint64_t>(spanning[0]), uint64_t{0b0111} << 60);
  EXPECT_EQ(spanning[1], 1);

  Longs aligned(342, 0);
  pack_indices(indices.data(), 5, Packing::kAligned, aligned.data());
  EXPECT_EQ(aligned[0], 0);
  EXPECT_EQ(aligned[1], 0b10111);

  Indices unpacked(kBlocks);
  ASSERT_EQ(unpack_indices(spanning.data(), 320, 24, kSpanning, unpacked.data()),
            PaletteResult::kOk);
  EXPECT_EQ(unpacked, indices);
  // The unused top bits of a long are ignored, as the game ignores them.
  aligned[0] = static_cast<int64_t>(uint64_t{0xF} << 60);
  ASSERT_EQ(unpack_indices(aligned.data(), 342, 24, kAlignedOld, unpacked.data()),
            PaletteResult::kOk);
  EXPECT_EQ(unpacked, indices);
}

TEST(PaletteCodec, SingleEntry) {
  Indices unpacked(kBlocks, 7);
  const Longs zeros(256, 0);
  // Before 2844: 4 bits, 256 longs, nothing else.
  EXPECT_EQ(unpack_indices(zeros.data(), 256, 1, kAlignedOld, unpacked.data()), PaletteResult::kOk);
  EXPECT_EQ(unpacked, Indices(kBlocks, 0));
  EXPECT_EQ(unpack_indices(nullptr, 0, 1, kAlignedOld, unpacked.data()), PaletteResult::kBadLength);
  // From 2844: no array; one that is there is ignored.
  std::fill(unpacked.begin(), unpacked.end(), 7);
  EXPECT_EQ(unpack_indices(nullptr, 0, 1, kAlignedNew, unpacked.data()), PaletteResult::kOk);
  EXPECT_EQ(unpacked, Indices(kBlocks, 0));
  const Longs junk(5, -1);
  EXPECT_EQ(unpack_indices(junk.data(), 5, 1, kAlignedNew, unpacked.data()), PaletteResult::kOk);
  EXPECT_EQ(unpacked, Indices(kBlocks, 0));
}

TEST(PaletteCodec, RefusesAnyButTheExactLength) {
  struct Case {
    int palette_size, data_version, length;
  };
  const Case cases[] = {
      {2, kSpanning, 255},    {2, kSpanning, 257},    {2, kSpanning, 0},
      {17, kSpanning, 342},   {17, kAlignedOld, 320}, {17, kAlignedNew, 341},
      {17, kAlignedNew, 343}, {33, kAlignedNew, 342}, {4096, kAlignedNew, 768},
  };
  Indices unpacked(kBlocks);
  for (const Case &c : cases) {
    const Longs longs(c.length, 0);
    EXPECT_EQ(
        unpack_indices(longs.data(), c.length, c.palette_size, c.data_version, unpacked.data()),
        PaletteResult::kBadLength)
        << c.palette_size << " entries, DataVersion " << c.data_version << ", " << c.length
        << " longs";
  }
  const Longs longs(256, 0);
  EXPECT_EQ(unpack_indices(longs.data(), 256, 0, kSpanning, unpacked.data()),
            PaletteResult::kBadSize);
  EXPECT_EQ(unpack_indices(longs.data(), 256, 4098, kSpanning, unpacked.data()),
            PaletteResult::kBadSize);
}

TEST(PaletteCodec, RefusesIndicesOutOfRange) {
  for (const int data_version : {kSpanning, kAlignedNew}) {
    const bool spanning = data_version == kSpanning;
    Indices indices(kBlocks, 0);
    Indices unpacked(kBlocks);
    // 12 entries in 4 bits: 12 to 15 address nothing, wherever they are.
    for (const int position : {0, 12, 4095}) {
      indices[position] = 11;
      Longs longs = reference_pack(indices, 4, spanning);
      EXPECT_EQ(unpack_indices(longs.data(), 256, 12, data_version, unpacked.data()),
                PaletteResult::kOk);
      indices[position] = 12;
      longs = reference_pack(indices, 4, spanning);
      EXPECT_EQ(unpack_indices(longs.data(), 256, 12, data_version, unpacked.data()),
                PaletteResult::kBadIndex)
          << "DataVersion " << data_version << ", block " << position;
      indices[position] = 0;
    }
  }
}

// The rebuild's two passes against a plain reference (remap, number the
// entries by first use, pack at the width of the new size), in all three
// layouts, for palettes that end just below and just above every width a
// section can have (0 bits from 2844 for one entry, 4 to 12), reached by
// growing (blocks pointed at added entries) and by shrinking (entries merged
// by the remap, unused entries dropped).
TEST(PaletteCodec, RebuildRemapsCompactsAndPacksAsTheReference) {
  std::vector<int> sizes = {1, 2, 16, 17};
  for (int bits = 5; bits <= 12; ++bits) sizes.insert(sizes.end(), {(1 << bits) - 1, 1 << bits});
  sizes.push_back(2049);
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    const bool spanning = data_version == kSpanning;
    for (const int new_size : sizes) {
      for (const int shape : {0, 1, 2}) {
        const bool merges = shape == 1, in_place = shape == 2;
        SCOPED_TRACE("DataVersion " + std::to_string(data_version) + ", " +
                     std::to_string(new_size) + " entries, shape " + std::to_string(shape));
        // 0, growing: new_size entries stored and one added, all used but
        // the first stored one, in a shuffled first-use order.  1, merging:
        // the first pairs of entries (up to 512, as the blocks leave room)
        // remapped to one entry each, the rest to themselves, the last entry
        // unused.  2, in place: the first new_size entries used in their
        // order, the last one unused, so that no index moves.
        const int pairs = merges ? std::min({new_size, 512, kBlocks - new_size}) : 0;
        const int palette_size = new_size + pairs + 1;
        std::mt19937 rng(static_cast<unsigned>(new_size * 7 + data_version + shape));
        std::vector<uint16_t> to(static_cast<size_t>(palette_size));
        std::vector<uint16_t> used;  // the entries some block holds
        for (int e = 0; e < palette_size; ++e) {
          to[e] = static_cast<uint16_t>(e < 2 * pairs ? e / 2 : e - pairs);
          if (merges || in_place ? e < palette_size - 1 : e != 0)
            used.push_back(static_cast<uint16_t>(e));
        }
        // A stretch of one entry too, where the blocks leave room for it.
        const int run_at = 64, run_length = used.size() + 48 <= kBlocks ? 48 : 0;
        Indices indices(kBlocks - run_length);
        for (size_t i = 0; i < indices.size(); ++i)
          indices[i] = i < used.size() ? used[i] : used[rng() % used.size()];
        std::shuffle(indices.begin() + (in_place ? used.size() : 0), indices.end(), rng);
        indices.insert(indices.begin() + run_at, run_length, indices[run_at]);

        std::vector<uint16_t> order(static_cast<size_t>(palette_size), 0xFFFF);
        Indices expected(kBlocks);
        int seen = 0;
        for (int i = 0; i < kBlocks; ++i) {
          const uint16_t remapped = merges ? to[indices[i]] : indices[i];
          if (order[remapped] == 0xFFFF) order[remapped] = static_cast<uint16_t>(seen++);
          expected[i] = order[remapped];
        }
        ASSERT_EQ(seen, new_size);

        std::vector<uint16_t> old_to_new(palette_size), new_to_old(palette_size);
        int planned = 0;
        ASSERT_EQ(plan_compaction(indices.data(), palette_size, merges ? to.data() : nullptr,
                                  old_to_new.data(), new_to_old.data(), &planned),
                  PaletteResult::kOk);
        ASSERT_EQ(planned, new_size);
        for (int e = 0; e < palette_size; ++e) {
          if (order[e] != 0xFFFF) {
            EXPECT_EQ(new_to_old[order[e]], e);
          }
        }

        const int bits = palette_bits(new_size, data_version);
        const Packing packing = packing_for(data_version);
        Longs packed(static_cast<size_t>(packed_length(bits, packing)), -1);
        // Whether the indices stay as they are, and what the plain packers
        // then write, which must be the same.
        EXPECT_EQ(moves_entries(old_to_new.data(), palette_size), indices != expected);
        Indices rebuilt = indices;
        const uint16_t *table =
            moves_entries(old_to_new.data(), palette_size) ? old_to_new.data() : nullptr;
        repack_indices(rebuilt.data(), table, bits, packing, packed.data());
        EXPECT_EQ(rebuilt, expected);
        if (bits > 0) {
          EXPECT_EQ(packed, reference_pack(expected, bits, spanning));
        } else {
          EXPECT_TRUE(data_version >= 2844 && new_size == 1);
        }
      }
    }
  }
}

// An index past the palette stops the plan before it writes anything.
TEST(PaletteCodec, PlanRefusesIndicesBeyondThePalette) {
  for (const int at : {0, 17, 4095}) {
    Indices indices(kBlocks, 1);
    indices[at] = 6;
    if (at == 17) std::fill_n(indices.begin() + 16, 16, uint16_t{6});  // a whole run of it
    std::vector<uint16_t> old_to_new(6, 9), new_to_old(6, 9);
    int new_size = 9;
    const std::vector<uint16_t> to = {0, 0, 1, 2, 3, 4};
    const uint16_t *const tables[] = {nullptr, to.data()};
    for (const uint16_t *table : tables) {
      EXPECT_EQ(plan_compaction(indices.data(), 6, table, old_to_new.data(), new_to_old.data(),
                                &new_size),
                PaletteResult::kBadIndex)
          << "block " << at;
      EXPECT_EQ(old_to_new, std::vector<uint16_t>(6, 9));
      EXPECT_EQ(new_to_old, std::vector<uint16_t>(6, 9));
      EXPECT_EQ(new_size, 9);
    }
  }
}

// What lets an edit skip the rebuild: a palette already in first-use order
// without unused entries, and an array whose unused bits are clear.
TEST(PaletteCodec, FirstUseOrderAndClearPadding) {
  struct Case {
    const char *what;
    int palette_size;
    std::vector<std::pair<int, uint16_t>> blocks;  // (block, index) over a section of 0
    bool in_order;
    std::vector<std::pair<int, uint16_t>> runs = {};  // (first block, index) of 16 blocks
  };
  const Case cases[] = {
      {"one entry", 1, {}, true},
      {"entries first used in order", 3, {{5, 1}, {6, 2}, {4095, 1}}, true},
      {"an entry first used out of order", 3, {{5, 2}, {6, 1}}, false},
      {"an unused entry", 4, {{5, 1}, {6, 2}}, false},
      {"the first entry used only later", 2, {{0, 1}}, false},
      {"an entry first used by a whole run", 3, {{40, 2}}, true, {{16, 1}}},
      {"a whole run of an entry used too early", 3, {{40, 1}}, false, {{16, 2}}},
      {"a run of a seen entry before a new one", 3, {{48, 2}}, true, {{16, 1}, {32, 1}}},
  };
  for (const Case &c : cases) {
    Indices indices(kBlocks, 0);
    for (const auto &[first, v] : c.runs) std::fill_n(indices.begin() + first, 16, v);
    for (const auto &[i, v] : c.blocks) indices[i] = v;
    EXPECT_EQ(in_first_use_order(indices.data(), c.palette_size), c.in_order) << c.what;
  }

  for (const bool spanning : {true, false}) {
    for (int bits = 4; bits <= 12; ++bits) {
      const Indices indices = random_indices(1 << bits, static_cast<unsigned>(bits));
      Longs longs = reference_pack(indices, bits, spanning);
      const Packing packing = spanning ? Packing::kSpanning : Packing::kAligned;
      const auto length = static_cast<int32_t>(longs.size());
      EXPECT_TRUE(padding_clear(longs.data(), length, bits, packing)) << bits << " bits";
      if (spanning || 64 % bits == 0) continue;  // every bit holds an index
      longs[7] |= int64_t{1} << 63;              // the top bit of a long holds none
      EXPECT_FALSE(padding_clear(longs.data(), length, bits, packing)) << bits << " bits";
      longs[7] &= ~(int64_t{1} << 63);
      longs.back() = static_cast<int64_t>(static_cast<uint64_t>(longs.back()) | uint64_t{1} << 63);
      EXPECT_FALSE(padding_clear(longs.data(), length, bits, packing)) << bits << " bits, last";
    }
  }
}

// Counting by entry against a plain loop: palettes with and without the
// four tables, runs of one entry and mixed stretches, lengths that end in the
// middle of a run of sixteen.
TEST(PaletteCodec, CountsIndicesByEntry) {
  for (const int palette_size : {1, 5, 16, 256, 300, 4097}) {
    Indices indices = random_indices(palette_size, static_cast<unsigned>(palette_size));
    std::fill(indices.begin() + 1000, indices.begin() + 3000, static_cast<uint16_t>(0));
    for (const int n : {kBlocks, 1000, 17, 3}) {
      std::vector<uint32_t> counts(palette_size, 7), expected(palette_size, 7);
      count_indices(indices.data(), n, palette_size, counts.data());
      for (int i = 0; i < n; ++i) ++expected[indices[i]];
      EXPECT_EQ(counts, expected) << palette_size << " entries, " << n << " blocks";
      EXPECT_EQ(count_index(indices.data(), n, indices[0]),
                static_cast<int>(expected[indices[0]] - 7));
    }
  }
}

// ---------------------------------------------------------------- NBT helpers

// A state as written in a palette: Name and properties.
struct State {
  std::string name;
  StateProperties properties{};
  bool operator==(const State &) const = default;
};

void PrintTo(const State &state, std::ostream *os) {
  *os << state.name;
  for (const auto &[key, value] : state.properties) *os << " " << key << "=" << value;
}

// Owns one compound (a section, as in a chunk's list) while a test runs.
struct Compound {
  nbt_compound *c;
  explicit Compound(nbt_compound *compound) : c(compound) {}
  ~Compound() { nbt_free_compound(c); }
  Compound(const Compound &) = delete;
  Compound &operator=(const Compound &) = delete;
};

nbt_tag *add(nbt_tag *parent, nbt_tag *child) {
  EXPECT_EQ(nbt_add_tag(child, parent), child);
  return child;
}

nbt_tag *new_tag(nbt_type type, const char *name) {
  nbt_tag *t = nullptr;
  int made = -1;
  switch (type) {
    case TAG_BYTE:
      made = nbt_new_byte(&t, name);
      break;
    case TAG_INT:
      made = nbt_new_int(&t, name);
      break;
    case TAG_STRING:
      made = nbt_new_string(&t, name);
      break;
    case TAG_COMPOUND:
      made = nbt_new_compound(&t, name);
      break;
    case TAG_LONG_ARRAY:
      made = nbt_new_long_array(&t, name);
      break;
    case TAG_BYTE_ARRAY:
      made = nbt_new_byte_array(&t, name);
      break;
    default:
      break;
  }
  EXPECT_EQ(made, 0);
  return t;
}

nbt_tag *string_tag(const char *name, const std::string &value) {
  nbt_tag *t = new_tag(TAG_STRING, name);
  nbt_set_string(t, value.c_str());
  return t;
}

nbt_tag *longs_tag(const char *name, const Longs &longs) {
  nbt_tag *t = new_tag(TAG_LONG_ARRAY, name);
  nbt_set_long_array(t, longs.data(), static_cast<int>(longs.size()));
  return t;
}

nbt_compound *take_compound(nbt_tag *t) {
  nbt_compound *c = nbt_cast_compound(t);
  t->value = nullptr;
  nbt_free_tag(t);
  return c;
}

nbt_compound *entry_compound(const State &state) {
  nbt_tag *entry = new_tag(TAG_COMPOUND, "");
  add(entry, string_tag("Name", state.name));
  if (!state.properties.empty()) {
    nbt_tag *properties = add(entry, new_tag(TAG_COMPOUND, "Properties"));
    for (const auto &[key, value] : state.properties)
      add(properties, string_tag(key.c_str(), value));
  }
  return take_compound(entry);
}

nbt_tag *palette_tag(const char *name, const std::vector<State> &palette) {
  nbt_tag *list = nullptr;
  EXPECT_EQ(nbt_new_list(&list, name, TAG_COMPOUND), 0);
  for (const State &s : palette) nbt_add_list_item(entry_compound(s), list);
  return list;
}

// A section of the layout of data_version holding palette and indices,
// packed by the reference; with_array false leaves the long array out.
// Light arrays come along, as the game writes them, to show they are kept.
nbt_compound *make_section(int data_version, int y, const std::vector<State> &palette,
                           const Indices &indices, bool with_array = true) {
  nbt_tag *section = new_tag(TAG_COMPOUND, "");
  nbt_set_byte(add(section, new_tag(TAG_BYTE, "Y")), y);
  const int size = static_cast<int>(palette.size());
  int bits = 4;
  while ((1 << bits) < size) ++bits;
  const Longs longs = reference_pack(indices, bits, data_version < 2527);
  if (data_version < 2844) {
    add(section, palette_tag("Palette", palette));
    if (with_array) add(section, longs_tag("BlockStates", longs));
  } else {
    nbt_tag *block_states = add(section, new_tag(TAG_COMPOUND, "block_states"));
    add(block_states, palette_tag("palette", palette));
    if (with_array && size > 1) add(block_states, longs_tag("data", longs));
  }
  std::vector<unsigned char> light(2048, 0xF0);
  nbt_set_byte_array(add(section, new_tag(TAG_BYTE_ARRAY, "SkyLight")), light.data(), 2048);
  return take_compound(section);
}

nbt_tag *child(nbt_compound *c, const char *name) {
  nbt_tag holder{TAG_COMPOUND, nullptr, c};
  return nbt_find_tag_by_name(name, &holder);
}

// Removes c's child name and, when given, puts replacement in its place.
void replace_child(nbt_compound *c, const char *name, nbt_tag *replacement = nullptr) {
  nbt_tag holder{TAG_COMPOUND, nullptr, c};
  nbt_remove_tag(child(c, name), &holder);
  if (replacement != nullptr) add(&holder, replacement);
}

nbt_compound *palette_entry(nbt_compound *section, int data_version, int i) {
  nbt_compound *holder =
      data_version < 2844 ? section : nbt_cast_compound(child(section, "block_states"));
  return static_cast<nbt_compound *>(
      nbt_cast_list(child(holder, data_version < 2844 ? "Palette" : "palette"))->content[i]);
}

// The encoding of a compound, to compare sections byte for byte.
Bytes encode(nbt_compound *c) {
  nbt_file *nf = nullptr;
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  nbt_tag root{TAG_COMPOUND, const_cast<char *>(""), c};
  nf->root = &root;
  unsigned char *data = nullptr;
  size_t size = 0;
  EXPECT_GE(nbt_write_data(nf, NBT_FRAMING_PLAIN, &data, &size), 0);
  nf->root = nullptr;
  nbt_free(nf);
  Bytes bytes(data, data + size);
  free(data);
  return bytes;
}

// The section's blocks as the game would read them, found with the test's
// own reading of the tags and the reference unpacking.
struct ReadBack {
  std::vector<State> palette;
  Longs longs;
  bool has_array = false;
  std::vector<State> blocks;  // per block
};

ReadBack read_back(nbt_compound *section, int data_version) {
  ReadBack r;
  nbt_compound *holder = section;
  const char *palette_name = "Palette";
  const char *array_name = "BlockStates";
  if (data_version >= 2844) {
    holder = nbt_cast_compound(child(section, "block_states"));
    palette_name = "palette";
    array_name = "data";
  }
  const nbt_list *list = nbt_cast_list(child(holder, palette_name));
  for (int32_t i = 0; i < list->length; ++i) {
    auto *entry = static_cast<nbt_compound *>(list->content[i]);
    State s{nbt_cast_string(child(entry, "Name"))};
    if (nbt_tag *p = child(entry, "Properties")) {
      const nbt_compound *props = nbt_cast_compound(p);
      for (int32_t k = 0; k < props->length; ++k)
        s.properties.emplace_back(props->tags[k]->name, nbt_cast_string(props->tags[k]));
    }
    r.palette.push_back(s);
  }
  if (nbt_tag *array = child(holder, array_name)) {
    const nbt_long_array *a = nbt_cast_long_array(array);
    r.longs.assign(a->content, a->content + a->length);
    r.has_array = true;
  }
  const int size = static_cast<int>(r.palette.size());
  int bits = 4;
  while ((1 << bits) < size) ++bits;
  const Indices indices = size == 1 && data_version >= 2844
                              ? Indices(kBlocks, 0)
                              : reference_unpack(r.longs, bits, data_version < 2527);
  for (const uint16_t i : indices) r.blocks.push_back(r.palette.at(i));
  return r;
}

std::vector<State> numbered_states(int n) {
  std::vector<State> states;
  states.push_back({"minecraft:air"});
  for (int i = 1; i < n; ++i) states.push_back({"mod:block_" + std::to_string(i)});
  return states;
}

// ---------------------------------------------------------------- section checks

TEST(PaletteSection, CheckTellsBlocksFromLightOnlyAndMalformed) {
  const std::vector<State> two = {{"minecraft:stone"}, {"minecraft:air"}};
  Indices indices(kBlocks, 0);
  indices[100] = 1;
  struct Case {
    const char *what;
    int data_version;
    void (*spoil)(nbt_compound *);
    SectionKind expected;
  };
  const Case cases[] = {
      {"whole, before 2844", kSpanning, [](nbt_compound *) {}, SectionKind::kBlocks},
      {"whole, from 2844", kAlignedNew, [](nbt_compound *) {}, SectionKind::kBlocks},
      {"no Y", kAlignedOld, [](nbt_compound *s) { replace_child(s, "Y"); },
       SectionKind::kMalformed},
      {"Y an int", kAlignedOld,
       [](nbt_compound *s) { replace_child(s, "Y", new_tag(TAG_INT, "Y")); },
       SectionKind::kMalformed},
      {"no BlockStates", kAlignedOld, [](nbt_compound *s) { replace_child(s, "BlockStates"); },
       SectionKind::kNoBlocks},
      {"no Palette", kSpanning, [](nbt_compound *s) { replace_child(s, "Palette"); },
       SectionKind::kNoBlocks},
      {"no block_states", kAlignedNew, [](nbt_compound *s) { replace_child(s, "block_states"); },
       SectionKind::kNoBlocks},
      {"BlockStates an int array", kAlignedOld,
       [](nbt_compound *s) { replace_child(s, "BlockStates", new_tag(TAG_INT, "BlockStates")); },
       SectionKind::kMalformed},
      {"Palette a compound", kAlignedOld,
       [](nbt_compound *s) { replace_child(s, "Palette", new_tag(TAG_COMPOUND, "Palette")); },
       SectionKind::kMalformed},
      {"block_states a list", kAlignedNew,
       [](nbt_compound *s) {
         replace_child(s, "block_states", palette_tag("block_states", {{"minecraft:air"}}));
       },
       SectionKind::kMalformed},
      {"data an int", kAlignedNew,
       [](nbt_compound *s) {
         replace_child(nbt_cast_compound(child(s, "block_states")), "data",
                       new_tag(TAG_INT, "data"));
       },
       SectionKind::kMalformed},
      {"two entries, no data", kAlignedNew,
       [](nbt_compound *s) { replace_child(nbt_cast_compound(child(s, "block_states")), "data"); },
       SectionKind::kMalformed},
      {"BlockStates one long short", kSpanning,
       [](nbt_compound *s) {
         replace_child(s, "BlockStates", longs_tag("BlockStates", Longs(255, 0)));
       },
       SectionKind::kMalformed},
      {"data one long too many", kAlignedNew,
       [](nbt_compound *s) {
         replace_child(nbt_cast_compound(child(s, "block_states")), "data",
                       longs_tag("data", Longs(257, 0)));
       },
       SectionKind::kMalformed},
      {"empty palette", kAlignedOld,
       [](nbt_compound *s) { replace_child(s, "Palette", palette_tag("Palette", {})); },
       SectionKind::kMalformed},
      {"entry without Name", kAlignedNew,
       [](nbt_compound *s) { replace_child(palette_entry(s, kAlignedNew, 1), "Name"); },
       SectionKind::kMalformed},
      {"Name an int", kSpanning,
       [](nbt_compound *s) {
         replace_child(palette_entry(s, kSpanning, 0), "Name", new_tag(TAG_INT, "Name"));
       },
       SectionKind::kMalformed},
      {"Properties a string", kAlignedNew,
       [](nbt_compound *s) {
         nbt_tag holder{TAG_COMPOUND, nullptr, palette_entry(s, kAlignedNew, 0)};
         add(&holder, string_tag("Properties", "axis=y"));
       },
       SectionKind::kMalformed},
      {"a property not a string", kAlignedOld,
       [](nbt_compound *s) {
         nbt_tag holder{TAG_COMPOUND, nullptr, palette_entry(s, kAlignedOld, 0)};
         add(add(&holder, new_tag(TAG_COMPOUND, "Properties")), new_tag(TAG_BYTE, "lit"));
       },
       SectionKind::kMalformed},
  };
  for (const Case &c : cases) {
    Compound section(make_section(c.data_version, 3, two, indices));
    c.spoil(section.c);
    EXPECT_EQ(check_palette_section(section.c, c.data_version, SectionCheck::kIndices), c.expected)
        << c.what;
  }
}

// The structure check decodes nothing, so only the full check sees an index
// past the palette; the palette can still be read without decoding, and
// decoding then refuses.
TEST(PaletteSection, IndicesOutOfRange) {
  for (const int data_version : {kSpanning, kAlignedNew}) {
    Indices indices(kBlocks, 0);
    indices[2000] = 3;  // a palette of three entries
    Compound section(make_section(data_version, 0, numbered_states(3), indices));
    EXPECT_EQ(check_palette_section(section.c, data_version, SectionCheck::kStructure),
              SectionKind::kBlocks);
    EXPECT_EQ(check_palette_section(section.c, data_version, SectionCheck::kIndices),
              SectionKind::kMalformed);
    PaletteSection blocks(section.c, data_version);
    EXPECT_TRUE(blocks.any_entry([](nbt_compound *) { return true; }));
    EXPECT_EQ(blocks.decode(), PaletteResult::kBadIndex);
    EXPECT_FALSE(blocks.decoded());
  }
}

TEST(PaletteSection, SingleEntrySections) {
  const std::vector<State> air = {{"minecraft:air"}};
  const Indices zeros(kBlocks, 0);
  {  // before 2844: 256 longs of zeros, required
    Compound section(make_section(kAlignedOld, 5, air, zeros));
    EXPECT_EQ(nbt_cast_long_array(child(section.c, "BlockStates"))->length, 256);
    EXPECT_EQ(check_palette_section(section.c, kAlignedOld, SectionCheck::kIndices),
              SectionKind::kBlocks);
    Compound bare(make_section(kAlignedOld, 5, air, zeros, false));
    EXPECT_EQ(check_palette_section(bare.c, kAlignedOld, SectionCheck::kIndices),
              SectionKind::kNoBlocks);
  }
  {  // from 2844: no data, and data that is there is ignored
    Compound section(make_section(kAlignedNew, -4, air, zeros));
    EXPECT_EQ(check_palette_section(section.c, kAlignedNew, SectionCheck::kIndices),
              SectionKind::kBlocks);
    PaletteSection blocks(section.c, kAlignedNew);
    EXPECT_EQ(blocks.y(), -4);
    ASSERT_EQ(blocks.decode(), PaletteResult::kOk);
    EXPECT_EQ(Indices(blocks.indices(), blocks.indices() + kBlocks), zeros);

    add(child(section.c, "block_states"), longs_tag("data", Longs(3, -1)));
    EXPECT_EQ(check_palette_section(section.c, kAlignedNew, SectionCheck::kIndices),
              SectionKind::kBlocks);
  }
}

// ---------------------------------------------------------------- editing

TEST(PaletteSection, EntriesReadWithoutDecoding) {
  const std::vector<State> palette = {
      {"minecraft:air"},
      {"minecraft:oak_log", {{"axis", "y"}}},
      {"minecraft:oak_stairs", {{"facing", "east"}, {"half", "top"}}},
  };
  Compound section(make_section(kAlignedNew, 1, palette, Indices(kBlocks, 2)));
  PaletteSection blocks(section.c, kAlignedNew);
  EXPECT_EQ(blocks.palette_size(), 3);
  EXPECT_STREQ(blocks.entry_name(1), "minecraft:oak_log");
  EXPECT_STREQ(blocks.entry_property(2, "half"), "top");
  EXPECT_EQ(blocks.entry_property(2, "shape"), nullptr);
  EXPECT_EQ(blocks.entry_properties(0), nullptr);
  EXPECT_TRUE(blocks.any_entry([](nbt_compound *e) {
    return std::strcmp(nbt_cast_string(child(e, "Name")), "minecraft:oak_log") == 0;
  }));
  EXPECT_FALSE(blocks.any_entry([](nbt_compound *e) {
    return std::strcmp(nbt_cast_string(child(e, "Name")), "minecraft:stone") == 0;
  }));
  EXPECT_FALSE(blocks.decoded());

  // The same state, properties in any order, is found and not added twice.
  EXPECT_EQ(blocks.find_entry("minecraft:oak_stairs", {{"half", "top"}, {"facing", "east"}}), 2);
  EXPECT_EQ(blocks.add_entry("minecraft:oak_stairs", {{"half", "top"}, {"facing", "east"}}), 2);
  EXPECT_EQ(blocks.find_entry("minecraft:oak_stairs", {{"facing", "east"}}), -1);
  EXPECT_EQ(blocks.find_entry("minecraft:oak_log", {}), -1);
  EXPECT_EQ(blocks.add_entry("minecraft:oak_log", {{"axis", "x"}}), 3);
  EXPECT_EQ(blocks.add_entry(entry_compound({"minecraft:oak_log", {{"axis", "x"}}})), 3);
  EXPECT_EQ(blocks.add_entry(entry_compound({"minecraft:stone"})), 4);
  EXPECT_STREQ(blocks.entry_property(3, "axis"), "x");
  EXPECT_EQ(blocks.palette_size(), 5);
}

// Added entries that no block uses, and indices set to the values they hold,
// leave the section's bytes as they were, also when its palette has unused
// entries and an order the rebuild would change.
TEST(PaletteSection, UntouchedSectionKeepsItsBytes) {
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    Indices indices(kBlocks, 2);
    indices[7] = 3;  // entries 0 (air, first as the game puts it) and 1 unused
    Compound section(make_section(data_version, 2, numbered_states(4), indices));
    const Bytes before = encode(section.c);
    PaletteSection blocks(section.c, data_version);
    ASSERT_EQ(blocks.decode(), PaletteResult::kOk);
    blocks.add_entry("minecraft:glass", {});
    for (int i = 0; i < kBlocks; ++i) blocks.set_index(i, indices[i]);
    EXPECT_FALSE(blocks.edited());
    ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
    EXPECT_EQ(encode(section.c), before) << "DataVersion " << data_version;
  }
}

// Growing past 16 entries takes 5 bits and the longer array; the rebuild
// drops what is no longer used and goes back to 4 bits.
TEST(PaletteSection, GrowsPastSixteenEntriesAndShrinksOnRebuild) {
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    SCOPED_TRACE("DataVersion " + std::to_string(data_version));
    const bool spanning = data_version < 2527;
    const std::vector<State> states = numbered_states(16);
    Indices indices(kBlocks);
    for (int i = 0; i < kBlocks; ++i) indices[i] = static_cast<uint16_t>(i % 16);
    Compound section(make_section(data_version, 0, states, indices));
    PaletteSection blocks(section.c, data_version);
    ASSERT_EQ(blocks.decode(), PaletteResult::kOk);

    const int added = blocks.add_entry("minecraft:stone", {});
    ASSERT_EQ(added, 16);
    blocks.set_index(4095, added);  // was mod:block_15
    ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
    ReadBack grown = read_back(section.c, data_version);
    ASSERT_EQ(grown.palette.size(), 17u);
    EXPECT_EQ(grown.longs.size(), static_cast<size_t>(expected_length(5, spanning)));
    for (int i = 0; i < kBlocks; ++i) {
      const State expected = i == 4095 ? State{"minecraft:stone"} : states[i % 16];
      ASSERT_EQ(grown.blocks[i], expected) << "block " << i;
    }

    // Every block of the even entries becomes the first entry: air, the odd
    // entries and stone are left.
    for (int i = 0; i < kBlocks; ++i)
      if (blocks.index(i) % 2 == 0 && blocks.index(i) < 16) blocks.set_index(i, 0);
    ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
    ReadBack shrunk = read_back(section.c, data_version);
    const std::vector<State> first_use = {states[0],  states[1],          states[3],  states[5],
                                          states[7],  states[9],          states[11], states[13],
                                          states[15], {"minecraft:stone"}};
    EXPECT_EQ(shrunk.palette, first_use);
    EXPECT_EQ(shrunk.longs.size(), 256u);
    for (int i = 0; i < kBlocks; ++i) {
      const State expected = i == 4095    ? State{"minecraft:stone"}
                             : i % 2 == 0 ? states[0]
                                          : states[i % 16];
      ASSERT_EQ(shrunk.blocks[i], expected) << "block " << i;
    }
    // The object follows the rebuilt section.
    EXPECT_EQ(blocks.palette_size(), 10);
    EXPECT_STREQ(blocks.entry_name(9), "minecraft:stone");
    EXPECT_EQ(blocks.index(4095), 9);
  }
}

// Rebuilt to one entry, a section keeps 256 longs of zeros before 2844 and
// loses its data from 2844; a single-entry section that gains a second
// entry gets its data back.
TEST(PaletteSection, RebuildToAndFromOneEntry) {
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    SCOPED_TRACE("DataVersion " + std::to_string(data_version));
    Indices indices(kBlocks, 0);
    indices[300] = 1;
    Compound section(
        make_section(data_version, 0, {{"minecraft:stone"}, {"minecraft:dirt"}}, indices));
    PaletteSection blocks(section.c, data_version);
    ASSERT_EQ(blocks.decode(), PaletteResult::kOk);
    const int glass = blocks.add_entry("minecraft:glass", {});
    for (int i = 0; i < kBlocks; ++i) blocks.set_index(i, glass);
    ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
    ReadBack one = read_back(section.c, data_version);
    EXPECT_EQ(one.palette, std::vector<State>{{"minecraft:glass"}});
    if (data_version < 2844) {
      EXPECT_EQ(one.longs, Longs(256, 0));
    } else {
      EXPECT_FALSE(one.has_array);
    }
    EXPECT_EQ(check_palette_section(section.c, data_version, SectionCheck::kIndices),
              SectionKind::kBlocks);
    EXPECT_NE(child(section.c, "SkyLight"), nullptr);

    const int air = blocks.add_entry("minecraft:air", {});
    blocks.set_index(4095, air);
    ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
    ReadBack two = read_back(section.c, data_version);
    EXPECT_EQ(two.palette, (std::vector<State>{{"minecraft:glass"}, {"minecraft:air"}}));
    ASSERT_TRUE(two.has_array);
    EXPECT_EQ(two.longs.size(), 256u);
    EXPECT_EQ(two.blocks[4095], State{"minecraft:air"});
    EXPECT_EQ(two.blocks[4094], State{"minecraft:glass"});
    EXPECT_EQ(check_palette_section(section.c, data_version, SectionCheck::kIndices),
              SectionKind::kBlocks);
  }
}

// remap over a range makes the same section as set_index block by block.
TEST(PaletteSection, RemapIsSetIndexOverARange) {
  for (const int data_version : {kSpanning, kAlignedOld, kAlignedNew}) {
    SCOPED_TRACE("DataVersion " + std::to_string(data_version));
    const Indices indices = random_indices(6, 3);
    Compound by_block(make_section(data_version, 0, numbered_states(6), indices));
    Compound by_range(make_section(data_version, 0, numbered_states(6), indices));
    PaletteSection one(by_block.c, data_version), all(by_range.c, data_version);
    ASSERT_EQ(one.decode(), PaletteResult::kOk);
    ASSERT_EQ(all.decode(), PaletteResult::kOk);
    // Entries 2 and 4 become one new state, 5 becomes entry 1, above layer 3.
    std::vector<uint16_t> to = {0, 1, 2, 3, 4, 1, 6};
    to[2] = to[4] = static_cast<uint16_t>(all.add_entry("minecraft:glass", {}));
    ASSERT_EQ(one.add_entry("minecraft:glass", {}), 6);
    const int begin = 3 * 256;
    for (int i = begin; i < kBlocks; ++i) one.set_index(i, to[one.index(i)]);
    all.remap(begin, kBlocks, to.data());
    EXPECT_TRUE(all.edited());
    ASSERT_EQ(one.write_back(), PaletteResult::kOk);
    ASSERT_EQ(all.write_back(), PaletteResult::kOk);
    EXPECT_EQ(encode(by_range.c), encode(by_block.c));

    // The whole section remapped when written back, with an entry added
    // after the remap (used by no block, so dropped), is the same section as
    // one remapped block by block; the object follows the rebuilt section.
    Compound by_block_whole(make_section(data_version, 0, numbered_states(6), indices));
    Compound deferred(make_section(data_version, 0, numbered_states(6), indices));
    PaletteSection each(by_block_whole.c, data_version), later(deferred.c, data_version);
    ASSERT_EQ(each.decode(), PaletteResult::kOk);
    ASSERT_EQ(later.decode(), PaletteResult::kOk);
    ASSERT_EQ(each.add_entry("minecraft:glass", {}), 6);
    ASSERT_EQ(later.add_entry("minecraft:glass", {}), 6);
    for (int i = 0; i < kBlocks; ++i) each.set_index(i, to[each.index(i)]);
    later.remap_whole(to.data());
    EXPECT_TRUE(later.edited());
    EXPECT_EQ(later.index(0), indices[0]);  // reads as before until written back
    ASSERT_EQ(later.add_entry("minecraft:dirt", {}), 7);
    ASSERT_EQ(each.write_back(), PaletteResult::kOk);
    ASSERT_EQ(later.write_back(), PaletteResult::kOk);
    EXPECT_EQ(encode(deferred.c), encode(by_block_whole.c));
    EXPECT_EQ(later.palette_size(), each.palette_size());
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(later.index(i), each.index(i)) << "block " << i;

    // A table that changes nothing there leaves the section unedited.
    std::vector<uint16_t> same(static_cast<size_t>(all.palette_size()));
    for (size_t e = 0; e < same.size(); ++e) same[e] = static_cast<uint16_t>(e);
    all.remap(0, kBlocks, same.data());
    EXPECT_FALSE(all.edited());
  }
}

// Renaming entries gives the bytes a rebuild gives, or declines and leaves
// everything as it was where the rebuild would give other bytes.
TEST(PaletteSection, RenamingEntriesGivesTheBytesOfARebuildOrDeclines) {
  struct Case {
    const char *what;
    int data_version;
    int entries;
    std::function<void(Indices *)> blocks;       // over blocks i % entries
    std::function<void(nbt_compound *)> tamper;  // after the section is made
    bool renames;
  };
  const auto none = [](auto *) {};
  const Case cases[] = {
      {"in first-use order, spanning", kSpanning, 3, none, none, true},
      {"in first-use order, aligned", kAlignedOld, 3, none, none, true},
      {"in first-use order, block_states", kAlignedNew, 3, none, none, true},
      {"in first-use order, 5 bits with padding", kAlignedNew, 20, none, none, true},
      {"one entry, before 2844", kAlignedOld, 1, none, none, true},
      {"one entry without data", kAlignedNew, 1, none, none, true},
      {"an unused entry (the game's air first)", kAlignedOld, 3,
       [](Indices *b) { std::replace(b->begin(), b->end(), uint16_t{0}, uint16_t{1}); }, none,
       false},
      {"first used out of order", kAlignedNew, 3, [](Indices *b) { std::swap((*b)[0], (*b)[1]); },
       none, false},
      {"a stray bit in the padding", kAlignedNew, 20, none,
       [](nbt_compound *section) {
         nbt_compound *holder = nbt_cast_compound(child(section, "block_states"));
         nbt_cast_long_array(child(holder, "data"))->content[0] |= int64_t{1} << 63;
       },
       false},
      {"one entry with an array the game ignores", kAlignedNew, 1, none,
       [](nbt_compound *section) {
         nbt_compound *holder = nbt_cast_compound(child(section, "block_states"));
         nbt_tag holder_tag{TAG_COMPOUND, nullptr, holder};
         add(&holder_tag, longs_tag("data", Longs(256, 0)));
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Indices indices(kBlocks);
    for (int i = 0; i < kBlocks; ++i) indices[i] = static_cast<uint16_t>(i % c.entries);
    c.blocks(&indices);
    Compound renamed(make_section(c.data_version, 0, numbered_states(c.entries), indices));
    Compound rebuilt(make_section(c.data_version, 0, numbered_states(c.entries), indices));
    c.tamper(renamed.c);
    c.tamper(rebuilt.c);
    const Bytes before = encode(renamed.c);
    PaletteSection rename(renamed.c, c.data_version), rebuild(rebuilt.c, c.data_version);
    ASSERT_EQ(rename.decode(), PaletteResult::kOk);
    ASSERT_EQ(rebuild.decode(), PaletteResult::kOk);
    // The last entry and the first become two new states.
    std::vector<uint16_t> to(static_cast<size_t>(c.entries + 2));
    for (int e = 0; e < c.entries + 2; ++e) to[e] = static_cast<uint16_t>(e);
    for (PaletteSection *s : {&rename, &rebuild}) {
      to[c.entries - 1] = static_cast<uint16_t>(s->add_entry("minecraft:glass", {}));
      if (c.entries > 1)
        to[0] = static_cast<uint16_t>(s->add_entry("minecraft:stone", {{"mod", "x"}}));
    }
    ASSERT_EQ(rename.rename_entries(to.data()), c.renames);
    EXPECT_EQ(rename.edited(), c.renames);
    EXPECT_EQ(encode(renamed.c), before);  // until write_back
    ASSERT_EQ(rename.write_back(), PaletteResult::kOk);
    rebuild.remap(0, kBlocks, to.data());
    ASSERT_EQ(rebuild.write_back(), PaletteResult::kOk);
    if (c.renames) {
      EXPECT_EQ(encode(renamed.c), encode(rebuilt.c));
      EXPECT_EQ(rename.palette_size(), c.entries);
      EXPECT_STREQ(rename.entry_name(c.entries - 1), "minecraft:glass");
    } else {
      EXPECT_EQ(encode(renamed.c), before);
    }
  }
}

// ---------------------------------------------------------------- real sections

struct RealChunk {
  const char *file;
  int data_version;
};

// The one chunk of a region file, with the test's own reading of the
// container and zlib.
nbt_file *read_only_chunk(const std::string &path) {
  const std::map<int, Bytes> documents = region_documents(path);
  if (documents.empty()) {
    ADD_FAILURE() << "no chunk in " << path;
    return nullptr;
  }
  const Bytes &document = documents.begin()->second;
  nbt_file *nf = nullptr;
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  EXPECT_EQ(nbt_parse_data(nf, document.data(), document.size()), NBT_OK);
  return nf;
}

// Sections saved by the game: every block section passes the full check and
// decodes as the reference reads it; layer 0 of section 0 is all bedrock.
// Replacing stone by andesite in one section changes exactly those blocks,
// writes a palette without stone and an array of the exact length, and leaves
// every other section's bytes alone.
TEST(PaletteSection, RealChunksSavedByTheGame) {
  const RealChunk chunks[] = {{"palette-chunks/1.15.2/r.0.0.mca", 2230},
                              {"palette-chunks/1.17.1/r.-3.-2.mca", 2730}};
  for (const RealChunk &real : chunks) {
    SCOPED_TRACE(real.file);
    nbt_file *nf = read_only_chunk(std::string(TEST_DATA_DIR) + "/" + real.file);
    ASSERT_NE(nf, nullptr);
    ASSERT_EQ(*nbt_cast_int(nbt_find_tag_by_name("DataVersion", nf->root)), real.data_version);
    nbt_list *list =
        nbt_cast_list(nbt_find_tag_by_name("Sections", nbt_find_tag_by_name("Level", nf->root)));
    ASSERT_NE(list, nullptr);

    int block_sections = 0;
    nbt_compound *edited = nullptr;
    std::vector<Bytes> before;
    for (int32_t s = 0; s < list->length; ++s) {
      auto *section = static_cast<nbt_compound *>(list->content[s]);
      before.push_back(encode(section));
      const SectionKind kind =
          check_palette_section(section, real.data_version, SectionCheck::kIndices);
      if (*nbt_cast_byte(child(section, "Y")) == -1) {
        EXPECT_EQ(kind, SectionKind::kNoBlocks);  // light only
        continue;
      }
      ASSERT_EQ(kind, SectionKind::kBlocks);
      ++block_sections;
      const ReadBack reference = read_back(section, real.data_version);
      PaletteSection blocks(section, real.data_version);
      ASSERT_EQ(blocks.decode(), PaletteResult::kOk);
      for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(reference.palette[blocks.index(i)], reference.blocks[i]) << "block " << i;
      if (blocks.y() == 0) {
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(reference.blocks[i].name, "minecraft:bedrock") << "block " << i;
      }
      const int stone = blocks.find_entry("minecraft:stone", {});
      if (edited != nullptr || stone < 0 || blocks.y() != 2) continue;

      edited = section;
      const int andesite = blocks.add_entry("minecraft:andesite", {});
      for (int i = 0; i < kBlocks; ++i)
        if (blocks.index(i) == stone) blocks.set_index(i, andesite);
      ASSERT_EQ(blocks.write_back(), PaletteResult::kOk);
      const ReadBack after = read_back(section, real.data_version);
      EXPECT_EQ(std::count(after.palette.begin(), after.palette.end(), State{"minecraft:stone"}),
                0);
      int bits = 4;
      while ((1 << bits) < static_cast<int>(after.palette.size())) ++bits;
      EXPECT_EQ(after.longs.size(),
                static_cast<size_t>(expected_length(bits, real.data_version < 2527)));
      for (int i = 0; i < kBlocks; ++i) {
        const State expected = reference.blocks[i] == State{"minecraft:stone"}
                                   ? State{"minecraft:andesite"}
                                   : reference.blocks[i];
        ASSERT_EQ(after.blocks[i], expected) << "block " << i;
      }
      EXPECT_EQ(check_palette_section(section, real.data_version, SectionCheck::kIndices),
                SectionKind::kBlocks);
    }
    EXPECT_EQ(block_sections, 16);
    ASSERT_NE(edited, nullptr);
    for (int32_t s = 0; s < list->length; ++s) {
      auto *section = static_cast<nbt_compound *>(list->content[s]);
      if (section == edited) continue;
      EXPECT_EQ(encode(section), before[s]) << "section " << s;
    }
    nbt_free(nf);
  }
}

}  // namespace
