// Block patterns: parsing, checking against a release's table with the
// close match offered, matching palette states, the state that replaces an
// old one, and whether a replacement keeps the light.
#include "names/patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// Dereferences the lookup at once, so the data version passed must be one that for_data_version
// has a table for. The messages expected below show which release a number stands for: 4671 is
// 1.21.11, 2586 is 1.16.5 and 3465 is 1.20.1.
const BlockStateTable &table(int32_t data_version) {
  return *BlockStateTable::for_data_version(data_version);
}

// Throws when the text does not parse, so a slip in a case table ends the test with the parser's
// own message instead of reading a value that is not there. The test of malformed patterns calls
// parse_block_pattern itself for this reason.
BlockPattern pattern(std::string_view text, PatternUse use = PatternUse::kMatch) {
  Result<BlockPattern> parsed = parse_block_pattern(text, use);
  if (!parsed.ok()) throw std::runtime_error(parsed.status().what());
  return parsed.value();
}

// A block state written as a pattern: "minecraft:oak_log[axis=x]".
BlockState state(std::string_view text) {
  // kNew makes the parser refuse a whole namespace or a glob, so the result is one block state.
  // The name comes back in full: "stone" gives minecraft:stone.
  const BlockPattern parsed = pattern(text, PatternUse::kNew);
  return {parsed.name(), parsed.properties};
}

// A palette entry as a chunk may hold it, its name as written ("stone" too).
struct PaletteEntry {
  // The name is cut from the raw text and not taken from the parsed pattern, so "stone" stays bare
  // while the properties still come from the parser. Without a '[' find gives npos and substr
  // keeps the whole text. The :: is needed because the member called state hides the function
  // inside the class.
  explicit PaletteEntry(std::string_view text)
      : state{std::string(text.substr(0, text.find('['))), ::state(text).properties},
        views(state.property_views()) {}
  // Callers hold the entry in a named local while they use the view, so the strings it was made
  // from are still there.
  StateView view() const { return {state.name, views}; }

  // Must stay declared before views: members are initialised in the order of declaration, and
  // views is built by calling property_views() on this one.
  BlockState state;
  std::vector<PropertyView> views;
};

// Accepted spellings and the form they are brought to: a missing namespace becomes minecraft,
// spaces around a key or value are dropped, and empty brackets mean the same as none.
TEST(PatternParse, GoodPatterns) {
  struct Case {
    const char *text;
    PatternUse use;
    const char *name;
    Properties properties;
  };
  const Case cases[] = {
      {"stone", PatternUse::kNew, "minecraft:stone", {}},
      {"minecraft:oak_log[axis=y]", PatternUse::kMatch, "minecraft:oak_log", {{"axis", "y"}}},
      {"oak_stairs[facing=east, half=top]",
       PatternUse::kNew,
       "minecraft:oak_stairs",
       {{"facing", "east"}, {"half", "top"}}},
      {"oak_stairs[ half = top ]", PatternUse::kMatch, "minecraft:oak_stairs", {{"half", "top"}}},
      {"stone[]", PatternUse::kMatch, "minecraft:stone", {}},
      {"create:*", PatternUse::kMatch, "create:*", {}},
      {"minecraft:*", PatternUse::kMatch, "minecraft:*", {}},
      {"some-mod.x:block/part_2[power=15]",
       PatternUse::kNew,
       "some-mod.x:block/part_2",
       {{"power", "15"}}},
  };
  for (const Case &c : cases) {
    const Result<BlockPattern> parsed = parse_block_pattern(c.text, c.use);
    // An assertion and not an expectation, since the lines after it read value(), which needs a
    // parse that succeeded.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.status().what();
    EXPECT_EQ(parsed.value().name(), c.name) << c.text;
    EXPECT_EQ(parsed.value().properties, c.properties) << c.text;
    // The expected flag is worked out from the expected name: "create:*" ends with ":*" and must
    // report a whole namespace, "minecraft:stone" must not.
    EXPECT_EQ(parsed.value().whole_namespace(), std::string_view(c.name).ends_with(":*")) << c.text;
  }
}

// Each message repeats the pattern as it was typed between a fixed opening and the fault, so the
// empty text leaves a space before the colon.
TEST(PatternParse, MalformedPatternsNamedWithTheFault) {
  struct Case {
    const char *text;
    PatternUse use;
    const char *message;
  };
  // The use decides some of these: create:* is refused here as a new block but accepted for
  // matching in the test above. A correction is offered in the two cases where lower case alone
  // mends the text, Stone and axis=Y; "oak log" gets only the list of characters allowed.
  const Case cases[] = {
      {"", PatternUse::kMatch, "Malformed block pattern : it is empty"},
      {"create:*", PatternUse::kNew,
       "Malformed block pattern create:*: the new block is one block state, not a whole "
       "namespace"},
      {"*", PatternUse::kMatch,
       "Malformed block pattern *: '*' needs a namespace, as in somemod:*"},
      {"*_ore", PatternUse::kNew,
       "Malformed block pattern *_ore: the new block is one block state, not a glob of many"},
      {"create:*[a=b]", PatternUse::kMatch,
       "Malformed block pattern create:*[a=b]: a whole namespace takes no properties"},
      {"minecraft:", PatternUse::kMatch,
       "Malformed block pattern minecraft:: there is no block name"},
      {":stone", PatternUse::kMatch,
       "Malformed block pattern :stone: there is no namespace before ':'"},
      {"a:b:c", PatternUse::kMatch, "Malformed block pattern a:b:c: a name has one ':'"},
      {"oak log", PatternUse::kMatch,
       "Malformed block pattern oak log: ' ' cannot be part of a block name (a-z, 0-9, _, -, . and "
       "/ can)"},
      {"Stone", PatternUse::kMatch,
       "Malformed block pattern Stone: 'S' cannot be part of a block name (a-z, 0-9, _, -, . and / "
       "can) (did you mean stone?)"},
      {"oak_log[axis=y", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=y: no ']' closes the properties"},
      {"oak_log[axis=y]x", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=y]x: there is text after ']'"},
      {"oak_log[axis]", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis]: property axis has no '=value'"},
      {"oak_log[=y]", PatternUse::kMatch,
       "Malformed block pattern oak_log[=y]: a property has no name"},
      {"oak_log[axis=]", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=]: property axis has no value"},
      {"oak_log[axis=y,]", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=y,]: a property is empty"},
      {"oak_log[axis=y,axis=x]", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=y,axis=x]: property axis is given twice"},
      {"oak_log[axis=Y]", PatternUse::kMatch,
       "Malformed block pattern oak_log[axis=Y]: 'Y' cannot be part of a property or value (a-z, "
       "0-9 and _ can) (did you mean oak_log[axis=y]?)"},
      {"oak_log]", PatternUse::kMatch,
       "Malformed block pattern oak_log]: ']' cannot be part of a block name (a-z, 0-9, _, -, . "
       "and / can)"},
  };
  for (const Case &c : cases) {
    const Result<BlockPattern> parsed = parse_block_pattern(c.text, c.use);
    EXPECT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.status().code(), StatusCode::kInvalid) << c.text;
    EXPECT_EQ(parsed.status().what(), c.message) << c.text;
  }
}

// The text goes through pattern() first, so it has to be well formed; what is tested here is
// whether the names, properties and values exist in the given release.
TEST(PatternCheck, UnknownNamesPropertiesAndValuesWithCloseMatches) {
  struct Case {
    const char *text;
    int32_t data_version;
    const char *message;  // null: the pattern is good
  };
  // The advice depends on what is known. A near miss gets one suggestion (stne gives stone, nort
  // gives north). A block that other releases have gets their range instead, as dirt_path does at
  // 2586, while at 2724 it is good. With nothing close, the properties or values that do exist are
  // listed, as for axis=up. A mod's block passes with any property, because no registry is handed
  // in.
  const Case cases[] = {
      {"stone", 4671, nullptr},
      {"oak_stairs[half=top,waterlogged=true]", 4671, nullptr},
      {"minecraft:*", 4671, nullptr},
      {"create:anything[any=thing]", 4671, nullptr},
      {"stne", 4671, "Unknown block minecraft:stne in 1.21.11 (did you mean minecraft:stone?)"},
      {"qqqqqqqq", 4671, "Unknown block minecraft:qqqqqqqq in 1.21.11"},
      {"dirt_path", 2586,
       "Unknown block minecraft:dirt_path in 1.16.5: it is a block of 1.17 to 26.1"},
      {"grass_path", 4671,
       "Unknown block minecraft:grass_path in 1.21.11: it is a block of 1.13 to 1.16.5"},
      {"dirt_path", 2724, nullptr},
      {"short_grass", 3465,
       "Unknown block minecraft:short_grass in 1.20.1: it is a block of 1.20.3 to 26.1"},
      {"oak_log[axs=y]", 4671, "Block minecraft:oak_log has no property axs (did you mean axis?)"},
      {"oak_stairs[colour=red]", 4671,
       "Block minecraft:oak_stairs has no property colour; its properties are facing, half, shape, "
       "waterlogged"},
      {"stone[axis=y]", 4671, "Block minecraft:stone has no property axis; it has no properties"},
      {"oak_stairs[facing=nort]", 4671,
       "Property facing of minecraft:oak_stairs has no value nort (did you mean north?)"},
      {"oak_log[axis=w]", 4671,
       "Property axis of minecraft:oak_log has no value w (did you mean x?)"},
      {"oak_log[axis=up]", 4671,
       "Property axis of minecraft:oak_log has no value up; its values are x, y, z"},
      {"oak_leaves[distance=0]", 1519,
       "Property distance of minecraft:oak_leaves has no value 0 (did you mean 1?)"},
  };
  for (const Case &c : cases) {
    const Status message = check_block_pattern(pattern(c.text), table(c.data_version));
    // Success and a null message both turn into "(good)", so one comparison covers good and bad
    // cases and a failure shows the text that came back.
    EXPECT_EQ(message.ok() ? "(good)" : message.what(), c.message ? c.message : "(good)") << c.text;
  }
}

TEST(PatternCheck, ModNamesAgainstTheWorldsRegistry) {
  ModBlockNames mods;
  // Six names go in and three are kept. The minecraft name, the one without a namespace and the
  // one with nothing after the colon are left out.
  for (const char *name : {"create:gabbro", "create:andesite_casing", "bop:mud", "minecraft:stone",
                           "no_namespace", "empty:"})
    mods.add(name);
  EXPECT_EQ(mods.names().size(), 3u);
  struct Case {
    const char *text;
    const char *message;
  };
  // The registry holds names only, so bop:mud[level=1] passes although nothing is known about
  // level. Plain stone passes too, though the registry did not keep it: minecraft names are judged
  // by the table. For a whole namespace the suggestion is a namespace as well, crate:* giving
  // create:*.
  const Case cases[] = {
      {"create:gabbro", nullptr},
      {"create:*", nullptr},
      {"bop:mud[level=1]", nullptr},
      {"stone", nullptr},
      {"create:gabro",
       "Unknown block create:gabro: the world's Forge registry has no such block (did you mean "
       "create:gabbro?)"},
      {"crate:*",
       "No block of namespace crate in the world's Forge registry (did you mean create:*?)"},
      {"zzz:*", "No block of namespace zzz in the world's Forge registry"},
  };
  for (const Case &c : cases) {
    const Status message = check_block_pattern(pattern(c.text), table(4671), &mods);
    EXPECT_EQ(message.ok() ? "(good)" : message.what(), c.message ? c.message : "(good)") << c.text;
  }
  // Without a registry every mod name is taken as given.
  EXPECT_TRUE(check_block_pattern(pattern("create:gabro"), table(4671), nullptr).ok());
  // A registry without names counts as no registry. Otherwise each mod pattern would be refused in
  // a world that yields no names.
  const ModBlockNames none;
  EXPECT_TRUE(check_block_pattern(pattern("create:gabro"), table(4671), &none).ok());
}

// The pattern's properties are a minimum: those it does not mention may have any value, but one
// mentioned with another value is enough to refuse the state.
TEST(PatternMatch, StatesOfThePattern) {
  struct Case {
    const char *pattern;
    const char *state;
    bool with_table;
    bool matches;
  };
  // with_table matters where the state leaves a property out. A bare oak_log has the default
  // axis=y, so with the table it matches axis=y and not axis=x; without the table the gap cannot
  // be filled and axis=y fails too. A namespace is compared as a whole, so create:* does not take
  // created:gabbro, although the letters begin alike.
  const Case cases[] = {
      {"stone", "minecraft:stone", true, true},
      {"minecraft:stone", "stone", true, true},  // the game reads a bare name as its own
      {"stone", "minecraft:granite", true, false},
      {"stone", "create:stone", true, false},
      {"oak_log[axis=y]", "oak_log[axis=y]", false, true},
      {"oak_log[axis=y]", "oak_log[axis=x]", false, false},
      {"oak_log", "oak_log[axis=x]", false, true},
      // A property the state lacks is the block's default when the table knows it.
      {"oak_log[axis=y]", "oak_log", true, true},
      {"oak_log[axis=x]", "oak_log", true, false},
      {"oak_log[axis=y]", "oak_log", false, false},
      {"oak_stairs[half=top]", "oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]",
       true, true},
      {"oak_stairs[half=top,facing=west]",
       "oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]", true, false},
      {"create:*", "create:gabbro[axis=y]", true, true},
      {"create:*", "created:gabbro", true, false},
      {"create:*", "minecraft:stone", true, false},
      {"minecraft:*", "stone", true, true},
  };
  for (const Case &c : cases) {
    const PaletteEntry entry(c.state);
    EXPECT_EQ(pattern(c.pattern).matches(entry.view(), c.with_table ? &table(4671) : nullptr),
              c.matches)
        << c.pattern << " against " << c.state;
  }
}

// For each property of the new block the value written in the pattern wins, then the old state's
// value if the new block allows it, then the default. Old properties the new block lacks are
// dropped.
TEST(PatternReplacement, PropertiesCarriedOverDefaultedOrGiven) {
  struct Case {
    const char *old_state;
    const char *new_block;
    const char *expected;
  };
  // The hopper shows both losses: enabled is no property of stairs and vanishes, while facing is
  // one but does not allow down, so it falls back to north. The slab loses type but hands on
  // waterlogged=true.
  const Case cases[] = {
      {"oak_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]", "spruce_stairs",
       "minecraft:spruce_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]"},
      {"oak_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]",
       "spruce_stairs[facing=west]",
       "minecraft:spruce_stairs[facing=west,half=top,shape=outer_left,waterlogged=true]"},
      {"oak_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]", "stone",
       "minecraft:stone"},
      {"oak_log[axis=x]", "spruce_log", "minecraft:spruce_log[axis=x]"},
      {"stone", "oak_log", "minecraft:oak_log[axis=y]"},
      // Same name, value the new block does not allow: its default.
      {"hopper[enabled=true,facing=down]", "oak_stairs",
       "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=false]"},
      {"oak_slab[type=top,waterlogged=true]", "oak_stairs",
       "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=true]"},
      // A mod's old state gives what the new block also has.
      {"create:stairs[facing=south,kind=x]", "oak_stairs[half=top]",
       "minecraft:oak_stairs[facing=south,half=top,shape=straight,waterlogged=false]"},
      // A block the table does not know gets what is written, sorted as the game sorts.
      {"oak_stairs[facing=east,half=top,shape=outer_left,waterlogged=true]", "create:gabbro",
       "create:gabbro"},
      {"stone", "create:thing[b=2,a=1]", "create:thing[a=1,b=2]"},
  };
  for (const Case &c : cases) {
    const PaletteEntry old(c.old_state);
    const BlockState got =
        replacement_state(old.view(), pattern(c.new_block, PatternUse::kNew), &table(4671));
    // The expected text goes through state(), so both sides are compared with full names and with
    // their properties, not only by block.
    EXPECT_EQ(got, state(c.expected)) << c.old_state << " -> " << c.new_block;
  }
  // Without a table nothing is known: only what NEW gives.
  const PaletteEntry old("oak_stairs[facing=east]");
  // facing=east is lost here, although with the table it would carry over: without one there is no
  // telling whether spruce_stairs has such a property.
  EXPECT_EQ(replacement_state(old.view(), pattern("spruce_stairs", PatternUse::kNew), nullptr),
            state("spruce_stairs"));
}

// Keeping the light asks for more than an equal glow. Shape, water and what the heightmaps see
// count as well, so a pair may give off the same light and still be refused.
TEST(PatternLight, ReplacementsThatKeepOrChangeTheLight) {
  struct Case {
    const char *a;
    const char *b;
    bool kept;
  };
  // Properties are read as part of the state: turning a full cube keeps the light, turning stairs
  // does not, and furnace and light change with lit and level. A missing property takes its
  // default, so a bare redstone_ore counts as unlit. Two lit ores are refused even against each
  // other. For blocks the table does not know only the name decides: gabbro with another axis is
  // kept, gabbro against limestone is not.
  const Case cases[] = {
      {"stone", "andesite", true},
      {"stone", "coal_ore", true},
      {"stone", "deepslate[axis=x]", true},
      {"deepslate[axis=x]", "deepslate[axis=y]", true},  // a full cube turned
      {"stone", "glass", false},
      {"air", "torch", false},
      {"stone", "air", false},
      {"air", "short_grass", false},  // same light, but the surface heightmap sees it
      {"air", "cave_air", true},
      {"oak_leaves[distance=7,persistent=true,waterlogged=false]",
       "spruce_leaves[distance=7,persistent=true,waterlogged=false]", true},
      {"oak_leaves", "ice", false},  // same light, but one heightmap leaves leaves out
      {"glowstone", "sea_lantern", true},
      {"torch", "wall_torch[facing=east]", true},
      {"torch", "soul_torch", false},
      {"redstone_ore[lit=false]", "stone", true},
      {"redstone_ore[lit=true]", "stone", false},        // the table says 0, but lit ore glows
      {"redstone_ore", "deepslate_redstone_ore", true},  // default lit=false
      {"redstone_ore[lit=true]", "deepslate_redstone_ore[lit=true]", false},
      {"furnace[facing=north,lit=false]", "furnace[facing=north,lit=true]", false},
      {"redstone_torch[lit=true]", "redstone_wall_torch[facing=north,lit=true]", true},
      {"light[level=15,waterlogged=false]", "light[level=3,waterlogged=false]", false},
      {"oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]",
       "spruce_stairs[facing=east,half=top,shape=straight,waterlogged=false]", true},
      {"oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]",
       "oak_stairs[facing=east,half=top,shape=straight,waterlogged=true]", false},
      {"oak_stairs[facing=east,half=top,shape=straight,waterlogged=false]",
       "spruce_stairs[facing=west,half=top,shape=straight,waterlogged=false]", false},
      {"oak_slab[type=bottom,waterlogged=false]", "oak_slab[type=double,waterlogged=false]", false},
      {"create:gabbro", "create:gabbro[axis=y]", true},
      {"create:gabbro", "create:limestone", false},
      {"stone", "create:gabbro", false},
  };
  for (const Case &c : cases) {
    const PaletteEntry a(c.a), b(c.b);
    EXPECT_EQ(keeps_light(a.view(), b.view(), &table(4671)), c.kept) << c.a << " -> " << c.b;
    // Asked in both directions because the answer must not depend on which state is the old one.
    EXPECT_EQ(keeps_light(b.view(), a.view(), &table(4671)), c.kept) << c.b << " -> " << c.a;
  }
  // Without a table only the same block counts as kept, and a bare name still equals its minecraft
  // form. Stone to andesite, kept with the table above, is refused here.
  EXPECT_TRUE(keeps_light({"minecraft:stone", {}}, {"stone", {}}, nullptr));
  EXPECT_FALSE(keeps_light({"minecraft:stone", {}}, {"andesite", {}}, nullptr));
}

}  // namespace
