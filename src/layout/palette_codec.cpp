#include "layout/palette_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <utility>

#include "base/ensure.h"

namespace {

// The smallest bits with 2^bits >= n: 1 gives 0, 16 gives 4, 17 gives 5.
int ceil_log2(int n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// The loops over all indices take them sixteen at a time: in most sections
// long stretches hold one state, and a stretch of one index is then handled
// once rather than index by index.
constexpr int kRun = 16;

// True when the kRun indices at run are all run[0].
inline bool uniform_run(const uint16_t *run) {
  // Compares four indices at a time. The multiplication copies run[0] into all four 16-bit lanes,
  // 5 becoming 0x0005000500050005; as the lanes are equal, byte order does not matter.
  uint64_t words[kRun / 4];
  std::memcpy(words, run, sizeof words);
  const uint64_t repeated = run[0] * uint64_t{0x0001000100010001};
  return ((words[0] ^ repeated) | (words[1] ^ repeated) | (words[2] ^ repeated) |
          (words[3] ^ repeated)) == 0;
}

// The unpackers below get the width as a template argument, so that every
// shift and mask is a constant and the inner loops unroll: decoding is the
// cost every section a tool looks into pays.

// Widths of whole nibbles and bytes, the most common, read byte by byte on
// hosts that store a long's low byte first: the loops then vectorise.  For
// these widths both packings are the same.
template <int kBits>
constexpr bool kByteWise = std::endian::native == std::endian::little && (kBits == 4 || kBits == 8);

// The pointers never overlap (a long array and a buffer of indices); saying so
// lets these loops vectorise without the aliasing check that only -O3 adds.
template <int kBits>
void unpack_bytes(const uint64_t *__restrict data, uint16_t *__restrict indices) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(data);
  if constexpr (kBits == 8) {
    for (int k = 0; k < kSectionBlocks; ++k) {  // vectorised: unpack_bytes
      indices[k] = bytes[k];
    }
  } else {
    for (int k = 0; k < kSectionBlocks / 2; ++k) {  // vectorised: unpack_bytes
      indices[2 * k] = bytes[k] & 0x0F;
      indices[2 * k + 1] = bytes[k] >> 4;
    }
  }
}

template <int kBits, typename Field>
void pack_bytes(Field field, uint64_t *__restrict data) {
  auto *bytes = reinterpret_cast<uint8_t *>(data);
  if constexpr (kBits == 8) {
    for (int k = 0; k < kSectionBlocks; ++k) bytes[k] = static_cast<uint8_t>(field(k));
  } else {
    for (int k = 0; k < kSectionBlocks / 2; ++k)
      bytes[k] = static_cast<uint8_t>(field(2 * k) | field(2 * k + 1) << 4);
  }
}

template <int kBits>
void unpack_aligned(const uint64_t *__restrict data, uint16_t *__restrict indices) {
  if constexpr (kByteWise<kBits>) return unpack_bytes<kBits>(data, indices);
  constexpr int kPerLong = 64 / kBits;
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  constexpr int kFullLongs = kSectionBlocks / kPerLong;
  for (int w = 0; w < kFullLongs; ++w) {  // vectorised: unpack_aligned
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
void unpack_spanning(const uint64_t *__restrict data, uint16_t *__restrict indices) {
  if constexpr (kByteWise<kBits>) return unpack_bytes<kBits>(data, indices);
  constexpr uint64_t kMask = (uint64_t{1} << kBits) - 1;
  for (int group = 0; group < kSectionBlocks / 64; ++group) {  // vectorised: unpack_spanning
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

// The packers take the value of field i from field(i): the indices as they
// are, or each index looked up in a table as the rebuild of an edited section
// packs them (which is how that rebuild makes one pass, not two).
template <int kBits, typename Field>
void pack_aligned(Field field, uint64_t *__restrict data) {
  if constexpr (kByteWise<kBits>) return pack_bytes<kBits>(field, data);
  constexpr int kPerLong = 64 / kBits;
  constexpr int kFullLongs = kSectionBlocks / kPerLong;
  for (int w = 0; w < kFullLongs; ++w) {
    const int first = w * kPerLong;
    uint64_t word = 0;
#pragma GCC unroll 64
    for (int k = 0; k < kPerLong; ++k) word |= uint64_t{field(first + k)} << (k * kBits);
    data[w] = word;
  }
  if constexpr (kFullLongs * kPerLong < kSectionBlocks) {
    uint64_t last = 0;
    for (int i = kFullLongs * kPerLong, shift = 0; i < kSectionBlocks; ++i, shift += kBits)
      last |= uint64_t{field(i)} << shift;
    data[kFullLongs] = last;
  }
}

template <int kBits, typename Field>
void pack_spanning(Field field, uint64_t *__restrict data) {
  if constexpr (kByteWise<kBits>) return pack_bytes<kBits>(field, data);
  for (int group = 0; group < kSectionBlocks / 64; ++group) {
    const int first = group * 64;
    uint64_t *words = data + group * kBits;
    uint64_t word = 0;
#pragma GCC unroll 64
    for (int k = 0; k < 64; ++k) {
      const int bit = k * kBits;
      const int offset = bit & 63;
      const uint64_t value = field(first + k);
      word |= value << offset;
      if (offset + kBits >= 64) {
        words[bit >> 6] = word;
        word = offset + kBits > 64 ? value >> (64 - offset) : 0;
      }
    }
  }
}

// A field's value as stored in the indices.
struct Plain {
  const uint16_t *__restrict indices;
  uint16_t operator()(int i) const { return indices[i]; }
};

// A field's value through the table, written back to the indices on the way.
struct Mapped {
  uint16_t *__restrict indices;
  const uint16_t *__restrict table;
  uint16_t operator()(int i) const {
    const uint16_t value = table[indices[i]];
    indices[i] = value;
    return value;
  }
};

template <int kBits>
void pack_aligned_plain(const uint16_t *indices, uint64_t *data) {
  pack_aligned<kBits>(Plain{indices}, data);
}
template <int kBits>
void pack_spanning_plain(const uint16_t *indices, uint64_t *data) {
  pack_spanning<kBits>(Plain{indices}, data);
}
// The byte-wise widths through a table, sixteen indices at a time: a
// stretch of one entry takes one look-up and two stores.
template <int kBits>
void pack_bytes_mapped(uint16_t *__restrict indices, const uint16_t *__restrict table,
                       uint64_t *__restrict data) {
  constexpr int kPerByte = 8 / kBits;
  auto *bytes = reinterpret_cast<uint8_t *>(data);
  const Mapped field{indices, table};
  for (int i = 0; i < kSectionBlocks; i += kRun) {
    uint16_t *run = indices + i;
    uint8_t *out = bytes + i / kPerByte;
    if (uniform_run(run)) {
      const uint16_t value = table[run[0]];
      std::fill(run, run + kRun, value);
      std::memset(out, kBits == 4 ? value * 0x11 : value, kRun / kPerByte);
      continue;
    }
    for (int k = 0; k < kRun / kPerByte; ++k) {
      if constexpr (kBits == 8) {
        out[k] = static_cast<uint8_t>(field(i + k));
      } else {
        out[k] = static_cast<uint8_t>(field(i + 2 * k) | field(i + 2 * k + 1) << 4);
      }
    }
  }
}

template <int kBits>
void pack_aligned_mapped(uint16_t *indices, const uint16_t *table, uint64_t *data) {
  if constexpr (kByteWise<kBits>) return pack_bytes_mapped<kBits>(indices, table, data);
  pack_aligned<kBits>(Mapped{indices, table}, data);
}
template <int kBits>
void pack_spanning_mapped(uint16_t *indices, const uint16_t *table, uint64_t *data) {
  if constexpr (kByteWise<kBits>) return pack_bytes_mapped<kBits>(indices, table, data);
  pack_spanning<kBits>(Mapped{indices, table}, data);
}

using Unpacker = void (*)(const uint64_t *, uint16_t *);
using Packer = void (*)(const uint16_t *, uint64_t *);
using MappedPacker = void (*)(uint16_t *, const uint16_t *, uint64_t *);

// The unpackers of each packing by width, 1..16 (0 is never asked for).
template <int... kMinusOne>
constexpr std::array<Unpacker, 17> aligned_unpackers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &unpack_aligned<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<Unpacker, 17> spanning_unpackers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &unpack_spanning<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<Packer, 17> aligned_packers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &pack_aligned_plain<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<Packer, 17> spanning_packers(std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &pack_spanning_plain<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<MappedPacker, 17> aligned_mapped_packers(
    std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &pack_aligned_mapped<kMinusOne + 1>...};
}
template <int... kMinusOne>
constexpr std::array<MappedPacker, 17> spanning_mapped_packers(
    std::integer_sequence<int, kMinusOne...>) {
  return {nullptr, &pack_spanning_mapped<kMinusOne + 1>...};
}
constexpr auto kAlignedUnpackers = aligned_unpackers(std::make_integer_sequence<int, 16>());
constexpr auto kSpanningUnpackers = spanning_unpackers(std::make_integer_sequence<int, 16>());
constexpr auto kAlignedPackers = aligned_packers(std::make_integer_sequence<int, 16>());
constexpr auto kSpanningPackers = spanning_packers(std::make_integer_sequence<int, 16>());
constexpr auto kAlignedMappedPackers =
    aligned_mapped_packers(std::make_integer_sequence<int, 16>());
constexpr auto kSpanningMappedPackers =
    spanning_mapped_packers(std::make_integer_sequence<int, 16>());

// count_indices keeps four tables for palettes up to this size, so that
// neighbouring blocks of one state do not wait on each other's increment.
constexpr int kLanedPalette = 256;

}  // namespace

// Because of the floor of 4 bits, palettes of 2 to 16 entries share one width; 17 entries take 5.
int palette_bits(int palette_size, int data_version) {
  if (palette_size < 1 || palette_size > kMaxEditedPaletteSize) return -1;
  if (palette_size == 1 && data_version >= kBareSingleEntryDataVersion) return 0;
  return std::max(4, ceil_log2(palette_size));
}

// Zero bits must leave first, since the aligned case divides by bits. At 5 bits the spanning
// packing takes 4096 * 5 / 64 = 320 longs, the aligned one 342.
int packed_length(int bits, Packing packing) {
  if (bits == 0) return 0;
  if (packing == Packing::kSpanning) return kSectionBlocks * bits / 64;
  const int per_long = 64 / bits;
  return (kSectionBlocks + per_long - 1) / per_long;
}

PaletteResult unpack_indices(const int64_t *data, int32_t length, int palette_size,
                             int data_version, uint16_t indices[kSectionBlocks]) {
  if (palette_size < 1 || palette_size > kMaxStoredPaletteSize) return PaletteResult::kBadSize;
  const int bits = palette_bits(palette_size, data_version);
  if (bits == 0) {
    std::fill(indices, indices + kSectionBlocks, 0);
    return PaletteResult::kOk;
  }
  const Packing packing = packing_for(data_version);
  if (length != packed_length(bits, packing)) return PaletteResult::kBadLength;
  const auto *words = reinterpret_cast<const uint64_t *>(data);
  (packing == Packing::kAligned ? kAlignedUnpackers : kSpanningUnpackers)[bits](words, indices);
  // When the palette has 2^bits entries every field addresses one of them.
  if (palette_size == 1 << bits) return PaletteResult::kOk;
  uint16_t highest = 0;
  for (int i = 0; i < kSectionBlocks; ++i) {  // vectorised: unpack_indices
    highest = std::max(highest, indices[i]);
  }
  return highest < palette_size ? PaletteResult::kOk : PaletteResult::kBadIndex;
}

PaletteResult check_indices(const int64_t *data, int32_t length, int palette_size,
                            int data_version) {
  if (palette_size < 1 || palette_size > kMaxStoredPaletteSize) return PaletteResult::kBadSize;
  const int bits = palette_bits(palette_size, data_version);
  if (bits == 0) return PaletteResult::kOk;
  if (length != packed_length(bits, packing_for(data_version))) return PaletteResult::kBadLength;
  if (palette_size == 1 << bits) return PaletteResult::kOk;
  uint16_t indices[kSectionBlocks];
  return unpack_indices(data, length, palette_size, data_version, indices);
}

void pack_indices(const uint16_t indices[kSectionBlocks], int bits, Packing packing,
                  int64_t *data) {
  ENSURE(bits >= 1 && bits <= 16);
  auto *words = reinterpret_cast<uint64_t *>(data);
  (packing == Packing::kAligned ? kAlignedPackers : kSpanningPackers)[bits](indices, words);
}

void count_indices(const uint16_t *indices, int n, int palette_size, uint32_t *counts) {
  if (palette_size > kLanedPalette) {
    for (int i = 0; i < n; ++i) ++counts[indices[i]];
    return;
  }
  // The lanes have 256 slots, hence the plain loop above for larger palettes. Slots from
  // palette_size up stay unset and are not read.
  uint32_t lanes[4][kLanedPalette];
  for (auto &lane : lanes) std::fill(lane, lane + palette_size, 0);
  int i = 0;
  for (; i + kRun <= n; i += kRun) {
    const uint16_t *run = indices + i;
    if (uniform_run(run)) {
      lanes[0][run[0]] += kRun;
      continue;
    }
    for (int k = 0; k < kRun; k += 4) {
      ++lanes[0][run[k]];
      ++lanes[1][run[k + 1]];
      ++lanes[2][run[k + 2]];
      ++lanes[3][run[k + 3]];
    }
  }
  for (; i < n; ++i) ++lanes[0][indices[i]];
  // Adds to what counts already holds, so several calls can be totalled.
  for (int e = 0; e < palette_size; ++e)
    counts[e] += lanes[0][e] + lanes[1][e] + lanes[2][e] + lanes[3][e];
}

bool remap_indices(const uint16_t *indices, int n, const uint16_t *to, uint16_t *out) {
  // Gathers the bits in which old and new indices differ, and so stays 0 exactly when no index
  // changed.
  uint16_t changed = 0;
  int i = 0;
  for (; i + kRun <= n; i += kRun) {
    const uint16_t *run = indices + i;
    if (uniform_run(run)) {
      // The old index is read and compared before out is written, which lets out be indices
      // itself.
      const uint16_t v = to[run[0]];
      changed |= v ^ run[0];
      std::fill(out + i, out + i + kRun, v);
      continue;
    }
    for (int k = i; k < i + kRun; ++k) {
      const uint16_t v = to[indices[k]];
      changed |= v ^ indices[k];
      out[k] = v;
    }
  }
  for (; i < n; ++i) {
    const uint16_t v = to[indices[i]];
    changed |= v ^ indices[i];
    out[i] = v;
  }
  return changed != 0;
}

int count_index(const uint16_t *indices, int n, uint16_t value) {
  int count = 0;
  int i = 0;
  // Whole layers in a loop of a fixed count, which vectorises without the
  // remainder loop that only -O3 adds; a part of a layer is counted after.
  for (; i + kSectionLayer <= n; i += kSectionLayer) {
    uint16_t in_layer = 0;
    for (int k = 0; k < kSectionLayer; ++k) {  // vectorised: count_index
      in_layer += indices[i + k] == value;
    }
    count += in_layer;
  }
  for (; i < n; ++i) count += indices[i] == value;
  return count;
}

bool in_first_use_order(const uint16_t indices[kSectionBlocks], int palette_size) {
  // Entries 0..next-1 have been seen; a later first use must be entry next.
  int next = 0;
  for (int i = 0; i < kSectionBlocks; i += kRun) {
    if (indices[i] < next && uniform_run(indices + i)) continue;
    for (int k = i; k < i + kRun; ++k) {
      const int v = indices[k];
      if (v < next) continue;
      if (v != next) return false;
      ++next;
    }
  }
  return next == palette_size;
}

bool padding_clear(const int64_t *data, int32_t length, int bits, Packing packing) {
  ENSURE(bits >= 1 && bits <= 16 && length == packed_length(bits, packing));
  // 64 fields fill bits longs exactly in the spanning packing.
  if (packing == Packing::kSpanning) return true;
  const int per_long = 64 / bits;
  const auto *words = reinterpret_cast<const uint64_t *>(data);
  // At 5 bits, 12 fields use 60 bits and the top 4 are spare. Widths that fill the long are
  // handled apart, because shifting a 64-bit value by 64 is undefined.
  const uint64_t used = per_long * bits == 64 ? ~uint64_t{0} : (uint64_t{1} << per_long * bits) - 1;
  uint64_t stray = 0;
  for (int w = 0; w < length - 1; ++w) stray |= words[w] & ~used;
  // The last long may hold fewer fields: at 5 bits 4096 - 341 * 12 = 4, so there the bits from 20
  // up must be 0.
  const int last_fields = kSectionBlocks - (length - 1) * per_long;
  const uint64_t last_used =
      last_fields * bits == 64 ? ~uint64_t{0} : (uint64_t{1} << last_fields * bits) - 1;
  stray |= words[length - 1] & ~last_used;
  return stray == 0;
}

PaletteResult plan_compaction(const uint16_t indices[kSectionBlocks], int palette_size,
                              const uint16_t *to, uint16_t *old_to_new, uint16_t *new_to_old,
                              int *new_size) {
  ENSURE(palette_size >= 1 && palette_size <= kMaxEditedPaletteSize);
  uint16_t highest = 0;
  for (int i = 0; i < kSectionBlocks; ++i) {  // vectorised: plan_compaction
    highest = std::max(highest, indices[i]);
  }
  if (highest >= palette_size) return PaletteResult::kBadIndex;
  // New positions are below 4096, so this value marks an entry not yet used.
  constexpr uint16_t kUnused = 0xFFFF;
  uint16_t position[kMaxEditedPaletteSize];  // by entry after the remap
  std::fill(position, position + palette_size, kUnused);
  // The entries the remap leads to: once each has its position, the rest of
  // the blocks can only repeat them, and the survey stops.  Sections the game
  // saved use every entry, so this is usually well before the last block.
  int reachable = palette_size;
  if (to != nullptr) {
    std::bitset<kMaxEditedPaletteSize> targets;
    for (int e = 0; e < palette_size; ++e) {
      ENSURE(to[e] < palette_size);
      targets.set(to[e]);
    }
    reachable = static_cast<int>(targets.count());
  }
  uint16_t size = 0;
  // One loop for either kind of table, so that the common one (no remap) pays
  // no load per block for it.
  auto survey = [&](auto target) {
    auto use = [&](uint16_t old) {
      uint16_t &p = position[target(old)];
      if (p == kUnused) p = size++;
    };
    for (int i = 0; i < kSectionBlocks && size < reachable; i += kRun) {
      const uint16_t *run = indices + i;
      if (uniform_run(run)) {
        use(run[0]);
        continue;
      }
      for (int k = 0; k < kRun; ++k) use(run[k]);
    }
    for (int e = 0; e < palette_size; ++e) {
      const uint16_t p = position[target(e)];
      old_to_new[e] = p;
      if (p != kUnused) new_to_old[p] = target(e);
    }
  };
  if (to != nullptr) {
    survey([to](uint16_t e) { return to[e]; });
  } else {
    survey([](uint16_t e) { return e; });
  }
  *new_size = size;
  return PaletteResult::kOk;
}

bool moves_entries(const uint16_t *old_to_new, int palette_size) {
  for (int e = 0; e < palette_size; ++e)
    if (old_to_new[e] != e && old_to_new[e] != 0xFFFF) return true;
  return false;
}

void repack_indices(uint16_t indices[kSectionBlocks], const uint16_t *table, int bits,
                    Packing packing, int64_t *data) {
  ENSURE(bits >= 0 && bits <= 16);
  if (table == nullptr) {
    if (bits > 0) pack_indices(indices, bits, packing, data);
    return;
  }
  if (bits == 0) {
    const uint16_t value = table[indices[0]];
    std::fill(indices, indices + kSectionBlocks, value);
    return;
  }
  auto *words = reinterpret_cast<uint64_t *>(data);
  (packing == Packing::kAligned ? kAlignedMappedPackers : kSpanningMappedPackers)[bits](
      indices, table, words);
}
