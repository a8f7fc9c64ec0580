// block_layout.h -- where a block lives in a chunk's arrays, for each of the
// two layouts the game has used.
//
// Chunk files and McRegion chunks are 16 x 128 x 16 blocks in one Blocks
// array (one unsigned id per block) and one Data array (one 4-bit value per
// block, two to a byte); the 128 blocks of one (x, z) column are consecutive,
// bottom first.
//
// Anvil chunks are up to sixteen sections of 16 x 16 x 16 blocks stacked from
// y = 0 to 255, each with its own Blocks (4096 bytes), Data (2048) and
// optional Add (2048: the high four bits of each 12-bit id); a section holds
// its blocks layer by layer, each layer row by row along x.
#ifndef CHUNKEDIT_BLOCK_LAYOUT_H_
#define CHUNKEDIT_BLOCK_LAYOUT_H_

inline constexpr int kChunkWidth = 16;    // x and z run over 0..15
inline constexpr int kChunkHeight = 128;  // y runs over 0..127, 0 at the bottom
inline constexpr int kBlocksLength = kChunkWidth * kChunkWidth * kChunkHeight;  // 32768
inline constexpr int kDataLength = kBlocksLength / 2;                           // 16384

inline constexpr int kSectionHeight = 16;
inline constexpr int kSectionCount = 16;                         // sections Y 0..15, heights 0..255
inline constexpr int kSectionLayer = kChunkWidth * kChunkWidth;  // 256
inline constexpr int kSectionBlocks = kSectionLayer * kSectionHeight;  // 4096
inline constexpr int kSectionNibbles = kSectionBlocks / 2;             // 2048

// Index of the block (x, y, z) in Blocks, and of its nibble in Data.
constexpr int block_index(int x, int y, int z) {
  return y + z * 128 + x * 2048;
}

// Index of the block (x, y, z) in its section's arrays, y taken within the
// section (0..15).
constexpr int section_index(int x, int y, int z) {
  return y * 256 + z * 16 + x;
}

// The 4-bit value at index: the low nibble of nibbles[index / 2] for an even
// index, the high nibble for an odd one.
inline int nibble_at(const unsigned char *nibbles, int index) {
  const unsigned char byte = nibbles[index / 2];
  return index % 2 == 0 ? byte & 0x0F : byte >> 4;
}

// Stores the low four bits of value as the nibble at index (as nibble_at
// reads it).  The other nibble of that byte keeps its value.
inline void set_data_value(unsigned char *data, int index, int value) {
  unsigned char &byte = data[index / 2];
  if (index % 2 == 0) {
    byte = static_cast<unsigned char>((byte & 0xF0) | (value & 0x0F));
  } else {
    byte = static_cast<unsigned char>((byte & 0x0F) | ((value & 0x0F) << 4));
  }
}

#endif  // CHUNKEDIT_BLOCK_LAYOUT_H_
