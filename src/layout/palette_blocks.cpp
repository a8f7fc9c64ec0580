#include "layout/palette_blocks.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <optional>
#include <utility>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "layout/palette_chunk.h"

namespace {

// replace_all counts up to this many changing entries one by one.
constexpr size_t kFewEntries = 4;

// Properties are left out, so two states of one block count as the same name and its block entity
// is kept.
bool same_name(const PaletteSection &s, int a, int b) {
  return std::strcmp(s.entry_name(a), s.entry_name(b)) == 0;
}

void remove_children(nbt_compound *compound, const char *name) {
  // The lookup and removal work on a tag, so the bare compound is wrapped in one on the stack.
  // Looping also removes repeated children of the same name.
  nbt_tag holder{TAG_COMPOUND, nullptr, compound};
  while (nbt_tag *t = nbt_find_tag_by_name(name, &holder)) nbt_remove_tag(t, &holder);
}

const int32_t *int_child(nbt_tag *compound, const char *name) {
  nbt_tag *t = nbt_find_tag_by_name(name, compound);
  return t != nullptr ? nbt_cast_int(t) : nullptr;
}

// The list of the chunk's block entities, or null when it has none.
nbt_tag *block_entity_list(nbt_tag *holder, int32_t data_version) {
  nbt_tag *list_tag = nbt_find_tag_by_name(palette_names(data_version).block_entities, holder);
  if (list_tag == nullptr || nbt_cast_list(list_tag) == nullptr ||
      nbt_cast_list(list_tag)->type != TAG_COMPOUND)
    return nullptr;
  return list_tag;
}

// The position of a block entity; false when it lacks one.
bool block_entity_position(void *entity, int *x, int *y, int *z) {
  nbt_tag tag{TAG_COMPOUND, nullptr, entity};
  const int32_t *px = int_child(&tag, "x"), *py = int_child(&tag, "y"), *pz = int_child(&tag, "z");
  // The outputs are written only once all three coordinates are found.
  if (px == nullptr || py == nullptr || pz == nullptr) return false;
  *x = *px;
  *y = *py;
  *z = *pz;
  return true;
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
    // The chunk check made the structure check of every section.
    if (std::optional<PaletteSection> blocks = PaletteSection::checked(compound, data_version_))
      sections_.push_back(std::make_unique<Section>(std::move(*blocks)));
  }
  // Sorting has to come before front() and back() are read as the lowest and highest Y, since the
  // list may hold sections in any order.
  std::sort(sections_.begin(), sections_.end(),
            [](const auto &a, const auto &b) { return a->blocks.y() < b->blocks.y(); });
  if (!sections_.empty()) {
    first_y_ = sections_.front()->blocks.y();
    // One slot per Y, gaps included: with sections from -4 to 19 there are 24 slots, and height -1
    // (Y -1) lands in slot 3. The raw pointers stay valid because each Section is allocated on its
    // own.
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

namespace {

void report_beyond_palette(const PaletteSection &s) {
  chunk_message("A block of section %d lies beyond its palette, leaving the chunk alone\n", s.y());
}

}  // namespace

bool PaletteBlocks::decode(Section *s) {
  if (broken_) return false;
  const PaletteResult result = s->blocks.decode();
  if (result == PaletteResult::kOk) return true;
  broken_ = true;
  if (result == PaletteResult::kBadIndex) {
    damaged_ = true;
    report_beyond_palette(s->blocks);
  } else {
    chunk_message("Out of memory decoding section %d, leaving the chunk alone\n", s->blocks.y());
  }
  return false;
}

bool PaletteBlocks::indices_sound() {
  if (damaged_) return false;
  for (auto &s : sections_) {
    if (s->blocks.decoded() || s->blocks.check_indices() == PaletteResult::kOk) continue;
    broken_ = damaged_ = true;
    report_beyond_palette(s->blocks);
    return false;
  }
  return true;
}

bool PaletteBlocks::is_air(int x, int y, int z) {
  Section *s = section_at(y);
  if (s == nullptr) return true;
  PaletteSection &b = s->blocks;
  if (s->air == Section::Air::kUnknown) {
    bool any = false, all = true;
    s->air_entry.resize(static_cast<size_t>(b.palette_size()));
    for (int i = 0; i < b.palette_size(); ++i) {
      const char *name = b.entry_name(i);
      const bool air = std::strcmp(name, "minecraft:air") == 0 ||
                       std::strcmp(name, "minecraft:cave_air") == 0 ||
                       std::strcmp(name, "minecraft:void_air") == 0;
      s->air_entry[static_cast<size_t>(i)] = air;
      any |= air;
      all &= air;
    }
    s->air = !any ? Section::Air::kNone : all ? Section::Air::kAll : Section::Air::kSome;
  }
  if (s->air == Section::Air::kNone) return false;
  // A section all air may since have taken some other block.
  if (!b.decoded() && s->air == Section::Air::kAll) return true;
  if (!b.decoded() && !decode(s)) return false;
  const int v = b.index(section_index(x, y & 15, z));
  return v < static_cast<int>(s->air_entry.size()) && s->air_entry[static_cast<size_t>(v)] != 0;
}

void PaletteBlocks::prepare(Section *s, const BlockChange &change) {
  if (s->prepared_for == change.states) return;
  const bool again = s->prepared_for != nullptr;
  s->prepared_for = change.states;
  if (std::find(fit_checked_.begin(), fit_checked_.end(), change.states) == fit_checked_.end()) {
    fit_checked_.push_back(change.states);
    std::string why;
    if (!change.states->fits(data_version_, &why)) {
      const char *chunk = chunk_in_hand();
      if (*chunk != '\0') {
        chunk_message("%s, leaving chunk %s alone\n", why.c_str(), chunk);
      } else {
        chunk_message("%s, leaving the chunk alone\n", why.c_str());
      }
      change.states->count_refused();
      version_refused_ = true;
    }
  }
  if (version_refused_ || broken_ || s->renamed_whole) return;
  PaletteSection &b = s->blocks;
  const int stored = b.palette_size();
  s->effect.assign(static_cast<size_t>(stored), 0);
  s->target.resize(static_cast<size_t>(stored));
  s->changing.clear();
  s->any = false;
  // Renaming the entries in place stands for one change of a section as
  // stored; after another change only a rebuild is sure to be right.
  s->renamable = !again;
  std::string name, last_name;
  StateProperties properties, last_properties;
  int last = -1;  // the entry of the last replacement, last_name[last_properties]
  for (int i = 0; i < stored; ++i) {
    s->target[i] = static_cast<uint16_t>(i);
    if (!change.states->matches(b.entry(i), data_version_)) continue;
    change.states->replacement(b.entry(i), data_version_, &name, &properties);
    // A state replaced by itself stays, also where an earlier entry holds
    // the same state.
    if (b.entry_is(i, name.c_str(), properties)) continue;
    const int added_before = b.palette_size();
    // Most entries a change hits share one replacement (every host rock
    // takes the same ore): the palette is searched for it once.
    const bool same = last >= 0 && name == last_name && properties == last_properties;
    const int j = same ? last : b.add_entry(name.c_str(), properties);
    if (j < 0) {
      chunk_message("Out of memory editing section %d, leaving the chunk alone\n", b.y());
      broken_ = true;
      return;
    }
    if (!same) {
      std::swap(name, last_name);
      std::swap(properties, last_properties);
      last = j;
    }
    if (j == i) continue;
    // An entry already in the palette, or added for an earlier entry, makes
    // two entries one: only a rebuild can drop the other.
    if (j < added_before) s->renamable = false;
    s->changing.push_back(static_cast<uint16_t>(i));
    s->target[i] = static_cast<uint16_t>(j);
    s->effect[i] =
        kHit | (same_name(b, i, j) ? 0 : kRenames) |
        (change.states->keeps_light(b.entry(i), b.entry(j), data_version_) ? 0 : kRelights);
    s->any = true;
  }
  for (int j = stored; j < b.palette_size(); ++j) s->target.push_back(static_cast<uint16_t>(j));
  if (s->any && s->indices == nullptr && decode(s)) s->indices = b.indices();
}

int PaletteBlocks::count(const BlockFilter &filter) {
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
  std::vector<int> kinds;
  std::vector<uint32_t> per_layer;  // by layer within the section, then entry
  std::vector<uint64_t> per_kind;
  std::vector<int> kinds_seen;
  for (auto &s : sections_) {
    const int base = s->blocks.y() * kSectionHeight;
    // Clips the range to this section: for -5 to 20, section 0 gives 0 to 15 and section 1 gives
    // 16 to 20.
    const int first = std::max(y_first, base), last = std::min(y_last, base + kSectionHeight - 1);
    if (first > last) continue;
    const int entries = s->blocks.palette_size();
    // Kinds are asked for in the order the counts first find them.
    kinds.assign(static_cast<size_t>(entries), -1);
    auto kind_of = [&](int e) {
      // -1 marks a kind not yet asked for, so kind must return 0 or more; its result also indexes
      // per_kind.
      if (kinds[e] < 0) kinds[e] = kind(s->blocks.entry(e), data_version_);
      return kinds[e];
    };
    if (entries == 1) {
      for (int y = first; y <= last; ++y) add(kind_of(0), y, kSectionLayer);
      continue;
    }
    if (!decode(s.get())) continue;
    const int layers = last - first + 1;
    // One row of entry counts per layer: with 3 entries, entry 1 of layer 2 is at 2 * 3 + 1 = 7.
    per_layer.assign(static_cast<size_t>(layers) * entries, 0);
    const uint16_t *indices = s->blocks.indices() + (first - base) * kSectionLayer;
    for (int l = 0; l < layers; ++l)
      count_indices(indices + l * kSectionLayer, kSectionLayer, entries,
                    per_layer.data() + static_cast<size_t>(l) * entries);
    // Entries of one kind (states of one block, counted by name) are added
    // up first, so that each kind is reported once per height.
    for (int l = 0; l < layers; ++l) {
      const uint32_t *counts = per_layer.data() + static_cast<size_t>(l) * entries;
      kinds_seen.clear();
      for (int e = 0; e < entries; ++e) {
        if (counts[e] == 0) continue;
        const auto k = static_cast<size_t>(kind_of(e));
        if (k >= per_kind.size()) per_kind.resize(k + 1, 0);
        // per_kind is all zero between layers, so a zero here means the kind is new to this one.
        // kinds_seen then limits both the reports and the reset to the kinds that occurred.
        if (per_kind[k] == 0) kinds_seen.push_back(static_cast<int>(k));
        per_kind[k] += counts[e];
      }
      for (int k : kinds_seen) {
        add(k, first + l, per_kind[k]);
        per_kind[k] = 0;
      }
    }
  }
}

int PaletteBlocks::replace_all(const BlockChange &change, int y_first, int y_last) {
  int replaced = 0;
  std::vector<uint32_t> counts;
  for (auto &s : sections_) {
    const int base = s->blocks.y() * kSectionHeight;
    const int first = std::max(y_first, base), last = std::min(y_last, base + kSectionHeight - 1);
    if (first > last) continue;
    prepare(s.get(), change);
    if (s->indices == nullptr || broken_) continue;
    PaletteSection &b = s->blocks;
    const int begin = (first - base) * kSectionLayer, end = (last - base + 1) * kSectionLayer;
    // Only the entries that change are counted, each in one pass of
    // comparisons, unless there are many of them.
    const bool few = s->changing.size() <= kFewEntries;
    if (!few) {
      counts.assign(static_cast<size_t>(b.palette_size()), 0);
      count_indices(s->indices + begin, end - begin, b.palette_size(), counts.data());
    }
    int changed = 0;
    bool renames = false;
    for (const uint16_t e : s->changing) {
      const int n = few ? count_index(s->indices + begin, end - begin, e) : counts[e];
      if (n == 0) continue;
      change.states->note_changed(b.entry(e), data_version_, static_cast<uint64_t>(n));
      changed += n;
      renames |= (s->effect[e] & kRenames) != 0;
      light_changed_ |= (s->effect[e] & kRelights) != 0;
    }
    if (changed == 0) continue;
    replaced += changed;
    if (renames) mark_renamed_block_entities(s.get(), begin, end);
    const bool whole = begin == 0 && end == kSectionBlocks;
    if (whole && !b.edited()) {
      // commit() renames the entries, or remaps the indices as it packs
      // them; the section takes no other edit.
      if (!s->renamable || !b.rename_entries(s->target.data())) b.remap_whole(s->target.data());
      s->renamed_whole = true;
      s->any = false;
      s->indices = nullptr;
    } else {
      b.remap(begin, end, s->target.data());
    }
  }
  return replaced;
}

void PaletteBlocks::mark_renamed_block_entities(Section *s, int begin, int end) {
  renamed_ = true;
  nbt_tag *list_tag = block_entity_list(holder_, data_version_);
  if (list_tag == nullptr) return;
  const nbt_list *list = nbt_cast_list(list_tag);
  for (int32_t i = 0; i < list->length; ++i) {
    int x, y, z;
    if (!block_entity_position(list->content[i], &x, &y, &z) || section_at(y) != s) continue;
    // The mask turns world coordinates into places within the section, below 0 too: -1 becomes 15.
    const int at = section_index(x & 15, y & 15, z & 15);
    if (at < begin || at >= end) continue;
    const int v = s->indices[at];
    if (v < static_cast<int>(s->effect.size()) && (s->effect[v] & kRenames) != 0)
      s->renamed.set(static_cast<size_t>(at));
  }
}

bool PaletteBlocks::edited() const {
  return renamed_ || light_changed_ ||
         std::any_of(sections_.begin(), sections_.end(),
                     [](const auto &s) { return s->blocks.edited(); });
}

void PaletteBlocks::commit() {
  ENSURE(keeps_edits());
  for (auto &s : sections_) {
    // Running out of memory here would leave the chunk half written; ending
    // the program leaves its stored bytes as they were.
    if (s->blocks.edited()) ENSURE(s->blocks.write_back() == PaletteResult::kOk);
  }
  if (renamed_) remove_stale_block_entities();
  if (light_changed_) drop_light();
}

void PaletteBlocks::remove_stale_block_entities() {
  nbt_tag *list_tag = block_entity_list(holder_, data_version_);
  if (list_tag == nullptr) return;
  nbt_list *list = nbt_cast_list(list_tag);
  // Walks backwards so that removing an item does not shift those still to be visited. Entities
  // without a position are kept.
  for (int32_t i = list->length - 1; i >= 0; --i) {
    int x, y, z;
    if (!block_entity_position(list->content[i], &x, &y, &z)) continue;
    const Section *s = section_at(y);
    if (s != nullptr && s->renamed.test(static_cast<size_t>(section_index(x & 15, y & 15, z & 15))))
      nbt_remove_list_item(list->content[i], list_tag);
  }
}

void PaletteBlocks::drop_light() {
  // Before 1.14 no flag makes the game light a chunk again: there the stored
  // light stays, stale, until a later version upgrades the chunk and lights
  // it anew.
  if (data_version_ < kFirstLightFlagDataVersion) return;
  remove_children(nbt_cast_compound(holder_), "isLightOn");
  // Goes through the chunk's own list, not sections_, because a section without block states is
  // missing from sections_ but can still hold light.
  nbt_list *list = sections_list(holder_, data_version_);
  for (int32_t i = 0; i < list->length; ++i) {
    auto *section = static_cast<nbt_compound *>(list->content[i]);
    remove_children(section, "BlockLight");
    remove_children(section, "SkyLight");
  }
  // The Heightmaps compound stays in place and is emptied of its children.
  nbt_tag *heightmaps = nbt_find_tag_by_name("Heightmaps", holder_);
  if (heightmaps != nullptr && heightmaps->type == TAG_COMPOUND)
    ENSURE(nbt_set_compound(heightmaps, nullptr, 0) == 0);
}
