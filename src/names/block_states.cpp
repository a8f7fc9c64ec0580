/*
 * Answers which blocks a game release has, with their properties, values and light data, from
 * tables compiled in through an .inc file. Strings, properties and block rows are stored once and
 * refer to each other by index, so a BlockType reads everything through a pointer to its row. A
 * release names one membership bitmap over the shared block rows. The first lookup through a
 * bitmap expands it into a catalogue, which releases with the same bitmap then share.
 */
#include "names/block_states.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

// The shapes of the generated tables' rows.
struct PropertyRow {
  // name is an offset into kStateStrings, while first_value and value_count mark a run in
  // kStateValues, whose entries are string offsets in turn.
  uint16_t name;
  uint16_t first_value;
  uint16_t value_count;
};

// One block's use of a shared property row. default_value is a position among that property's
// values, not a string offset, so blocks can share a property and still differ in its default.
struct BlockPropertyRow {
  uint16_t property;
  uint16_t default_value;
};

struct BlockRow {
  uint16_t name;
  uint16_t first_property;
  uint8_t property_count;
  bool transparent;
  uint8_t filter_light;
  uint8_t emit_light;
  bool solid;
};

struct ReleaseRow {
  const char *game_version;
  int32_t data_version;
  // The index of the release's bitmap in kStateTableMembers, not a number of blocks.
  uint8_t members;
};

namespace {

#include "names/block_states_data.inc"

// Includes the colon, so that removing this prefix leaves the bare name the tables store.
constexpr std::string_view kGameNamespace = "minecraft:";
constexpr size_t kTableCount = std::size(kStateTableMembers);
constexpr size_t kReleaseCount = std::size(kStateReleases);

// The view's length is found by its terminating NUL, so each pooled string needs one.
std::string_view pool_string(uint16_t offset) {
  return std::string_view(kStateStrings + offset);
}

// property counts from 0 within the block's own run and is not range-checked; callers keep it
// below property_count().
const PropertyRow &property_of(const BlockRow *block, size_t property) {
  return kStateProperties[kStateBlockProperties[block->first_property + property].property];
}

}  // namespace

// The blocks of one membership bitmap, indexed by name.
struct BlockCatalogue {
  std::vector<BlockType> blocks;
  std::unordered_map<std::string_view, BlockType> by_name;
};

std::string_view BlockType::name() const {
  return pool_string(block_->name);
}

size_t BlockType::property_count() const {
  return block_->property_count;
}

std::string_view BlockType::property_name(size_t property) const {
  return pool_string(property_of(block_, property).name);
}

size_t BlockType::value_count(size_t property) const {
  return property_of(block_, property).value_count;
}

std::string_view BlockType::value(size_t property, size_t index) const {
  return pool_string(kStateValues[property_of(block_, property).first_value + index]);
}

size_t BlockType::default_value(size_t property) const {
  return kStateBlockProperties[block_->first_property + property].default_value;
}

std::optional<size_t> BlockType::find_property(std::string_view key) const {
  for (size_t i = 0; i < property_count(); ++i)
    if (property_name(i) == key) return i;
  return std::nullopt;
}

std::optional<size_t> BlockType::find_value(size_t property, std::string_view value) const {
  for (size_t i = 0; i < value_count(property); ++i)
    if (this->value(property, i) == value) return i;
  return std::nullopt;
}

bool BlockType::transparent() const {
  return block_->transparent;
}
int BlockType::filter_light() const {
  return block_->filter_light;
}
int BlockType::emit_light() const {
  return block_->emit_light;
}
bool BlockType::solid() const {
  return block_->solid;
}

const std::vector<BlockStateTable> &BlockStateTable::releases() {
  static const std::vector<BlockStateTable> tables = [] {
    std::vector<BlockStateTable> made;
    for (const ReleaseRow &release : kStateReleases)
      made.emplace_back(release.game_version, release.data_version, release.members);
    return made;
  }();
  return tables;
}

// With releases at 100, 200 and 300, a chunk of 250 gets the one at 200, and so does a chunk of
// exactly 200. A chunk of 99 gets null.
const BlockStateTable *BlockStateTable::for_data_version(int32_t data_version) {
  const std::vector<BlockStateTable> &tables = releases();
  // Releases are sorted by DataVersion: take the last one not above the chunk's.
  const auto after = std::upper_bound(
      tables.begin(), tables.end(), data_version,
      [](int32_t wanted, const BlockStateTable &table) { return wanted < table.data_version(); });
  return after == tables.begin() ? nullptr : &*(after - 1);
}

int32_t BlockStateTable::newest_data_version() {
  return kStateReleases[kReleaseCount - 1].data_version;
}

std::string_view BlockStateTable::source() {
  return kStatePackage;
}

const BlockCatalogue &BlockStateTable::catalogue() const {
  // Built on first use, once per bitmap, whichever thread asks first.
  static std::array<BlockCatalogue, kTableCount> catalogues;
  // One flag for each bitmap, so building one catalogue does not hold up threads that ask for
  // another.
  static std::array<std::once_flag, kTableCount> built;
  std::call_once(built[members_], [this] {
    BlockCatalogue &catalogue = catalogues[members_];
    const uint32_t *words = kStateTableMembers[members_];
    for (size_t i = 0; i < std::size(kStateBlocks); ++i) {
      // Row i is bit i % 32 of word i / 32: row 37 is bit 5 of word 1.
      if ((words[i / 32] >> (i % 32) & 1) == 0) continue;
      const BlockType block(&kStateBlocks[i]);
      catalogue.blocks.push_back(block);
      catalogue.by_name.emplace(block.name(), block);
    }
  });
  return catalogues[members_];
}

std::optional<BlockType> BlockStateTable::find(std::string_view name) const {
  // "stone" and "minecraft:stone" both look up "stone"; "somemod:stone" finds nothing, as the
  // tables hold the game's blocks alone.
  if (name.starts_with(kGameNamespace)) {
    name.remove_prefix(kGameNamespace.size());
  } else if (name.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto &by_name = catalogue().by_name;
  const auto found = by_name.find(name);
  if (found == by_name.end()) return std::nullopt;
  return found->second;
}

const std::vector<BlockType> &BlockStateTable::blocks() const {
  return catalogue().blocks;
}
