/*
 * Checks the block data of one chunk section held as NBT tags, then decodes, edits and rebuilds
 * it. A shared structure check picks the tag layout by data version and finds the palette and long
 * array. PaletteSection points into the tag tree: decode() fills an index buffer, edits change
 * that buffer or leave a mapping pending, and added entries wait in their own list. write_back()
 * merges these into the tags, allocating first so that running out of memory changes nothing. The
 * accessors cast unchecked, relying on that structure check.
 */
#include "layout/palette_section.h"

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A tag with a null value counts as the wrong type, so callers may dereference the cast result
// after this one test.
bool has_type(nbt_tag *tag, nbt_type type) {
  return tag->type == type && tag->value != nullptr;
}

// entry_name and entry_property cast without testing types again, so whatever they read has to be
// covered here.
bool valid_entry(nbt_compound *entry) {
  if (entry == nullptr) return false;
  nbt_tag *name = nbt_find_child(entry, "Name");
  if (name == nullptr || !has_type(name, TAG_STRING)) return false;
  nbt_tag *properties = nbt_find_child(entry, "Properties");
  if (properties == nullptr) return true;
  if (!has_type(properties, TAG_COMPOUND)) return false;
  const nbt_compound *values = nbt_cast_compound(properties);
  // An empty Properties compound passes; entry_is treats it like an absent one.
  for (int32_t i = 0; i < values->length; ++i)
    if (!has_type(values->tags[i], TAG_STRING)) return false;
  return true;
}

// Where a section keeps its blocks.
struct Parts {
  int8_t y;
  nbt_list *palette;
  nbt_compound *holder;  // the compound that holds (or would hold) the long array
  nbt_tag *states;       // the long array; null when absent
};

// The structure check of check_palette_section, which also finds the parts;
// without check_entries, the palette's entries are taken as checked before.
SectionKind find_parts(nbt_compound *section, int data_version, bool check_entries, Parts *parts) {
  // parts is complete only on kBlocks. The early returns leave some of its fields unset, so
  // callers must look at the result before reading them.
  nbt_tag *y = nbt_find_child(section, "Y");
  if (y == nullptr || !has_type(y, TAG_BYTE)) return SectionKind::kMalformed;
  parts->y = *nbt_cast_byte(y);

  nbt_tag *palette;
  if (data_version < kBareSingleEntryDataVersion) {
    palette = nbt_find_child(section, "Palette");
    parts->states = nbt_find_child(section, "BlockStates");
    // Types are tested before absence: a Palette of the wrong type is malformed even when
    // BlockStates is missing.
    if (palette != nullptr && !has_type(palette, TAG_LIST)) return SectionKind::kMalformed;
    if (parts->states != nullptr && !has_type(parts->states, TAG_LONG_ARRAY))
      return SectionKind::kMalformed;
    if (palette == nullptr || parts->states == nullptr) return SectionKind::kNoBlocks;
    parts->holder = section;
  } else {
    nbt_tag *block_states = nbt_find_child(section, "block_states");
    if (block_states == nullptr) return SectionKind::kNoBlocks;
    if (!has_type(block_states, TAG_COMPOUND)) return SectionKind::kMalformed;
    parts->holder = nbt_cast_compound(block_states);
    palette = nbt_find_child(parts->holder, "palette");
    parts->states = nbt_find_child(parts->holder, "data");
    // In this layout a missing palette is malformed, not kNoBlocks, because block_states itself is
    // present. A missing data array is left for the length test below, which knows whether one is
    // needed.
    if (palette == nullptr || !has_type(palette, TAG_LIST)) return SectionKind::kMalformed;
    if (parts->states != nullptr && !has_type(parts->states, TAG_LONG_ARRAY))
      return SectionKind::kMalformed;
  }

  parts->palette = nbt_cast_list(palette);
  const int size = parts->palette->length;
  // The element type must be checked before the entries are used, since content holds untyped
  // pointers that are cast to compounds.
  if (size < 1 || size > kMaxStoredPaletteSize || parts->palette->type != TAG_COMPOUND)
    return SectionKind::kMalformed;
  for (int i = 0; check_entries && i < size; ++i)
    if (!valid_entry(static_cast<nbt_compound *>(parts->palette->content[i])))
      return SectionKind::kMalformed;

  const int bits = palette_bits(size, data_version);
  // With zero bits the array carries nothing, so it may be absent or of any length. Before 2844 a
  // single entry still takes 4 bits, and 4096 * 4 / 64 = 256 longs are required.
  if (bits == 0) return SectionKind::kBlocks;
  if (parts->states == nullptr ||
      nbt_cast_long_array(parts->states)->length != packed_length(bits, packing_for(data_version)))
    return SectionKind::kMalformed;
  return SectionKind::kBlocks;
}

// Removes tag from compound and releases it, without allocating.
void remove_child(nbt_compound *compound, nbt_tag *tag) {
  // Matches by pointer, not by name, and keeps the order of the other tags. Removing tag 1 of 4
  // moves 4 - 1 - 1 = 2 pointers down; removing the last moves none. A tag that is not found is
  // not released.
  for (int32_t i = 0; i < compound->length; ++i) {
    if (compound->tags[i] != tag) continue;
    std::memmove(compound->tags + i, compound->tags + i + 1,
                 (compound->length - i - 1) * sizeof(nbt_tag *));
    --compound->length;
    nbt_free_tag(tag);
    return;
  }
}

// A tag named name holding the string value, or null when memory runs out.
nbt_tag *new_string(const char *name, const char *value) {
  nbt_tag *tag = nullptr;
  // The second call can fail after the first has made the tag, so the failure path has to release
  // a tag that exists without a value.
  if (nbt_new_string(&tag, name) != 0 || nbt_set_string(tag, value) != 0) {
    if (tag != nullptr) nbt_free_tag(tag);
    return nullptr;
  }
  return tag;
}

// Adds child to parent; releases child and returns false when memory runs out.
bool add_child(nbt_tag *parent, nbt_tag *child_tag) {
  // Accepting null lets callers pass the result of new_string straight in and test for failure
  // once.
  if (child_tag == nullptr) return false;
  if (nbt_add_tag(child_tag, parent) == child_tag) return true;
  nbt_free_tag(child_tag);
  return false;
}

// The compound {Name: name, Properties: {...}}, or null when memory runs out.
nbt_compound *new_entry(const char *name, const StateProperties &properties) {
  nbt_tag *entry = nullptr;
  if (nbt_new_compound(&entry, "") != 0) {
    if (entry != nullptr) nbt_free_tag(entry);
    return nullptr;
  }
  bool made = add_child(entry, new_string("Name", name));
  if (made && !properties.empty()) {
    nbt_tag *values = nullptr;
    made = nbt_new_compound(&values, "Properties") == 0;
    // After the first failure the short circuit skips the remaining allocations, although the loop
    // runs on.
    for (const auto &[key, value] : properties)
      made = made && add_child(values, new_string(key.c_str(), value.c_str()));
    // values belongs to no parent until this add_child, which releases it on failure. The other
    // branch therefore covers just the failures before it, and values is not freed twice.
    if (made) {
      made = add_child(entry, values);
    } else if (values != nullptr) {
      nbt_free_tag(values);
    }
  }
  nbt_compound *compound = nullptr;
  if (made) {
    compound = nbt_cast_compound(entry);
    entry->value = nullptr;  // the record passes to the caller, the tag around it is released
  }
  // On failure this also releases the children already added; on success just the emptied tag is
  // left.
  nbt_free_tag(entry);
  return compound;
}

}  // namespace

SectionKind check_palette_section(nbt_compound *section, int data_version, SectionCheck check) {
  Parts parts;
  const SectionKind result = find_parts(section, data_version, true, &parts);
  if (result != SectionKind::kBlocks || check == SectionCheck::kStructure) return result;
  // The array may be null here only for a single entry from 2844 on, which unpack_indices takes as
  // a null pointer with length 0.
  const nbt_long_array *states =
      parts.states != nullptr ? nbt_cast_long_array(parts.states) : nullptr;
  uint16_t indices[kSectionBlocks];
  const PaletteResult unpacked = unpack_indices(states != nullptr ? states->content : nullptr,
                                                states != nullptr ? states->length : 0,
                                                parts.palette->length, data_version, indices);
  return unpacked == PaletteResult::kOk ? SectionKind::kBlocks : SectionKind::kMalformed;
}

PaletteSection::PaletteSection(int data_version, int y, nbt_list *palette, nbt_compound *holder,
                               nbt_tag *states)
    : data_version_(data_version),
      y_(y),
      palette_(palette),
      holder_(holder),
      states_(states),
      stored_size_(palette->length) {}

PaletteSection::PaletteSection(nbt_compound *section, int data_version)
    : data_version_(data_version) {
  Parts parts;
  // kNoBlocks fails here too; a caller that may meet such a section uses checked() instead. The
  // call inside ENSURE is also what fills parts, so the expression must be evaluated in every
  // build.
  ENSURE(find_parts(section, data_version, true, &parts) == SectionKind::kBlocks);
  y_ = parts.y;
  palette_ = parts.palette;
  holder_ = parts.holder;
  states_ = parts.states;
  stored_size_ = palette_->length;
}

std::optional<PaletteSection> PaletteSection::checked(nbt_compound *section, int data_version) {
  Parts parts;
  const SectionKind result = find_parts(section, data_version, false, &parts);
  ENSURE(result != SectionKind::kMalformed);
  // This return must come before parts is read, as palette and holder may be unset without block
  // data.
  if (result == SectionKind::kNoBlocks) return std::nullopt;
  return PaletteSection(data_version, parts.y, parts.palette, parts.holder, parts.states);
}

const char *PaletteSection::entry_name(int i) const {
  return nbt_cast_string(nbt_find_child(entry(i), "Name"));
}

nbt_compound *PaletteSection::entry_properties(int i) const {
  nbt_tag *properties = nbt_find_child(entry(i), "Properties");
  return properties != nullptr ? nbt_cast_compound(properties) : nullptr;
}

const char *PaletteSection::entry_property(int i, const char *key) const {
  nbt_compound *properties = entry_properties(i);
  if (properties == nullptr) return nullptr;
  nbt_tag *value = nbt_find_child(properties, key);
  return value != nullptr ? nbt_cast_string(value) : nullptr;
}

bool PaletteSection::entry_is(int i, const char *name, const StateProperties &properties) const {
  if (std::strcmp(entry_name(i), name) != 0) return false;
  const nbt_compound *stored = entry_properties(i);
  // Equal counts plus a match for each given pair mean that the stored compound has no extra
  // property. This relies on properties naming each key once.
  if ((stored != nullptr ? stored->length : 0) != static_cast<int32_t>(properties.size()))
    return false;
  for (const auto &[key, value] : properties) {
    const char *stored_value = entry_property(i, key.c_str());
    if (stored_value == nullptr || value != stored_value) return false;
  }
  return true;
}

int PaletteSection::find_entry(const char *name, const StateProperties &properties) const {
  for (int i = 0; i < palette_size(); ++i)
    if (entry_is(i, name, properties)) return i;
  return -1;
}

PaletteResult PaletteSection::decode() {
  // A kBadIndex found earlier, here or by check_indices, is returned without allocating. An
  // earlier kOk from check_indices does not stop the unpacking, because decoded_ is still false.
  if (decoded_ || decode_result_ != PaletteResult::kOk) return decode_result_;
  indices_.reset(new (std::nothrow) uint16_t[kSectionBlocks]);
  // decode_result_ is left alone, so a later call tries the allocation again.
  if (indices_ == nullptr) return PaletteResult::kNoMemory;
  const nbt_long_array *states = states_ != nullptr ? nbt_cast_long_array(states_) : nullptr;
  decode_result_ = unpack_indices(states != nullptr ? states->content : nullptr,
                                  states != nullptr ? states->length : 0, stored_size_,
                                  data_version_, indices_.get());
  // The structure check leaves nothing else to fail.
  ENSURE(decode_result_ == PaletteResult::kOk || decode_result_ == PaletteResult::kBadIndex);
  decoded_ = decode_result_ == PaletteResult::kOk;
  if (!decoded_) indices_.reset();
  return decode_result_;
}

PaletteResult PaletteSection::check_indices() {
  // Once decoded, the stored result is reused. Without a decode, a kOk is not remembered as final
  // and the next call scans again, while kBadIndex is.
  if (decoded_ || decode_result_ != PaletteResult::kOk) return decode_result_;
  const nbt_long_array *states = states_ != nullptr ? nbt_cast_long_array(states_) : nullptr;
  decode_result_ =
      ::check_indices(states != nullptr ? states->content : nullptr,
                      states != nullptr ? states->length : 0, stored_size_, data_version_);
  ENSURE(decode_result_ == PaletteResult::kOk || decode_result_ == PaletteResult::kBadIndex);
  return decode_result_;
}

void PaletteSection::remap(int begin, int end, const uint16_t *to) {
  // A pending rename or whole remap bars this edit, since its table was made for the indices as
  // they are now. An empty range with begin equal to end is allowed.
  ENSURE(decoded_ && renamed_to_.empty() && remapped_to_.empty() && begin >= 0 && begin <= end &&
         end <= kSectionBlocks);
  uint16_t *indices = indices_.get() + begin;
  if (remap_indices(indices, end - begin, to, indices)) edited_ = true;
}

void PaletteSection::remap_whole(const uint16_t *to) {
  // Testing edited_ also rules out a pending rename or remap, as both set it.
  ENSURE(decoded_ && !edited_);
  // The table is copied, so the caller may discard it. The palette has at least one entry, so a
  // non-empty vector can serve as the sign of a pending remap.
  remapped_to_.assign(to, to + palette_size());
  edited_ = true;
}

bool PaletteSection::rename_entries(const uint16_t *to) {
  ENSURE(decoded_ && !edited_);
  // A rebuild orders entries by first use and drops unused ones. If the palette already has that
  // form, replacing entries one for one keeps every position, so the indices can stay as they are.
  if (!in_first_use_order(indices_.get(), stored_size_)) return false;
  const int bits = palette_bits(stored_size_, data_version_);
  if (bits == 0) {
    // The game ignores an array beside a single entry; a rebuild drops it.
    if (states_ != nullptr) return false;
  } else {
    // states_ cannot be null here: the structure check demands an array whenever the bits are not
    // zero. Set padding bits would be cleared by a rebuild, so keeping the array would give a
    // different section.
    const nbt_long_array *states = nbt_cast_long_array(states_);
    if (!padding_clear(states->content, states->length, bits, packing_for(data_version_)))
      return false;
  }
  // With 3 stored entries, to = {0, 3, 2} replaces entry 1 by the first added entry and keeps the
  // others. A mapping to another stored entry would merge or reorder states, which a rename cannot
  // express.
  for (int e = 0; e < stored_size_; ++e) ENSURE(to[e] == e || to[e] >= stored_size_);
  renamed_to_.assign(to, to + stored_size_);
  edited_ = true;
  return true;
}

void PaletteSection::apply_rename() {
  for (int e = 0; e < stored_size_; ++e) {
    if (renamed_to_[e] == e) continue;
    // Indices of added entries start after the stored ones: with 3 stored entries, target 4 is
    // added_[1].
    const int added = renamed_to_[e] - stored_size_;
    // A slot is null once released, so this also catches two stored entries mapped to the same
    // added one.
    ENSURE(added < static_cast<int>(added_.size()) && added_[added] != nullptr);
    nbt_free_compound(static_cast<nbt_compound *>(palette_->content[e]));
    palette_->content[e] = added_[added].release();
  }
  // Added entries that no rename took are still owned here and are released by the clear.
  added_.clear();
  renamed_to_.clear();
  edited_ = false;
}

int PaletteSection::add_entry(nbt_compound *entry) {
  // The entry is owned from here on: it is either stored in added_ or freed at the end, whatever
  // the outcome.
  ENSURE(valid_entry(entry));
  StateProperties properties;
  int existing;
  try {
    nbt_tag *values = nbt_find_child(entry, "Properties");
    if (values != nullptr) {
      const nbt_compound *compound = nbt_cast_compound(values);
      for (int32_t i = 0; i < compound->length; ++i)
        properties.emplace_back(compound->tags[i]->name, nbt_cast_string(compound->tags[i]));
    }
    existing = find_entry(nbt_cast_string(nbt_find_child(entry, "Name")), properties);
    if (existing < 0 && palette_size() < kMaxEditedPaletteSize) {
      // If the vector cannot grow, no unique_ptr has taken the entry yet, so the release after the
      // catch is the only one.
      added_.emplace_back(entry);
      return palette_size() - 1;
    }
  } catch (const std::bad_alloc &) {
    // The exception may come before existing was assigned, so it has to be set here.
    existing = -1;
  }
  // Reached for a duplicate, a full palette or exhausted memory; existing is the duplicate's index
  // or -1.
  nbt_free_compound(entry);
  return existing;
}

int PaletteSection::add_entry(const char *name, const StateProperties &properties) {
  // Searching first spares building a compound for a known state and lets that state be found even
  // when the palette is full.
  const int existing = find_entry(name, properties);
  if (existing >= 0) return existing;
  if (palette_size() >= kMaxEditedPaletteSize) return -1;
  nbt_compound *entry = new_entry(name, properties);
  // A null entry must be stopped here, because the other overload treats it as an internal error.
  return entry != nullptr ? add_entry(entry) : -1;
}

PaletteResult PaletteSection::write_back() {
  if (!edited_) return PaletteResult::kOk;
  if (!renamed_to_.empty()) {
    apply_rename();
    return PaletteResult::kOk;
  }
  // Entries added after a remap_whole are used by no block, so the plan
  // needs only the entries the remap knew of.
  const bool remapped = !remapped_to_.empty();
  const int planned_size = remapped ? static_cast<int>(remapped_to_.size()) : palette_size();
  uint16_t old_to_new[kMaxEditedPaletteSize];
  uint16_t new_to_old[kMaxEditedPaletteSize];
  int new_size;
  uint16_t *indices = indices_.get();
  ENSURE(plan_compaction(indices, planned_size, remapped ? remapped_to_.data() : nullptr,
                         old_to_new, new_to_old, &new_size) == PaletteResult::kOk);
  // A null table tells repack_indices that no index changes. Otherwise old_to_new must already
  // include any pending remap, since no other table is passed on.
  const uint16_t *table = moves_entries(old_to_new, planned_size) ? old_to_new : nullptr;
  const int bits = palette_bits(new_size, data_version_);
  const Packing packing = packing_for(data_version_);
  const int length = packed_length(bits, packing);
  // An array of the same length takes the new indices in place.
  const bool same_length =
      states_ != nullptr && nbt_cast_long_array(states_)->length == length && length > 0;

  // Everything that may fail comes first, so that a failure changes nothing.
  auto *content = static_cast<void **>(malloc(new_size * sizeof(void *)));
  auto *longs = length > 0 && !same_length
                    ? static_cast<int64_t *>(malloc(length * sizeof(int64_t)))
                    : nullptr;
  nbt_tag *new_states = nullptr;
  bool ready = content != nullptr && (length == 0 || same_length || longs != nullptr);
  if (ready && length > 0 && states_ == nullptr) {
    // nbt_add_tag wants a tag as parent, but only the compound is at hand, so a temporary tag on
    // the stack wraps it. The name data fits because an array can be absent only from 2844 on.
    nbt_tag holder{TAG_COMPOUND, nullptr, holder_};
    ready = nbt_new_long_array(&new_states, "data") == 0;
    // Attaching is the last step that can fail and the first to touch the tree. A failure up to
    // here leaves new_states unattached and free to release.
    if (ready) ready = nbt_add_tag(new_states, &holder) == new_states;
    if (!ready && new_states != nullptr) nbt_free_tag(new_states);
  }
  if (!ready) {
    free(content);
    free(longs);
    return PaletteResult::kNoMemory;
  }

  std::bitset<kMaxEditedPaletteSize> kept;
  for (int k = 0; k < new_size; ++k) {
    // entry() resolves old positions through palette_, stored_size_ and added_, so the pointers
    // must be gathered before any of these change.
    content[k] = entry(new_to_old[k]);
    kept[new_to_old[k]] = true;
  }
  for (int i = 0; i < stored_size_; ++i)
    if (!kept[i]) nbt_free_compound(static_cast<nbt_compound *>(palette_->content[i]));
  // Kept entries must be released from their unique_ptr before the clear, which would otherwise
  // free compounds the new palette points to.
  for (size_t j = 0; j < added_.size(); ++j)
    if (kept[stored_size_ + j]) added_[j].release();  // now the section's
  added_.clear();
  remapped_to_.clear();
  // Frees the pointer array alone; the kept compounds live on in content.
  free(palette_->content);
  palette_->content = content;
  palette_->length = new_size;
  stored_size_ = new_size;

  if (same_length) {
    repack_indices(indices, table, bits, packing, nbt_cast_long_array(states_)->content);
  } else if (length > 0) {
    // The new tag already sits in the holder; this just records it.
    if (states_ == nullptr) states_ = new_states;
    repack_indices(indices, table, bits, packing, longs);
    nbt_long_array *array = nbt_cast_long_array(states_);
    free(array->content);
    array->content = longs;
    array->length = length;
  } else {
    // Nothing is packed for a single entry, but the call is still needed to bring the decoded
    // indices in line with the rebuilt palette.
    repack_indices(indices, table, 0, packing, nullptr);
    if (states_ != nullptr) {
      // From here the tag is gone, so states_ must be cleared; a later write_back that needs an
      // array then makes a new one.
      remove_child(holder_, states_);
      states_ = nullptr;
    }
  }
  // decoded_ stays true, as the index buffer now matches the new palette, and further edits can
  // follow without another decode().
  edited_ = false;
  return PaletteResult::kOk;
}
