// Block names: the built-in table against well-known ids and against the real
// Forge 1.7.10 level.dat, the two Forge layouts of level.dat written here,
// names refused and suggestions for typos.
#include "names/block_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "names/forge_registry.h"
#include "nbt/nbt.h"
#include "test_util.h"
#include "world/level_dat.h"

namespace {

// TEST_DATA_DIR is a macro the build has to define as a string literal. The folder holds the saved
// world that stands for real data here, next to the small worlds written by the helpers below.
const std::string kForgeWorld = std::string(TEST_DATA_DIR) + "/forge-1.7.10";

// Makes unique_ptr release the tree through the library's own nbt_free instead of delete, also
// when a helper throws halfway.
struct NbtFileDeleter {
  void operator()(nbt_file *nf) const { nbt_free(nf); }
};
using NbtFilePtr = std::unique_ptr<nbt_file, NbtFileDeleter>;

// The block entries of a 1.7.10 level.dat, read here with the NBT library
// alone: name (without its type byte) to id.
std::map<std::string, int32_t> item_data_blocks(const std::string &level_dat) {
  nbt_file *raw = nullptr;
  if (nbt_init(&raw) != NBT_OK) throw std::runtime_error("nbt_init");
  // Ownership is taken right after nbt_init succeeds, so the throws below still free the file. The
  // raw pointer stays in use for the C calls.
  NbtFilePtr nf(raw);
  if (nbt_parse(raw, level_dat.c_str()) != NBT_OK)
    throw std::runtime_error("cannot read " + level_dat);
  // The lookups run from the inside out: FML is found under the root first, then ItemData within
  // FML.
  nbt_list *list =
      nbt_cast_list(nbt_find_tag_by_name("ItemData", nbt_find_tag_by_name("FML", raw->root)));
  if (list == nullptr) throw std::runtime_error("no FML.ItemData");
  std::map<std::string, int32_t> blocks;
  for (int32_t k = 0; k < list->length; ++k) {
    // List elements are bare payloads without a tag around them, while the lookup by name wants a
    // tag. This nameless one on the stack only borrows the payload, which still belongs to the
    // tree.
    nbt_tag entry{TAG_COMPOUND, nullptr, list->content[k]};
    const std::string key = nbt_cast_string(nbt_find_tag_by_name("K", &entry));
    // Keys that start with byte 1 are blocks and the rest are passed over, so
    // "\x01minecraft:stone" is stored as "minecraft:stone". An empty key is harmless, since key[0]
    // of an empty std::string is the null character.
    if (key[0] == '\x01') blocks[key.substr(1)] = *nbt_cast_int(nbt_find_tag_by_name("V", &entry));
  }
  return blocks;
}

// ---- building level.dat files

void add_child(nbt_tag *parent, nbt_tag *child) {
  // The library takes the child first and the parent second, the reverse of this helper. The null
  // test comes first, so a missing child never reaches the library.
  if (child == nullptr || nbt_add_tag(child, parent) == nullptr)
    throw std::runtime_error("cannot build level.dat");
}

// The tag comes back without an owner. The caller has to attach it to the tree, or make it the
// root, so that it is freed with the file.
nbt_tag *compound(const char *name) {
  nbt_tag *t = nullptr;
  if (nbt_new_compound(&t, name) != 0) throw std::runtime_error("cannot build level.dat");
  return t;
}

nbt_tag *string_tag(const char *name, const std::string &value) {
  nbt_tag *t = nullptr;
  // The value is set only if the tag was made, because || stops at the first failure. Zero means
  // success for both calls.
  if (nbt_new_string(&t, name) != 0 || nbt_set_string(t, value.c_str()) != 0)
    throw std::runtime_error("cannot build level.dat");
  return t;
}

nbt_tag *int_tag(const char *name, int32_t value) {
  nbt_tag *t = nullptr;
  if (nbt_new_int(&t, name) != 0 || nbt_set_int(t, value) != 0)
    throw std::runtime_error("cannot build level.dat");
  return t;
}

// One entry of an id list; a null key or value leaves that child out, and
// a value given as text stores V as a string.
struct Entry {
  // Null leaves K out altogether, which is a different case from "", where K is present but empty.
  const char *key;
  // An empty optional leaves V out.
  std::optional<int32_t> id;
  // The default lets ordinary entries be written with two fields. Set this only when id is empty,
  // or the compound would get two children named V.
  const char *id_text = nullptr;
};

// Entries are written in the order given. The tests with repeated names and ids depend on that,
// because there the first entry wins.
nbt_tag *entry_list(const char *name, const std::vector<Entry> &entries) {
  nbt_tag *list = nullptr;
  // The element type is fixed here, so an empty vector still gives a proper list of compounds with
  // no elements.
  if (nbt_new_list(&list, name, TAG_COMPOUND) != 0)
    throw std::runtime_error("cannot build level.dat");
  for (const Entry &e : entries) {
    // A list element is a bare compound; a nameless holder lets it take children.
    nbt_tag holder{TAG_COMPOUND, nullptr, calloc(1, sizeof(nbt_compound))};
    if (holder.value == nullptr) throw std::bad_alloc();
    if (e.key != nullptr) add_child(&holder, string_tag("K", e.key));
    if (e.id) add_child(&holder, int_tag("V", *e.id));
    // This V has the right name but the wrong type, so a reader has to check the type and not just
    // find the tag.
    if (e.id_text != nullptr) add_child(&holder, string_tag("V", e.id_text));
    // Only the payload goes into the list; the holder was needed just to attach K and V.
    nbt_add_list_item(holder.value, list);
  }
  return list;
}

// kItemData is one flat list of blocks and items, told apart by the first byte of the key.
// kRegistries gives each kind its own compound with an "ids" list, so its keys carry no such byte.
enum class Layout { kItemData, kRegistries };

// Writes dir/level.dat with a Data compound and, under the compound root,
// the blocks in the given layout (the registries' under the name
// block_registry) and the items wherever that layout keeps them.  Keys are
// given without 1.7.10's type byte, which is added here.
void write_forge_level(const std::string &dir, Layout layout, const std::vector<Entry> &blocks,
                       const std::vector<Entry> &items, const char *root = "FML",
                       const char *block_registry_name = "minecraft:blocks") {
  nbt_file *raw = nullptr;
  if (nbt_init(&raw) != NBT_OK) throw std::runtime_error("nbt_init");
  NbtFilePtr nf(raw);
  raw->root = compound("");
  nbt_tag *fml = compound(root);
  // Compounds are attached while still empty and filled afterwards through the same pointer. If a
  // later step throws, what was built so far hangs from the root and is freed with it.
  add_child(raw->root, fml);
  nbt_tag *data = compound("Data");
  add_child(raw->root, data);
  add_child(data, int_tag("version", 19133));
  if (layout == Layout::kItemData) {
    // Entry holds plain pointers, so the prefixed keys need an owner that lives until the list has
    // been written.
    std::vector<std::string> keys;
    std::vector<Entry> all;
    // A null key gets an empty placeholder, which keeps keys[k] in step with blocks[k]. An empty
    // key becomes the type byte alone.
    for (const Entry &e : blocks) keys.push_back(e.key ? "\x01" + std::string(e.key) : "");
    // There is no null test here, so entries for items must have a key.
    for (const Entry &e : items) keys.push_back("\x02" + std::string(e.key));
    // Pointers into keys are taken only now that it is complete. Taken in the loops above, they
    // could dangle when push_back moves the strings to new storage.
    for (size_t k = 0; k < keys.size(); ++k) {
      // The index runs through the blocks and then the items: with the 13 blocks of kModBlocks, k
      // = 13 is items[0].
      Entry e = k < blocks.size() ? blocks[k] : items[k - blocks.size()];
      // A null key stays null instead of pointing at its placeholder, so entry_list still leaves K
      // out.
      if (e.key != nullptr) e.key = keys[k].c_str();
      all.push_back(e);
    }
    add_child(fml, entry_list("ItemData", all));
  } else {
    nbt_tag *registries = compound("Registries");
    add_child(fml, registries);
    nbt_tag *block_registry = compound(block_registry_name);
    add_child(registries, block_registry);
    add_child(block_registry, entry_list("ids", blocks));
    // This name is fixed, whatever the block registry is called, so a test can misname the blocks'
    // registry and leave the items' as it is.
    nbt_tag *item_registry = compound("minecraft:items");
    add_child(registries, item_registry);
    add_child(item_registry, entry_list("ids", items));
  }
  // A result of zero or less counts as failure, so a test does not go on with a missing file.
  if (nbt_write(raw, (dir + "/level.dat").c_str()) <= 0)
    throw std::runtime_error("cannot write level.dat");
}

// A small modded world: a mod's block above 255, one on an id the game
// gave to a later block (slime, 165), a vanilla block moved to another id,
// names differing only in case, and entries the reader must pass over (bad
// ids, wrong types, missing or empty names, a second entry for a name or an
// id).
const std::vector<Entry> kModBlocks = {
    {"minecraft:stone", 1},
    {"minecraft:lapis_ore", 600},
    {"thermalfoundation:ore", 300},
    {"testmod:Marble", 165},
    {"testmod:marbles", 302},
    {"testmod:too_high", 4096},
    {"testmod:negative", -1},
    {"testmod:text_id", std::nullopt, "310"},
    {"testmod:no_id", std::nullopt},
    {nullptr, 311},
    {"", 312},
    {"thermalfoundation:ore", 313},
    {"testmod:same_id", 300},
};
// No block entry uses id 4000, so a name found for it could only come from reading an item as a
// block.
const std::vector<Entry> kModItems = {{"testmod:wrench", 4000}};

std::string make_forge_world(const ScratchDir &dir, Layout layout) {
  const std::string world = dir.file("world");
  // mkdir fails when the folder exists, so this can be called once for each ScratchDir. Tests that
  // need both layouts make a new one for each.
  if (mkdir(world.c_str(), 0755) != 0) throw std::runtime_error("mkdir");
  write_forge_level(world, layout, kModBlocks, kModItems);
  return world;
}

// ---- the built-in table

TEST(BuiltInNames, WellKnownIdsBothWays) {
  const struct {
    const char *name;
    int32_t id;
  } cases[] = {
      {"air", 0},
      {"stone", 1},
      {"grass", 2},
      {"flowing_water", 8},
      {"water", 9},
      {"coal_ore", 16},
      {"log", 17},
      {"lapis_ore", 21},
      {"tallgrass", 31},
      {"red_flower", 38},
      {"double_stone_slab", 43},
      {"redstone_wire", 55},
      {"lit_furnace", 62},
      {"lit_redstone_ore", 74},
      {"reeds", 83},
      {"monster_egg", 97},
      {"emerald_ore", 129},
      {"quartz_ore", 153},
      {"stained_hardened_clay", 159},
      {"slime", 165},
      {"magma", 213},
      {"white_shulker_box", 219},
      {"silver_shulker_box", 227},
      {"black_shulker_box", 234},
      {"white_glazed_terracotta", 235},
      {"black_glazed_terracotta", 250},
      {"concrete", 251},
      {"concrete_powder", 252},
      {"structure_block", 255},
  };
  // Nothing is loaded: a BlockNames answers from the built-in table as soon as it is constructed.
  const BlockNames names;
  for (const auto &c : cases) {
    const std::string full = std::string("minecraft:") + c.name;
    EXPECT_EQ(names.id_of(full), c.id) << full;
    // A name without a namespace is taken as the game's, but name_of gives the full form back in
    // both cases.
    EXPECT_EQ(names.id_of(c.name), c.id) << c.name;
    EXPECT_EQ(names.name_of(c.id), full) << c.id;
  }
}

// Goes from id to name and back, so two ids sharing a name would fail for at least one of them.
TEST(BuiltInNames, EveryNameStandsForItsOwnIdAndUnusedIdsHaveNone) {
  const BlockNames names;
  int named = 0;
  for (int32_t id = 0; id < 256; ++id) {
    const std::optional<std::string_view> name = names.name_of(id);
    if (!name) continue;
    ++named;
    EXPECT_TRUE(name->starts_with("minecraft:")) << *name;
    EXPECT_EQ(names.id_of(*name), id) << *name;
  }
  // The 256 ids less 253 and 254, the two gaps checked next.
  EXPECT_EQ(named, 254);
  // Besides the gaps, this tries ids just past the table, far past it and below zero, which must
  // give no name instead of an out-of-range read.
  for (int32_t id : {253, 254, 256, 4095, -1}) EXPECT_EQ(names.name_of(id), std::nullopt) << id;
}

TEST(BuiltInNames, AgreeWithEveryVanillaBlockOfTheForge1710World) {
  const std::map<std::string, int32_t> blocks = item_data_blocks(kForgeWorld + "/level.dat");
  const BlockNames builtin;
  // The count keeps the test from passing on an empty list, where the loop would compare nothing.
  int vanilla = 0;
  for (const auto &[name, id] : blocks) {
    if (!name.starts_with("minecraft:")) continue;
    ++vanilla;
    EXPECT_EQ(builtin.name_of(id), name) << id;
  }
  EXPECT_EQ(vanilla, 171);  // ids 0-175 but 165-169, which a mod holds there
}

// ---- world tables

TEST(WorldNames, Forge1710LevelDat) {
  const std::map<std::string, int32_t> blocks = item_data_blocks(kForgeWorld + "/level.dat");
  BlockNames names;
  // The LevelDat is a temporary that is gone after this statement, so the lookups below have to
  // work without it.
  names.load(LevelDat::read(kForgeWorld).root());
  EXPECT_EQ(names.world_block_count(), 811u);
  for (const auto &[name, id] : blocks) {
    EXPECT_EQ(names.id_of(name), id) << name;
    EXPECT_EQ(names.name_of(id), name) << id;
  }
  EXPECT_EQ(names.id_of("lotr:tile.dwarvenDoor"), 414);
  EXPECT_EQ(names.id_of("minecraft:glass"), 20);
  EXPECT_EQ(names.id_of("glass"), 20);
  EXPECT_EQ(names.name_of(165), "lotr:tile.rock");
  // 1.8's slime block has the id a mod holds in this world; an item's name is
  // no block's.
  EXPECT_EQ(names.id_of("slime"), std::nullopt);
  EXPECT_EQ(names.id_of("minecraft:poisonous_potato"), std::nullopt);
}

TEST(WorldNames, BothForgeLayouts) {
  for (const Layout layout : {Layout::kItemData, Layout::kRegistries}) {
    SCOPED_TRACE(layout == Layout::kItemData ? "1.7.10 ItemData" : "1.8-1.12.2 Registries");
    ScratchDir dir;
    BlockNames names;
    names.load(LevelDat::read(make_forge_world(dir, layout)).root());

    // Five of the 13 entries survive: stone, lapis_ore, the first thermalfoundation:ore, Marble
    // and marbles. The other eight have a bad or missing id, a missing or empty name, or repeat an
    // earlier name or id.
    EXPECT_EQ(names.world_block_count(), 5u);
    EXPECT_EQ(names.id_of("thermalfoundation:ore"), 300);  // the first of two entries
    EXPECT_EQ(names.name_of(300), "thermalfoundation:ore");
    EXPECT_EQ(names.id_of("minecraft:lapis_ore"), 600);
    EXPECT_EQ(names.id_of("lapis_ore"), 600);
    EXPECT_EQ(names.name_of(600), "minecraft:lapis_ore");
    EXPECT_EQ(names.name_of(21), std::nullopt);  // lapis ore has moved away
    // testmod:Marble holds 165, so the built-in name for that id must not be offered as well.
    EXPECT_EQ(names.id_of("slime"), std::nullopt);
    EXPECT_EQ(names.name_of(165), "testmod:Marble");
    EXPECT_EQ(names.id_of("stone"), 1);
    EXPECT_EQ(names.id_of("dirt"), 3);  // not in the world's table: the built-in id
    EXPECT_EQ(names.name_of(3), "minecraft:dirt");
    // testmod:same_id is well formed but comes after the ore that already took 300, and
    // testmod:wrench is an item.
    for (const char *skipped : {"testmod:too_high", "testmod:negative", "testmod:text_id",
                                "testmod:no_id", "testmod:same_id", "testmod:wrench"})
      EXPECT_EQ(names.id_of(skipped), std::nullopt) << skipped;
    // In turn: an entry without a name, one with an empty name, the second entry for the ore, and
    // an item.
    for (int32_t id : {311, 312, 313, 4000}) EXPECT_EQ(names.name_of(id), std::nullopt) << id;
  }
}

TEST(WorldNames, DimensionFolderUsesTheWorldsLevelDat) {
  ScratchDir dir;
  const std::string world = make_forge_world(dir, Layout::kRegistries);
  // One path ends in a slash and one does not; the world folder has to be found from both.
  for (const char *dimension : {"/DIM-1", "/DIM1/"}) {
    ASSERT_EQ(mkdir((world + dimension).c_str(), 0755), 0);
    BlockNames names;
    names.load(LevelDat::read(world + dimension).root());
    EXPECT_EQ(names.id_of("thermalfoundation:ore"), 300) << dimension;
  }
  // A folder inside the world that is not a dimension folder does not lead up to the world's
  // level.dat. Reading it does not throw; it just yields no table.
  ASSERT_EQ(mkdir((world + "/region").c_str(), 0755), 0);
  BlockNames names;
  names.load(LevelDat::read(world + "/region").root());
  EXPECT_EQ(names.world_block_count(), 0u);
}

TEST(WorldNames, WorldsWithoutATableUseTheBuiltInOne) {
  ScratchDir dir;
  const std::string modded = make_forge_world(dir, Layout::kItemData);
  const std::string empty = dir.file("empty");
  const std::string garbage = dir.file("garbage");
  const std::string no_fml = dir.file("no-fml");
  const std::string empty_fml = dir.file("empty-fml");
  for (const std::string &d : {empty, garbage, no_fml, empty_fml})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  // Seven bytes of plain text: a file that exists but cannot be parsed has to be handled like an
  // absent one.
  write_file(garbage + "/level.dat", Bytes{'n', 'o', 't', ' ', 'N', 'B', 'T'});
  write_file(no_fml + "/level.dat",
             read_file(std::string(TEST_DATA_DIR) + "/anvil-world/level.dat"));
  // Here the compound and both registries exist, but their lists are empty.
  write_forge_level(empty_fml, Layout::kRegistries, {}, {});

  for (const std::string &world : {empty, garbage, no_fml, empty_fml}) {
    BlockNames names;
    names.load(LevelDat::read(modded).root());  // loading again must drop this table
    names.load(LevelDat::read(world).root());
    EXPECT_EQ(names.world_block_count(), 0u) << world;
    // The first load put lapis_ore at 600 and a mod's block at 165, so 21 here and slime on the
    // next line show that nothing of it is left.
    EXPECT_EQ(names.id_of("lapis_ore"), 21) << world;
    EXPECT_EQ(names.id_of("slime"), 165) << world;
    EXPECT_EQ(names.id_of("thermalfoundation:ore"), std::nullopt) << world;
  }
}

// ---- the registry as such

TEST(ForgeRegistry, EverySpellingOfTheCompoundAndTheBlockRegistry) {
  // Two entries must be dropped: the empty name and the id given as text. The second create:gabbro
  // must stay, since this reader reports repeats and leaves the choice to its caller.
  const std::vector<Entry> blocks = {{"minecraft:stone", 1},
                                     {"create:gabbro", 2},
                                     {"create:Gabbro", 3},
                                     {"", 4},
                                     {"bop:text_id", std::nullopt, "5"},
                                     {"bop:mud", 6},
                                     {"create:gabbro", 7}};
  const struct {
    const char *root;
    const char *registry;
    // Whether this pair of spellings is recognised. "Fml" shows that only the two exact cases
    // count, and "minecraft:item" that another registry is not taken for the blocks'.
    bool read;
  } cases[] = {
      {"fml", "minecraft:block", true},   // 1.13 and later
      {"FML", "minecraft:blocks", true},  // 1.8 to 1.12.2
      {"fml", "minecraft:blocks", true}, {"FML", "minecraft:block", true},
      {"Fml", "minecraft:block", false}, {"fml", "minecraft:item", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.registry);
    ScratchDir dir;
    write_forge_level(dir.path(), Layout::kRegistries, blocks, {{"create:wrench", 1}}, c.root,
                      c.registry);
    // Plain pairs can be compared as a whole and printed by the test library, and they keep the
    // order in which the entries were read.
    std::vector<std::pair<std::string, int32_t>> read;
    for (const RegisteredBlock &block : read_forge_blocks(LevelDat::read(dir.path()).root()))
      read.emplace_back(block.name, block.id);
    // The DIM-1 folder is never created here; the path alone is enough to lead to the level.dat
    // above it.
    const ModBlockNames mods = read_mod_block_names(LevelDat::read(dir.path() + "/DIM-1").root());
    if (!c.read) {
      // An unrecognised spelling gives empty results, not an exception.
      EXPECT_TRUE(read.empty());
      EXPECT_TRUE(mods.empty());
      continue;
    }
    EXPECT_EQ(read, (std::vector<std::pair<std::string, int32_t>>{{"minecraft:stone", 1},
                                                                  {"create:gabbro", 2},
                                                                  {"create:Gabbro", 3},
                                                                  {"bop:mud", 6},
                                                                  {"create:gabbro", 7}}));
    // A dimension folder reads its world's level.dat; the game's names are no mod's.
    EXPECT_EQ(mods.names(),
              (std::set<std::string, std::less<>>{"bop:mud", "create:Gabbro", "create:gabbro"}));
    // "bop" comes from bop:mud alone, as bop:text_id was dropped.
    EXPECT_EQ(mods.namespaces(), (std::set<std::string, std::less<>>{"bop", "create"}));
  }
}

// ---- refusals and suggestions

TEST(BlockNamesLookup, RefusesUnknownNamesAndWrongCase) {
  // With a world loaded, a mod's names can be refused for the same faults as the game's: wrong
  // case, spaces, a missing half, a number, or the type byte left on. A mod's block also needs its
  // namespace, although plain "glass" is accepted.
  BlockNames names;
  names.load(LevelDat::read(kForgeWorld).root());
  for (const char *name :
       {"Stone", "minecraft:Stone", "Minecraft:stone", "STONE", "stone ", " stone", "", ":stone",
        "minecraft:", "minecraft:minecraft:stone", "21", "0x15", "lotr:tile.DwarvenDoor",
        "tile.dwarvenDoor", "dwarvenDoor", "lotr:", "\x01minecraft:stone"})
    EXPECT_EQ(names.id_of(name), std::nullopt) << '"' << name << '"';
}

TEST(BlockNamesLookup, SuggestsCloseNames) {
  ScratchDir dir;
  BlockNames builtin, forge1710, modded;
  forge1710.load(LevelDat::read(kForgeWorld).root());
  modded.load(LevelDat::read(make_forge_world(dir, Layout::kRegistries)).root());
  const struct {
    // A reference, so the three tables must outlive this array; they are declared before it for
    // that reason.
    const BlockNames &names;
    const char *typed;
    const char *expected;  // null: no suggestion
  } cases[] = {
      {builtin, "Lapis_Ore", "minecraft:lapis_ore"},
      {builtin, "lapis_or", "minecraft:lapis_ore"},
      {builtin, "minecraft:redstone_oer", "minecraft:redstone_ore"},
      {builtin, "stnoe", "minecraft:stone"},
      {builtin, "MINECRAFT:GOLD_ORE", "minecraft:gold_ore"},
      {builtin, "emerald_ores", "minecraft:emerald_ore"},
      {builtin, "xyzzy", nullptr},
      {builtin, "diamond", nullptr},
      {builtin, "", nullptr},
      {forge1710, "lotr:tile.DwarvenDoor", "lotr:tile.dwarvenDoor"},
      {forge1710, "tile.dwarvenDoor", "lotr:tile.dwarvenDoor"},
      {forge1710, "lotr:tile.dwarvenDor", "lotr:tile.dwarvenDoor"},
      {modded, "ore", "thermalfoundation:ore"},
      {modded, "thermalfoundation:oer", "thermalfoundation:ore"},
      {modded, "testmod:marble", "testmod:Marble"},  // case before one edit ("marbles")
  };
  for (const auto &c : cases) {
    const std::optional<std::string_view> suggestion = c.names.suggest(c.typed);
    if (c.expected == nullptr) {
      EXPECT_EQ(suggestion, std::nullopt) << c.typed;
    } else {
      // Comparing the optional itself means that a missing suggestion fails the check instead of
      // being dereferenced.
      EXPECT_EQ(suggestion, c.expected) << c.typed;
    }
  }
  // A name the world refuses is never offered.
  for (const BlockNames *names : {&forge1710, &modded}) {
    // One letter more than slime, which would be the obvious suggestion, but a mod holds 165 in
    // both worlds.
    const std::optional<std::string_view> suggestion = names->suggest("slimee");
    EXPECT_NE(suggestion, "minecraft:slime");
    // Some other name may be suggested, or none, but whatever is offered must be one the same
    // table accepts.
    if (suggestion) {
      EXPECT_TRUE(names->id_of(*suggestion).has_value()) << *suggestion;
    }
  }
}

}  // namespace

namespace {

TEST(BlockNamesGlobs, MatchTheWorldsNamesAndTheGames) {
  BlockNames builtin;
  // A pattern without a namespace matches the game's full names. The star also spans underscores:
  // 74 is lit_redstone_ore.
  EXPECT_EQ(builtin.ids_matching("*_ore"),
            (std::vector<int32_t>{14, 15, 16, 21, 56, 73, 74, 129, 153}));
  EXPECT_EQ(builtin.ids_matching("minecraft:*stairs").size(), 14u);  // oak 53 to purpur 203
  // Both underscores are required, so lit_furnace (62) does not match while lit_redstone_ore (74)
  // does.
  EXPECT_EQ(builtin.ids_matching("lit_*_*"), (std::vector<int32_t>{74, 124}));
  EXPECT_TRUE(builtin.ids_matching("quark:*").empty());

  const std::map<std::string, int32_t> blocks = item_data_blocks(kForgeWorld + "/level.dat");
  BlockNames names;
  names.load(LevelDat::read(kForgeWorld).root());
  // The expected ids come from the separate reading of the file, so they do not depend on the
  // matcher under test.
  std::vector<int32_t> ores, lotr;
  for (const auto &[name, id] : blocks) {
    if (name.starts_with("lotr:")) lotr.push_back(id);
    if (name.starts_with("lotr:tile.ore")) ores.push_back(id);
  }
  // The map is ordered by name, while ids_matching gives ascending ids, so both lists are sorted
  // before the comparison.
  std::sort(ores.begin(), ores.end());
  std::sort(lotr.begin(), lotr.end());
  EXPECT_EQ(names.ids_matching("lotr:*"), lotr);
  EXPECT_EQ(names.ids_matching("lotr:tile.ore*"), ores);
  // minecraft:slime is 165 only where no mod holds 165.
  EXPECT_TRUE(names.ids_matching("slime").empty());
  EXPECT_EQ(names.suggest_namespace("lort"), "lotr");
  // A namespace that exists needs no correction, so nothing is suggested for it.
  EXPECT_EQ(names.suggest_namespace("lotr"), std::nullopt);
  EXPECT_EQ(builtin.suggest_namespace("minecraf"), "minecraft");
}

}  // namespace
