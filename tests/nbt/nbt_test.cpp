// The NBT reader and writer: the format byte for byte, real documents, hostile
// input and the guarantee that a write never damages the target file.
#include "nbt/nbt.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "nbt/nbt_file_ops.h"
#include "nbt_test_util.h"
#include "test_util.h"

namespace {

// The smallest chunk-like document: compound "" { byte "a" = 1 }.
const Bytes kWorkedExample = {0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 0x61, 0x01, 0x00};

// The document compound "" { byte array "b" of size bytes made by byte(i) }.
Bytes byte_array_document(size_t size, unsigned char (*byte)(size_t)) {
  // Root compound with an empty name, then type 7 and the name "b". The length goes in as four
  // big-endian bytes, so size has to fit a signed 32-bit integer. The byte parameter is a plain
  // function pointer, so only lambdas without captures can be passed.
  Bytes doc = {0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'b'};
  for (int shift = 24; shift >= 0; shift -= 8)
    doc.push_back(static_cast<unsigned char>(size >> shift));
  for (size_t i = 0; i < size; ++i) doc.push_back(byte(i));
  doc.push_back(0x00);
  return doc;
}

// A megabyte that shrinks about as much as a chunk does.
Bytes chunk_like_megabyte() {
  // The bytes change slowly at the start and faster later on: i = 90 gives 8100 >> 13 = 0 and i =
  // 91 gives 8281 >> 13 = 1, so the first 91 bytes are all zero, while runs late in the array are
  // gone.
  return byte_array_document(1 << 20,
                             [](size_t i) { return static_cast<unsigned char>(i * i >> 13); });
}

// Eight megabytes of zeros: a stream that inflates a thousand times its size.
Bytes zeros() {
  return byte_array_document(8 << 20, [](size_t) { return static_cast<unsigned char>(0); });
}

// One gzip member of data, its header carrying a name, a comment, an extra
// field and a checksum of the header.
Bytes gzip_with_full_header(const Bytes &data) {
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // One subfield in gzip's layout: the id 'c' 'e', the length 2 with its low byte first, and two
  // bytes of data.
  unsigned char extra[] = {'c', 'e', 2, 0, 1, 2};
  char name[] = "c.0.0.dat";
  char comment[] = "a comment";
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = reinterpret_cast<Bytef *>(name);
  header.comment = reinterpret_cast<Bytef *>(comment);
  header.hcrc = 1;
  // Has to come after deflateInit2 and before the first deflate call. zlib keeps the pointer, so
  // header and the buffers it names must live until the header has been written.
  deflateSetHeader(&zs, &header);
  // Sized so that a single Z_FINISH call can complete. If it does not, rc is not Z_STREAM_END and
  // the function throws rather than return a cut stream.
  Bytes out(deflateBound(&zs, data.size()) + 64);
  zs.next_in = const_cast<unsigned char *>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Runs before rc is tested, so zlib's state is released on the failing path too; total_out has
  // been read by then.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

TEST(NbtRead, WorkedExampleLoadsGzippedAndPlain) {
  // The same call takes both forms: the reader itself has to tell gzip from a plain document.
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "gzip" : "plain");
    Parsed doc = parse_bytes(compressed ? gzip(kWorkedExample) : kWorkedExample);
    ASSERT_EQ(doc.status, NBT_OK);
    nbt_tag *root = doc.root();
    EXPECT_EQ(root->type, TAG_COMPOUND);
    EXPECT_STREQ(root->name, "");
    ASSERT_EQ(nbt_get_length(root), 1);
    nbt_tag *a = nbt_find_tag_by_name("a", root);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(nbt_cast_byte(a), nullptr);
    EXPECT_EQ(*nbt_cast_byte(a), 1);
  }
}

TEST(NbtRead, BigtestHasEveryTypeWithExactValues) {
  Parsed doc = parse_path(std::string(TEST_DATA_DIR) + "/bigtest.nbt");
  ASSERT_EQ(doc.status, NBT_OK);
  nbt_tag *root = doc.root();
  EXPECT_STREQ(root->name, "Level");
  EXPECT_EQ(*nbt_cast_long(nbt_find_tag_by_name("longTest", root)), INT64_MAX);
  EXPECT_EQ(*nbt_cast_short(nbt_find_tag_by_name("shortTest", root)), 32767);
  EXPECT_EQ(*nbt_cast_int(nbt_find_tag_by_name("intTest", root)), INT32_MAX);
  EXPECT_EQ(*nbt_cast_byte(nbt_find_tag_by_name("byteTest", root)), 127);
  EXPECT_FLOAT_EQ(*nbt_cast_float(nbt_find_tag_by_name("floatTest", root)), 0.49823147f);
  EXPECT_DOUBLE_EQ(*nbt_cast_double(nbt_find_tag_by_name("doubleTest", root)), 0.4931287132182315);
  nbt_tag *nested = nbt_find_tag_by_name("nested compound test", root);
  nbt_tag *egg = nbt_find_tag_by_name("egg", nested);
  EXPECT_STREQ(nbt_cast_string(nbt_find_tag_by_name("name", egg)), "Eggbert");

  nbt_list *longs = nbt_cast_list(nbt_find_tag_by_name("listTest (long)", root));
  ASSERT_NE(longs, nullptr);
  ASSERT_EQ(longs->type, TAG_LONG);
  ASSERT_EQ(longs->length, 5);
  // A list holds pointers to bare values, not tags, hence the cast to the element type; the five
  // longs are 11 to 15.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<int64_t *>(longs->content[i]), 11 + i);

  nbt_list *compounds = nbt_cast_list(nbt_find_tag_by_name("listTest (compound)", root));
  ASSERT_EQ(compounds->type, TAG_COMPOUND);
  ASSERT_EQ(compounds->length, 2);
  auto *first = static_cast<nbt_compound *>(compounds->content[0]);
  ASSERT_EQ(first->length, 2);

  // The array is found by its type rather than its name, by walking the root's children.
  nbt_byte_array *bytes = nullptr;
  nbt_compound *c = nbt_cast_compound(root);
  for (int i = 0; i < c->length; ++i)
    if (c->tags[i]->type == TAG_BYTE_ARRAY) bytes = nbt_cast_byte_array(c->tags[i]);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(bytes->length, 1000);
  // The expected content follows a formula: n = 1 gives (255 + 7) % 100 = 62. ASSERT stops at the
  // first wrong byte instead of reporting up to a thousand.
  for (int n = 0; n < 1000; ++n) ASSERT_EQ(bytes->content[n], (n * n * 255 + n * 7) % 100) << n;
}

// The two failures stay distinct: NBT_ERR when a value that was read is not allowed, NBT_EGZ when
// the data ends inside something already begun.
TEST(NbtRead, FormatCornerCases) {
  struct Case {
    const char *what;
    Bytes data;
    int status;
  };
  // Most entries start with a type byte and a name length of 00 00, so the payload begins at the
  // fourth byte. Lengths are signed: a string length of 80 00 is negative, not 32768.
  const Case cases[] = {
      {"empty file is a TAG_END root", {}, NBT_OK},
      {"first byte 0 is a TAG_END root", {0x00, 0x55}, NBT_OK},
      {"bytes after the root are ignored", {0x01, 0x00, 0x00, 0x07, 0xFF, 0xFF}, NBT_OK},
      {"negative name length", {0x01, 0xFF, 0xFF, 0x07}, NBT_ERR},
      {"negative string length", {0x08, 0x00, 0x00, 0x80, 0x00}, NBT_ERR},
      {"negative byte array length", {0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, NBT_ERR},
      {"list element type 13", {0x09, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00}, NBT_ERR},
      {"list element type 255", {0x09, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}, NBT_ERR},
      {"negative list count", {0x09, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, NBT_ERR},
      {"negative int array count", {0x0B, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, NBT_ERR},
      {"negative long array count", {0x0C, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, NBT_ERR},
      {"int array cut inside its numbers",
       {0x0B, 0x00, 0x00, 0, 0, 0, 2, 0, 0, 0, 1, 0xFF},
       NBT_EGZ},
      {"long array cut inside its numbers",
       {0x0C, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       NBT_EGZ},
      {"cut inside the name length", {0x0A, 0x00}, NBT_EGZ},
      {"cut inside a name", {0x0A, 0x00, 0x05, 0x61}, NBT_EGZ},
      {"cut inside an int", {0x03, 0x00, 0x00, 0x00, 0x01}, NBT_EGZ},
      {"cut inside a list header", {0x09, 0x00, 0x00, 0x03, 0x00}, NBT_EGZ},
      {"cut right after a list's type byte", {0x09, 0x00, 0x00}, NBT_EGZ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed doc = parse_bytes(c.data);
    EXPECT_EQ(doc.status, c.status);
    // A failed parse leaves no partial tree behind.
    if (c.status != NBT_OK) {
      EXPECT_EQ(doc.root(), nullptr);
    }
  }
}

TEST(NbtRead, EndOfDataWhereATypeIsDueClosesOpenCompounds) {
  // Root compound holding byte "a" = 1, then the data ends.
  Parsed doc = parse_bytes({0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 0x61, 0x01});
  // The closing TAG_END is absent, yet this is a success: the end fell where a type byte was due,
  // not inside a tag.
  ASSERT_EQ(doc.status, NBT_OK);
  EXPECT_EQ(nbt_get_length(doc.root()), 1);

  // An empty document takes the same rule to its limit: the missing first type byte reads as
  // TAG_END, which has neither name nor value.
  Parsed empty = parse_bytes({});
  ASSERT_EQ(empty.status, NBT_OK);
  EXPECT_EQ(empty.root()->type, TAG_END);
  EXPECT_EQ(empty.root()->name, nullptr);
  EXPECT_EQ(empty.root()->value, nullptr);
}

TEST(NbtRead, ListsOfEndElementsAndUnknownTagTypes) {
  // compound "" { list "l" of 3 TAG_END, type-13 tag "x" (no payload), byte "b" = 9 }
  Parsed doc = parse_bytes({0x0A, 0x00, 0x00,                                     //
                            0x09, 0x00, 0x01, 'l', 0x00, 0x00, 0x00, 0x00, 0x03,  //
                            0x0D, 0x00, 0x01, 'x',                                //
                            0x01, 0x00, 0x01, 'b', 0x09,                          //
                            0x00});
  ASSERT_EQ(doc.status, NBT_OK);
  nbt_list *list = nbt_cast_list(nbt_find_tag_by_name("l", doc.root()));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->length, 3);
  // TAG_END elements have no payload, so the list keeps its count of three with null in every
  // slot. Code that walks such a list must not dereference them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->content[i], nullptr);
  nbt_tag *unknown = nbt_find_tag_by_name("x", doc.root());
  ASSERT_NE(unknown, nullptr);
  // The unknown type is kept, and reading goes on straight after its name. Had it consumed any
  // payload, the byte "b" checked below would be misread.
  EXPECT_EQ(unknown->type, 13);
  EXPECT_EQ(unknown->value, nullptr);
  EXPECT_EQ(*nbt_cast_byte(nbt_find_tag_by_name("b", doc.root())), 9);
}

TEST(NbtRead, LongestNameIsAcceptedAndDuplicateNamesKept) {
  // Opens the root and a byte tag whose name length is 7F FF, that is 32767, the largest a signed
  // 16-bit length can hold.
  Bytes doc = {0x0A, 0x00, 0x00, 0x01, 0x7F, 0xFF};
  doc.insert(doc.end(), 32767, 'n');
  doc.push_back(0x05);
  // Two byte tags named "d" with the values 1 and 2, then the TAG_END that closes the root.
  const Bytes twins = {0x01, 0x00, 0x01, 'd', 0x01, 0x01, 0x00, 0x01, 'd', 0x02, 0x00};
  doc.insert(doc.end(), twins.begin(), twins.end());
  Parsed parsed = parse_bytes(doc);
  ASSERT_EQ(parsed.status, NBT_OK);
  nbt_compound *c = nbt_cast_compound(parsed.root());
  ASSERT_EQ(c->length, 3);
  EXPECT_EQ(strlen(c->tags[0]->name), 32767u);
  // With duplicate names the search returns the first in document order; the second is reachable
  // only by its index.
  EXPECT_EQ(*nbt_cast_byte(nbt_find_tag_by_name("d", parsed.root())), 1);
  EXPECT_EQ(*nbt_cast_byte(c->tags[2]), 2);
}

// Holds the process to 1 GiB of address space while it lives, so that an
// attempt to reserve what a file only declares fails.  Sanitizers reserve far
// more than that for themselves, so under them it limits nothing.
class AddressSpaceLimit {
 public:
  // The presence of ASAN_OPTIONS in the environment stands for running under a sanitizer. The old
  // limit is read in either case, but changed only when active_ is true.
  AddressSpaceLimit() : active_(getenv("ASAN_OPTIONS") == nullptr) {
    getrlimit(RLIMIT_AS, &old_);
    if (!active_) return;
    rlimit limited = old_;
    // Only the soft limit is lowered. The hard limit stays, which is what lets the destructor
    // raise the soft one again without privileges.
    limited.rlim_cur = 1024ull * 1024 * 1024;
    setrlimit(RLIMIT_AS, &limited);
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &old_);
  }
  // A copy would restore the old limit when it died, while the original was still meant to hold it
  // down.
  AddressSpaceLimit(const AddressSpaceLimit &) = delete;
  AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

 private:
  const bool active_;
  rlimit old_;
};

// The declared sizes cannot be satisfied, and under the limit an attempt to reserve them would
// fail as well. The test asks for some negative status rather than a particular one.
TEST(NbtRead, HugeDeclaredLengthsFailFastWithoutReservingMemory) {
  // Each declares about 2 GiB (or 2^31 elements) in a file of a few bytes.
  const Bytes cases[] = {
      {0x07, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x02},                    // byte array
      {0x09, 0x00, 0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01},  // list of ints
      {0x09, 0x00, 0x00, 0x0A, 0x7F, 0xFF, 0xFF, 0xFF, 0x00},              // list of compounds
      {0x09, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF},                    // list of TAG_END
      {0x08, 0x00, 0x00, 0x7F, 0xFF, 'a'},                                 // string
      {0x0B, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},              // int array
      {0x0C, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1},  // long array
      {0x09, 0x00, 0x00, 0x0B, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01},  // list of them
      {0x09, 0x00, 0x00, 0x0C, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01},
  };
  AddressSpaceLimit limit;
  for (const Bytes &doc : cases) {
    // The input is compressed, so the length the document declares has to be judged against what
    // the stream really inflates to.
    Parsed parsed = parse_bytes(gzip(doc));
    EXPECT_LT(parsed.status, 0);
    EXPECT_EQ(parsed.root(), nullptr);
  }
}

// A list's declared count is bounded by the bytes left, and lists nest: were
// every level to reserve its slots for the count at once, a few megabytes
// would reserve gigabytes before the first element arrived.
TEST(NbtRead, NestedListsReserveSlotsAsTheirElementsArrive) {
  constexpr int kLevels = 500;
  // A nested list takes at least five bytes, one for its type and four for its count, so 2 MiB
  // could hold 419430 of them. Reserved at once on all 500 levels with eight-byte pointers, the
  // slots would take about 1.7 GB, more than AddressSpaceLimit allows.
  constexpr uint32_t kCount = (2 << 20) / 5;  // as many lists as the bytes left could hold
  Bytes doc = {0x09, 0x00, 0x00};
  // Each level writes only the element type and the count of the list around it, so the next level
  // begins as that list's first element.
  for (int level = 0; level < kLevels; ++level) {
    doc.push_back(TAG_LIST);
    for (int shift = 24; shift >= 0; shift -= 8)
      doc.push_back(static_cast<unsigned char>(kCount >> shift));
  }
  doc.push_back(13);  // the innermost list's element type, which is refused
  // Two mebibytes of zeros follow, so the declared count looks possible at each level and cannot
  // be refused for lack of bytes.
  doc.resize(doc.size() + (2 << 20));
  AddressSpaceLimit limit;
  Parsed parsed = parse_bytes(doc);
  // The refusal must come from the type 13 at the bottom. kLevels has to stay below NBT_MAX_DEPTH,
  // because nesting too deeply also gives NBT_ERR and the test could not tell the two apart.
  EXPECT_EQ(parsed.status, NBT_ERR);
  EXPECT_EQ(parsed.root(), nullptr);
}

TEST(NbtRead, DeepNestingIsRefused) {
  auto nested_lists = [](int depth) {
    // depth lists of lists; the innermost is an empty list of bytes.
    Bytes doc = {0x09, 0x00, 0x00};
    // Starts at 1 because the innermost list is added after the loop. Depth 2 gives the root's
    // header, one round saying "one element, a list", and then the empty list of bytes.
    for (int i = 1; i < depth; ++i)
      for (unsigned char b : {0x09, 0x00, 0x00, 0x00, 0x01}) doc.push_back(b);
    for (unsigned char b : {0x01, 0x00, 0x00, 0x00, 0x00}) doc.push_back(b);
    return doc;
  };
  // Both sides of the limit are checked: exactly NBT_MAX_DEPTH lists load, one more is refused.
  EXPECT_EQ(parse_bytes(gzip(nested_lists(NBT_MAX_DEPTH))).status, NBT_OK);
  EXPECT_EQ(parse_bytes(gzip(nested_lists(NBT_MAX_DEPTH + 1))).status, NBT_ERR);

  // One hundred thousand compounds are opened and none is closed. The data ends where a type is
  // due, which would otherwise count as success, so NBT_ERR here shows that compounds are held to
  // the depth limit as well.
  Bytes compounds;
  for (int i = 0; i < 100000; ++i)
    for (unsigned char b : {0x0A, 0x00, 0x00}) compounds.push_back(b);
  EXPECT_EQ(parse_bytes(gzip(compounds)).status, NBT_ERR);
}

// A compound's children are gathered until its end, while the compounds
// around it still gather theirs: wide compounds inside wide compounds keep
// every child in order, and every cut of such a document fails or keeps only
// what arrived.
TEST(NbtRead, WideCompoundsInsideWideCompoundsKeepTheirChildren) {
  // Writes the type and the name only; the payload is left to the caller. The high byte of the
  // name length is fixed at zero, so names may be at most 255 bytes long.
  auto named = [](Bytes *doc, unsigned char type, const std::string &name) {
    doc->insert(doc->end(), {type, 0x00, static_cast<unsigned char>(name.size())});
    doc->insert(doc->end(), name.begin(), name.end());
  };
  // "" { a0 .. a199: bytes, except a25, a75, a125, a175: { b0 .. b149: shorts } }
  Bytes doc;
  named(&doc, TAG_COMPOUND, "");
  for (int i = 0; i < 200; ++i) {
    // The remainder is 25 for 25, 75, 125 and 175 only, so each wide inner compound has plain
    // children of the root before and after it.
    if (i % 50 != 25) {
      named(&doc, TAG_BYTE, "a" + std::to_string(i));
      doc.push_back(static_cast<unsigned char>(i));
      continue;
    }
    named(&doc, TAG_COMPOUND, "a" + std::to_string(i));
    for (int j = 0; j < 150; ++j) {
      named(&doc, TAG_SHORT, "b" + std::to_string(j));
      // The payload is the pair i, j, which makes every short differ: i = 25 and j = 3 give 19 03.
      // A child that ends up in the wrong compound or position therefore shows.
      doc.insert(doc.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(j)});
    }
    doc.push_back(TAG_END);
  }
  doc.push_back(TAG_END);

  Parsed parsed = parse_bytes(doc);
  ASSERT_EQ(parsed.status, NBT_OK);
  nbt_compound *root = nbt_cast_compound(parsed.root());
  ASSERT_EQ(root->length, 200);
  for (int i = 0; i < 200; ++i) {
    nbt_tag *child = root->tags[i];
    ASSERT_EQ(child->name, "a" + std::to_string(i));
    if (i % 50 != 25) {
      // Bytes are signed in the tree: from i = 128 on the stored value is negative, hence the cast
      // of the expected one. The shorts below need the same when i is 175.
      ASSERT_EQ(*nbt_cast_byte(child), static_cast<int8_t>(i));
      continue;
    }
    nbt_compound *inner = nbt_cast_compound(child);
    ASSERT_EQ(inner->length, 150);
    for (int j = 0; j < 150; ++j) {
      ASSERT_EQ(inner->tags[j]->name, "b" + std::to_string(j));
      ASSERT_EQ(*nbt_cast_short(inner->tags[j]), static_cast<int16_t>(i << 8 | j));
    }
  }
  EXPECT_EQ(encode(parsed.nbt.get()), doc);

  // Steps of seven bytes keep the number of parses down while the cuts still fall at varying
  // places within the tags.
  for (size_t cut = 1; cut < doc.size(); cut += 7) {
    Bytes prefix(doc.begin(), doc.begin() + static_cast<long>(cut));
    Parsed part = parse_bytes(prefix);
    if (part.status != NBT_OK) {
      ASSERT_LT(part.status, 0);
      ASSERT_EQ(part.root(), nullptr);
      continue;
    }
    Bytes rewritten = encode(part.nbt.get());
    // Where a cut document loads, writing it again must begin with exactly the bytes that were
    // there; what follows them are the end tags the cut took away.
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), rewritten.begin())) << "cut at " << cut;
  }
}

TEST(NbtRead, EveryTruncationOfARealChunkFailsOrKeepsOnlyWhatArrived) {
  Bytes chunk = gunzip_file(std::string(TEST_DATA_DIR) + "/c.0.0.dat");
  // Guards against a missing or shortened test file, with which the loop below would check little
  // or nothing.
  ASSERT_GT(chunk.size(), 49000u);
  int loaded = 0;
  // Every position within the first 4096 bytes is tried, then every 97th, to keep the many parses
  // affordable.
  for (size_t cut = 1; cut < chunk.size(); cut += cut < 4096 ? 1 : 97) {
    Bytes prefix(chunk.begin(), chunk.begin() + static_cast<long>(cut));
    Parsed parsed = parse_bytes(prefix);
    if (parsed.status != NBT_OK) {
      ASSERT_LT(parsed.status, 0);
      ASSERT_EQ(parsed.root(), nullptr);
      continue;
    }
    // A cut where a tag's type byte is due closes the open compounds: the
    // tree holds exactly the tags that arrived whole, nothing invented.
    ++loaded;
    Bytes rewritten = encode(parsed.nbt.get());
    // Must precede the comparison: std::equal is given no end for the second range and would read
    // past a shorter result.
    ASSERT_GE(rewritten.size(), prefix.size()) << "cut at " << cut;
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), rewritten.begin())) << "cut at " << cut;
  }
  // Makes sure that some cut did load. If all of them failed, the comparison above would never
  // have run.
  EXPECT_GT(loaded, 0);
}

TEST(NbtRead, DamagedCompressedStreamIsRefused) {
  Bytes file = read_file(std::string(TEST_DATA_DIR) + "/c.0.0.dat");
  ASSERT_EQ(parse_bytes(file).status, NBT_OK);

  // The document inside is complete, but the trailer is missing or wrong.
  Bytes no_trailer(file.begin(), file.end() - 8);
  // The eight bytes cut off are the whole gzip trailer, four of checksum and four of size. The
  // deflate data is intact, so success would mean the trailer went unchecked.
  EXPECT_EQ(parse_bytes(no_trailer).status, NBT_EGZ);
  Bytes bad_crc = file;
  // The trailer's first four bytes are the checksum, at size - 8 to size - 5, so size - 6 falls
  // inside it and leaves the size field as it was.
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  EXPECT_EQ(parse_bytes(bad_crc).status, NBT_EGZ);

  // Every cut of the compressed file is refused.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    if (cut == 0) continue;  // an empty file is a TAG_END document
    Parsed parsed = parse_bytes(Bytes(file.begin(), file.begin() + cut));
    // Unlike a plain document, a compressed one has no cut that counts as a proper end: the stream
    // itself is incomplete wherever it stops.
    ASSERT_LT(parsed.status, 0) << "cut at " << cut;
  }
}

TEST(NbtRead, MissingFileIsEgz) {
  nbt_file *nbt;
  ASSERT_EQ(nbt_init(&nbt), NBT_OK);
  EXPECT_EQ(nbt_parse(nbt, "/nonexistent/dir/c.0.0.dat"), NBT_EGZ);
  // After nbt_init and a failed nbt_parse the root is null, and the nbt_file still has to be
  // freed.
  EXPECT_EQ(nbt->root, nullptr);
  nbt_free(nbt);
}

// ------------------------------------------------------------------ writer

nbt_tag *blank(nbt_type type) {
  // The tag has a type and an empty name but no value yet. Each case sets the value, and the test
  // gives it its name afterwards.
  nbt_tag *t;
  nbt_new_tag(&t, type, "");
  return t;
}

TEST(NbtWrite, EncodesEveryTypeExactly) {
  struct Case {
    const char *what;
    // A function rather than a finished tag, so a tree is made only when its case runs; the
    // lambdas must not capture anything.
    nbt_tag *(*make)();
    Bytes payload;
  };
  const Case cases[] = {
      {"byte",
       [] {
         nbt_tag *t = blank(TAG_BYTE);
         // Negative numbers are written in two's complement: -3 becomes FD here, and the short -2
         // below becomes FF FE.
         nbt_set_byte(t, -3);
         return t;
       },
       {0xFD}},
      {"short",
       [] {
         nbt_tag *t = blank(TAG_SHORT);
         nbt_set_short(t, -2);
         return t;
       },
       {0xFF, 0xFE}},
      {"int",
       [] {
         nbt_tag *t = blank(TAG_INT);
         nbt_set_int(t, 3);
         return t;
       },
       {0, 0, 0, 3}},
      {"long",
       [] {
         nbt_tag *t = blank(TAG_LONG);
         nbt_set_long(t, 1);
         return t;
       },
       {0, 0, 0, 0, 0, 0, 0, 1}},
      {"float",
       [] {
         nbt_tag *t = blank(TAG_FLOAT);
         // Floats are written as their IEEE 754 bits, high byte first: 1.0f is 3F800000. The
         // double 1.0 below is 3FF0000000000000.
         nbt_set_float(t, 1.0f);
         return t;
       },
       {0x3F, 0x80, 0, 0}},
      {"double",
       [] {
         nbt_tag *t = blank(TAG_DOUBLE);
         nbt_set_double(t, 1.0);
         return t;
       },
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"empty string",
       [] {
         nbt_tag *t = blank(TAG_STRING);
         nbt_set_string(t, "");
         return t;
       },
       {0, 0}},
      {"string",
       [] {
         nbt_tag *t = blank(TAG_STRING);
         nbt_set_string(t, "hi");
         return t;
       },
       {0, 2, 'h', 'i'}},
      {"byte array",
       [] {
         nbt_tag *t = blank(TAG_BYTE_ARRAY);
         unsigned char b[] = {1, 2, 0xFF};
         nbt_set_byte_array(t, b, 3);
         return t;
       },
       {0, 0, 0, 3, 1, 2, 0xFF}},
      {"list of ints",
       [] {
         nbt_tag *t;
         nbt_new_list(&t, "", TAG_INT);
         for (int32_t v : {1, 2}) {
           // The element is a bare value on the heap, not a tag. Its pointer is handed to the
           // list, and the test does not free it afterwards.
           auto *e = static_cast<int32_t *>(malloc(4));
           *e = v;
           nbt_add_list_item(e, t);
         }
         return t;
       },
       {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"empty list of TAG_END",
       [] {
         nbt_tag *t;
         nbt_new_list(&t, "", TAG_END);
         return t;
       },
       {0, 0, 0, 0, 0}},
      {"list of TAG_END with elements writes no element bytes",
       [] {
         nbt_tag *t;
         nbt_new_list(&t, "", TAG_END);
         // A null pointer is the right element for a list of TAG_END. The list still counts it, so
         // the expected count is 2 with nothing after it.
         nbt_add_list_item(nullptr, t);
         nbt_add_list_item(nullptr, t);
         return t;
       },
       {0, 0, 0, 0, 2}},
      {"empty compound",
       [] {
         nbt_tag *t;
         nbt_new_compound(&t, "");
         return t;
       },
       {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Wrap each value in a root compound "" holding the tag named "v".
    nbt_tag *value = c.make();
    nbt_change_name(value, "v");
    nbt_tag *root;
    nbt_new_compound(&root, "");
    nbt_add_tag(value, root);
    // The seven bytes before the payload are the root's type and empty name, then the value's
    // type, the name length 1 and 'v'. One TAG_END follows the payload, so the byte case comes to
    // nine bytes.
    Bytes expected = {0x0A, 0x00, 0x00, static_cast<unsigned char>(value->type), 0x00, 0x01, 'v'};
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    expected.push_back(0x00);
    Written w = write_tree(root);
    // The result is the size of the document before compression, not of what was stored.
    EXPECT_EQ(w.result, static_cast<int>(expected.size()));
    EXPECT_EQ(w.plain, expected);
  }
}

TEST(NbtWrite, WorkedExampleAndOddTags) {
  nbt_tag *root;
  nbt_new_compound(&root, "");
  nbt_tag *a;
  nbt_new_byte(&a, "a");
  nbt_set_byte(a, 5);
  nbt_add_tag(a, root);
  Written w = write_tree(root);
  EXPECT_EQ(w.result, 9);
  EXPECT_EQ(w.plain, Bytes({0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 0x61, 0x05, 0x00}));

  // A type beyond 10 is written as its type byte and name, a TAG_END entry as
  // its single byte.
  nbt_tag *odd;
  nbt_new_compound(&odd, "");
  nbt_tag *unknown;
  nbt_new_tag(&unknown, static_cast<nbt_type>(200), "u");
  nbt_add_tag(unknown, odd);
  // Zeroed memory is a tag of type TAG_END, since that type is 0, with a null name and a null
  // value. The writer has to accept the null name.
  auto *end = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  nbt_add_tag(end, odd);
  Written w2 = write_tree(odd);
  // After the unknown tag come two zero bytes: the first is the TAG_END entry, the second closes
  // the root.
  EXPECT_EQ(w2.plain, Bytes({0x0A, 0x00, 0x00, 200, 0x00, 0x01, 'u', 0x00, 0x00}));
  EXPECT_EQ(w2.result, 9);
}

TEST(NbtWrite, RealDocumentsRoundTripByteForByte) {
  for (const char *name :
       {"c.0.0.dat", "c.4.4.dat", "bigtest.nbt", "hello_world.nbt", "anvil-world/level.dat"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(TEST_DATA_DIR) + "/" + name;
    // The reference is taken through zlib alone, so an error shared by the reader and the writer
    // under test cannot hide itself.
    Bytes original = gunzip_file(path);
    Parsed doc = parse_path(path);
    ASSERT_EQ(doc.status, NBT_OK);
    ScratchDir dir;
    std::string out = dir.file("out.nbt");
    ASSERT_EQ(nbt_write(doc.nbt.get(), out.c_str()), static_cast<int>(original.size()));
    EXPECT_EQ(gunzip_file(out), original);
    Bytes compressed = read_file(out);
    ASSERT_GE(compressed.size(), 2u);
    // 1F 8B are the bytes a gzip stream starts with.
    EXPECT_EQ(compressed[0], 0x1F);
    EXPECT_EQ(compressed[1], 0x8B);
    // The output must be the only entry: the temporary file used for writing may not remain.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.nbt"});
  }
}

TEST(NbtWrite, RefusesWhatItCannotEncodeAndLeavesTargetAlone) {
  ScratchDir dir;
  std::string target = dir.file("c.0.0.dat");
  write_file(target, {'o', 'l', 'd'});

  nbt_file *nbt;
  nbt_init(&nbt);
  EXPECT_EQ(nbt_write(nbt, target.c_str()), NBT_ERR);  // no root
  nbt_new_compound(&nbt->root, "");
  nbt_tag *s;
  nbt_new_string(&s, "s");
  // One byte more than a signed 16-bit length can express. The refusal has to come without
  // touching the target, as the directory listing at the end confirms that no temporary was left.
  nbt_set_string(s, std::string(32768, 'x').c_str());
  nbt_add_tag(s, nbt->root);
  EXPECT_EQ(nbt_write(nbt, target.c_str()), NBT_ERR);
  // Replacing the value with the longest string allowed makes the same tree writable, so the
  // refusal above was due to the length alone and left the tree usable.
  nbt_set_string(s, std::string(32767, 'x').c_str());
  EXPECT_GT(nbt_write(nbt, target.c_str()), 32767);
  nbt_free(nbt);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"c.0.0.dat"});
}

// The writer's steps append nothing for what the format cannot hold, rather
// than a length field that disagrees with the bytes after it.
TEST(NbtWrite, StepsStopAtWhatTheyCannotEncode) {
  nbt_file *raw;
  ASSERT_EQ(nbt_init(&raw), NBT_OK);
  NbtFilePtr doc(raw);
  std::string too_long(32768, 'x');
  // Zero is the number of bytes appended; not even the length field goes out.
  EXPECT_EQ(nbt_write_string(doc.get(), too_long.data()), 0);
  nbt_tag *list;
  nbt_new_list(&list, "l", TAG_STRING);
  nbt_add_list_item(strdup("ok"), list);
  nbt_add_list_item(strdup(too_long.c_str()), list);
  // Type, name, element type, count and the first element: then nothing.
  EXPECT_EQ(nbt_write_tag(doc.get(), list), 1 + 3 + 1 + 4 + 4);
  // The total matches the tag alone, which also shows that the refused string at the start left
  // nothing in the buffer.
  EXPECT_EQ(doc->out_size, 13u);
  // The list was never attached to doc, so freeing doc would not release it.
  nbt_free_tag(list);
}

TEST(NbtWrite, KeepsPermissionBitsOfTheReplacedFile) {
  ScratchDir dir;
  std::string target = dir.file("c.0.0.dat");
  write_file(target, {});
  chmod(target.c_str(), 0640);
  Parsed doc = parse_bytes(gzip(kWorkedExample));
  ASSERT_GT(nbt_write(doc.nbt.get(), target.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask removes the file type from st_mode. The write puts a new file in the target's place,
  // so the old permissions have to be carried over on purpose.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(NbtWrite, KeepsOwnerAndGroupOfTheReplacedFile) {
  ScratchDir dir;
  std::string target = dir.file("c.0.0.dat");
  write_file(target, {});
  const uid_t nobody = 65534;
  // Changing a file's owner normally needs privileges, so an ordinary user's run skips the test
  // instead of failing it.
  if (chown(target.c_str(), nobody, nobody) != 0) GTEST_SKIP() << "only root can give files away";
  chmod(target.c_str(), 0664);
  Parsed doc = parse_bytes(kWorkedExample);
  ASSERT_GT(nbt_write(doc.nbt.get(), target.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(NbtWrite, LeavesAWriteProtectedFileAlone) {
  ScratchDir dir;
  std::string target = dir.file("c.0.0.dat");
  const Bytes old = {'o', 'l', 'd'};
  write_file(target, old);
  chmod(target.c_str(), 0444);
  Parsed doc = parse_bytes(kWorkedExample);
  // In a child, because a process that runs as root gives up its override for good.
  EXPECT_EXIT(
      {
        if (!drop_permission_override()) _exit(2);
        int result = nbt_write(doc.nbt.get(), target.c_str());
        _exit(result == NBT_EGZ && errno == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The child shares the file system with its parent, so its effect on the directory can be
  // checked from here.
  EXPECT_EQ(read_file(target), old);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"c.0.0.dat"});
}

TEST(NbtWrite, BatchedWritesCommitOnlyWhenAsked) {
  ScratchDir dir;
  std::string target = dir.file("c.0.0.dat");
  write_file(target, {'o', 'l', 'd'});
  Parsed doc = parse_bytes(kWorkedExample);
  char *temporary = nullptr;
  // Returns the plain size, 9 for this document, and hands over the path of the finished
  // temporary. The target does not change until nbt_commit_temporary is called.
  ASSERT_EQ(nbt_write_temporary(doc.nbt.get(), target.c_str(), &temporary), 9);
  // Removes the directory and the slash after it. What remains must be ".nbt-" and six more
  // characters, 11 in all.
  std::string name = std::string(temporary).substr(dir.path().size() + 1);
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(name.substr(0, 5), ".nbt-");
  EXPECT_EQ(read_file(target), Bytes({'o', 'l', 'd'}));  // not yet replaced
  // Syncing comes before the commit, so the new content is on disk before the target's name points
  // to it.
  EXPECT_EQ(nbt_sync_file_system(temporary), NBT_OK);
  EXPECT_EQ(nbt_commit_temporary(temporary, target.c_str()), NBT_OK);
  // The path is the caller's to free, after a successful commit and after a failed one alike.
  free(temporary);
  EXPECT_EQ(gunzip_file(target), kWorkedExample);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"c.0.0.dat"});

  // A commit that fails removes the temporary and leaves the target alone.
  ASSERT_EQ(nbt_write_temporary(doc.nbt.get(), target.c_str(), &temporary), 9);
  // The destination directory does not exist, so the rename cannot succeed.
  EXPECT_EQ(nbt_commit_temporary(temporary, dir.file("missing/c.0.0.dat").c_str()), NBT_EGZ);
  free(temporary);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"c.0.0.dat"});
  // A path that cannot be opened is reported as a failure, not passed over.
  EXPECT_EQ(nbt_sync_file_system(dir.file("missing").c_str()), NBT_EGZ);
}

// Each thread encodes, inflates and reads files into buffers it keeps from one
// document to the next: documents large and small, one after another, come
// out exactly, files written read back with zlib, and what was written reads
// back as the same document.
TEST(NbtWrite, SuccessiveDocumentsOfEverySizeEncodeExactly) {
  const Bytes chunk = gunzip_file(std::string(TEST_DATA_DIR) + "/c.0.0.dat");
  const Bytes big = chunk_like_megabyte();
  const Bytes huge =
      byte_array_document(20 << 20, [](size_t i) { return static_cast<unsigned char>(i >> 12); });
  ScratchDir dir;
  // The order matters: small documents follow much larger ones and the first comes back at the
  // end, so bytes or sizes left over in a reused buffer would show up in the next result.
  for (const Bytes *plain : {&big, &kWorkedExample, &huge, &chunk, &kWorkedExample, &big}) {
    SCOPED_TRACE(plain->size());
    Parsed doc = parse_bytes(*plain);
    ASSERT_EQ(doc.status, NBT_OK);
    int result;
    for (nbt_framing framing : {NBT_FRAMING_GZIP, NBT_FRAMING_ZLIB}) {
      const Bytes compressed = write_data(doc.nbt.get(), framing, &result);
      // zlib inflates the output independently of the reader under test; the reader then takes the
      // same bytes below.
      EXPECT_EQ(inflate_stream(compressed, framing), *plain);
      EXPECT_EQ(result, static_cast<int>(plain->size()));
      Parsed back = parse_framed(compressed, framing);
      ASSERT_EQ(back.status, NBT_OK);
      EXPECT_EQ(encode(back.nbt.get()), *plain);
    }
    EXPECT_EQ(write_data(doc.nbt.get(), NBT_FRAMING_PLAIN, &result), *plain);
    const std::string file = dir.file("c.0.0.dat");
    // Every round writes to the same name, so from the second on a file of a different size is
    // replaced.
    ASSERT_EQ(nbt_write(doc.nbt.get(), file.c_str()), static_cast<int>(plain->size()));
    EXPECT_EQ(gunzip_file(file), *plain);
    Parsed back = parse_path(file);
    ASSERT_EQ(back.status, NBT_OK);
    EXPECT_EQ(encode(back.nbt.get()), *plain);
  }
}

// Chunks are compressed at level 6, which makes the game's chunks a few
// percent larger than zlib's default level does (3% for these two together);
// a faster level would make them more than 10% larger.
TEST(NbtWrite, CompressesRealChunksNearlyAsWellAsZlib) {
  for (nbt_framing framing : {NBT_FRAMING_GZIP, NBT_FRAMING_ZLIB}) {
    SCOPED_TRACE(framing);
    size_t ours = 0, zlibs = 0;
    for (const char *name : {"c.0.0.dat", "c.4.4.dat"}) {
      const Bytes plain = gunzip_file(std::string(TEST_DATA_DIR) + "/" + name);
      Parsed doc = parse_bytes(plain);
      ASSERT_EQ(doc.status, NBT_OK);
      int result;
      // Sizes are added up over both chunks before comparing, so one of them may do a little worse
      // if the other makes up for it.
      ours += write_data(doc.nbt.get(), framing, &result).size();
      zlibs += (framing == NBT_FRAMING_GZIP ? gzip(plain) : zlib(plain)).size();
    }
    // Allows 5% above zlib's total, which lies between the two figures given above.
    EXPECT_LE(ours, zlibs * 105 / 100);
  }
}

// ------------------------------------------------------ int and long arrays

// An array record as a list element, made with malloc as a caller would.
template <typename Array, typename T>
void *array_element(std::initializer_list<T> values) {
  // Array is the record with length and content, T the type of its numbers. T cannot be deduced
  // from an empty list, so callers name both types.
  auto *a = static_cast<Array *>(malloc(sizeof(Array)));
  a->length = static_cast<int32_t>(values.size());
  // An empty array gets a null content, because malloc(0) may return either null or a pointer.
  a->content = values.size() == 0 ? nullptr : static_cast<T *>(malloc(values.size() * sizeof(T)));
  if (a->content != nullptr) std::copy(values.begin(), values.end(), a->content);
  return a;
}

// compound "" { ints "i" [1, -2, 0x01020304], longs "l" [0x0102030405060708,
// INT64_MIN], list "li" of ints [[1, -1], []], list "ll" of longs [[42]] }
nbt_tag *arrays_tree() {
  nbt_tag *root, *ints, *longs, *int_list, *long_list;
  nbt_new_compound(&root, "");
  nbt_new_int_array(&ints, "i");
  const int32_t i[] = {1, -2, 0x01020304};
  nbt_set_int_array(ints, i, 3);
  nbt_add_tag(ints, root);
  nbt_new_long_array(&longs, "l");
  // Every byte of the first long is different, so a wrong byte order cannot go unnoticed;
  // INT64_MIN covers the sign bit.
  const int64_t l[] = {0x0102030405060708, INT64_MIN};
  nbt_set_long_array(longs, l, 2);
  nbt_add_tag(longs, root);
  nbt_new_list(&int_list, "li", TAG_INT_ARRAY);
  nbt_add_list_item(array_element<nbt_int_array, int32_t>({1, -1}), int_list);
  // The empty second element checks that an array of length zero inside a list still writes its
  // own four-byte count.
  nbt_add_list_item(array_element<nbt_int_array, int32_t>({}), int_list);
  nbt_add_tag(int_list, root);
  nbt_new_list(&long_list, "ll", TAG_LONG_ARRAY);
  nbt_add_list_item(array_element<nbt_long_array, int64_t>({42}), long_list);
  nbt_add_tag(long_list, root);
  return root;
}

// Spelled out by hand instead of being produced by the writer, so it can judge the writer.
// Elements of a list of arrays have no type or name: each is a count followed by its numbers, and
// the empty one is just four zero bytes.
const Bytes kArraysEncoding = {
    0x0A, 0x00, 0x00,                                                        //
    0x0B, 0x00, 0x01, 'i',  0,    0,    0,    3,                             //
    0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04,  //
    0x0C, 0x00, 0x01, 'l',  0,    0,    0,    2,                             //
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                          //
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          //
    0x09, 0x00, 0x02, 'l',  'i',  0x0B, 0,    0,    0,    2,                 //
    0,    0,    0,    2,    0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  //
    0,    0,    0,    0,                                                     //
    0x09, 0x00, 0x02, 'l',  'l',  0x0C, 0,    0,    0,    1,                 //
    0,    0,    0,    1,    0,    0,    0,    0,    0,    0,    0,    42,    //
    0x00};

// Checks the values of arrays_tree() in a tree read back.
void expect_arrays(nbt_tag *root) {
  // A failed ASSERT leaves only this function, not the test that called it, so the caller carries
  // on with its next check.
  nbt_int_array *ints = nbt_cast_int_array(nbt_find_tag_by_name("i", root));
  ASSERT_NE(ints, nullptr);
  ASSERT_EQ(ints->length, 3);
  EXPECT_EQ(ints->content[0], 1);
  EXPECT_EQ(ints->content[1], -2);
  EXPECT_EQ(ints->content[2], 0x01020304);
  nbt_long_array *longs = nbt_cast_long_array(nbt_find_tag_by_name("l", root));
  ASSERT_NE(longs, nullptr);
  ASSERT_EQ(longs->length, 2);
  EXPECT_EQ(longs->content[0], 0x0102030405060708);
  EXPECT_EQ(longs->content[1], INT64_MIN);
  nbt_list *int_list = nbt_cast_list(nbt_find_tag_by_name("li", root));
  ASSERT_NE(int_list, nullptr);
  ASSERT_EQ(int_list->type, TAG_INT_ARRAY);
  ASSERT_EQ(int_list->length, 2);
  auto *first = static_cast<nbt_int_array *>(int_list->content[0]);
  ASSERT_EQ(first->length, 2);
  EXPECT_EQ(first->content[1], -1);
  EXPECT_EQ(static_cast<nbt_int_array *>(int_list->content[1])->length, 0);
  nbt_list *long_list = nbt_cast_list(nbt_find_tag_by_name("ll", root));
  ASSERT_NE(long_list, nullptr);
  ASSERT_EQ(long_list->type, TAG_LONG_ARRAY);
  ASSERT_EQ(long_list->length, 1);
  EXPECT_EQ(static_cast<nbt_long_array *>(long_list->content[0])->content[0], 42);
}

TEST(NbtArrays, EncodeBigEndianAndRoundTripInEveryFraming) {
  nbt_file *raw;
  ASSERT_EQ(nbt_init(&raw), NBT_OK);
  NbtFilePtr doc(raw);
  doc->root = arrays_tree();
  for (nbt_framing framing : {NBT_FRAMING_PLAIN, NBT_FRAMING_GZIP, NBT_FRAMING_ZLIB}) {
    SCOPED_TRACE(framing);
    int result;
    Bytes encoded = write_data(doc.get(), framing, &result);
    // The size reported is the same in all three framings, as it counts the document and not the
    // compressed stream.
    EXPECT_EQ(result, static_cast<int>(kArraysEncoding.size()));
    // zlib itself reads the framing.
    EXPECT_EQ(framing == NBT_FRAMING_PLAIN ? encoded : inflate_stream(encoded, framing),
              kArraysEncoding);
    Parsed parsed = parse_framed(encoded, framing);
    ASSERT_EQ(parsed.status, NBT_OK);
    expect_arrays(parsed.root());
    // The tree read back is written as plain, so the comparison is exact for each framing it came
    // from.
    EXPECT_EQ(write_data(parsed.nbt.get(), NBT_FRAMING_PLAIN, &result), kArraysEncoding);
  }
}

// ---------------------------------------------------------------- framing

uint32_t big_endian_u32(const unsigned char *p) {
  // Each byte is widened before its shift: as a promoted signed int, a first byte of 0x80 or more
  // would not fit when moved up by 24. The caller must make sure that four bytes can be read at p.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(NbtFraming, EveryChunkOfARealRegionFileLoadsAndReencodesExactly) {
  // 1024 locations (sector << 8 | sector count), then at sector * 4096 each
  // chunk: a 4-byte length L, compression byte 2, L - 1 bytes of zlib.
  const Bytes region = read_file(std::string(TEST_DATA_DIR) + "/anvil-world/region/r.-1.0.mca");
  // The table of 1024 four-byte locations fills the first 4096 bytes, so after this check every
  // slot can be read without going past the end.
  ASSERT_GE(region.size(), 8192u);
  int chunks = 0;
  for (size_t slot = 0; slot < 1024; ++slot) {
    const uint32_t location = big_endian_u32(&region[slot * 4]);
    // A location of zero marks a slot without a chunk.
    if (location == 0) continue;
    SCOPED_TRACE("slot " + std::to_string(slot));
    // The low byte is the sector count and is shifted away: a location of 0x000201 means sector 2,
    // that is offset 8192.
    const size_t offset = (location >> 8) * size_t{4096};
    ASSERT_LE(offset + 5, region.size());
    const uint32_t length = big_endian_u32(&region[offset]);
    ASSERT_EQ(region[offset + 4], 2);
    // The bounds are checked before the iterators below are formed. The stream starts after the
    // length and the compression byte and ends at offset + 4 + length, which makes length - 1
    // bytes.
    ASSERT_LE(offset + 4 + length, region.size());
    const Bytes stream(region.begin() + static_cast<long>(offset + 5),
                       region.begin() + static_cast<long>(offset + 4 + length));
    Parsed chunk = parse_framed(stream, NBT_FRAMING_ZLIB);
    ASSERT_EQ(chunk.status, NBT_OK);
    nbt_tag *level = nbt_find_tag_by_name("Level", chunk.root());
    nbt_int_array *heights = nbt_cast_int_array(nbt_find_tag_by_name("HeightMap", level));
    ASSERT_NE(heights, nullptr);
    ASSERT_EQ(heights->length, 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(heights->content[i] >= 0 && heights->content[i] <= 256);
    int result;
    const Bytes plain = inflate_stream(stream, NBT_FRAMING_ZLIB);
    // Here zlib's own inflation is the reference, and the tree must encode to exactly the same
    // bytes.
    ASSERT_EQ(write_data(chunk.nbt.get(), NBT_FRAMING_PLAIN, &result), plain);
    EXPECT_EQ(result, static_cast<int>(plain.size()));
    ++chunks;
  }
  // The exact count ensures that the loop did not simply skip its way through the file.
  EXPECT_EQ(chunks, 183);
}

TEST(NbtFraming, DamagedCutOrMisframedStreamsAreRefused) {
  const Bytes z = zlib(kWorkedExample);
  const Bytes g = gzip(kWorkedExample);
  auto join = [](Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes bad_checksum = z;
  // A zlib stream ends with its checksum, so this changes the checksum and leaves the data alone.
  bad_checksum.back() ^= 0x01;
  Bytes damaged = z;
  damaged[damaged.size() / 2] ^= 0xFF;
  // The cut after four of the nine bytes falls between the type byte of "a" and its name, so the
  // reader must join the two gzip members before it can make sense of the tag.
  const Bytes first_half(kWorkedExample.begin(), kWorkedExample.begin() + 4);
  const Bytes second_half(kWorkedExample.begin() + 4, kWorkedExample.end());
  struct Case {
    const char *what;
    Bytes data;
    nbt_framing framing;
    int status;
  };
  // Damage and the wrong framing give NBT_EGZ, whereas a framing value that does not exist gives
  // NBT_ERR. Empty data is an error once zlib is asked for, although an empty plain document
  // loads.
  const Case cases[] = {
      {"zlib", z, NBT_FRAMING_ZLIB, NBT_OK},
      {"bytes after a zlib stream are ignored", join(z, {0x78, 0x9C, 0x00}), NBT_FRAMING_ZLIB,
       NBT_OK},
      {"bytes after the last gzip member are ignored", join(g, {0x00, 0x01}), NBT_FRAMING_GZIP,
       NBT_OK},
      {"gzip in two members", join(gzip(first_half), gzip(second_half)), NBT_FRAMING_GZIP, NBT_OK},
      {"zlib checksum wrong", bad_checksum, NBT_FRAMING_ZLIB, NBT_EGZ},
      {"zlib data damaged", damaged, NBT_FRAMING_ZLIB, NBT_EGZ},
      {"gzip given as zlib", g, NBT_FRAMING_ZLIB, NBT_EGZ},
      {"zlib given as gzip", z, NBT_FRAMING_GZIP, NBT_EGZ},
      {"plain given as zlib", kWorkedExample, NBT_FRAMING_ZLIB, NBT_EGZ},
      {"empty zlib", {}, NBT_FRAMING_ZLIB, NBT_EGZ},
      {"no such framing", z, static_cast<nbt_framing>(3), NBT_ERR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed parsed = parse_framed(c.data, c.framing);
    EXPECT_EQ(parsed.status, c.status);
    if (c.status == NBT_OK) {
      EXPECT_EQ(*nbt_cast_byte(nbt_find_tag_by_name("a", parsed.root())), 1);
    } else {
      EXPECT_EQ(parsed.root(), nullptr);
    }
  }
  // Every proper prefix is tried, including those that lack only part of the checksum.
  for (size_t cut = 1; cut < z.size(); ++cut)
    EXPECT_EQ(
        parse_framed(Bytes(z.begin(), z.begin() + static_cast<long>(cut)), NBT_FRAMING_ZLIB).status,
        NBT_EGZ)
        << "cut at " << cut;
}

// Whole compressed documents are inflated in one go into a buffer of a guessed
// size, again into a larger one when that was too small: whatever the guess,
// every stream reads as zlib reads it, and nothing but the document decides
// how much is reserved.
TEST(NbtFraming, StreamsOfEveryShapeReadAsZlibReadsThem) {
  const Bytes big = chunk_like_megabyte();
  // head and tail together make up big, and so do third, rest and tail, so all the cases with
  // several members must give the same document.
  const Bytes head(big.begin(), big.end() - 100);
  const Bytes tail(big.end() - 100, big.end());
  const Bytes third(big.begin(), big.begin() + 1000);
  const Bytes rest(big.begin() + 1000, big.end() - 100);
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The size in a gzip trailer covers its own member only: the last four bytes of such a file say
  // 100 although the document is over a megabyte. A buffer sized from them is far too small.
  const Bytes tail_member = gzip(tail);
  Bytes wrong_size = gzip(big);
  // The size field is the last four bytes with the lowest first, so this makes the recorded size
  // wrong by one and leaves the checksum right.
  wrong_size[wrong_size.size() - 4] ^= 0x01;
  Bytes second_damaged = join({gzip(head), tail_member});
  second_damaged[second_damaged.size() - 6] ^= 0x01;  // its checksum
  // Only three bytes of the last trailer are missing, so all the data is present and the failure
  // has to come from the incomplete trailer.
  const Bytes second_cut = join({gzip(head), Bytes(tail_member.begin(), tail_member.end() - 3)});
  const Bytes full_header = gzip_with_full_header(big);
  Bytes header_damaged = full_header;
  header_damaged[10 + 8] ^= 0x01;  // the extra field, which only the header checksum covers
  struct Case {
    const char *what;
    Bytes data;
    nbt_framing framing;
    int status;
    const Bytes *document;
  };
  // Kept in a variable of its own because the case holds a pointer to it, which has to stay valid
  // through the loop.
  const Bytes zero_doc = zeros();
  // In the fourth case the file ends in FF FF FF FF. Taken as a member's size that is nearly 4
  // GiB, and under the limit set below an attempt to reserve it would fail; the stream must still
  // load.
  const Case cases[] = {
      {"gzip, one member", gzip(big), NBT_FRAMING_GZIP, NBT_OK, &big},
      {"gzip, a first member far larger than the last says", join({gzip(head), gzip(tail)}),
       NBT_FRAMING_GZIP, NBT_OK, &big},
      {"gzip, three members", join({gzip(third), gzip(rest), gzip(tail)}), NBT_FRAMING_GZIP, NBT_OK,
       &big},
      {"gzip, then bytes that claim 4 GiB", join({gzip(big), {0xFF, 0xFF, 0xFF, 0xFF}}),
       NBT_FRAMING_GZIP, NBT_OK, &big},
      {"gzip, a header with every field", full_header, NBT_FRAMING_GZIP, NBT_OK, &big},
      {"zlib, a thousand times its size", zlib(zero_doc), NBT_FRAMING_ZLIB, NBT_OK, &zero_doc},
      {"gzip, the size in the trailer wrong", wrong_size, NBT_FRAMING_GZIP, NBT_EGZ, nullptr},
      {"gzip, the second member damaged", second_damaged, NBT_FRAMING_GZIP, NBT_EGZ, nullptr},
      {"gzip, the second member cut short", second_cut, NBT_FRAMING_GZIP, NBT_EGZ, nullptr},
      {"gzip, the header's checksum wrong", header_damaged, NBT_FRAMING_GZIP, NBT_EGZ, nullptr},
  };
  // Created only after all the inputs exist, so the limit applies to the reading and the
  // comparisons.
  AddressSpaceLimit limit;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed parsed = parse_framed(c.data, c.framing);
    ASSERT_EQ(parsed.status, c.status);
    int result;
    if (c.document != nullptr) {
      EXPECT_EQ(write_data(parsed.nbt.get(), NBT_FRAMING_PLAIN, &result), *c.document);
    }
  }
}

TEST(NbtFraming, WriteDataRefusesWhatItCannotEncode) {
  nbt_file *raw;
  ASSERT_EQ(nbt_init(&raw), NBT_OK);
  NbtFilePtr doc(raw);
  unsigned char *data;
  size_t size;
  // data and size start out uninitialized, so the two checks that follow prove that a failing call
  // sets them to null and zero.
  EXPECT_EQ(nbt_write_data(doc.get(), NBT_FRAMING_ZLIB, &data, &size), NBT_ERR);  // no root
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  nbt_new_compound(&doc->root, "");
  nbt_tag *valueless;
  // An array tag without a value has nothing to take a count from, so the whole document is
  // refused.
  nbt_new_tag(&valueless, TAG_INT_ARRAY, "v");
  nbt_add_tag(valueless, doc->root);
  EXPECT_EQ(nbt_write_data(doc.get(), NBT_FRAMING_PLAIN, &data, &size), NBT_ERR);
  EXPECT_EQ(data, nullptr);
  // Setting no elements still gives the tag a value, an empty array, and now it can be encoded.
  // The next failure is therefore due to the framing alone.
  nbt_set_int_array(valueless, nullptr, 0);
  EXPECT_EQ(nbt_write_data(doc.get(), static_cast<nbt_framing>(3), &data, &size), NBT_ERR);
  int result;
  // Twelve bytes: three for the root, four for the array's type and name, four for its count of
  // zero, and one TAG_END.
  EXPECT_EQ(write_data(doc.get(), NBT_FRAMING_PLAIN, &result),
            Bytes({0x0A, 0, 0, 0x0B, 0, 1, 'v', 0, 0, 0, 0, 0x00}));
  EXPECT_EQ(result, 12);
}

// A failure at any step of the write leaves the old file as it was and no
// temporary behind, and reports NBT_EGZ with errno saying why.
class FailingWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.file("c.0.0.dat");
    write_file(target_, old_content_);
    // The document comes from the test data, not from target_, so the old content need not be
    // valid NBT and any change to it is easy to see.
    doc_ = parse_path(std::string(TEST_DATA_DIR) + "/c.0.0.dat");
    ASSERT_EQ(doc_.status, NBT_OK);
  }
  // Checks both halves of the promise: the target's bytes are the old ones, and it is the only
  // entry in the directory.
  void ExpectUntouched() {
    EXPECT_EQ(read_file(target_), old_content_);
    EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
  }

  ScratchDir dir_;
  std::string target_;
  Bytes old_content_ = {'o', 'l', 'd', ' ', 'c', 'h', 'u', 'n', 'k'};
  Parsed doc_;
};

int fail_with_eio(int) {
  errno = EIO;
  return -1;
}
int fail_create(const char *) {
  errno = ENOSPC;
  return -1;
}
int fail_rename(const char *, const char *) {
  errno = EXDEV;
  return -1;
}

TEST_F(FailingWrites, EachFileSystemStep) {
  struct Case {
    const char *what;
    nbt_file_ops ops;
    int expected_errno;
  };
  // A copy of the table returned for null, so that each case can replace one step and keep the
  // others real.
  const nbt_file_ops system = *nbt_set_file_ops(nullptr);
  const Case cases[] = {
      {"create", {fail_create, system.sync, system.sync_file_system, system.rename}, ENOSPC},
      {"sync", {system.create, fail_with_eio, system.sync_file_system, system.rename}, EIO},
      {"rename", {system.create, system.sync, system.sync_file_system, fail_rename}, EXDEV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nbt_set_file_ops(&c.ops);
    // Cleared first, so a value left by an earlier call cannot pass for the expected one.
    errno = 0;
    EXPECT_EQ(nbt_write(doc_.nbt.get(), target_.c_str()), NBT_EGZ);
    EXPECT_EQ(errno, c.expected_errno);
    // The table is global to the writer, so it is put back before the next case; errno has been
    // checked by this point.
    nbt_set_file_ops(nullptr);
    ExpectUntouched();
  }
}

TEST_F(FailingWrites, DiskFullPartWay) {
  // A file-size limit makes the data writes fail part-way, as a full disk does.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  // The compressed chunk is larger than 100 bytes, so a write goes past the limit. It then fails
  // with EFBIG because SIGXFSZ is ignored; by default that signal would end the test process. The
  // hard limit is kept so that the old value can be restored.
  limited.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &limited);
  errno = 0;
  int rc = nbt_write(doc_.nbt.get(), target_.c_str());
  // Saved at once, since the calls that restore the limit and the signal may change errno.
  int saved = errno;
  // Restored before any check runs, so that output from the test itself is not subject to the
  // limit.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(rc, NBT_EGZ);
  EXPECT_EQ(saved, EFBIG);
  ExpectUntouched();
}

TEST_F(FailingWrites, StoredBytesFollowTheSameRules) {
  const Bytes bytes = {0x78, 0x9C, 0x00, 0xFF};
  chmod(target_.c_str(), 0640);
  char *temporary = nullptr;
  // The bytes go in exactly as given, with no framing added and no check that they are a document;
  // these four are not a complete zlib stream.
  ASSERT_EQ(nbt_store_temporary(bytes.data(), bytes.size(), target_.c_str(), &temporary), NBT_OK);
  EXPECT_EQ(read_file(temporary), bytes);
  struct stat st;
  ASSERT_EQ(stat(temporary, &st), 0);
  // The temporary already has the target's permissions before the commit, so the rename alone
  // completes the replacement.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const nbt_file_ops system = *nbt_set_file_ops(nullptr);
  const nbt_file_ops failing_rename = {system.create, system.sync, system.sync_file_system,
                                       fail_rename};
  nbt_set_file_ops(&failing_rename);
  errno = 0;
  // The failed commit removes the file, but the path string remains the caller's, hence the free
  // below.
  EXPECT_EQ(nbt_commit_temporary(temporary, target_.c_str()), NBT_EGZ);
  EXPECT_EQ(errno, EXDEV);
  free(temporary);
  ExpectUntouched();

  const nbt_file_ops failing_create = {fail_create, system.sync, system.sync_file_system,
                                       system.rename};
  nbt_set_file_ops(&failing_create);
  errno = 0;
  EXPECT_EQ(nbt_store_temporary(bytes.data(), bytes.size(), target_.c_str(), &temporary), NBT_EGZ);
  EXPECT_EQ(errno, ENOSPC);
  // The pointer still held the freed path from above, so null shows that the failing call resets
  // it and leaves nothing to free.
  EXPECT_EQ(temporary, nullptr);
  nbt_set_file_ops(nullptr);
  ExpectUntouched();
}

TEST_F(FailingWrites, TargetIsADirectory) {
  std::string dir_target = dir_.file("sub");
  ASSERT_EQ(mkdir(dir_target.c_str(), 0755), 0);
  // A file cannot be renamed over a directory, so the write fails after its temporary has been
  // made, and that temporary has to be removed again.
  EXPECT_EQ(nbt_write(doc_.nbt.get(), dir_target.c_str()), NBT_EGZ);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"c.0.0.dat", "sub"}));
  // Here the directory itself is missing, so there is no place to create the temporary.
  EXPECT_EQ(nbt_write(doc_.nbt.get(), "/nonexistent/dir/c.0.0.dat"), NBT_EGZ);
}

}  // namespace
