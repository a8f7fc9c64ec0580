// block_layout.h -- where a block lives in a chunk's Blocks and Data arrays.
//
// A chunk is 16 x 128 x 16 blocks.  Blocks holds one unsigned id per block;
// Data holds one 4-bit value per block, two to a byte.  The 128 blocks of one
// (x, z) column are consecutive, bottom first.
#ifndef CHUNKEDIT_BLOCK_LAYOUT_H_
#define CHUNKEDIT_BLOCK_LAYOUT_H_

inline constexpr int kChunkWidth = 16;    // x and z run over 0..15
inline constexpr int kChunkHeight = 128;  // y runs over 0..127, 0 at the bottom
inline constexpr int kBlocksLength = kChunkWidth * kChunkWidth * kChunkHeight;  // 32768
inline constexpr int kDataLength = kBlocksLength / 2;                           // 16384

// Index of the block (x, y, z) in Blocks, and of its nibble in Data.
constexpr int block_index(int x, int y, int z) {
  return y + z * 128 + x * 2048;
}

// Stores the low four bits of value as the data value of the block at index:
// the low nibble of data[index / 2] for an even index, the high nibble for an
// odd one.  The other nibble of that byte keeps its value.
inline void set_data_value(unsigned char *data, int index, int value) {
  unsigned char &byte = data[index / 2];
  if (index % 2 == 0) {
    byte = static_cast<unsigned char>((byte & 0xF0) | (value & 0x0F));
  } else {
    byte = static_cast<unsigned char>((byte & 0x0F) | ((value & 0x0F) << 4));
  }
}

#endif  // CHUNKEDIT_BLOCK_LAYOUT_H_
