// Reading a document in parts: the tree it builds writes and prints exactly
// as the whole reading's, fails where the whole reading fails, and its raw
// tags behave as the header says to the rest of the tree API.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "nbt_test_util.h"
#include "test_util.h"

namespace {

// Builders of encodings, big-endian as in a file.
Bytes cat(std::initializer_list<Bytes> parts) {
  // Joins the parts in the order given; an empty part adds nothing, so a tag without a payload can
  // pass {}.
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Emits the low width bytes of value, highest first: be(0x1234, 2) shifts by 8 and then by 0,
// giving 12 34. Bits above the width are dropped.
Bytes be(uint64_t value, int width) {
  Bytes out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
  return out;
}
// The two-byte prefix counts bytes, not characters: "caf\xC3\xA9" is five bytes long and starts
// with 00 05. Names and string payloads share this form.
Bytes str(const std::string &text) {
  return cat({be(text.size(), 2), Bytes(text.begin(), text.end())});
}
Bytes tag(nbt_type type, const std::string &name, const Bytes &payload) {
  return cat({{static_cast<unsigned char>(type)}, str(name), payload});
}
// Gives a payload without type or name, so the same bytes can serve as a named tag through tag()
// or as a bare list element.
Bytes compound(std::initializer_list<Bytes> children) {
  return cat({cat(children), {TAG_END}});
}
// The count is written as given and never compared with the elements. The failure cases rely on
// this to declare -1 elements, or four longs where one follows.
Bytes list(nbt_type type, int32_t count, std::initializer_list<Bytes> elements) {
  return cat(
      {{static_cast<unsigned char>(type)}, be(static_cast<uint32_t>(count), 4), cat(elements)});
}
Bytes document(std::initializer_list<Bytes> children) {
  return tag(TAG_COMPOUND, "", compound(children));
}

// A compound holding a value of every type, and a list of two of them.
Bytes every_type() {
  // Being a bare compound payload, it is used both as a named tag and as an element of a list of
  // compounds.
  return compound({
      tag(TAG_BYTE, "b", {0x80}),
      tag(TAG_SHORT, "s", be(0x1234, 2)),
      tag(TAG_INT, "i", be(0xDEADBEEF, 4)),
      tag(TAG_LONG, "l", be(0x0102030405060708, 8)),
      tag(TAG_FLOAT, "f", be(0x7FC00001, 4)),  // a NaN with a payload
      tag(TAG_DOUBLE, "d", be(0x3FF0000000000000, 8)),
      tag(TAG_BYTE_ARRAY, "ba", cat({be(3, 4), {1, 2, 3}})),
      tag(TAG_STRING, "t", str("caf\xC3\xA9")),
      tag(TAG_LIST, "li", list(TAG_SHORT, 2, {be(1, 2), be(2, 2)})),
      tag(TAG_COMPOUND, "c", compound({tag(TAG_INT, "x", be(7, 4))})),
      tag(TAG_INT_ARRAY, "ia", cat({be(2, 4), be(1, 4), be(0xFFFFFFFF, 4)})),
      tag(TAG_LONG_ARRAY, "la", cat({be(1, 4), be(9, 8)})),
  });
}

// A 1.18 chunk's shape: what replace looks into beside what it never does.
Bytes palette_chunk() {
  const Bytes entry = compound({tag(TAG_STRING, "Name", str("minecraft:stone"))});
  const Bytes section = compound({
      tag(TAG_BYTE, "Y", {0xFC}),
      tag(TAG_COMPOUND, "block_states",
          compound({tag(TAG_LIST, "palette", list(TAG_COMPOUND, 1, {entry}))})),
      tag(TAG_COMPOUND, "biomes",
          compound({tag(TAG_LIST, "palette", list(TAG_STRING, 1, {str("minecraft:plains")}))})),
      tag(TAG_BYTE_ARRAY, "SkyLight", cat({be(2, 4), {0xFF, 0xFF}})),
  });
  // The root has no "Level", so the paths of kReplaceParts that start there match nothing in this
  // document. "structures" and "PostProcessing" are the root's containers that no path names.
  return document({
      tag(TAG_INT, "DataVersion", be(2865, 4)),
      tag(TAG_STRING, "Status", str("full")),
      tag(TAG_LIST, "sections", list(TAG_COMPOUND, 2, {section, section})),
      tag(TAG_LIST, "block_entities",
          list(TAG_COMPOUND, 1,
               {compound({tag(TAG_INT, "x", be(1, 4)), tag(TAG_INT, "y", be(2, 4)),
                          tag(TAG_INT, "z", be(3, 4)),
                          tag(TAG_LIST, "Items", list(TAG_COMPOUND, 1, {every_type()}))})})),
      tag(TAG_COMPOUND, "Heightmaps",
          compound({tag(TAG_LONG_ARRAY, "WORLD_SURFACE", cat({be(1, 4), be(5, 8)}))})),
      tag(TAG_COMPOUND, "structures", compound({tag(TAG_COMPOUND, "starts", compound({}))})),
      tag(TAG_LIST, "PostProcessing",
          list(TAG_LIST, 2, {list(TAG_SHORT, 1, {be(9, 2)}), list(TAG_END, 0, {})})),
      tag(TAG_BYTE, "isLightOn", {1}),
  });
}

// Steps are names separated by slashes, counted from the root's children; a list on the way takes
// no step of its own, so "sections/block_states" reaches into each section. With the trailing
// slash of "block_entities/", the containers inside an entity, such as "Items", stay raw, while
// "Heightmaps" is built.
const std::vector<const char *> kReplaceParts = {
    "sections/block_states", "block_entities/", "Level/Sections",
    "Level/TileEntities/",   "Heightmaps",      "Level/Heightmaps"};

struct PartsDeleter {
  void operator()(nbt_parts *parts) const { nbt_parts_free(parts); }
};
using PartsPtr = std::unique_ptr<nbt_parts, PartsDeleter>;

// Returns null when nbt_parts_new refuses a path, so callers check the result before using it. An
// empty vector is valid and names no part at all.
PartsPtr make_parts(const std::vector<const char *> &paths) {
  return PartsPtr(nbt_parts_new(paths.data(), paths.size()));
}

Parsed parse_parts(const Bytes &data, const nbt_parts *parts) {
  Parsed parsed;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return parsed;
  // The result takes ownership before the parse, so the nbt_file is released with it whether or
  // not the parse succeeds.
  parsed.nbt.reset(nbt);
  parsed.status = nbt_parse_parts(nbt, data.data(), data.size(), NBT_FRAMING_PLAIN, parts);
  return parsed;
}

std::string dump(nbt_tag *t) {
  // GoogleTest allows one stdout capture at a time. Each call ends its own capture before
  // returning, so two dumps can be compared in a single expression.
  testing::internal::CaptureStdout();
  nbt_print_tag(t, 0);
  return testing::internal::GetCapturedStdout();
}

// The names of the root's children that were kept raw.
std::vector<std::string> raw_children(nbt_tag *root) {
  std::vector<std::string> names;
  // Looks one level down only: a raw tag deeper in the tree is not reported. A root that is no
  // compound casts to null and gives an empty list.
  const nbt_compound *c = nbt_cast_compound(root);
  for (int32_t i = 0; c != nullptr && i < c->length; ++i)
    if (c->tags[i]->type == NBT_TAG_RAW) names.emplace_back(c->tags[i]->name);
  return names;
}

struct Case {
  const char *what;
  Bytes document;
  std::vector<const char *> paths;
  std::vector<std::string> raw;  // the root's children expected raw
};

// Each case is read twice, whole and in parts, and both trees must give the same output. Every
// document here must load, including the cut one and the one with an unknown type.
TEST(NbtParts, WritesAndPrintsWhatTheWholeReadingDoes) {
  const std::vector<Case> cases = {
      {"every type, the containers raw",
       document({tag(TAG_COMPOUND, "all", every_type())}),
       {},
       {"all"}},
      {"every type, built", document({tag(TAG_COMPOUND, "all", every_type())}), {"all"}, {}},
      {"the way to a part: only what leads on is built",
       document({tag(TAG_COMPOUND, "all", every_type())}),
       {"all/c"},
       {}},
      {"nested lists of compounds, through the lists",
       document({tag(TAG_LIST, "outer",
                     list(TAG_LIST, 2,
                          {list(TAG_COMPOUND, 2,
                                {compound({tag(TAG_COMPOUND, "in", every_type()),
                                           tag(TAG_LIST, "keep", list(TAG_INT, 1, {be(1, 4)}))}),
                                 compound({})}),
                           list(TAG_COMPOUND, 0, {})}))}),
       {"outer/in"},
       {}},
      {"empty lists",
       document({tag(TAG_LIST, "a", list(TAG_END, 0, {})),
                 tag(TAG_LIST, "b", list(TAG_COMPOUND, 0, {})),
                 tag(TAG_LIST, "c", list(TAG_END, 3, {}))}),
       {},
       {"a", "b", "c"}},
      {"raw parts first and last",
       document({tag(TAG_LIST, "first", list(TAG_COMPOUND, 1, {every_type()})),
                 tag(TAG_INT, "middle", be(5, 4)), tag(TAG_COMPOUND, "last", every_type())}),
       {},
       {"first", "last"}},
      {"a chunk replace touches nothing of",
       palette_chunk(),
       kReplaceParts,
       {"structures", "PostProcessing"}},
      {"a chunk read whole",
       palette_chunk(),
       {"sections", "block_entities"},
       {"Heightmaps", "structures", "PostProcessing"}},
      // The whole reading keeps strings zero-terminated and writes them back
      // cut; a part holding one is built so that the output stays the same.
      {"a string with a zero byte",
       document(
           {tag(TAG_COMPOUND, "c", compound({tag(TAG_STRING, "s", str(std::string("a\0b", 3)))}))}),
       {},
       {}},
      // The end of the document where a compound's next tag is due closes
      // it, and the writer adds the end tags the file lacks.
      {"a compound cut short",
       cat({{TAG_COMPOUND},
            str(""),
            tag(TAG_INT, "x", be(1, 4)),
            tag(TAG_COMPOUND, "c", {TAG_INT, 0x00, 0x01, 'y', 0, 0, 0, 2})}),
       {},
       {}},
      {"a tag of an unknown type",
       document({tag(TAG_COMPOUND, "c", compound({tag(static_cast<nbt_type>(13), "u", {})}))}),
       {},
       {"c"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PartsPtr parts = make_parts(c.paths);
    ASSERT_NE(parts, nullptr);
    Parsed whole = parse_bytes(c.document);
    Parsed in_parts = parse_parts(c.document, parts.get());
    ASSERT_EQ(whole.status, NBT_OK);
    ASSERT_EQ(in_parts.status, NBT_OK);
    // Checked first because equal output proves little by itself: a reader that built everything
    // would pass the two comparisons below. For the path "all/c" the list is empty, since "all"
    // itself has to be built to reach "c".
    EXPECT_EQ(raw_children(in_parts.root()), c.raw);
    EXPECT_EQ(encode(in_parts.nbt.get()), encode(whole.nbt.get()));
    EXPECT_EQ(dump(in_parts.root()), dump(whole.root()));
  }
}

// Checks which tags are built and which stay raw inside the parts, where raw_children() does not
// look.
TEST(NbtParts, BuildsWhatThePathsName) {
  const PartsPtr parts = make_parts(kReplaceParts);
  Parsed doc = parse_parts(palette_chunk(), parts.get());
  ASSERT_EQ(doc.status, NBT_OK);
  nbt_tag *root = doc.root();
  const nbt_list *sections = nbt_cast_list(nbt_find_tag_by_name("sections", root));
  ASSERT_NE(sections, nullptr);
  // List elements are bare payloads, so a tag on the stack is wrapped around one to search it by
  // name. It borrows the pointer and must not be freed. Taking element 1 shows that a path applies
  // beyond a list's first element.
  nbt_tag section{TAG_COMPOUND, nullptr, sections->content[1]};
  EXPECT_EQ(nbt_find_tag_by_name("block_states", &section)->type, TAG_COMPOUND);
  // "biomes" sits beside "block_states" but no path leads to it, so it stays raw within a section
  // that was built.
  EXPECT_EQ(nbt_find_tag_by_name("biomes", &section)->type, NBT_TAG_RAW);
  const nbt_list *entities = nbt_cast_list(nbt_find_tag_by_name("block_entities", root));
  ASSERT_NE(entities, nullptr);
  nbt_tag entity{TAG_COMPOUND, nullptr, entities->content[0]};
  EXPECT_NE(nbt_cast_int(nbt_find_tag_by_name("z", &entity)), nullptr);
  // "z" above is a plain value and is built, while "Items", a container in the same entity, is
  // not.
  EXPECT_EQ(nbt_find_tag_by_name("Items", &entity)->type, NBT_TAG_RAW);
  EXPECT_EQ(nbt_find_tag_by_name("Heightmaps", root)->type, TAG_COMPOUND);
  // No path names "Status": a plain value among the root's children is built anyway.
  EXPECT_NE(nbt_cast_string(nbt_find_tag_by_name("Status", root)), nullptr);
}

TEST(NbtParts, ARawTagIsOpaqueToTheTreeCallsAndCanBeRemoved) {
  const Bytes doc = palette_chunk();
  const PartsPtr parts = make_parts(kReplaceParts);
  Parsed in_parts = parse_parts(doc, parts.get());
  Parsed whole = parse_bytes(doc);
  ASSERT_EQ(in_parts.status, NBT_OK);
  nbt_tag *raw = nbt_find_tag_by_name("structures", in_parts.root());
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(raw->type, NBT_TAG_RAW);
  // The tag's own type is NBT_TAG_RAW; the type it had in the document is kept in the nbt_raw
  // record its value points to.
  EXPECT_EQ(static_cast<const nbt_raw *>(raw->value)->type, TAG_COMPOUND);
  EXPECT_EQ(nbt_cast_compound(raw), nullptr);
  EXPECT_EQ(nbt_get_length(raw), -1);
  EXPECT_EQ(nbt_find_tag_by_name("starts", raw), nullptr);
  // The setters report refusal by returning 1, and the tag must still be removable afterwards.
  EXPECT_EQ(nbt_set_int(raw, 1), 1);
  EXPECT_EQ(nbt_set_compound(raw, nullptr, 0), 1);
  // The same removal is made in both trees, so the encodings must agree on a document that no
  // longer has "structures" but still holds other raw tags.
  for (nbt_tag *root : {in_parts.root(), whole.root()})
    nbt_remove_tag(nbt_find_tag_by_name("structures", root), root);
  EXPECT_EQ(encode(in_parts.nbt.get()), encode(whole.nbt.get()));
}

TEST(NbtParts, FailsAsTheWholeReadingFails) {
  // Each round adds a list payload of element type TAG_LIST and count 1, five bytes in all. That
  // makes NBT_MAX_DEPTH + 1 nested lists before the innermost, an empty list of TAG_END.
  Bytes too_deep;
  for (int i = 0; i <= NBT_MAX_DEPTH; ++i) too_deep.insert(too_deep.end(), {TAG_LIST, 0, 0, 0, 1});
  too_deep.insert(too_deep.end(), {TAG_END, 0, 0, 0, 0});
  // In order: a negative count, an unknown element type, a count of 1 << 20 with hardly any bytes
  // left, one long where four are declared, a string length of 0x8000 that is negative as a signed
  // short, an int array count of -1, a string of five bytes with one present, and nesting beyond
  // the limit.
  const Bytes cases[] = {
      document({tag(TAG_LIST, "l", list(TAG_INT, -1, {}))}),
      document({tag(TAG_LIST, "l", list(static_cast<nbt_type>(13), 1, {}))}),
      document({tag(TAG_LIST, "l", list(TAG_END, 1 << 20, {}))}),
      document({tag(TAG_LIST, "l", list(TAG_LONG, 4, {be(1, 8)}))}),
      document({tag(TAG_COMPOUND, "c", compound({tag(TAG_STRING, "s", be(0x8000, 2))}))}),
      document({tag(TAG_COMPOUND, "c", compound({tag(TAG_INT_ARRAY, "a", be(0xFFFFFFFF, 4))}))}),
      cat({{TAG_COMPOUND},
           str(""),
           {TAG_COMPOUND},
           str("c"),
           {TAG_STRING},
           str("s"),
           be(5, 2),
           {'a'}}),
      cat({{TAG_COMPOUND}, str(""), {TAG_LIST}, str("deep"), too_deep, {TAG_END}}),
  };
  // With no paths the containers holding these faults are candidates for staying raw, so the
  // reader has to check bytes it does not build into a tree.
  const PartsPtr parts = make_parts({});
  for (const Bytes &doc : cases) {
    SCOPED_TRACE(testing::PrintToString(doc));
    Parsed whole = parse_bytes(doc);
    Parsed in_parts = parse_parts(doc, parts.get());
    // The whole reading must fail first; without this, two successful readings would satisfy the
    // comparison of statuses.
    EXPECT_LT(whole.status, 0);
    EXPECT_EQ(in_parts.status, whole.status);
    EXPECT_EQ(in_parts.root(), nullptr);
  }
}

TEST(NbtParts, RefusesEmptySteps) {
  // An empty path, a leading slash, a doubled slash inside and a doubled slash at the end each
  // leave a step without a name. One slash at the end is allowed, as "a/b/" shows below.
  for (const char *path : {"", "/a", "a//b", "a/b//"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(make_parts({path}), nullptr);
  }
  EXPECT_NE(make_parts({"a", "a/b/", "Level/Sections"}), nullptr);
}

}  // namespace
