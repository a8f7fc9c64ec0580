// The block tools on Anvil chunks built in memory, checked block by block
// against a model of the chunk that the test updates on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/random.h"
#include "chunk_fixture.h"
#include "layout/block_layout.h"
#include "test_util.h"
#include "tools/oregen.h"
#include "tools/replace.h"

namespace {

// oregen's request: rounds deposits of size blocks of ore_id between the
// heights min and max.
options_gen_ore ore_request(int ore_id, int rounds, int min, int max, int size) {
  options_gen_ore ore{};
  ore.ore_id = ore_id;
  ore.rounds = rounds;
  ore.min_depth = min;
  ore.max_depth = max;
  ore.size = size;
  return ore;
}

options anvil_options() {
  options opt{};
  opt.format = WORLD_ANVIL;
  return opt;
}

constexpr int kHeight = 256;

// Every block of an Anvil chunk: id and data value by (x, y, z), and which
// sections exist.
struct Model {
  bool present[kSectionCount] = {};
  std::vector<int> id = std::vector<int>(16 * kHeight * 16);
  std::vector<int> data = std::vector<int>(16 * kHeight * 16);

  int &id_at(int x, int y, int z) { return id[(y * 16 + z) * 16 + x]; }
  int &data_at(int x, int y, int z) { return data[(y * 16 + z) * 16 + x]; }
  bool operator==(const Model &) const = default;
};

// A model with the given sections present, filled from a seeded sequence
// with stone (1), air, dirt (3), ids above 255 in section 0 and data values.
Model sample_model(std::initializer_list<int> sections) {
  Model m;
  for (int s : sections) m.present[s] = true;
  uint32_t state = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int z = 0; z < 16; ++z) {
      for (int x = 0; x < 16; ++x) {
        state = state * 1103515245 + 12345;
        const int r = (state >> 16) % 10;
        if (!m.present[y >> 4]) continue;
        m.id_at(x, y, z) = r < 6 ? 1 : r < 8 ? 0 : r < 9 ? 3 : (y < 16 ? 300 + x : 1);
        m.data_at(x, y, z) = (state >> 8) & 15;
      }
    }
  }
  return m;
}

void add_child(nbt_compound *section, nbt_tag *tag) {
  nbt_tag holder{TAG_COMPOUND, nullptr, section};
  if (nbt_add_tag(tag, &holder) == nullptr) throw std::runtime_error("cannot build a section");
}

void add_bytes(nbt_compound *section, const char *name, const std::vector<unsigned char> &v) {
  nbt_tag *t = nullptr;
  if (nbt_new_byte_array(&t, name) != 0 ||
      nbt_set_byte_array(t, const_cast<unsigned char *>(v.data()), static_cast<int>(v.size())) != 0)
    throw std::runtime_error("cannot build a section");
  add_child(section, t);
}

// The document of the model: a root compound with Level holding Sections, in
// the shape the game writes.  A section has Add only where an id needs it.
nbt_file *build(Model &m) {
  nbt_file *nf = nullptr;
  nbt_tag *level = nullptr, *sections = nullptr;
  if (nbt_init(&nf) != NBT_OK || nbt_new_compound(&nf->root, "") != 0 ||
      nbt_new_compound(&level, "Level") != 0 || nbt_add_tag(level, nf->root) == nullptr ||
      nbt_new_list(&sections, "Sections", TAG_COMPOUND) != 0 ||
      nbt_add_tag(sections, level) == nullptr)
    throw std::runtime_error("cannot build a chunk");
  for (int s = 0; s < kSectionCount; ++s) {
    if (!m.present[s]) continue;
    std::vector<unsigned char> blocks(kSectionBlocks), data(kSectionNibbles), add(kSectionNibbles);
    bool needs_add = false;
    for (int i = 0; i < kSectionBlocks; ++i) {
      const int x = i & 15, z = (i >> 4) & 15, y = s * 16 + (i >> 8);
      blocks[i] = static_cast<unsigned char>(m.id_at(x, y, z));
      set_data_value(data.data(), i, m.data_at(x, y, z));
      set_data_value(add.data(), i, m.id_at(x, y, z) >> 8);
      needs_add |= m.id_at(x, y, z) > 255;
    }
    auto *section = static_cast<nbt_compound *>(calloc(1, sizeof(nbt_compound)));
    nbt_tag *y = nullptr;
    if (section == nullptr || nbt_new_byte(&y, "Y") != 0 || nbt_set_byte(y, s) != 0)
      throw std::runtime_error("cannot build a section");
    add_child(section, y);
    add_bytes(section, "Blocks", blocks);
    add_bytes(section, "Data", data);
    if (needs_add) add_bytes(section, "Add", add);
    add_bytes(section, "BlockLight", std::vector<unsigned char>(kSectionNibbles));
    add_bytes(section, "SkyLight", std::vector<unsigned char>(kSectionNibbles, 0xFF));
    nbt_add_list_item(section, sections);
  }
  return nf;
}

// Reads the document back into a model, decoding the arrays directly.
Model read(nbt_file *nf) {
  Model m;
  nbt_list *list =
      nbt_cast_list(nbt_find_tag_by_name("Sections", nbt_find_tag_by_name("Level", nf->root)));
  for (int32_t k = 0; k < list->length; ++k) {
    nbt_tag holder{TAG_COMPOUND, nullptr, list->content[k]};
    const int s = *nbt_cast_byte(nbt_find_tag_by_name("Y", &holder));
    m.present[s] = true;
    const unsigned char *blocks =
        nbt_cast_byte_array(nbt_find_tag_by_name("Blocks", &holder))->content;
    const unsigned char *data = nbt_cast_byte_array(nbt_find_tag_by_name("Data", &holder))->content;
    nbt_tag *add_tag = nbt_find_tag_by_name("Add", &holder);
    const unsigned char *add = add_tag ? nbt_cast_byte_array(add_tag)->content : nullptr;
    for (int i = 0; i < kSectionBlocks; ++i) {
      const int x = i & 15, z = (i >> 4) & 15, y = s * 16 + (i >> 8);
      m.id_at(x, y, z) = blocks[i] | (add ? nibble_at(add, i) << 8 : 0);
      m.data_at(x, y, z) = nibble_at(data, i);
    }
  }
  return m;
}

struct ReplaceCase {
  const char *name;
  int old_id, new_id, min, max;
  int data;  // -d value, or -1
  float p;   // -p value, or -1
};

TEST(AnvilReplace, MatchesTheModelBlockByBlock) {
  const ReplaceCase cases[] = {
      {"stone to coal ore over every height", 1, 16, 0, 255, -1, -1},
      {"an id above 255 to stone clears its Add nibble", 305, 1, 0, 255, -1, -1},
      {"stone to an id above 255 creates Add", 1, 700, 0, 255, -1, -1},
      {"only the top section", 1, 16, 200, 255, -1, -1},
      {"from an odd height, across whole and partial sections", 1, 16, 21, 90, -1, -1},
      {"with -d", 3, 13, 0, 255, 5, -1},
      {"by chance", 1, 14, 10, 250, -1, 0.5f},
      {"the same id keeps data values", 1, 1, 0, 255, -1, -1},
      {"the same id with -d sets only data values", 1, 1, 3, 40, 9, -1},
  };
  for (const ReplaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    Model model = sample_model({0, 1, 2, 5, 15});
    nbt_file *nf = build(model);
    options opt = anvil_options();
    options_replace rep{};
    rep.old_id = c.old_id;
    rep.new_id = c.new_id;
    rep.min_depth = c.min;
    rep.max_depth = c.max;
    if (c.data >= 0) {
      rep.set |= OPT_DATA;
      rep.data = c.data;
    }
    if (c.p >= 0) {
      rep.set |= OPT_PROBABILITY;
      rep.p = c.p;
    }
    random_seed(7);
    const int replaced = run_with_reserved_draws(pf_replace, replace_draws, nf, &opt, &rep);

    random_seed(7);
    long draws = 0;
    int expected_replaced = 0;
    for (int y = c.min; y <= c.max; ++y) {
      if (!model.present[y >> 4]) continue;  // no draw for an absent section
      for (int x = 0; x < 16; ++x) {
        for (int z = 0; z < 16; ++z) {
          if (c.p >= 0) {
            ++draws;
            if (static_cast<float>(random_draw() % 1000 / 1000.0) > c.p) continue;
          }
          if (model.id_at(x, y, z) != c.old_id) continue;
          const int data = c.data >= 0 ? c.data : c.new_id != c.old_id ? 0 : model.data_at(x, y, z);
          // A block that keeps its id and data value is not replaced.
          if (c.new_id == c.old_id && data == model.data_at(x, y, z)) continue;
          model.id_at(x, y, z) = c.new_id;
          model.data_at(x, y, z) = data;
          ++expected_replaced;
        }
      }
    }
    EXPECT_TRUE(read(nf) == model);
    EXPECT_EQ(replaced, expected_replaced);
    if (c.p >= 0) {
      EXPECT_TRUE(took_draws(7, draws));
    }
    nbt_free(nf);
  }
}

// Below the top of 128-high chunks, a deposit lands on the same blocks in an
// Anvil chunk as in a chunk-per-file chunk of the same content.
TEST(AnvilOreGen, PlacesTheSameBlocksAsInArraysBelowHeight128) {
  Model model = sample_model({0, 1, 2, 3, 4, 5, 6, 7});
  for (int y = 0; y < 128; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) model.id_at(x, y, z) &= 0xFF;
  nbt_file *nf = build(model);
  ChunkDoc arrays(0, 0);
  for (int y = 0; y < 128; ++y) {
    for (int z = 0; z < 16; ++z) {
      for (int x = 0; x < 16; ++x) {
        arrays.blocks()[block_index(x, y, z)] = static_cast<unsigned char>(model.id_at(x, y, z));
        set_data_value(arrays.data(), block_index(x, y, z), model.data_at(x, y, z));
      }
    }
  }
  options_gen_ore ore = ore_request(56, 30, 0, 100, 12);
  options anvil{}, alpha{};
  anvil.format = WORLD_ANVIL;
  random_seed(3);
  pf_gen_ore(nf, &anvil, &ore);
  random_seed(3);
  pf_gen_ore(arrays.file(), &alpha, &ore);

  const Model after = read(nf);
  int placed = 0;
  for (int y = 0; y < 128; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        const int index = block_index(x, y, z);
        ASSERT_EQ(after.id[(y * 16 + z) * 16 + x], arrays.blocks()[index]);
        const bool changed = after.id[(y * 16 + z) * 16 + x] != model.id_at(x, y, z);
        placed += changed;
        // Arrays keep the old data value; Anvil clears it, as 1.8 reads a
        // stale one as air.
        EXPECT_EQ(after.data[(y * 16 + z) * 16 + x], changed ? 0 : model.data_at(x, y, z));
      }
  EXPECT_GT(placed, 0);
  nbt_free(nf);
}

// Deposits reach up to 255, create Add for ids above 255 and never touch an
// absent section, though every round still takes its draws: seven, as the
// range is wider than 32 blocks.
TEST(AnvilOreGen, HighDepositsHighIdsAndAbsentSections) {
  Model model = sample_model({0, 12, 13, 14});  // 15 absent: deposits may reach into it
  for (int &id : model.id) id = id == 0 ? 0 : 1;
  nbt_file *nf = build(model);
  options_gen_ore ore = ore_request(700, 40, 200, 250, 16);
  options opt = anvil_options();
  random_seed(9);
  const int reported = run_with_reserved_draws(pf_gen_ore, gen_ore_draws, nf, &opt, &ore);
  EXPECT_TRUE(took_draws(9, 7 * 40));

  const Model after = read(nf);
  EXPECT_FALSE(after.present[15]);
  int placed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        const int i = (y * 16 + z) * 16 + x;
        if (after.id[i] == model.id[i]) continue;
        ++placed;
        EXPECT_EQ(model.id[i], 1);
        EXPECT_EQ(after.id[i], 700);
        EXPECT_GE(y, 200);
      }
  EXPECT_GT(placed, 0);
  EXPECT_EQ(reported, placed);
  nbt_free(nf);
}

// Deposits over the whole height of an Anvil chunk reach every section.
TEST(AnvilOreGen, DepositsReachEverySectionOfTheWholeHeight) {
  Model model = sample_model({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  nbt_file *nf = build(model);
  options_gen_ore ore = ore_request(16, 400, 0, 255, 16);
  options opt = anvil_options();
  random_seed(5);
  pf_gen_ore(nf, &opt, &ore);
  const Model after = read(nf);
  std::set<int> sections;
  for (int y = 0; y < kHeight; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x)
        if (after.id[(y * 16 + z) * 16 + x] == 16) sections.insert(y >> 4);
  EXPECT_EQ(sections.size(), static_cast<size_t>(kSectionCount));
  nbt_free(nf);
}

// Seeded deposits over ranges of up to 32 blocks land where they did before
// deposits could start anywhere in wider ranges: each digest is of the chunk
// the same seed made with the build before that change.
TEST(AnvilOreGen, NarrowRangesPlaceTheBlocksOfEarlierVersions) {
  struct Case {
    const char *name;
    int ore, rounds, min, max, size;
    uint64_t digest;
  };
  const Case cases[] = {
      {"Diamond's range", 56, 12, 0, 15, 7, 0x5f8b1c33f7edc7e7},
      {"10 to 20", 14, 12, 10, 20, 8, 0x84d773c18109c8d9},
      {"highest height below the lowest", 21, 12, 200, 190, 7, 0x4c01743e4ac624eb},
      {"the widest range of one draw", 15, 12, 0, 32, 8, 0x9af7a05243a5d78f},
      {"near the top, partly in an absent section", 700, 12, 220, 250, 16, 0x233b3dc73ad9b192},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Model model = sample_model({0, 1, 2, 5, 12, 15});
    nbt_file *nf = build(model);
    options_gen_ore ore = ore_request(c.ore, c.rounds, c.min, c.max, c.size);
    options opt = anvil_options();
    random_seed(11);
    pf_gen_ore(nf, &opt, &ore);
    const Model after = read(nf);
    EXPECT_FALSE(after == model);
    Bytes blocks;
    for (size_t i = 0; i < after.id.size(); ++i) {
      blocks.push_back(static_cast<unsigned char>(after.id[i]));
      blocks.push_back(static_cast<unsigned char>(after.id[i] >> 8 << 4 | after.data[i]));
    }
    EXPECT_EQ(fnv1a(blocks), c.digest) << std::hex << fnv1a(blocks);
    nbt_free(nf);
  }
}

}  // namespace
