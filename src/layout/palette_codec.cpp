#include "layout/palette_codec.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ensure.h"

namespace {

int ceil_log2(int n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// The unpackers below get the width as a template argument, so that every
// shift and mask is a constant and the inner loops unroll: decoding is the
// cost every section a tool looks into pays.

template <int kBits>
void unpack_aligned(const uint64_t *data, uint16_t *indices) {
  constexpr int kPerLong = 64 / kBits;
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  constexpr int kFullLongs = kSectionBlocks / kPerLong;
  for (int w = 0; w < kFullLongs; ++w) {
    uint64_t word = data[w];
    uint16_t *out = indices + w * kPerLong;
#pragma GCC unroll 64
    for (int k = 0; k < kPerLong; ++k, word >>= kBits) out[k] = static_cast<uint16_t>(word & kMask);
  }
  if constexpr (kFullLongs * kPerLong < kSectionBlocks) {
    uint64_t last = data[kFullLongs];
    for (int i = kFullLongs * kPerLong; i < kSectionBlocks; ++i, last >>= kBits)
      indices[i] = static_cast<uint16_t>(last & kMask);
  }
}

// 64 fields fill exactly kBits longs, so the offsets repeat every 64 fields.
template <int kBits>
void unpack_spanning(const uint64_t *data, uint16_t *indices) {
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  for (int group = 0; group < kSectionBlocks / 64; ++group) {
    const uint64_t *words = data + group * kBits;
    uint16_t *out = indices + group * 64;
#pragma GCC unroll 64
    for (int k = 0; k < 64; ++k) {
      const int bit = k * kBits;
      const int w = bit >> 6;
      const int offset = bit & 63;
      uint64_t value = words[w] >> offset;
      if (offset + kBits > 64) value |= words[w + 1] << (64 - offset);
      out[k] = static_cast<uint16_t>(value & kMask);
    }
  }
}

using Unpacker = void (*)(const uint64_t *, uint16_t *);

// The unpackers of each packing by width, 1..16 (0 is never asked for).
template <int... kMinusOne>
constexpr std::array<Unpacker, 17> aligned_unpackers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &unpack_aligned<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<Unpacker, 17> spanning_unpackers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &unpack_spanning<kMinusOne + 1>...};
}
constexpr auto kAlignedUnpackers = aligned_unpackers(std::make_integer_sequence<int, 16>());
constexpr auto kSpanningUnpackers = spanning_unpackers(std::make_integer_sequence<int, 16>());

}  // namespace

int palette_bits(int palette_size, int data_version) {
  if (palette_size < 1 || palette_size > kMaxEditedPaletteSize) return -1;
  if (palette_size == 1 && data_version >= kBareSingleEntryDataVersion) return 0;
  return std::max(4, ceil_log2(palette_size));
}

int packed_length(int bits, Packing packing) {
  if (bits == 0) return 0;
  if (packing == Packing::kSpanning) return kSectionBlocks * bits / 64;
  const int per_long = 64 / bits;
  return (kSectionBlocks + per_long - 1) / per_long;
}

int unpack_indices(const int64_t *data, int32_t length, int palette_size, int data_version,
                   uint16_t indices[kSectionBlocks]) {
  if (palette_size < 1 || palette_size > kMaxStoredPaletteSize) return PALETTE_BAD_SIZE;
  const int bits = palette_bits(palette_size, data_version);
  if (bits == 0) {
    std::fill(indices, indices + kSectionBlocks, 0);
    return PALETTE_OK;
  }
  const Packing packing = packing_for(data_version);
  if (length != packed_length(bits, packing)) return PALETTE_BAD_LENGTH;
  const auto *words = reinterpret_cast<const uint64_t *>(data);
  (packing == Packing::kAligned ? kAlignedUnpackers : kSpanningUnpackers)[bits](words, indices);
  // When the palette has 2^bits entries every field addresses one of them.
  if (palette_size == 1 << bits) return PALETTE_OK;
  uint16_t highest = 0;
  for (int i = 0; i < kSectionBlocks; ++i) highest = std::max(highest, indices[i]);
  return highest < palette_size ? PALETTE_OK : PALETTE_BAD_INDEX;
}

void pack_indices(const uint16_t indices[kSectionBlocks], int bits, Packing packing,
                  int64_t *data) {
  ENSURE(bits >= 1 && bits <= 16);
  auto *words = reinterpret_cast<uint64_t *>(data);
  const int length = packed_length(bits, packing);
  std::fill(words, words + length, 0);
  if (packing == Packing::kAligned) {
    const int per_long = 64 / bits;
    int i = 0;
    for (int w = 0; w < length; ++w) {
      uint64_t word = 0;
      const int end = std::min(i + per_long, kSectionBlocks);
      for (int shift = 0; i < end; ++i, shift += bits) word |= uint64_t{indices[i]} << shift;
      words[w] = word;
    }
    return;
  }
  for (int i = 0; i < kSectionBlocks; ++i) {
    const int bit = i * bits;
    const int w = bit >> 6;
    const int offset = bit & 63;
    words[w] |= uint64_t{indices[i]} << offset;
    if (offset + bits > 64) words[w + 1] |= uint64_t{indices[i]} >> (64 - offset);
  }
}

int compact_palette(uint16_t indices[kSectionBlocks], int palette_size, uint16_t *new_to_old,
                    int *new_size) {
  ENSURE(palette_size >= 1 && palette_size <= kMaxEditedPaletteSize);
  if (*std::max_element(indices, indices + kSectionBlocks) >= palette_size)
    return PALETTE_BAD_INDEX;
  // New positions are below 4096, so this value marks an entry not yet seen.
  constexpr uint16_t kUnseen = 0xFFFF;
  uint16_t old_to_new[kMaxEditedPaletteSize];
  std::fill(old_to_new, old_to_new + palette_size, kUnseen);
  uint16_t size = 0;
  for (int i = 0; i < kSectionBlocks; ++i) {
    uint16_t &target = old_to_new[indices[i]];
    if (target == kUnseen) {
      new_to_old[size] = indices[i];
      target = size++;
    }
    indices[i] = target;
  }
  *new_size = size;
  return PALETTE_OK;
}
