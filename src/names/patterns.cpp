/*
 * Turns the text of a block pattern into a BlockPattern, tells which block states it covers, and
 * works out what a replacement does to properties and light. Text goes through parse, which judges
 * form alone; check_block_pattern then compares the names with a release's table or a world's mod
 * names, and sends globs to check_glob, which calls back with one concrete block at a time.
 * replacement_state relies on that check having passed, since it copies the pattern's values
 * without testing them. Matching and the light comparison share one rule: a property missing from
 * a state counts as the block's default in the table. Most helpers pass string views, so the
 * states, tables and name sets behind them must outlive the call.
 */
#include "names/patterns.h"

#include <algorithm>

#include "names/edit_distance.h"

namespace {

// Comparing the split parts makes "stone" and "minecraft:stone" equal, which a plain string
// comparison would not.
bool same_name(std::string_view a, std::string_view b) {
  const BlockName x = split_block_name(a), y = split_block_name(b);
  return x.name_space == y.name_space && x.path == y.path;
}

// An absent key gives nullopt, which callers must keep apart from a present value: only absence
// leads to the block's default. The view returned points into the state's own storage.
std::optional<std::string_view> find_property(const StateView &state, std::string_view key) {
  for (const PropertyView &property : state.properties)
    if (property.key == key) return property.value;
  return std::nullopt;
}

// Digits count as well as letters. The ranges are compared directly, so the result does not depend
// on the locale.
bool is_lower_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The characters the game allows: in namespaces, paths, and property keys
// and values.
bool is_namespace_char(char c) {
  return is_lower_name_char(c) || c == '_' || c == '-' || c == '.';
}
bool is_path_char(char c) {
  return is_namespace_char(c) || c == '/';
}
// Narrower than the path set: '-', '.' and '/' are refused, and so is '*', which keeps globs out
// of keys and values.
bool is_property_char(char c) {
  return is_lower_name_char(c) || c == '_';
}

// Strips spaces only. A tab stays in the text and is then refused by the character check in parse.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The reason text is not a pattern, or nothing when *out holds it.
std::optional<std::string> parse(std::string_view text, PatternUse use, BlockPattern *out) {
  if (text.empty()) return "it is empty";
  const size_t bracket = text.find('[');
  // Without a bracket the position is npos and substr takes the whole text. Colons are looked for
  // in this part only, so one inside the brackets is reported as a bad property character.
  const std::string_view name = text.substr(0, bracket);
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos && name.find(':', colon + 1) != std::string_view::npos)
    return "a name has one ':'";
  const BlockName parts = split_block_name(name);
  // Only a leading colon, as in ":stone", can leave this empty, because split_block_name fills in
  // the game's namespace when there is no colon.
  if (parts.name_space.empty()) return "there is no namespace before ':'";
  if (parts.path.empty()) return "there is no block name";
  for (char c : parts.name_space)
    if (!is_namespace_char(c) && c != '*')
      return "'" + std::string(1, c) + "' cannot be part of a namespace (a-z, 0-9, _, - and . can)";

  // From here on *out is being filled, so a reason returned later leaves it half written. Its path
  // may then be empty, which reads as a whole namespace; callers must drop *out whenever a reason
  // comes back.
  out->name_space = parts.name_space;
  out->path.clear();
  out->properties.clear();
  // "create:*" returns with the path still empty, the form whole_namespace() tests for. The star
  // itself is not stored; BlockPattern::name() puts it back.
  if (parts.path == "*") {
    if (colon == std::string_view::npos) return "'*' needs a namespace, as in somemod:*";
    if (use == PatternUse::kNew) return "the new block is one block state, not a whole namespace";
    if (bracket != std::string_view::npos) return "a whole namespace takes no properties";
    return std::nullopt;
  }
  // Searches the namespace and the path together, so "*:stone" is refused for a new block just as
  // "*_ore" is.
  if (use == PatternUse::kNew && name.find('*') != std::string_view::npos)
    return "the new block is one block state, not a glob of many";
  for (char c : parts.path) {
    if (!is_path_char(c) && c != '*')
      return "'" + std::string(1, c) +
             "' cannot be part of a block name (a-z, 0-9, _, -, . and / can)";
  }
  out->path = parts.path;
  if (bracket == std::string_view::npos) return std::nullopt;

  const size_t close = text.find(']', bracket);
  if (close == std::string_view::npos) return "no ']' closes the properties";
  // The first ']' must be the last character, so even a trailing space after it is an error.
  if (close + 1 != text.size()) return "there is text after ']'";
  // In "oak_log[axis=y]" the bracket is at 7 and the close at 14, so 6 characters are taken from
  // position 8: "axis=y".
  const std::string_view inside = trim_spaces(text.substr(bracket + 1, close - bracket - 1));
  if (inside.empty()) return std::nullopt;  // "stone[]" is plain stone, as in the game
  size_t start = 0;
  // The bound is inclusive so that a trailing comma is caught. "axis=y," has size 7 and leaves
  // start at 7, which gives one more, empty item and its error; "axis=y" has size 6 and leaves
  // start at 7, which ends the loop.
  while (start <= inside.size()) {
    const size_t comma = std::min(inside.find(',', start), inside.size());
    const std::string_view item = inside.substr(start, comma - start);
    start = comma + 1;
    const size_t equals = item.find('=');
    // With no '=' the whole item becomes the key, so the message about the missing value can name
    // it.
    const std::string_view key = trim_spaces(item.substr(0, equals));
    if (key.empty())
      return item.find_first_not_of(' ') == std::string_view::npos ? "a property is empty"
                                                                   : "a property has no name";
    if (equals == std::string_view::npos)
      return "property " + std::string(key) + " has no '=value'";
    // Only the first '=' splits the item. A second one lands in the value and fails the character
    // check.
    const std::string_view value = trim_spaces(item.substr(equals + 1));
    if (value.empty()) return "property " + std::string(key) + " has no value";
    for (std::string_view part : {key, value})
      for (char c : part)
        if (!is_property_char(c))
          return "'" + std::string(1, c) +
                 "' cannot be part of a property or value (a-z, 0-9 and _ can)";
    // Keys must be unique: matches() would require both values at once, and replacement_state
    // would use only the first.
    for (const auto &[given, unused] : out->properties)
      if (given == key) return "property " + std::string(key) + " is given twice";
    out->properties.emplace_back(key, value);
  }
  return std::nullopt;
}

// The candidate fewest edits from wanted, if at most 1 + wanted's length / 5
// edits; on a tie the first.
std::optional<std::string_view> closest(std::string_view wanted,
                                        const std::vector<std::string_view> &candidates) {
  // Integer division: a 4-letter name allows 1 edit, "stone" with 5 letters allows 2, and a
  // 10-letter name allows 3.
  const size_t limit = 1 + wanted.size() / 5;
  std::optional<std::string_view> best;
  // Starting one past the limit lets the strict comparison below accept a distance equal to the
  // limit, yet keep the earlier candidate on a tie.
  size_t best_distance = limit + 1;
  for (std::string_view candidate : candidates) {
    const size_t gap = wanted.size() > candidate.size() ? wanted.size() - candidate.size()
                                                        : candidate.size() - wanted.size();
    // Each edit changes the length by at most one, so the gap in length is a lower bound on the
    // distance. A candidate that cannot beat the best is skipped before the costlier computation.
    if (gap >= best_distance) continue;
    const size_t distance = edit_distance(wanted, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

// Gives an empty string when nothing is close, so callers can append the result without a test.
std::string did_you_mean(std::optional<std::string_view> close, std::string_view prefix = "") {
  if (!close) return "";
  return " (did you mean " + std::string(prefix) + std::string(*close) + "?)";
}

std::string joined(const std::vector<std::string_view> &items) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// ": it is a block of 1.13 to 1.16.5" for a name other releases know, as a
// world holds chunks of older releases and a name may have changed since.
std::string releases_knowing(std::string_view name) {
  // Both pointers are used after the loop, so the tables from releases() must outlive it. The
  // range spans the first and last table that know the name, in the order releases() gives them;
  // those in between are not consulted.
  const BlockStateTable *first = nullptr, *last = nullptr;
  for (const BlockStateTable &release : BlockStateTable::releases()) {
    if (!release.find(name)) continue;
    if (!first) first = &release;
    last = &release;
  }
  if (!first) return "";
  if (first == last) return ": it is a block of " + std::string(first->game_version());
  return ": it is a block of " + std::string(first->game_version()) + " to " +
         std::string(last->game_version());
}

Status invalid(std::string message) {
  return Status::error(StatusCode::kInvalid, 0, std::move(message));
}

// Expects a pattern without '*' and a registry that is not empty, as check_block_pattern ensures.
// Properties go unchecked, because the registry supplies names only.
Status check_mod_name(const BlockPattern &pattern, const ModBlockNames &mods) {
  if (pattern.whole_namespace()) {
    if (mods.has_namespace(pattern.name_space)) return Status();
    // The candidates come from a sorted set, so among equally close namespaces the alphabetically
    // first is offered.
    const std::optional<std::string_view> close =
        closest(pattern.name_space, {mods.namespaces().begin(), mods.namespaces().end()});
    return invalid("No block of namespace " + pattern.name_space +
                   " in the world's Forge registry" +
                   (close ? " (did you mean " + std::string(*close) + ":*?)" : ""));
  }
  const std::string name = pattern.name();
  if (mods.contains(name)) return Status();
  const std::vector<std::string_view> names(mods.names().begin(), mods.names().end());
  return invalid("Unknown block " + name + ": the world's Forge registry has no such block" +
                 did_you_mean(closest(name, names)));
}

Status check_glob(const BlockPattern &pattern, const BlockStateTable &table,
                  const ModBlockNames *mods) {
  // This return also takes "*:*", the one whole-namespace pattern that counts as a glob. Below it
  // the path is never empty.
  if (pattern.name_space.find('*') != std::string::npos) return Status();
  if (pattern.name_space != kGameNamespace) {
    if (!mods || mods->empty()) return Status();
    // Registry names carry their namespace, so the glob is matched in its full form; the table's
    // names below are bare and are matched against the path alone.
    const std::string glob = pattern.name();
    for (const std::string &name : mods->names())
      if (glob_matches(glob, name)) return Status();
    return invalid("Block " + pattern.text() + " matches no block of the world's Forge registry");
  }
  // Stays ok until a block matches by name but refuses the properties. After the loop it therefore
  // tells "no name matched" from "names matched, none took the properties", and the message quotes
  // the first refusal.
  Status first_fault;
  for (const BlockType &known : table.blocks()) {
    if (!glob_matches(pattern.path, known.name())) continue;
    if (pattern.properties.empty()) return Status();
    // With a concrete name in place of the glob, the call below takes the exact branch, so the
    // recursion goes one level deep. For "*_log[axis=y]", one matching block that accepts axis=y
    // is enough, whatever the others lack.
    BlockPattern one = pattern;
    one.path = known.name();
    Status fault = check_block_pattern(one, table, mods);
    if (fault.ok()) return fault;
    if (first_fault.ok()) first_fault = std::move(fault);
  }
  if (!first_fault.ok())
    return invalid("No block " + pattern.text() + " in " + std::string(table.game_version()) +
                   " takes those properties: " + first_fault.what());
  return invalid("Block " + pattern.text() + " matches no block of " +
                 std::string(table.game_version()));
}

// Properties that turn or hang a block without changing its light level.
constexpr std::string_view kOrientation[] = {"axis", "face", "facing", "hanging", "rotation"};

bool is_orientation(std::string_view key) {
  return std::find(std::begin(kOrientation), std::end(kOrientation), key) != std::end(kOrientation);
}

// A state with its block, reading a property the state lacks as the block's
// default, as the game does.
struct KnownState {
  // The block is held by value but the state by reference, so a KnownState must not outlive the
  // StateView it was made from.
  BlockType block;
  const StateView &state;

  std::string_view value_of(std::string_view key) const {
    // The block is asked first: a property it does not have reads as empty even if the state
    // carries one. Comparing waterlogged with "true" is thus simply false for blocks without it.
    const std::optional<size_t> property = block.find_property(key);
    if (!property) return {};
    if (std::optional<std::string_view> value = find_property(state, key)) return *value;
    return block.value(*property, block.default_value(*property));
  }
  // Both conditions must hold. A block that fails either is treated as one whose shape matters, so
  // its orientation is compared too.
  bool opaque() const { return !block.transparent() && block.filter_light() == 15; }
  bool air() const {
    const std::string_view name = block.name();
    return name == "air" || name == "cave_air" || name == "void_air";
  }
  bool leaves() const { return block.name().ends_with("_leaves"); }
  // The light level given off; -1 for some level the table does not give.
  int emit_light() const {
    if (!block.find_property("lit")) return block.emit_light();
    if (value_of("lit") != "true") return 0;
    // A lit block whose table level is 0 does emit something, but how much is unknown; -1 keeps it
    // apart from a dark block.
    return block.emit_light() > 0 ? block.emit_light() : -1;
  }
  // Whether a property other than orientation and lit may set the level.
  bool emission_may_vary() const {
    for (size_t i = 0; i < block.property_count(); ++i)
      if (!is_orientation(block.property_name(i)) && block.property_name(i) != "lit" &&
          block.property_name(i) != "waterlogged")
        return true;
    return false;
  }
};

bool emits_alike(const KnownState &a, const KnownState &b) {
  const int x = a.emit_light(), y = b.emit_light();
  // Two dark states agree whatever their other properties. An unknown level agrees with nothing,
  // itself included: two states at -1 pass x == y but fail x > 0, so the light counts as changed.
  if (x == 0 && y == 0) return true;
  return x == y && x > 0 && !a.emission_may_vary() && !b.emission_may_vary();
}

// A property both blocks have with different values may change the block's
// shape, and the shape of a block that is not a full opaque cube (stairs,
// slabs, snow layers) decides where light passes.
bool shapes_alike(const KnownState &a, const KnownState &b) {
  const bool cubes = a.opaque() && b.opaque();
  // Walking one block's properties is enough, as only shared ones are compared and a property that
  // just one block has is skipped either way.
  for (size_t i = 0; i < a.block.property_count(); ++i) {
    const std::string_view key = a.block.property_name(i);
    // These two are left to keeps_light, which compares waterlogged itself and gets the effect of
    // lit through emits_alike.
    if (key == "lit" || key == "waterlogged" || !b.block.find_property(key)) continue;
    if (a.value_of(key) != b.value_of(key) && !(cubes && is_orientation(key))) return false;
  }
  return true;
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view text) {
  // The classic backtracking walk: linear for one '*'.
  size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before plain equality, so a '*' in the glob is always a wildcard, even
    // opposite a '*' in the text.
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and the rest is tried again.
      // With "*_ore" and "a_b_ore", the '_' at 1 matches but 'b' does not match 'o', so the walk
      // restarts from 2, fails there, and succeeds from 3. Earlier stars need no retry, since the
      // latest one can absorb whatever they would have.
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // The text is used up here, so what is left of the glob may only be stars, which match nothing;
  // any other leftover means no match.
  return g == glob.size();
}

// Splits at the first colon and checks nothing: ":x" gives an empty namespace. The parts are views
// into name, except the default namespace, which is a constant.
BlockName split_block_name(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {kGameNamespace, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// The views point into this state's strings and become invalid when its properties change or it is
// destroyed.
std::vector<PropertyView> BlockState::property_views() const {
  std::vector<PropertyView> views;
  views.reserve(properties.size());
  for (const auto &[key, value] : properties) views.push_back({key, value});
  return views;
}

bool BlockPattern::glob() const {
  // Looks at the stored fields, not at name(): for "create:*" the latter would show a star
  // although the pattern is a plain whole namespace.
  return name_space.find('*') != std::string::npos || path.find('*') != std::string::npos;
}

std::string BlockPattern::name() const {
  return name_space + ":" + (whole_namespace() ? std::string("*") : path);
}

std::string BlockPattern::text() const {
  std::string out = name();
  if (properties.empty()) return out;
  // The first property is preceded by '[' and later ones by ','. Spaces from the input are gone,
  // so "oak_log[ axis = y ]" prints as "minecraft:oak_log[axis=y]".
  char separator = '[';
  for (const auto &[key, value] : properties) {
    out += separator;
    out += key + "=" + value;
    separator = ',';
  }
  return out + "]";
}

bool BlockPattern::matches(const StateView &state, const BlockStateTable *table) const {
  const BlockName name = split_block_name(state.name);
  // Plain equality settles the common case; the glob walk runs only for a field that differs and
  // holds a '*'.
  if (name.name_space != name_space &&
      (name_space.find('*') == std::string::npos || !glob_matches(name_space, name.name_space)))
    return false;
  if (!whole_namespace() && name.path != path &&
      (path.find('*') == std::string::npos || !glob_matches(path, name.path)))
    return false;
  for (const auto &[key, value] : properties) {
    if (std::optional<std::string_view> given = find_property(state, key)) {
      // A value present in the state decides by itself. The default is looked up only for a
      // missing property, and only once the name has matched.
      if (*given != value) return false;
      continue;
    }
    const std::optional<BlockType> block = table ? table->find(state.name) : std::nullopt;
    const std::optional<size_t> property = block ? block->find_property(key) : std::nullopt;
    if (!property || block->value(*property, block->default_value(*property)) != value)
      return false;
  }
  return true;
}

Result<BlockPattern> parse_block_pattern(std::string_view text, PatternUse use) {
  BlockPattern pattern;
  const std::optional<std::string> reason = parse(text, use, &pattern);
  if (!reason) return pattern;
  // The game's names are lower case; "Stone" is most likely stone.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  BlockPattern unused;
  // The second parse serves the suggestion alone; the reason reported is still that of the text as
  // given. "Stone" gets "stone" offered, while "Stone!" gets no offer because the lower-case form
  // fails as well.
  const bool lower_parses = lower != text && !parse(lower, use, &unused);
  return invalid("Malformed block pattern " + std::string(text) + ": " + *reason +
                 (lower_parses ? " (did you mean " + lower + "?)" : ""));
}

void ModBlockNames::add(std::string_view name) {
  const size_t colon = name.find(':');
  // A name needs text on both sides of its first colon; "tin_ore", ":x" and "somemod:" are passed
  // over without an error.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return;
  if (name.substr(0, colon) == kGameNamespace) return;
  // Both sets are filled together, so a namespace is listed exactly when at least one of its names
  // is. Adding a name twice changes nothing.
  names_.emplace(name);
  namespaces_.emplace(name.substr(0, colon));
}

bool ModBlockNames::contains(std::string_view name) const {
  // Names are stored with their namespace, so a bare "tin_ore" is not found. The sets' std::less<>
  // allows the lookup by view without building a string.
  return names_.contains(name);
}

bool ModBlockNames::has_namespace(std::string_view name_space) const {
  return namespaces_.contains(name_space);
}

Status check_block_pattern(const BlockPattern &pattern, const BlockStateTable &table,
                           const ModBlockNames *mods) {
  // Globs go first because they may have any namespace; the branches below need names without '*'.
  if (pattern.glob()) return check_glob(pattern, table, mods);
  if (pattern.name_space != kGameNamespace) {
    if (!mods || mods->empty()) return Status();
    return check_mod_name(pattern, *mods);
  }
  // Must come before the lookup: the path is empty here and would be reported as an unknown block.
  if (pattern.whole_namespace()) return Status();

  const std::optional<BlockType> block = table.find(pattern.path);
  if (!block) {
    // The candidate list is built only once the lookup has failed. Table names are bare, hence the
    // "minecraft:" prefix on the suggestion.
    std::vector<std::string_view> names;
    for (const BlockType &known : table.blocks()) names.push_back(known.name());
    // A name of other releases is no typo: say where it belongs instead.
    const std::string elsewhere = releases_knowing(pattern.path);
    return invalid(
        "Unknown block " + pattern.name() + " in " + std::string(table.game_version()) +
        (elsewhere.empty() ? did_you_mean(closest(pattern.path, names), "minecraft:") : elsewhere));
  }
  // Checking stops at the first property at fault, in the order they were written.
  for (const auto &[key, value] : pattern.properties) {
    const std::optional<size_t> property = block->find_property(key);
    if (!property) {
      std::vector<std::string_view> keys;
      for (size_t i = 0; i < block->property_count(); ++i) keys.push_back(block->property_name(i));
      const std::optional<std::string_view> close = closest(key, keys);
      return invalid("Block " + pattern.name() + " has no property " + key +
                     (close          ? did_you_mean(close)
                      : keys.empty() ? "; it has no properties"
                                     : "; its properties are " + joined(keys)));
    }
    if (block->find_value(*property, value)) continue;
    std::vector<std::string_view> values;
    for (size_t i = 0; i < block->value_count(*property); ++i)
      values.push_back(block->value(*property, i));
    const std::optional<std::string_view> close = closest(value, values);
    return invalid("Property " + key + " of " + pattern.name() + " has no value " + value +
                   (close ? did_you_mean(close) : "; its values are " + joined(values)));
  }
  return Status();
}

BlockState replacement_state(const StateView &old, const BlockPattern &new_block,
                             const BlockStateTable *table) {
  BlockState state{new_block.name(), {}};
  // Returns a pointer so that null can mean "not written in the pattern", in which case the old
  // state's value is considered.
  auto given = [&](std::string_view key) -> const std::string * {
    for (const auto &[k, v] : new_block.properties)
      if (k == key) return &v;
    return nullptr;
  };
  const std::optional<BlockType> block =
      table && new_block.name_space == kGameNamespace ? table->find(new_block.path) : std::nullopt;
  if (!block) {
    state.properties = new_block.properties;
    std::sort(state.properties.begin(), state.properties.end());
    return state;
  }
  // Going through the block's own list gives every property once, in the table's order. A property
  // in the pattern that the block lacks would vanish here, which is why the pattern must be
  // checked first.
  for (size_t i = 0; i < block->property_count(); ++i) {
    const std::string_view key = block->property_name(i);
    std::string_view value = block->value(i, block->default_value(i));
    if (const std::string *written = given(key)) {
      // The written value is taken as it is, while a kept one must be among the new block's
      // values: an old facing=up carries over only if the new block's facing allows "up",
      // otherwise the default stands.
      value = *written;
    } else if (std::optional<std::string_view> kept = find_property(old, key);
               kept && block->find_value(i, *kept)) {
      value = *kept;
    }
    state.properties.emplace_back(key, value);
  }
  return state;
}

bool keeps_light(const StateView &a, const StateView &b, const BlockStateTable *table) {
  const std::optional<BlockType> x = table ? table->find(a.name) : std::nullopt;
  const std::optional<BlockType> y = table ? table->find(b.name) : std::nullopt;
  // One known and one unknown block never agree. For two unknown blocks the names alone decide;
  // their properties are not compared.
  if (!x || !y) return !x && !y && same_name(a.name, b.name);
  const KnownState from{*x, a}, to{*y, b};
  // The table's plain fields are compared first, so the walks over properties run only when those
  // agree. Two oak_log states differing in axis pass if the table makes the block opaque, as
  // shapes_alike then ignores orientation.
  return x->transparent() == y->transparent() && x->filter_light() == y->filter_light() &&
         x->solid() == y->solid() && from.air() == to.air() && from.leaves() == to.leaves() &&
         (from.value_of("waterlogged") == "true") == (to.value_of("waterlogged") == "true") &&
         emits_alike(from, to) && shapes_alike(from, to);
}
