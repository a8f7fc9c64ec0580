// Fuzz target for the decoder of packed palette sections.  Any input is read
// twice, and neither reading may crash, hang, leak or trip a sanitizer:
//  - as a packed array for the codec: byte 0 picks a DataVersion (spanning,
//    aligned, aligned without array for one entry), bytes 1-2 a palette size,
//    the rest the longs.  What unpacks must hold indices below the palette's
//    size, pack back to an array that unpacks to the same indices (the same
//    longs exactly when their unused bits are clear), compact (remapped or not)
//    to a palette of the entries in use, and count and remap by entry as plain loops do;
//  - as an NBT document whose root is a section compound, checked for each of
//    those DataVersions.  A section that passes the full check must decode;
//    edited (an entry added, some blocks pointed at it) and written back, it
//    must pass the check again and hold the blocks it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layout/palette_codec.h"
#include "layout/palette_section.h"
#include "nbt/nbt.h"

namespace {

constexpr int kDataVersions[] = {2230, 2730, 2865};

void check(bool condition) {
  if (!condition) abort();
}

void fuzz_codec(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const int data_version = kDataVersions[data[0] % 3];
  const int palette_size = (data[1] | data[2] << 8) % (kMaxStoredPaletteSize + 2);
  std::vector<int64_t> longs((size - 3) / 8);
  if (!longs.empty()) std::memcpy(longs.data(), data + 3, longs.size() * 8);
  uint16_t indices[kSectionBlocks];
  if (unpack_indices(longs.data(), static_cast<int32_t>(longs.size()), palette_size, data_version,
                     indices) != PaletteResult::kOk)
    return;
  for (const uint16_t i : indices) check(i < palette_size);

  const int bits = palette_bits(palette_size, data_version);
  if (bits > 0) {
    const Packing packing = packing_for(data_version);
    std::vector<int64_t> packed(packed_length(bits, packing));
    pack_indices(indices, bits, packing, packed.data());
    uint16_t again[kSectionBlocks];
    check(unpack_indices(packed.data(), static_cast<int32_t>(packed.size()), palette_size,
                         data_version, again) == PaletteResult::kOk);
    check(std::memcmp(indices, again, sizeof indices) == 0);
    check(padding_clear(longs.data(), static_cast<int32_t>(longs.size()), bits, packing) ==
          (longs == packed));
  }

  // Compacted as the rebuild of an edited section does it, without a remap
  // and through one: entries in the order of first use, the unused dropped,
  // packed at the width of the new size.
  std::vector<uint16_t> to(palette_size);
  for (int e = 0; e < palette_size; ++e) to[e] = static_cast<uint16_t>((e * 7 + 3) % palette_size);
  const uint16_t *const tables[] = {nullptr, to.data()};
  for (const uint16_t *table : tables) {
    std::vector<uint16_t> old_to_new(palette_size), new_to_old(palette_size);
    int new_size = 0;
    check(plan_compaction(indices, palette_size, table, old_to_new.data(), new_to_old.data(),
                          &new_size) == PaletteResult::kOk);
    check(new_size >= 1 && new_size <= palette_size);
    uint16_t compacted[kSectionBlocks];
    std::memcpy(compacted, indices, sizeof indices);
    const int new_bits = palette_bits(new_size, data_version);
    const Packing packing = packing_for(data_version);
    std::vector<int64_t> packed(packed_length(new_bits, packing));
    repack_indices(compacted, old_to_new.data(), new_bits, packing, packed.data());
    int next_new = 0;  // entries appear in the order of first use
    for (int i = 0; i < kSectionBlocks; ++i) {
      const uint16_t remapped = table != nullptr ? table[indices[i]] : indices[i];
      check(compacted[i] < new_size && new_to_old[compacted[i]] == remapped);
      check(compacted[i] <= next_new);
      if (compacted[i] == next_new) ++next_new;
    }
    check(next_new == new_size);
    if (new_bits > 0) {
      std::vector<int64_t> expected(packed.size());
      pack_indices(compacted, new_bits, packing, expected.data());
      check(packed == expected);
    }
    if (table == nullptr)
      check(in_first_use_order(indices, palette_size) ==
            (new_size == palette_size && std::memcmp(indices, compacted, sizeof indices) == 0));
  }

  // Counted by entry, over every block and over a part that ends mid-run.
  for (const int n : {kSectionBlocks, 1000}) {
    std::vector<uint32_t> counts(palette_size, 0), expected(palette_size, 0);
    count_indices(indices, n, palette_size, counts.data());
    for (int i = 0; i < n; ++i) ++expected[indices[i]];
    check(counts == expected);
    check(count_index(indices, n, indices[0]) == static_cast<int>(expected[indices[0]]));
  }

  // Remapped through a table, as a plain loop remaps.
  uint16_t remapped[kSectionBlocks];
  bool changed = false;
  for (int i = 0; i < 1000; ++i) changed |= to[indices[i]] != indices[i];
  check(remap_indices(indices, 1000, to.data(), remapped) == changed);
  for (int i = 0; i < 1000; ++i) check(remapped[i] == to[indices[i]]);
}

void fuzz_section(const uint8_t *data, size_t size, int data_version) {
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) abort();
  if (nbt_parse_data(nf, data, size) != NBT_OK || nbt_cast_compound(nf->root) == nullptr) {
    nbt_free(nf);
    return;
  }
  nbt_compound *section = nbt_cast_compound(nf->root);
  const SectionKind structure =
      check_palette_section(section, data_version, SectionCheck::kStructure);
  const SectionKind full = check_palette_section(section, data_version, SectionCheck::kIndices);
  check(full == structure ||
        (structure == SectionKind::kBlocks && full == SectionKind::kMalformed));
  if (structure == SectionKind::kBlocks) {
    PaletteSection blocks(section, data_version);
    for (int i = 0; i < blocks.palette_size(); ++i) check(blocks.entry_name(i) != nullptr);
    const PaletteResult decoded = blocks.decode();
    check((decoded == PaletteResult::kOk) == (full == SectionKind::kBlocks));
    if (decoded == PaletteResult::kOk) {
      const int added = blocks.add_entry("fuzz:block", {{"seen", "true"}});
      check(added >= 0);
      std::vector<std::string> expected;
      for (int i = 0; i < kSectionBlocks; ++i) {
        if (i % 7 == 0) blocks.set_index(i, added);
        expected.emplace_back(blocks.entry_name(blocks.index(i)));
      }
      check(blocks.write_back() == PaletteResult::kOk);
      check(check_palette_section(section, data_version, SectionCheck::kIndices) ==
            SectionKind::kBlocks);
      PaletteSection rebuilt(section, data_version);
      check(rebuilt.decode() == PaletteResult::kOk);
      for (int i = 0; i < kSectionBlocks; ++i)
        check(expected[i] == rebuilt.entry_name(rebuilt.index(i)));
    }
  }
  nbt_free(nf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_codec(data, size);
  for (const int data_version : kDataVersions) fuzz_section(data, size, data_version);
  return 0;
}
