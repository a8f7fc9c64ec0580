// chunk_terrain.h -- what a chunk stores about its terrain beside its blocks:
// its position, its biomes and its OCEAN_FLOOR heightmap, read once from the
// chunk's tree by the chunk's own layout.
//
// Biomes: from 1.18 (DataVersion 2844 on) each section holds a palette of
// biome names over 4 x 4 x 4 cells; 1.15-1.17 keep 1024 numeric ids over the
// same cells from height 0 (Biomes, int array); 1.13-1.14 keep 256 ids, one
// per column (int array), and the numeric layouts 256 (byte array).
// Heightmap: 256 heights of 9 bits, the top of the highest block that blocks
// motion or holds fluid, relative to the world's bottom; packed across longs
// below DataVersion 2527, within them from then on.
#ifndef CHUNKEDIT_CHUNK_TERRAIN_H_
#define CHUNKEDIT_CHUNK_TERRAIN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nbt/nbt.h"

// A biome as the chunk stores it: a name (1.18 and later) or a numeric id.
struct StoredBiome {
  std::string_view name;  // empty for a numeric id; points into the chunk's tree
  int id = -1;            // -1 for a name, or when the chunk stores no biomes
};

class ChunkTerrain {
 public:
  // root is a chunk's root compound (any layout); data_version its
  // DataVersion (-1 for chunks without one).  Nothing of the tree is
  // changed, and the object refers to it: it must not outlive the tree.
  ChunkTerrain(nbt_tag *root, int32_t data_version);

  // The chunk's coordinates (xPos, zPos; 0 when absent).
  int32_t chunk_x() const { return chunk_x_; }
  int32_t chunk_z() const { return chunk_z_; }

  // The biome at block (x, y, z), x and z within the chunk (0..15), y
  // absolute: the 4 x 4 x 4 cell holding it where the chunk keeps cells (a
  // height outside the stored ones takes the nearest stored section's or
  // cell's), else the column's.  id -1 and no name when the chunk stores no
  // biomes or its arrays have a length the game would not read.
  StoredBiome biome_at(int x, int y, int z) const;

  // Whether the chunk stores a readable OCEAN_FLOOR heightmap.
  bool has_ocean_floor() const { return has_ocean_floor_; }
  // The heightmap's value for column (x, z): the height above the highest
  // block blocking motion, as an offset from the world's bottom.  Only when
  // has_ocean_floor().
  int ocean_floor(int x, int z) const { return ocean_floor_[static_cast<size_t>(x + 16 * z)]; }

 private:
  struct BiomeSection {
    int y;              // section Y
    nbt_list *palette;  // of strings
    std::array<uint8_t, 64> cells;
  };

  int32_t chunk_x_ = 0;
  int32_t chunk_z_ = 0;
  std::vector<BiomeSection> sections_;       // 1.18 and later, by Y ascending
  const int32_t *ids_ = nullptr;             // int array of 256 or 1024
  const unsigned char *byte_ids_ = nullptr;  // byte array of 256
  int id_count_ = 0;
  bool has_ocean_floor_ = false;
  std::array<int16_t, 256> ocean_floor_{};
};

#endif  // CHUNKEDIT_CHUNK_TERRAIN_H_
