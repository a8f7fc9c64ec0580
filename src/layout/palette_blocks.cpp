#include "layout/palette_blocks.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "ensure.h"
#include "layout/palette_chunk.h"
#include "run/chunk_message.h"

struct PaletteBlocks::Section {
  Section(nbt_compound *compound, int32_t data_version) : blocks(compound, data_version) {}

  PaletteSection blocks;
  // What the change does to each stored entry, worked out once.
  bool prepared = false;
  bool any = false;  // some entry changes
  std::vector<uint8_t> hit, renames, relights;
  std::vector<uint16_t> target;
  std::bitset<kSectionBlocks> renamed;  // positions whose block name changed
};

namespace {

bool same_name(const PaletteSection &s, int a, int b) {
  return std::strcmp(s.entry_name(a), s.entry_name(b)) == 0;
}

void remove_children(nbt_compound *compound, const char *name) {
  nbt_tag holder{TAG_COMPOUND, nullptr, compound};
  while (nbt_tag *t = nbt_find_tag_by_name(name, &holder)) nbt_remove_tag(t, &holder);
}

const int32_t *int_child(nbt_tag *compound, const char *name) {
  nbt_tag *t = nbt_find_tag_by_name(name, compound);
  return t != nullptr ? nbt_cast_int(t) : nullptr;
}

nbt_list *sections_list(nbt_tag *holder, int32_t data_version) {
  nbt_list *list =
      nbt_cast_list(nbt_find_tag_by_name(palette_names(data_version).sections, holder));
  ENSURE(list != nullptr);
  return list;
}

}  // namespace

PaletteBlocks::PaletteBlocks(nbt_tag *root) {
  data_version_ = chunk_data_version(root);
  holder_ = palette_holder(root, data_version_);
  ENSURE(holder_ != nullptr);
  nbt_list *list = sections_list(holder_, data_version_);
  for (int32_t i = 0; i < list->length; ++i) {
    auto *compound = static_cast<nbt_compound *>(list->content[i]);
    if (check_palette_section(compound, data_version_, SectionCheck::kStructure) ==
        PALETTE_SECTION_BLOCKS)
      sections_.push_back(std::make_unique<Section>(compound, data_version_));
  }
  std::sort(sections_.begin(), sections_.end(),
            [](const auto &a, const auto &b) { return a->blocks.y() < b->blocks.y(); });
  if (!sections_.empty()) {
    first_y_ = sections_.front()->blocks.y();
    by_y_.assign(static_cast<size_t>(sections_.back()->blocks.y() - first_y_ + 1), nullptr);
    for (auto &s : sections_) by_y_[static_cast<size_t>(s->blocks.y() - first_y_)] = s.get();
  }
}

PaletteBlocks::~PaletteBlocks() = default;

int PaletteBlocks::bottom() const {
  return sections_.empty() ? 0 : sections_.front()->blocks.y() * kSectionHeight;
}

int PaletteBlocks::top() const {
  return sections_.empty() ? -1
                           : sections_.back()->blocks.y() * kSectionHeight + kSectionHeight - 1;
}

PaletteBlocks::Section *PaletteBlocks::section_at(int y) const {
  const int sy = y >> 4;  // rounds down, also below 0
  if (sy < first_y_ || sy - first_y_ >= static_cast<int>(by_y_.size())) return nullptr;
  return by_y_[static_cast<size_t>(sy - first_y_)];
}

bool PaletteBlocks::decode(Section *s) {
  if (broken_) return false;
  const int result = s->blocks.decode();
  if (result == PALETTE_OK) return true;
  broken_ = true;
  if (result == PALETTE_BAD_INDEX) {
    chunk_message("A block of section %d lies beyond its palette, leaving the chunk alone\n",
                  s->blocks.y());
  } else {
    chunk_message("Out of memory decoding section %d, leaving the chunk alone\n", s->blocks.y());
  }
  return false;
}

void PaletteBlocks::prepare(Section *s, const BlockChange &change) {
  if (s->prepared) return;
  s->prepared = true;
  if (!fit_checked_) {
    fit_checked_ = true;
    std::string why;
    if (!change.states->fits(data_version_, &why)) {
      chunk_message("%s, leaving the chunk alone\n", why.c_str());
      version_refused_ = true;
    }
  }
  if (version_refused_ || broken_) return;
  PaletteSection &b = s->blocks;
  const auto stored = static_cast<size_t>(b.palette_size());
  s->hit.assign(stored, 0);
  s->renames.assign(stored, 0);
  s->relights.assign(stored, 0);
  s->target.assign(stored, 0);
  std::string name;
  StateProperties properties;
  for (int i = 0; i < static_cast<int>(stored); ++i) {
    if (!change.states->matches(b.entry(i), data_version_)) continue;
    change.states->replacement(b.entry(i), data_version_, &name, &properties);
    const int j = b.add_entry(name.c_str(), properties);
    if (j < 0) {
      chunk_message("Out of memory editing section %d, leaving the chunk alone\n", b.y());
      broken_ = true;
      return;
    }
    if (j == i) continue;
    s->hit[i] = 1;
    s->target[i] = static_cast<uint16_t>(j);
    s->renames[i] = !same_name(b, i, j);
    s->relights[i] = !change.states->keeps_light(b.entry(i), b.entry(j), data_version_);
    s->any = true;
  }
}

int PaletteBlocks::count(const data_list &filter) {
  int n = 0;
  for (auto &s : sections_) {
    const PaletteSection &b = s->blocks;
    std::vector<uint8_t> hit(static_cast<size_t>(b.palette_size()));
    bool any = false;
    for (int i = 0; i < b.palette_size(); ++i)
      any |= (hit[i] = filter.states->matches(b.entry(i), data_version_)) != 0;
    if (!any) continue;
    if (b.palette_size() == 1) {
      n += kSectionBlocks;
      continue;
    }
    if (!decode(s.get())) continue;
    const uint16_t *indices = b.indices();
    for (int i = 0; i < kSectionBlocks; ++i) n += hit[indices[i]];
  }
  return n;
}

void PaletteBlocks::tally(int y_first, int y_last,
                          const std::function<int(nbt_compound *, int32_t)> &kind,
                          const std::function<void(int, int, uint64_t)> &add) {
  std::vector<uint32_t> per_entry;
  std::vector<int> kinds;
  for (auto &s : sections_) {
    const int base = s->blocks.y() * kSectionHeight;
    const int first = std::max(y_first, base), last = std::min(y_last, base + kSectionHeight - 1);
    if (first > last) continue;
    const int entries = s->blocks.palette_size();
    kinds.assign(static_cast<size_t>(entries), -1);
    auto kind_of = [&](int e) {
      if (kinds[e] < 0) kinds[e] = kind(s->blocks.entry(e), data_version_);
      return kinds[e];
    };
    if (entries == 1) {
      for (int y = first; y <= last; ++y) add(kind_of(0), y, kSectionLayer);
      continue;
    }
    if (!decode(s.get())) continue;
    per_entry.assign(static_cast<size_t>(entries), 0);
    for (int y = first; y <= last; ++y) {
      std::fill(per_entry.begin(), per_entry.end(), 0);
      const uint16_t *layer = s->blocks.indices() + (y - base) * kSectionLayer;
      for (int i = 0; i < kSectionLayer; ++i) ++per_entry[layer[i]];
      for (int e = 0; e < entries; ++e)
        if (per_entry[e] > 0) add(kind_of(e), y, per_entry[e]);
    }
  }
}

bool PaletteBlocks::matches(int x, int y, int z, const BlockChange &change) {
  Section *s = section_at(y);
  ENSURE(s != nullptr);
  prepare(s, change);
  if (!s->any || !decode(s)) return false;
  const int v = s->blocks.index(section_index(x, y & 15, z));
  return v < static_cast<int>(s->hit.size()) && s->hit[v];
}

void PaletteBlocks::change_block(Section *s, int i) {
  const int v = s->blocks.index(i);
  s->blocks.set_index(i, s->target[v]);
  if (s->renames[v]) {
    s->renamed.set(static_cast<size_t>(i));
    renamed_ = true;
  }
  light_changed_ |= s->relights[v] != 0;
}

void PaletteBlocks::replace(int x, int y, int z, const BlockChange &) {
  change_block(section_at(y), section_index(x, y & 15, z));
}

int PaletteBlocks::replace_all(const BlockChange &change, int y_first, int y_last) {
  int replaced = 0;
  for (auto &s : sections_) {
    const int base = s->blocks.y() * kSectionHeight;
    const int first = std::max(y_first, base), last = std::min(y_last, base + kSectionHeight - 1);
    if (first > last) continue;
    prepare(s.get(), change);
    if (!s->any || !decode(s.get())) continue;
    // Each position is visited once, so it still holds a stored entry.
    const uint16_t *indices = s->blocks.indices();
    const uint8_t *hit = s->hit.data();
    for (int i = (first - base) * kSectionLayer; i < (last - base + 1) * kSectionLayer; ++i) {
      if (!hit[indices[i]]) continue;
      change_block(s.get(), i);
      ++replaced;
    }
  }
  return replaced;
}

bool PaletteBlocks::commit() {
  if (broken_ || version_refused_) return false;
  for (auto &s : sections_) {
    // Running out of memory here would leave the chunk half written; ending
    // the program leaves its stored bytes as they were.
    if (s->blocks.edited()) ENSURE(s->blocks.write_back() == PALETTE_OK);
  }
  if (renamed_) remove_stale_block_entities();
  if (light_changed_) drop_light();
  return true;
}

void PaletteBlocks::remove_stale_block_entities() {
  nbt_tag *list_tag = nbt_find_tag_by_name(palette_names(data_version_).block_entities, holder_);
  nbt_list *list = list_tag != nullptr ? nbt_cast_list(list_tag) : nullptr;
  if (list == nullptr || list->type != TAG_COMPOUND) return;
  for (int32_t i = list->length - 1; i >= 0; --i) {
    nbt_tag entity{TAG_COMPOUND, nullptr, list->content[i]};
    const int32_t *x = int_child(&entity, "x"), *y = int_child(&entity, "y"),
                  *z = int_child(&entity, "z");
    if (x == nullptr || y == nullptr || z == nullptr) continue;
    const Section *s = section_at(*y);
    if (s != nullptr &&
        s->renamed.test(static_cast<size_t>(section_index(*x & 15, *y & 15, *z & 15))))
      nbt_remove_list_item(list->content[i], list_tag);
  }
}

void PaletteBlocks::drop_light() {
  // Before 1.14 no flag makes the game light a chunk again: there the stored
  // light stays, stale, until a later version upgrades the chunk and lights
  // it anew.
  if (data_version_ < kFirstLightFlagDataVersion) return;
  remove_children(nbt_cast_compound(holder_), "isLightOn");
  nbt_list *list = sections_list(holder_, data_version_);
  for (int32_t i = 0; i < list->length; ++i) {
    auto *section = static_cast<nbt_compound *>(list->content[i]);
    remove_children(section, "BlockLight");
    remove_children(section, "SkyLight");
  }
  nbt_tag *heightmaps = nbt_find_tag_by_name("Heightmaps", holder_);
  if (heightmaps != nullptr && heightmaps->type == TAG_COMPOUND)
    ENSURE(nbt_set_compound(heightmaps, nullptr, 0) == 0);
}
