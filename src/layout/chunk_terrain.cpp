/*
 * Gathers a chunk's position, stored biomes and ocean floor heights from its tag tree, whichever
 * layout holds them. The constructor does the decoding, and biome_at then answers from sections_
 * if there are any, else from the flat id array. Malformed parts are skipped, not reported. Biome
 * arrays and palettes are kept as pointers into the tree, so the tree must outlive the object.
 */
#include "layout/chunk_terrain.h"

#include <algorithm>

#include "layout/palette_codec.h"

namespace {

int32_t int_child(nbt_tag *holder, const char *name) {
  nbt_tag *t = nbt_find_tag_by_name(name, holder);
  return t != nullptr && t->type == TAG_INT ? *nbt_cast_int(t) : 0;
}

// The smallest b with 2^b >= n.
int ceil_log2(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

}  // namespace

ChunkTerrain::ChunkTerrain(nbt_tag *root, int32_t data_version) {
  nbt_tag *level = nbt_find_tag_by_name("Level", root);
  // Chunks without a Level compound keep these tags directly in the root.
  nbt_tag *holder = level != nullptr && level->type == TAG_COMPOUND ? level : root;
  chunk_x_ = int_child(holder, "xPos");
  chunk_z_ = int_child(holder, "zPos");

  if (nbt_tag *b = nbt_find_tag_by_name("Biomes", holder); b != nullptr) {
    if (b->type == TAG_INT_ARRAY) {
      const nbt_int_array *a = nbt_cast_int_array(b);
      // 256 ids are one per column; 1024 are one per 4x4x4 cell, 16 to a layer and 64 layers high.
      if (a->length == 256 || a->length == 1024) {
        ids_ = a->content;
        id_count_ = a->length;
      }
    } else if (b->type == TAG_BYTE_ARRAY && nbt_cast_byte_array(b)->length == 256) {
      byte_ids_ = nbt_cast_byte_array(b)->content;
      id_count_ = 256;
    }
  }

  nbt_tag *list_tag = nbt_find_tag_by_name("sections", holder);
  if (list_tag != nullptr && list_tag->type == TAG_LIST && ids_ == nullptr) {
    const nbt_list *list = nbt_cast_list(list_tag);
    for (int32_t i = 0; list->type == TAG_COMPOUND && i < list->length; ++i) {
      auto *section = static_cast<nbt_compound *>(list->content[i]);
      nbt_tag *y = nbt_find_child(section, "Y");
      nbt_tag *biomes = nbt_find_child(section, "biomes");
      if (y == nullptr || y->type != TAG_BYTE || biomes == nullptr || biomes->type != TAG_COMPOUND)
        continue;
      nbt_tag *palette = nbt_find_tag_by_name("palette", biomes);
      if (palette == nullptr || palette->type != TAG_LIST) continue;
      nbt_list *names = nbt_cast_list(palette);
      if (names->type != TAG_STRING || names->length < 1) continue;
      BiomeSection s{*nbt_cast_byte(y), names, {}};
      // A palette of one name needs no data, as the zeroed cells already point at it. Skipping it
      // also keeps bits above 0 for the division below.
      if (names->length > 1) {
        nbt_tag *data = nbt_find_tag_by_name("data", biomes);
        const int bits = ceil_log2(names->length);
        // Indices do not cross longs. Five names take 3 bits, 21 fit in a long, and 64 cells need
        // 4 longs.
        const int per_long = 64 / bits;
        if (data == nullptr || data->type != TAG_LONG_ARRAY ||
            nbt_cast_long_array(data)->length != (64 + per_long - 1) / per_long)
          continue;
        const int64_t *longs = nbt_cast_long_array(data)->content;
        for (int c = 0; c < 64; ++c) {
          const auto word = static_cast<uint64_t>(longs[c / per_long]);
          // With three names, 2 bits each, cell 33 is in long 1 at shift 2.
          const auto v = static_cast<int>(word >> (c % per_long * bits) & ((1u << bits) - 1));
          // An index beyond the palette reads as its first entry.
          s.cells[static_cast<size_t>(c)] = static_cast<uint8_t>(v < names->length ? v : 0);
        }
      }
      sections_.push_back(s);
    }
    // biome_at searches by Y with lower_bound, which needs this order.
    std::ranges::sort(sections_, {}, &BiomeSection::y);
  }

  nbt_tag *floor = nbt_find_tag_by_name("OCEAN_FLOOR", nbt_find_tag_by_name("Heightmaps", holder));
  if (floor != nullptr && floor->type == TAG_LONG_ARRAY) {
    const nbt_long_array *a = nbt_cast_long_array(floor);
    constexpr int kBits = 9;
    const bool spanning = packing_for(data_version) == Packing::kSpanning;
    // 256 heights of 9 bits fill 36 longs when packed across boundaries, or 37 at seven per long.
    if (a->length == (spanning ? 36 : 37)) {
      for (int i = 0; i < 256; ++i) {
        uint64_t v;
        if (spanning) {
          const int bit = i * kBits;
          v = static_cast<uint64_t>(a->content[bit >> 6]) >> (bit & 63);
          // Height 7 starts at bit 63: one bit comes from long 0 and the other eight from long 1,
          // shifted left by 1.
          if ((bit & 63) + kBits > 64)
            v |= static_cast<uint64_t>(a->content[(bit >> 6) + 1]) << (64 - (bit & 63));
        } else {
          v = static_cast<uint64_t>(a->content[i / 7]) >> (i % 7 * kBits);
        }
        ocean_floor_[static_cast<size_t>(i)] = static_cast<int16_t>(v & ((1u << kBits) - 1));
      }
      has_ocean_floor_ = true;
    }
  }
}

StoredBiome ChunkTerrain::biome_at(int x, int y, int z) const {
  if (!sections_.empty()) {
    // The section holding y, else the nearest one stored.
    auto it = std::ranges::lower_bound(sections_, y >> 4, {}, &BiomeSection::y);
    // y lies above the top stored section, so that section is used.
    if (it == sections_.end()) --it;
    // A section above y lends its bottom layer of cells, one below y its top layer.
    const int cell_y = it->y == y >> 4 ? (y & 15) >> 2 : (it->y > y >> 4 ? 0 : 3);
    // x and z are taken within the chunk, 0..15. For x 5, y 70, z 10 the section is 4, cell_y is 1
    // and the cell is 16 + 8 + 1 = 25.
    const int cell = cell_y << 4 | (z >> 2) << 2 | x >> 2;
    const int entry = it->palette->length > 1 ? it->cells[static_cast<size_t>(cell)] : 0;
    return {static_cast<const char *>(it->palette->content[entry]), -1};
  }
  if (id_count_ == 1024) {
    // Heights outside 0..255 take the lowest or highest layer.
    const int cell_y = std::clamp(y >> 2, 0, 63);
    return {{}, ids_[cell_y << 4 | (z >> 2) << 2 | x >> 2]};
  }
  if (id_count_ == 256) return {{}, ids_ != nullptr ? ids_[z * 16 + x] : byte_ids_[z * 16 + x]};
  return {};
}
