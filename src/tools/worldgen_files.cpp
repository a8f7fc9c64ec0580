/*
 * Turns a data pack folder, a mod's jar or zip, or a single placed feature file into a sorted list
 * of ore features with their biomes. Reader::read picks a ResourceSource for the path, gathers the
 * placed feature files, has the Forge biome modifiers fill listed_biomes_, and then parses each
 * feature with its configured feature, rule tests and tags. The modifiers must be read before the
 * features, because the biome filter of each feature is settled from that map. Bad input writes
 * one message and throws Failure, which read_worldgen_features turns into false. Features that are
 * not ores are skipped with a reason, unless the user asked for that very file.
 */
#include "tools/worldgen_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/file_system.h"
#include "base/json.h"
#include "base/zip.h"

namespace {

// A worldgen file is a few hundred bytes; a mod's jar some megabytes.
constexpr size_t kMaxJsonBytes = 1 << 20;
// Bounds the archive as a whole (512 MiB); each entry taken out of it is bounded again by
// kMaxJsonBytes in JarSource::read.
constexpr size_t kMaxJarBytes = size_t{512} << 20;
// Folders below placed_feature/ (ids with '/'); a link that loops ends here.
constexpr int kMaxFolderDepth = 16;
// The highest count accepted, inclusive, for a constant and for both ends of a uniform provider.
constexpr int kMaxCount = 256;
// The highest vein size accepted, inclusive; 0 is accepted as well.
constexpr int kMaxSize = 64;

// The game's biome tags that say which dimension a biome is of, every biome
// of 1.18 to 1.21 in them: a biome a chunk of an older version cannot hold is
// never found in one.
const std::vector<std::string> kOverworldBiomes = {"minecraft:badlands",
                                                   "minecraft:bamboo_jungle",
                                                   "minecraft:beach",
                                                   "minecraft:birch_forest",
                                                   "minecraft:cherry_grove",
                                                   "minecraft:cold_ocean",
                                                   "minecraft:dark_forest",
                                                   "minecraft:deep_cold_ocean",
                                                   "minecraft:deep_dark",
                                                   "minecraft:deep_frozen_ocean",
                                                   "minecraft:deep_lukewarm_ocean",
                                                   "minecraft:deep_ocean",
                                                   "minecraft:desert",
                                                   "minecraft:dripstone_caves",
                                                   "minecraft:eroded_badlands",
                                                   "minecraft:flower_forest",
                                                   "minecraft:forest",
                                                   "minecraft:frozen_ocean",
                                                   "minecraft:frozen_peaks",
                                                   "minecraft:frozen_river",
                                                   "minecraft:grove",
                                                   "minecraft:ice_spikes",
                                                   "minecraft:jagged_peaks",
                                                   "minecraft:jungle",
                                                   "minecraft:lukewarm_ocean",
                                                   "minecraft:lush_caves",
                                                   "minecraft:mangrove_swamp",
                                                   "minecraft:meadow",
                                                   "minecraft:mushroom_fields",
                                                   "minecraft:ocean",
                                                   "minecraft:old_growth_birch_forest",
                                                   "minecraft:old_growth_pine_taiga",
                                                   "minecraft:old_growth_spruce_taiga",
                                                   "minecraft:pale_garden",
                                                   "minecraft:plains",
                                                   "minecraft:river",
                                                   "minecraft:savanna",
                                                   "minecraft:savanna_plateau",
                                                   "minecraft:snowy_beach",
                                                   "minecraft:snowy_plains",
                                                   "minecraft:snowy_slopes",
                                                   "minecraft:snowy_taiga",
                                                   "minecraft:sparse_jungle",
                                                   "minecraft:stony_peaks",
                                                   "minecraft:stony_shore",
                                                   "minecraft:sunflower_plains",
                                                   "minecraft:swamp",
                                                   "minecraft:taiga",
                                                   "minecraft:warm_ocean",
                                                   "minecraft:windswept_forest",
                                                   "minecraft:windswept_gravelly_hills",
                                                   "minecraft:windswept_hills",
                                                   "minecraft:windswept_savanna",
                                                   "minecraft:wooded_badlands"};
const std::vector<std::string> kNetherBiomes = {
    "minecraft:basalt_deltas", "minecraft:crimson_forest", "minecraft:nether_wastes",
    "minecraft:soul_sand_valley", "minecraft:warped_forest"};
const std::vector<std::string> kEndBiomes = {"minecraft:end_barrens", "minecraft:end_highlands",
                                             "minecraft:end_midlands",
                                             "minecraft:small_end_islands", "minecraft:the_end"};

// Expects a full id, since "is_nether" without its namespace matches nothing. Null means only that
// no list is built in: biome_tag reports the tag as unknown when the source has no file for it
// either.
const std::vector<std::string> *game_biome_tag(std::string_view tag) {
  if (tag == "minecraft:is_overworld") return &kOverworldBiomes;
  if (tag == "minecraft:is_nether") return &kNetherBiomes;
  if (tag == "minecraft:is_end") return &kEndBiomes;
  return nullptr;
}

}  // namespace

// The lists are function statics, so the returned pointer stays valid for the rest of the program
// and the caller must not free it. The tag has to carry its namespace. Reader does not call this
// directly; it takes the game's block lists from request_.game_block_tags.
const std::vector<std::string> *game_ore_block_tag(std::string_view tag) {
  static const std::vector<std::string> kStone = {"minecraft:stone", "minecraft:granite",
                                                  "minecraft:diorite", "minecraft:andesite"};
  static const std::vector<std::string> kDeepslate = {"minecraft:deepslate", "minecraft:tuff"};
  static const std::vector<std::string> kOverworld = {"minecraft:stone",   "minecraft:granite",
                                                      "minecraft:diorite", "minecraft:andesite",
                                                      "minecraft:tuff",    "minecraft:deepslate"};
  static const std::vector<std::string> kNether = {"minecraft:netherrack", "minecraft:basalt",
                                                   "minecraft:blackstone"};
  if (tag == "minecraft:stone_ore_replaceables") return &kStone;
  if (tag == "minecraft:deepslate_ore_replaceables") return &kDeepslate;
  if (tag == "minecraft:base_stone_overworld") return &kOverworld;
  if (tag == "minecraft:base_stone_nether") return &kNether;
  return nullptr;
}

namespace {

// The size is compared first because the subtraction is unsigned and would wrap for a string
// shorter than the ending.
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// An id the game would take: "namespace:path" of [a-z0-9_.-] (and '/' in the
// path), "minecraft:" when no namespace is given.  Path segments "." and ".."
// are refused too, as an id becomes a file's name here.
std::optional<std::string> resource_id(std::string_view text) {
  // The split is at the first colon, so "a:b:c" has the path "b:c" and is refused below, a colon
  // being no plain character. "diamond_ore" has no colon and becomes "minecraft:diamond_ore"; ":x"
  // has an empty namespace and is refused.
  const size_t colon = text.find(':');
  const std::string_view ns = colon == std::string_view::npos ? "minecraft" : text.substr(0, colon);
  const std::string_view path = colon == std::string_view::npos ? text : text.substr(colon + 1);
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  };
  if (ns.empty() || path.empty() || !std::all_of(ns.begin(), ns.end(), plain)) return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // On the last segment slash is npos, and the huge length that results is cut by substr to what
    // is left. "ores/zinc" gives "ores" (start 0, slash 4), then "zinc" (start 5, no slash). A
    // leading, trailing or doubled slash shows up as an empty segment.
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        !std::all_of(segment.begin(), segment.end(), plain))
      return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(ns) + ":" + std::string(path);
}

// Both helpers expect an id that resource_id has normalised, so that the first colon is the one
// between namespace and path.
std::string id_namespace(const std::string &id) {
  return id.substr(0, id.find(':'));
}
std::string id_path(const std::string &id) {
  return id.substr(id.find(':') + 1);
}

// The files of a data pack's layout, by their path below its root
// ("data/create/worldgen/placed_feature/zinc_ore.json").
class ResourceSource {
 public:
  // Reader holds its source through a unique_ptr to this base, so the destructor has to be
  // virtual.
  virtual ~ResourceSource() = default;
  // How a file is named in messages.
  virtual std::string display(const std::string &path) const = 0;
  // True for a file that can be looked up under this path. Reader asks before it loads an optional
  // file, as load treats an unreadable file as the end of the whole read.
  virtual bool exists(const std::string &path) = 0;
  // The file's text; false with *problem set when it cannot be read.
  virtual bool read(const std::string &path, std::string *text, std::string *problem) = 0;
  // Every .json file below the folder dir (which ends in '/'), sorted.
  virtual std::vector<std::string> json_files(const std::string &dir) = 0;
  // The namespaces: the folders in data/.
  virtual std::vector<std::string> namespaces() = 0;
};

// Serves an unpacked data pack from the file system. Paths handed in and given back are relative
// to root_, so the same strings work with JarSource.
class FolderSource : public ResourceSource {
 public:
  explicit FolderSource(std::string root) : root_(std::move(root)) {
    // The slash is added once, so that root_ + path is a plain join. An empty root stays empty: a
    // "/" there would turn relative paths into absolute ones.
    if (!root_.empty() && root_.back() != '/') root_ += '/';
  }
  std::string display(const std::string &path) const override { return root_ + path; }
  // A failed stat and a folder of that name both count as not there.
  bool exists(const std::string &path) override {
    FileInfo info;
    return file_system().stat(root_ + path, &info).ok() && info.kind == FileInfo::Kind::kRegular;
  }
  bool read(const std::string &path, std::string *text, std::string *problem) override {
    std::vector<unsigned char> bytes;
    const Status s = file_system().read_file(root_ + path, kMaxJsonBytes, &bytes);
    if (!s.ok()) {
      *problem = s.reason();
      return false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::string> json_files(const std::string &dir) override {
    std::vector<std::string> files;
    collect(dir, 0, &files);
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<std::string> namespaces() override {
    std::vector<std::string> names, folders;
    // A data folder that cannot be listed gives no namespaces, which Reader::read reports as not
    // being a data pack.
    if (!file_system().list(root_ + "data", &names).ok()) return folders;
    for (const std::string &name : names)
      if (is_folder("data/" + name)) folders.push_back(name);
    return folders;
  }

 private:
  bool is_folder(const std::string &path) {
    FileInfo info;
    return file_system().stat(root_ + path, &info).ok() && info.kind == FileInfo::Kind::kDirectory;
  }
  // Walks dir (relative to root_, ending in '/') and appends paths that keep the dir prefix, so
  // they can go straight back to read. The first call has depth 0, so folders down to depth 16 are
  // listed and anything deeper is passed over.
  void collect(const std::string &dir, int depth, std::vector<std::string> *files) {
    std::vector<std::string> names;
    // A folder that cannot be listed adds nothing and is no error; read_biome_modifiers relies on
    // this when it asks every namespace for a folder that few have.
    if (depth > kMaxFolderDepth || !file_system().list(root_ + dir, &names).ok()) return;
    for (const std::string &name : names) {
      // The folder test comes first, so a folder whose name ends in ".json" is entered and not
      // taken for a file.
      if (is_folder(dir + name)) {
        collect(dir + name + "/", depth + 1, files);
      } else if (ends_with(name, ".json")) {
        files->push_back(dir + name);
      }
    }
  }

  std::string root_;
};

// Serves the same paths out of a zip archive held in memory. An archive is a flat list of full
// names, so folders are found by comparing prefixes instead of walking a tree.
class JarSource : public ResourceSource {
 public:
  JarSource(std::string jar, ZipArchive archive) : jar_(std::move(jar)), zip_(std::move(archive)) {}
  std::string display(const std::string &path) const override { return jar_ + "!/" + path; }
  bool exists(const std::string &path) override { return zip_.find(path) != nullptr; }
  bool read(const std::string &path, std::string *text, std::string *problem) override {
    // The entry belongs to zip_, so it is used here and not kept.
    const ZipEntry *entry = zip_.find(path);
    if (entry == nullptr) {
      *problem = "no such file in the archive";
      return false;
    }
    const Status s = zip_.read(*entry, kMaxJsonBytes, text);
    if (!s.ok()) *problem = s.what() + ": " + s.reason();
    return s.ok();
  }
  std::vector<std::string> json_files(const std::string &dir) override {
    std::vector<std::string> files;
    // The slash at the end of dir keeps "placed_feature_old/" from matching "placed_feature/".
    // Files in subfolders match without recursion, because an entry's name holds its whole path.
    for (const ZipEntry &e : zip_.entries())
      if (e.name.starts_with(dir) && ends_with(e.name, ".json")) files.push_back(e.name);
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<std::string> namespaces() override {
    // Many entries share a namespace; the set keeps one of each and puts them in order.
    std::set<std::string> names;
    for (const ZipEntry &e : zip_.entries()) {
      if (!e.name.starts_with("data/")) continue;
      // Position 5 is the first character after "data/". For "data/create/worldgen/x.json" the
      // next slash is at 11, so the name is the 6 characters from 5, "create". A file directly in
      // data/ has no further slash, and "data//x" has its slash at 5; neither names a namespace.
      const size_t slash = e.name.find('/', 5);
      if (slash != std::string::npos && slash > 5) names.insert(e.name.substr(5, slash - 5));
    }
    return {names.begin(), names.end()};
  }

 private:
  std::string jar_;
  ZipArchive zip_;
};

// A parsed file and its name for messages.
struct Document {
  // The name goes in front of every message about this document. The JsonValue references that the
  // parsing methods pass around point into root, so the Document has to outlive them.
  std::string name;
  JsonValue root;
};

// What stopped the read; the message is in place.
struct Failure {};
// A tag that cannot be resolved, for the file that names it to report (or,
// when its entry is not required, to pass over, unless it loops).
struct MissingTag {
  std::string problem;
  // Set for a loop, which is reported even when the entry that led to it is marked as not
  // required.
  bool cycle = false;
};

// Reads one request. source_, configured_file_ and listed_biomes_ are set up early in read and
// used by the methods below it, so a Reader is made for one call of read and then dropped. Parsing
// methods either return a checked value or leave through fail; they return no error code.
class Reader {
 public:
  // Both the request and the message are kept by reference or pointer, so they must outlive the
  // Reader.
  Reader(const WorldgenRequest &request, std::string *message)
      : request_(request), message_(message) {}

  void read(WorldgenFeatures *out);
  const std::string &unevaluated_modifier() const { return unevaluated_modifier_; }

 private:
  // Writes "name:line:column: field: problem" and throws. Being noreturn, it lets callers test a
  // pointer, call fail, and use the pointer on the next line without an else.
  [[noreturn]] void fail(const Document &doc, const JsonValue &at, const std::string &field,
                         const std::string &problem) {
    *message_ = doc.name + ":" + std::to_string(at.line()) + ":" + std::to_string(at.column()) +
                ": " + (field.empty() ? "" : field + ": ") + problem;
    throw Failure{};
  }
  // For problems that belong to no JSON value, such as a file that cannot be read; the message has
  // no line or column unless the caller puts them in name.
  [[noreturn]] void fail_file(const std::string &name, const std::string &problem) {
    *message_ = name + ": " + problem;
    throw Failure{};
  }

  // Reads through the source, so path is relative to the pack's root, and messages show the path
  // as display writes it.
  Document load(ResourceSource &source, const std::string &path) {
    return parse(source.display(path), [&](std::string *text, std::string *problem) {
      return source.read(path, text, problem);
    });
  }
  // Reads straight from the file system, with path taken as it stands and not below the source's
  // root. Used for the files the user names and for the configured feature found beside a lone
  // file.
  Document load_file(const std::string &path) {
    return parse(path, [&](std::string *text, std::string *problem) {
      std::vector<unsigned char> bytes;
      const Status s = file_system().read_file(path, kMaxJsonBytes, &bytes);
      if (!s.ok()) *problem = s.reason();
      text->assign(bytes.begin(), bytes.end());
      return s.ok();
    });
  }
  template <typename ReadText>
  Document parse(const std::string &name, ReadText read_text) {
    // Common end of load and load_file: the callback fetches the text, and everything after that
    // is the same for folders, jars and lone files.
    std::string text, problem;
    if (!read_text(&text, &problem)) fail_file(name, "cannot be read - " + problem);
    Document doc{name, {}};
    JsonError error;
    // There is no JsonValue to point at yet, so the parser's own line and column are joined to the
    // name in the form that fail would use.
    if (!parse_json(text, &doc.root, &error))
      fail_file(name + ":" + std::to_string(error.line) + ":" + std::to_string(error.column),
                "not JSON this tool reads: " + error.message);
    // Checked here once, so that callers may look up members of root without testing its kind.
    if (!doc.root.is(JsonValue::Kind::kObject)) fail(doc, doc.root, "", "must be an object");
    return doc;
  }

  // The member key of the object at, which field names; refused when missing
  // or not of kind.
  const JsonValue &member(const Document &doc, const JsonValue &at, const std::string &field,
                          const char *key, JsonValue::Kind kind) {
    // With field "config" and key "size" the message names "config.size"; at the top of a document
    // field is empty and the key stands alone. An absent member is reported at the position of the
    // object that lacks it, one of the wrong kind at its own position.
    const JsonValue *v = at.find(key);
    const std::string name = field.empty() ? key : field + "." + key;
    if (v == nullptr) fail(doc, at, name, "missing");
    if (!v->is(kind))
      fail(doc, *v, name,
           std::string("must be ") + JsonValue::kind_name(kind) + ", not " +
               JsonValue::kind_name(v->kind()));
    return *v;
  }
  const JsonValue &object(const Document &doc, const JsonValue &at, const std::string &field,
                          const char *key) {
    return member(doc, at, field, key, JsonValue::Kind::kObject);
  }
  // Returns the normalised id, so "ore" and "minecraft:ore" come out the same and the code that
  // compares types needs to test only the full form.
  std::string id(const Document &doc, const JsonValue &v, const std::string &field) {
    if (!v.is(JsonValue::Kind::kString))
      fail(doc, v, field, std::string("must be an id, not ") + JsonValue::kind_name(v.kind()));
    const std::optional<std::string> normal = resource_id(v.string());
    if (!normal) fail(doc, v, field, "\"" + v.string() + "\" is not an id");
    return *normal;
  }
  std::string id_member(const Document &doc, const JsonValue &at, const std::string &field,
                        const char *key) {
    return id(doc, member(doc, at, field, key, JsonValue::Kind::kString),
              field.empty() ? key : field + "." + key);
  }
  // Both bounds are inclusive. Each caller passes a range that fits in 32 bits, which is what
  // makes the cast at the end lossless; keep to that when adding a caller.
  int32_t integer(const Document &doc, const JsonValue &v, const std::string &field, int64_t min,
                  int64_t max) {
    const std::optional<int64_t> n = v.integer();
    if (!n) fail(doc, v, field, "must be a whole number");
    if (*n < min || *n > max)
      fail(doc, v, field,
           std::to_string(*n) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return static_cast<int32_t>(*n);
  }
  double fraction(const Document &doc, const JsonValue &v, const std::string &field) {
    // The kind is tested before the value is read as a number, and both 0 and 1 are accepted.
    if (!v.is(JsonValue::Kind::kNumber) || v.number() < 0 || v.number() > 1)
      fail(doc, v, field, "must be a number from 0 to 1");
    return v.number();
  }

  OreBlockState block_state(const Document &doc, const JsonValue &at, const std::string &field);
  OreRuleTest rule_test(const Document &doc, const JsonValue &at, const std::string &field);
  OreIntProvider int_provider(const Document &doc, const JsonValue &v, const std::string &field);
  OreVerticalAnchor anchor(const Document &doc, const JsonValue &v, const std::string &field);
  OreHeightProvider height_provider(const Document &doc, const JsonValue &v,
                                    const std::string &field);
  // False when doc's type is no ore feature (*why says which), for a folder's
  // or a jar's features to be left out.
  bool configured_feature(const Document &doc, const JsonValue &at, const std::string &field,
                          OreConfiguredFeature *feature, std::string *why);
  // False when the placed feature is no ore (*why says why).
  bool placed_feature(const Document &doc, const std::string &name, OrePlacedFeature *placed,
                      std::string *why);
  // path holds the chain of tags being resolved, from the first one asked for down to the current
  // one; callers start with an empty vector. Both tag resolvers may throw MissingTag, and
  // read_worldgen_features catches only Failure, so every caller has to catch it and report it at
  // the place that named the tag.
  std::vector<std::string> block_tag(const std::string &tag, std::vector<std::string> *path);
  std::vector<std::string> biome_tag(const std::string &tag, std::vector<std::string> *path);
  std::vector<std::string> tag_values(
      const std::string &kind_folder, const std::string &tag, std::vector<std::string> *path,
      bool *found_file, bool *replaced,
      const std::function<std::vector<std::string>(const std::string &, std::vector<std::string> *)>
          &nested);
  // Fills listed_biomes_, and has to run after source_ is chosen and before the placed features
  // are settled.
  void read_biome_modifiers();
  std::vector<std::string> holder_set(const Document &doc, const JsonValue &v,
                                      const std::string &field, bool biomes);

  const WorldgenRequest &request_;
  std::string *message_;
  std::unique_ptr<ResourceSource> source_;  // null: a lone file outside a data pack
  // Id of the placement modifier that stopped the read, or empty if something else did. It is kept
  // apart from the message so that the caller can get at the bare id.
  std::string unevaluated_modifier_;
  bool lone_file_ = false;       // a placed feature's file, asked for by name
  std::string configured_file_;  // -configured, or the file beside a lone one
  // The biomes each placed feature is added to, by Forge biome modifiers.
  std::map<std::string, std::set<std::string>> listed_biomes_;
};

// Reads the game's {"Name", "Properties"} form. Properties may be left out, but when given each
// value must be a JSON string: "true" is accepted and a bare true is refused. Names and values are
// not checked against the block.
OreBlockState Reader::block_state(const Document &doc, const JsonValue &at,
                                  const std::string &field) {
  OreBlockState state;
  state.name = id_member(doc, at, field, "Name");
  if (const JsonValue *properties = at.find("Properties")) {
    if (!properties->is(JsonValue::Kind::kObject))
      fail(doc, *properties, field + ".Properties", "must be an object");
    for (const JsonMember &m : properties->members()) {
      if (!m.value.is(JsonValue::Kind::kString))
        fail(doc, m.value, field + ".Properties." + m.key, "must be a string");
      state.properties.emplace_back(m.key, m.value.string());
    }
  }
  return state;
}

// Reads the condition a target sets on the block it replaces. Which fields of the result are
// filled depends on kind: blocks for tag and block matches, state for block state matches, neither
// for always_true.
OreRuleTest Reader::rule_test(const Document &doc, const JsonValue &at, const std::string &field) {
  OreRuleTest rule;
  const std::string type = id_member(doc, at, field, "predicate_type");
  if (type == "minecraft:tag_match") {
    rule.kind = OreRuleKind::kTagMatch;
    rule.tag = id_member(doc, at, field, "tag");
    std::vector<std::string> path;
    // Nested tags and the game's own list can name a block more than once; the set drops the
    // repeats and leaves rule.blocks sorted.
    std::set<std::string> blocks;
    try {
      for (std::string &block : block_tag(rule.tag, &path)) blocks.insert(std::move(block));
    } catch (const MissingTag &missing) {
      // Turned into a Failure here because only this place knows the file and position that named
      // the tag. The find cannot give null, as id_member has already read the member.
      fail(doc, *at.find("tag"), field + ".tag", missing.problem);
    }
    rule.blocks.assign(blocks.begin(), blocks.end());
  } else if (type == "minecraft:block_match" || type == "minecraft:random_block_match") {
    rule.kind =
        type == "minecraft:block_match" ? OreRuleKind::kBlockMatch : OreRuleKind::kRandomBlockMatch;
    rule.blocks.push_back(id_member(doc, at, field, "block"));
  } else if (type == "minecraft:blockstate_match" || type == "minecraft:random_blockstate_match") {
    rule.kind = type == "minecraft:blockstate_match" ? OreRuleKind::kBlockStateMatch
                                                     : OreRuleKind::kRandomBlockStateMatch;
    rule.state = block_state(doc, object(doc, at, field, "block_state"), field + ".block_state");
  } else if (type == "minecraft:always_true") {
    rule.kind = OreRuleKind::kAlwaysTrue;
  } else {
    fail(doc, *at.find("predicate_type"), field + ".predicate_type",
         type + " is a rule test this tool does not know");
  }
  // Only the two random kinds need a probability. The others keep the default of OreRuleTest, and
  // a probability written beside them is not looked at.
  if (rule.kind == OreRuleKind::kRandomBlockMatch ||
      rule.kind == OreRuleKind::kRandomBlockStateMatch)
    rule.probability = static_cast<float>(
        fraction(doc, member(doc, at, field, "probability", JsonValue::Kind::kNumber),
                 field + ".probability"));
  return rule;
}

// Accepts the short form, a bare number, as well as the typed objects. A constant is stored as min
// equal to max, so 7 and {"type": "constant", "value": 7} give the same result.
OreIntProvider Reader::int_provider(const Document &doc, const JsonValue &v,
                                    const std::string &field) {
  OreIntProvider provider;
  if (v.is(JsonValue::Kind::kNumber)) {
    provider.min = provider.max = integer(doc, v, field, 0, kMaxCount);
    return provider;
  }
  if (!v.is(JsonValue::Kind::kObject)) fail(doc, v, field, "must be a number or an object");
  const std::string type = id_member(doc, v, field, "type");
  if (type == "minecraft:constant") {
    provider.min = provider.max =
        integer(doc, member(doc, v, field, "value", JsonValue::Kind::kNumber), field + ".value", 0,
                kMaxCount);
  } else if (type == "minecraft:uniform") {
    // Before 1.20.5 the bounds sat in a "value" object; since, beside "type".
    const JsonValue *nested = v.find("value");
    // bounds points at whichever object holds the two ends, and where follows it, so messages name
    // the field as the file spells it: "count.value.min_inclusive" for the nested form,
    // "count.min_inclusive" for the flat one.
    const JsonValue &bounds = nested ? *nested : v;
    const std::string where = nested ? field + ".value" : field;
    if (!bounds.is(JsonValue::Kind::kObject)) fail(doc, bounds, where, "must be an object");
    provider.kind = OreIntKind::kUniform;
    provider.min =
        integer(doc, member(doc, bounds, where, "min_inclusive", JsonValue::Kind::kNumber),
                where + ".min_inclusive", 0, kMaxCount);
    provider.max =
        integer(doc, member(doc, bounds, where, "max_inclusive", JsonValue::Kind::kNumber),
                where + ".max_inclusive", 0, kMaxCount);
    // Equal ends are allowed and amount to a constant.
    if (provider.max < provider.min)
      fail(doc, bounds, where, "max_inclusive is below min_inclusive");
  } else {
    fail(doc, *v.find("type"), field + ".type",
         type + " is an int provider this tool does not know");
  }
  return provider;
}

// Reads an object whose single key says what the number is counted from, such as {"above_bottom":
// 8}. The number stays relative here; it becomes a height only once the dimension is known.
OreVerticalAnchor Reader::anchor(const Document &doc, const JsonValue &v,
                                 const std::string &field) {
  static constexpr std::pair<const char *, OreAnchorKind> kKinds[] = {
      {"absolute", OreAnchorKind::kAbsolute},
      {"above_bottom", OreAnchorKind::kAboveBottom},
      {"below_top", OreAnchorKind::kBelowTop}};
  // Exactly one member is required, both because two keys would be ambiguous and because the code
  // below takes members()[0] without another test.
  if (!v.is(JsonValue::Kind::kObject) || v.members().size() != 1)
    fail(doc, v, field,
         "must be a vertical anchor: {\"absolute\" | \"above_bottom\" | \"below_top\": n}");
  OreVerticalAnchor anchor;
  const JsonMember &m = v.members()[0];
  const auto *kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const auto &k) { return m.key == k.first; });
  if (kind == std::end(kKinds))
    fail(doc, v, field + "." + m.key, "is no vertical anchor (absolute, above_bottom, below_top)");
  anchor.kind = kind->second;
  // Twice the heights any dimension may have: beyond is a mistake.
  anchor.value = integer(doc, m.value, field + "." + m.key, -4064, 4064);
  return anchor;
}

OreHeightProvider Reader::height_provider(const Document &doc, const JsonValue &v,
                                          const std::string &field) {
  OreHeightProvider height;
  if (!v.is(JsonValue::Kind::kObject)) fail(doc, v, field, "must be an object");
  // With no "type" the object is itself an anchor, the short form of a constant: {"absolute": 15}
  // gives both ends the anchor absolute 15.
  if (v.find("type") == nullptr) {
    height.kind = OreHeightKind::kConstant;
    height.min_inclusive = height.max_inclusive = anchor(doc, v, field);
    return height;
  }
  const std::string type = id_member(doc, v, field, "type");
  if (type == "minecraft:constant") {
    height.kind = OreHeightKind::kConstant;
    height.min_inclusive = height.max_inclusive =
        anchor(doc, object(doc, v, field, "value"), field + ".value");
  } else if (type == "minecraft:uniform" || type == "minecraft:trapezoid") {
    height.kind = type == "minecraft:uniform" ? OreHeightKind::kUniform : OreHeightKind::kTrapezoid;
    // The two ends are not compared here, since their order can depend on the dimension:
    // above_bottom 80 is height 16 where the world starts at -64, but height 80 where it starts at
    // 0.
    height.min_inclusive =
        anchor(doc, object(doc, v, field, "min_inclusive"), field + ".min_inclusive");
    height.max_inclusive =
        anchor(doc, object(doc, v, field, "max_inclusive"), field + ".max_inclusive");
    // A plateau on a uniform range is refused instead of ignored, so a mistaken type is noticed. A
    // trapezoid without one keeps the default of OreHeightProvider.
    if (const JsonValue *plateau = v.find("plateau")) {
      if (height.kind != OreHeightKind::kTrapezoid)
        fail(doc, *plateau, field + ".plateau", "belongs to a trapezoid only");
      height.plateau = integer(doc, *plateau, field + ".plateau", 0, 4064);
    }
  } else {
    fail(doc, *v.find("type"), field + ".type",
         type + " is a height provider this tool does not know");
  }
  return height;
}

// Parses the "type" and "config" of a feature, which is either a document of its own (field is
// empty) or written inside a placed feature (field is "feature"). False is returned before
// anything is written to *feature, and only for a type that is no ore; a malformed ore does not
// return at all but goes through fail.
bool Reader::configured_feature(const Document &doc, const JsonValue &at, const std::string &field,
                                OreConfiguredFeature *feature, std::string *why) {
  const std::string type = id_member(doc, at, field, "type");
  if (type != "minecraft:ore" && type != "minecraft:scattered_ore") {
    *why = "feature type " + type + " is not an ore this tool places";
    // A feature asked for by its file must be one; of a folder's many, those
    // that are not are left out.
    if (lone_file_) fail(doc, *at.find("type"), field.empty() ? "type" : field + ".type", *why);
    return false;
  }
  const std::string config_field = field.empty() ? "config" : field + ".config";
  const JsonValue &config = object(doc, at, field, "config");
  feature->kind = type == "minecraft:ore" ? OreFeatureKind::kOre : OreFeatureKind::kScatteredOre;
  feature->era = OreVeinEra::kModern;
  feature->size = integer(doc, member(doc, config, config_field, "size", JsonValue::Kind::kNumber),
                          config_field + ".size", 0, kMaxSize);
  // Optional; left out, the feature keeps the default of OreConfiguredFeature.
  if (const JsonValue *discard = config.find("discard_chance_on_air_exposure"))
    feature->discard_chance_on_air_exposure = static_cast<float>(
        fraction(doc, *discard, config_field + ".discard_chance_on_air_exposure"));
  const JsonValue &targets = member(doc, config, config_field, "targets", JsonValue::Kind::kArray);
  // The targets stay in the file's order, which carries meaning: for each block the game takes the
  // first target whose rule matches.
  for (size_t i = 0; i < targets.elements().size(); i++) {
    const JsonValue &t = targets.elements()[i];
    const std::string target_field = config_field + ".targets[" + std::to_string(i) + "]";
    if (!t.is(JsonValue::Kind::kObject)) fail(doc, t, target_field, "must be an object");
    OreTarget target;
    target.rule = rule_test(doc, object(doc, t, target_field, "target"), target_field + ".target");
    target.state = block_state(doc, object(doc, t, target_field, "state"), target_field + ".state");
    feature->targets.push_back(std::move(target));
  }
  return true;
}

// Fills *placed from one document: first the configured feature, then the placement steps. When it
// returns false the contents of *placed are half filled and the caller throws them away. The biome
// filter is not finished here; read settles it afterwards.
bool Reader::placed_feature(const Document &doc, const std::string &name, OrePlacedFeature *placed,
                            std::string *why) {
  placed->name = name;
  const JsonValue &root = doc.root;
  const JsonValue *feature = root.find("feature");
  if (feature == nullptr) fail(doc, root, "feature", "missing");
  if (feature->is(JsonValue::Kind::kObject)) {
    if (!configured_feature(doc, *feature, "feature", &placed->feature, why)) return false;
  } else {
    const std::string configured = id(doc, *feature, "feature");
    Document config;
    // A configured_file_ is set only for a lone file and wins over the source. The id in "feature"
    // must still be well formed, but it is not compared with the file that is read in its place.
    if (!configured_file_.empty()) {
      config = load_file(configured_file_);
    } else {
      // For example "create:zinc_ore" is looked for at
      // "data/create/worldgen/configured_feature/zinc_ore.json". The namespace comes from the id,
      // so it may differ from that of the placed feature.
      const std::string path = "data/" + id_namespace(configured) +
                               "/worldgen/configured_feature/" + id_path(configured) + ".json";
      if (source_ == nullptr || !source_->exists(path))
        fail(doc, *feature, "feature",
             configured + " names a configured feature that is not found" +
                 (source_ ? " (" + source_->display(path) + ")" : std::string()));
      config = load(*source_, path);
    }
    // config is passed as the document and the field is empty, so messages point into the
    // configured feature's own file.
    if (!configured_feature(config, config.root, "", &placed->feature, why)) return false;
  }

  const JsonValue &placement = member(doc, root, "", "placement", JsonValue::Kind::kArray);
  // The modifiers are kept in the file's order, because each one works on the positions that the
  // ones before it let through.
  for (size_t i = 0; i < placement.elements().size(); i++) {
    const JsonValue &m = placement.elements()[i];
    const std::string field = "placement[" + std::to_string(i) + "]";
    if (!m.is(JsonValue::Kind::kObject)) fail(doc, m, field, "must be an object");
    const std::string type = id_member(doc, m, field, "type");
    OrePlacementModifier modifier;
    if (type == "minecraft:count") {
      modifier.kind = OrePlacementKind::kCount;
      const JsonValue *count = m.find("count");
      if (count == nullptr) fail(doc, m, field + ".count", "missing");
      modifier.count = int_provider(doc, *count, field + ".count");
    } else if (type == "minecraft:rarity_filter") {
      modifier.kind = OrePlacementKind::kRarityFilter;
      // The chance means one in n, so it starts at 1; 1 lets every attempt pass.
      modifier.chance = integer(doc, member(doc, m, field, "chance", JsonValue::Kind::kNumber),
                                field + ".chance", 1, INT32_MAX);
    } else if (type == "minecraft:in_square") {
      modifier.kind = OrePlacementKind::kInSquare;
    } else if (type == "minecraft:height_range") {
      modifier.kind = OrePlacementKind::kHeightRange;
      const JsonValue *height = m.find("height");
      if (height == nullptr) fail(doc, m, field + ".height", "missing");
      modifier.height = height_provider(doc, *height, field + ".height");
    } else if (type == "minecraft:biome") {
      // Its biomes stay empty for now: the file only says that the biome is checked, not which
      // biomes have the feature. read fills the list or removes the modifier.
      modifier.kind = OrePlacementKind::kBiome;
    } else if (std::find(request_.passed_modifiers.begin(), request_.passed_modifiers.end(),
                         type) != request_.passed_modifiers.end()) {
      // No modifier is stored for it, so it has no effect on the result. type is a normalised id
      // here, so an entry of passed_modifiers matches only when it is written with its namespace.
      continue;  // the user let it pass every position
    } else {
      // Has to be stored before fail, which throws; read_worldgen_features picks it up afterwards.
      unevaluated_modifier_ = type;
      fail(doc, *m.find("type"), field + ".type",
           type + " is a placement modifier this tool cannot evaluate offline");
    }
    placed->placement.push_back(std::move(modifier));
  }
  return true;
}

// The values of tag (an id) in the files of kind_folder ("tags/block",
// "tags/blocks", "tags/worldgen/biome") of the source; "#tag" values are
// followed through nested.  *found_file tells whether any file was found,
// *replaced whether one replaces what came before it (the game's own list).
std::vector<std::string> Reader::tag_values(
    const std::string &kind_folder, const std::string &tag, std::vector<std::string> *path,
    bool *found_file, bool *replaced,
    const std::function<std::vector<std::string>(const std::string &, std::vector<std::string> *)>
        &nested) {
  // Both flags are set ahead of the early returns, because the callers pass uninitialised bools
  // and read them whatever happens.
  std::vector<std::string> values;
  *found_file = false;
  *replaced = false;
  if (source_ == nullptr) return values;
  // With the folder "tags/blocks", the tag "forge:ores/zinc" is read from
  // "data/forge/tags/blocks/ores/zinc.json".
  const std::string file =
      "data/" + id_namespace(tag) + "/" + kind_folder + "/" + id_path(tag) + ".json";
  if (!source_->exists(file)) return values;
  *found_file = true;
  const Document doc = load(*source_, file);
  if (const JsonValue *replace = doc.root.find("replace")) {
    if (!replace->is(JsonValue::Kind::kBool)) fail(doc, *replace, "replace", "must be a boolean");
    *replaced = replace->boolean();
  }
  const JsonValue &list = member(doc, doc.root, "", "values", JsonValue::Kind::kArray);
  for (size_t i = 0; i < list.elements().size(); i++) {
    const JsonValue *entry = &list.elements()[i];
    std::string field = "values[" + std::to_string(i) + "]";
    bool required = true;
    // {"id": "...", "required": false}: an entry that may be missing.
    if (entry->is(JsonValue::Kind::kObject)) {
      if (const JsonValue *r = entry->find("required")) {
        if (!r->is(JsonValue::Kind::kBool)) fail(doc, *r, field + ".required", "must be a boolean");
        required = r->boolean();
      }
      // entry now points at the id inside the object, and field is lengthened to match, so the
      // code below treats both ways of writing an entry alike.
      entry = &member(doc, *entry, field, "id", JsonValue::Kind::kString);
      field += ".id";
    }
    if (!entry->is(JsonValue::Kind::kString)) fail(doc, *entry, field, "must be a string");
    if (entry->string().starts_with("#")) {
      const std::optional<std::string> inner = resource_id(entry->string().substr(1));
      if (!inner) fail(doc, *entry, field, "\"" + entry->string() + "\" is not a tag");
      // nested is block_tag or biome_tag, which calls tag_values again with the same path. A
      // missing tag is thus reported at the entry that names it, in the innermost file, and not at
      // the tag that was first asked for.
      try {
        for (std::string &v : nested(*inner, path)) values.push_back(std::move(v));
      } catch (const MissingTag &missing) {
        // An optional entry whose tag is unknown adds nothing and the loop goes on; a loop of tags
        // is an error in either case.
        if (required || missing.cycle) fail(doc, *entry, field, missing.problem);
      }
    } else {
      // Only the form of the id is checked. Whether such a block or biome exists is not, so
      // "required" makes no difference for a plain id.
      values.push_back(id(doc, *entry, field));
    }
  }
  return values;
}

// The blocks of tag: the game's list and the files of the source, joined.
// Throws MissingTag when the tag is unknown or loops.
std::vector<std::string> Reader::block_tag(const std::string &tag, std::vector<std::string> *path) {
  // path is the current chain and not a list of all tags seen, so a tag reached by two separate
  // branches is fine and only one that contains itself is caught. With the chain a:x, a:y and the
  // tag a:x again, the message shows "#a:x -> #a:y -> #a:x".
  if (std::find(path->begin(), path->end(), tag) != path->end()) {
    std::string cycle;
    for (const std::string &t : *path) cycle += "#" + t + " -> ";
    throw MissingTag{"the tags form a cycle: " + cycle + "#" + tag, true};
  }
  path->push_back(tag);
  std::vector<std::string> blocks;
  bool any_file = false, replaced = false;
  // The folder was called "blocks" in older versions of the game and "block" in newer ones. A pack
  // may carry both for the sake of either, so both are read and their values joined.
  for (const char *folder : {"tags/block", "tags/blocks"}) {
    bool found, replaces;
    for (std::string &b : tag_values(
             folder, tag, path, &found, &replaces,
             [this](const std::string &t, std::vector<std::string> *p) { return block_tag(t, p); }))
      blocks.push_back(std::move(b));
    // Gathered over both folders: one file is enough to make the tag known, and one "replace" is
    // enough to drop the game's list.
    any_file |= found;
    replaced |= replaces;
  }
  const std::vector<std::string> *game =
      request_.game_block_tags ? request_.game_block_tags(tag) : nullptr;
  // This is how the game stacks packs: its own values stay in the tag unless a file asks to
  // replace them. Repeated blocks may result, which rule_test removes.
  if (game != nullptr && !replaced) blocks.insert(blocks.end(), game->begin(), game->end());
  // The pop comes before the throw below. tag_values can swallow that exception for an optional
  // entry and go on with the same path, and a tag left on it would make a later mention look like
  // a loop.
  path->pop_back();
  if (game == nullptr && !any_file)
    throw MissingTag{"#" + tag + " is a block tag neither the game nor these files have"};
  return blocks;
}

std::vector<std::string> Reader::biome_tag(const std::string &tag, std::vector<std::string> *path) {
  // Works as block_tag does, with one folder and the built-in dimension lists in place of the
  // request's.
  if (std::find(path->begin(), path->end(), tag) != path->end())
    throw MissingTag{"the tags form a cycle through #" + tag, true};
  path->push_back(tag);
  bool found, replaced;
  std::vector<std::string> biomes = tag_values(
      "tags/worldgen/biome", tag, path, &found, &replaced,
      [this](const std::string &t, std::vector<std::string> *p) { return biome_tag(t, p); });
  const std::vector<std::string> *game = game_biome_tag(tag);
  // Repeats are harmless here, as read_biome_modifiers puts the result into a set.
  if (game != nullptr && !replaced) biomes.insert(biomes.end(), game->begin(), game->end());
  path->pop_back();
  if (game == nullptr && !found)
    throw MissingTag{"#" + tag + " is a biome tag neither these files nor this tool know"};
  return biomes;
}

// A list of ids as the game writes one: an id, a "#tag", or an array of ids.
std::vector<std::string> Reader::holder_set(const Document &doc, const JsonValue &v,
                                            const std::string &field, bool biomes) {
  std::vector<std::string> ids;
  // Inside an array only plain ids are taken; "#some:tag" there fails in id, '#' being no
  // character of an id.
  if (v.is(JsonValue::Kind::kArray)) {
    for (size_t i = 0; i < v.elements().size(); i++)
      ids.push_back(id(doc, v.elements()[i], field + "[" + std::to_string(i) + "]"));
    return ids;
  }
  if (v.is(JsonValue::Kind::kString) && v.string().starts_with("#")) {
    const std::optional<std::string> tag = resource_id(v.string().substr(1));
    if (!tag) fail(doc, v, field, "\"" + v.string() + "\" is not a tag");
    // Only biome tags can be resolved, so a "#tag" in a modifier's features stops the read instead
    // of leaving features without their biomes.
    if (!biomes) fail(doc, v, field, "tags of placed features are not read");
    std::vector<std::string> path;
    try {
      return biome_tag(*tag, &path);
    } catch (const MissingTag &missing) {
      fail(doc, v, field, missing.problem);
    }
  }
  ids.push_back(id(doc, v, field));
  return ids;
}

void Reader::read_biome_modifiers() {
  // A lone file outside a pack has no source, so listed_biomes_ stays empty and its feature is
  // placed in every biome.
  if (source_ == nullptr) return;
  // All namespaces are searched, since a modifier names its features by full id and may sit in
  // another namespace than they do.
  for (const std::string &ns : source_->namespaces()) {
    for (const std::string &file : source_->json_files("data/" + ns + "/forge/biome_modifier/")) {
      const Document doc = load(*source_, file);
      // Other types remove features or add spawns: nothing a retrogen adds.
      if (id_member(doc, doc.root, "", "type") != "forge:add_features") continue;
      const JsonValue *biomes = doc.root.find("biomes");
      const JsonValue *features = doc.root.find("features");
      if (biomes == nullptr) fail(doc, doc.root, "biomes", "missing");
      if (features == nullptr) fail(doc, doc.root, "features", "missing");
      // Resolved once and then added to each feature named. A feature named by several modifiers
      // gets the biomes of all of them, the set joining the lists.
      const std::vector<std::string> biome_list = holder_set(doc, *biomes, "biomes", true);
      for (const std::string &feature : holder_set(doc, *features, "features", false))
        listed_biomes_[feature].insert(biome_list.begin(), biome_list.end());
    }
  }
}

// Goes in four steps: choose the source from the kind of path, list the placed feature files, read
// the biome modifiers, then parse each file and settle its biome filter. *out should come in
// empty, as results are appended to it.
void Reader::read(WorldgenFeatures *out) {
  const std::string &path = request_.feature_path;
  FileInfo info;
  const Status s = file_system().stat(path, &info);
  if (!s.ok()) fail_file(path, "cannot be read - " + s.reason());

  // Placed features to read: (name, path in source_) or, for a lone file,
  // its own path.
  std::vector<std::pair<std::string, std::string>> placed_files;
  // An alias of the member, which configured_feature reads to decide between skipping a feature
  // that is no ore and failing on it.
  bool &lone_file = lone_file_;
  if (info.kind == FileInfo::Kind::kDirectory) {
    source_ = std::make_unique<FolderSource>(path);
    // Catches a path that points at the wrong folder, which would otherwise look like a pack
    // without features.
    if (source_->namespaces().empty()) fail_file(path, "holds no data/ folder of a data pack");
  } else if (ends_with(path, ".jar") || ends_with(path, ".zip")) {
    std::vector<unsigned char> bytes;
    // The whole archive is read into memory and handed over by move, so entries are later read
    // without going back to the disk.
    const Status r = file_system().read_file(path, kMaxJarBytes, &bytes);
    if (!r.ok()) fail_file(path, "cannot be read - " + r.reason());
    ZipArchive archive;
    const Status z = archive.open(std::move(bytes));
    if (!z.ok())
      fail_file(path, "is no zip archive this tool reads - " + z.what() + ": " + z.reason());
    source_ = std::make_unique<JarSource>(path, std::move(archive));
  } else {
    lone_file = true;
    // May be empty; then the configured feature comes from the pack around the file, or from the
    // folder beside it.
    configured_file_ = request_.configured_path;
    // A file at <root>/data/<ns>/worldgen/placed_feature/<path>.json is named
    // <ns>:<path>, and its configured feature and tags are found from <root>.
    const std::string marker = "/worldgen/placed_feature/";
    // The "/" put in front lets a relative path such as "data/create/worldgen/..." match like an
    // absolute one. Every position found in the prefixed string is therefore one higher than in
    // path. rfind takes the last match, should the folder names repeat further up.
    const size_t at = ("/" + path).rfind(marker);
    // Name for a file outside a pack: "ores/zinc.json" gives "zinc", without a namespace. With no
    // slash rfind gives npos, and adding 1 wraps it to 0, so the whole path is used.
    std::string name = path.substr(path.rfind('/') + 1);
    if (ends_with(name, ".json")) name.resize(name.size() - 5);
    // at is 0 when the path starts with the worldgen folder itself, which leaves no namespace to
    // read in front of it.
    if (at != std::string::npos && at > 0) {
      const std::string before = ("/" + path).substr(0, at);  // "/<root>/data/<ns>"
      const size_t ns_start = before.rfind('/');
      const std::string ns = before.substr(ns_start + 1);
      const std::string data = before.substr(0, ns_start);
      if (ends_with(data, "/data") && ends_with(path, ".json")) {
        // Takes off the leading "/" added above and the final "data": "/pack/data" (10 characters)
        // gives the 5 from position 1, "pack/". For "/data" the length is 0 and the root is empty,
        // meaning the working directory.
        const std::string root = data.substr(1, data.size() - 5);  // may be ""
        source_ = std::make_unique<FolderSource>(root.empty() ? "./" : root);
        // The -1 undoes the added "/". For
        // "pack/data/create/worldgen/placed_feature/ores/zinc.json" at is 17 and the marker has 25
        // characters, so rest starts at 41 of path and is "ores/zinc.json". Without its last 5
        // characters the name becomes "create:ores/zinc".
        const std::string rest = path.substr(at + marker.size() - 1);
        name = ns + ":" + rest.substr(0, rest.size() - 5);
      }
    }
    // Reached only when neither the user nor the path's layout says where the configured feature
    // is.
    if (source_ == nullptr && configured_file_.empty()) {
      // Outside a data pack's layout: the configured feature's file beside it.
      const Document doc = load_file(path);
      const JsonValue *feature = doc.root.find("feature");
      // When the feature is written inline there is no other file to find, and when it is absent
      // placed_feature reports that later.
      if (feature != nullptr && feature->is(JsonValue::Kind::kString)) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        // For "my/placed_feature/zinc.json" naming "create:zinc_ore" this gives
        // "my/placed_feature/../configured_feature/zinc_ore.json"; the namespace plays no part in
        // it.
        configured_file_ =
            dir + "../configured_feature/" + id_path(id(doc, *feature, "feature")) + ".json";
      }
    }
    placed_files.emplace_back(name, path);
  }
  if (!lone_file) {
    for (const std::string &ns : source_->namespaces()) {
      const std::string dir = "data/" + ns + "/worldgen/placed_feature/";
      for (const std::string &file : source_->json_files(dir)) {
        // Cuts the folder from the front and the 5 characters of ".json" from the end, so
        // subfolders stay in the id: "ores/zinc.json" becomes "ores/zinc".
        const std::string rest = file.substr(dir.size(), file.size() - dir.size() - 5);
        const std::optional<std::string> name = resource_id(ns + ":" + rest);
        // One badly named file stops the whole read, as no other file could refer to it by an id.
        if (!name) fail_file(source_->display(file), "is not named as an id may be");
        placed_files.emplace_back(*name, file);
      }
    }
    if (placed_files.empty())
      fail_file(path, "holds no placed features (data/<ns>/worldgen/placed_feature/*.json)");
  }
  // Has to come before the loop, which looks each feature up in listed_biomes_. A lone file inside
  // a pack gets its biomes this way too, as source_ is then set.
  read_biome_modifiers();

  for (const auto &[name, file] : placed_files) {
    // A lone file's entry holds the path the user gave, which is not relative to the source's root
    // even when there is a source.
    const Document doc = lone_file ? load_file(file) : load(*source_, file);
    OrePlacedFeature placed;
    std::string why;
    // False means a feature of another type, which is noted and passed over. An ore that cannot be
    // read throws instead, so it cannot drop out of the result unnoticed.
    if (!placed_feature(doc, name, &placed, &why)) {
      out->skipped.push_back(name + ": " + why);
      continue;
    }
    const auto listed = listed_biomes_.find(name);
    // Finds the first biome modifier, the one the lists are applied to.
    const auto biome_modifier = std::find_if(
        placed.placement.begin(), placed.placement.end(),
        [](const OrePlacementModifier &m) { return m.kind == OrePlacementKind::kBiome; });
    if (listed == listed_biomes_.end()) {
      // Nothing says where the mod adds it: every biome.
      if (biome_modifier != placed.placement.end()) placed.placement.erase(biome_modifier);
    } else {
      std::vector<std::string> biomes(listed->second.begin(), listed->second.end());
      if (biome_modifier != placed.placement.end()) {
        // Filled in place, so the check keeps its position among the other placement steps.
        biome_modifier->biomes = std::move(biomes);
      } else {
        // The feature has no biome step of its own, but the Forge modifiers still limit it to
        // their biomes; the added step goes last and checks the final positions.
        OrePlacementModifier added;
        added.kind = OrePlacementKind::kBiome;
        added.biomes = std::move(biomes);
        placed.placement.push_back(std::move(added));
      }
    }
    out->features.push_back(std::move(placed));
  }
  // Orders the features by id across all namespaces. The skipped list stays in the order in which
  // the files were read.
  std::sort(out->features.begin(), out->features.end(),
            [](const OrePlacedFeature &a, const OrePlacedFeature &b) { return a.name < b.name; });
}

}  // namespace

// Returns true with the features in *out, or false with the reason in *message. After a failure
// *out holds no partial results, only the id of the placement modifier if one of those was the
// cause, so a caller can tell that case from the others without parsing the message.
bool read_worldgen_features(const WorldgenRequest &request, WorldgenFeatures *out,
                            std::string *message) {
  *out = WorldgenFeatures();
  // Clears what an earlier call may have left, so the message is empty after a successful read.
  message->clear();
  Reader reader(request, message);
  try {
    reader.read(out);
  } catch (const Failure &) {
    *out = WorldgenFeatures();
    // Set after *out has been reset, since the reset would wipe it.
    out->unevaluated_modifier = reader.unevaluated_modifier();
    return false;
  }
  return true;
}
