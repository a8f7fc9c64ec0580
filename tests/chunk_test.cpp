// The world walk, the chunk name rules and the chunk pipeline, called
// directly with a processing function of the tests' own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "base/file_system.h"
#include "base/random.h"
#include "layout/chunk_check.h"
#include "nbt/nbt_file_ops.h"
#include "run/backup.h"
#include "run/chunk_writer.h"
#include "run/pipeline.h"
#include "run/run.h"
#include "test_util.h"
#include "tools/options.h"
#include "world/chunk_files.h"
#include "world/region_file.h"
#include "world/world.h"
#include "world_builder.h"

namespace fs = std::filesystem;
using namespace nbtbytes;

namespace {

// Collects everything written to stderr while it lives.
class StderrCapture {
 public:
  // Flushing first sends text already buffered to the real stderr. The redirection is done on
  // descriptor 2 itself, so it also catches what other threads and the library print.
  StderrCapture() : file_(tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  // Descriptor 2 must point at the real stderr again before the object goes, or later output would
  // vanish into the temporary file.
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  // Stops capturing and returns what was written.
  std::string text() {
    // Restoring comes first because it flushes the last buffered text into the file. The
    // duplicated descriptor shares its position with file_, which therefore stands at the end and
    // has to be rewound before reading.
    restore();
    std::string s;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  // May be called again without effect, since saved_ turns to -1 after the first time. Both text()
  // and the destructor rely on that.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  FILE *file_;
  int saved_ = -1;
};

// What the test processing function saw, and what it does.
// The tool runs on the reader's threads, several chunks at once.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<int32_t, int32_t>> visits;  // xPos, zPos of each chunk; guarded by mu
  int set_block0 = -1;                              // value for Blocks[0], or -1
};

// Gives -999 when the tag is missing or is no int. The tests use no such coordinate, so a lookup
// that failed shows up in the visits.
int32_t int_child(nbt_tag *level, const char *name) {
  nbt_tag *t = nbt_find_tag_by_name(name, level);
  return t != nullptr && nbt_cast_int(t) != nullptr ? *nbt_cast_int(t) : -999;
}

// Notes the chunk's coordinates and, if asked to, sets the first block. The lock covers just the
// shared list, because each call has a tree of its own. It returns 1 only if the byte really
// changed: with set_block0 at 9, a chunk that already starts with 9 gives 0.
int record_pf(nbt_file *nf, options *, void *pf_opt) {
  auto *rec = static_cast<Recorder *>(pf_opt);
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->visits.emplace_back(int_child(level, "xPos"), int_child(level, "zPos"));
  }
  if (rec->set_block0 < 0) return 0;
  nbt_byte_array *blocks = nbt_cast_byte_array(nbt_find_tag_by_name("Blocks", level));
  const auto block0 = static_cast<unsigned char>(rec->set_block0);
  const bool changed = blocks->content[0] != block0;
  blocks->content[0] = block0;
  return changed ? 1 : 0;
}

// Lets unique_ptr release a tree through the library's own nbt_free, so a test that returns early
// does not leak it.
struct NbtFileDeleter {
  void operator()(nbt_file *nf) const { nbt_free(nf); }
};
using NbtFilePtr = std::unique_ptr<nbt_file, NbtFileDeleter>;

// Loads a document through a scratch file.
NbtFilePtr load(const ScratchDir &dir, const Bytes &document) {
  std::string path = dir.file("doc.dat");
  write_file(path, gzip(document));
  nbt_file *nf = nullptr;
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  // These are EXPECT checks, so the function still returns the tree to an owner after a failed
  // parse, and validate has to look at the root itself.
  EXPECT_EQ(nbt_parse(nf, path.c_str()), NBT_OK);
  return NbtFilePtr(nf);
}

// The result is that of valid_chunk, 0 for a good chunk and 1 for a bad one. A document without a
// root gives -1, so a failed load cannot pass for either answer.
int validate(const Bytes &document) {
  ScratchDir dir;
  NbtFilePtr nf = load(dir, document);
  return nf->root != nullptr ? valid_chunk(nf->root) : -1;
}

// A chunk document whose Level holds exactly the given children.
Bytes level_doc(const std::vector<Bytes> &children) {
  return compound("", {compound("Level", children)});
}

// The order matters: tests replace an array by its position, 0 for Blocks, 1 for Data and 4 for
// HeightMap. Blocks has 16 * 16 * 128 bytes, the next three hold half a byte for each block, and
// HeightMap has one byte for each of 16 * 16 columns.
std::vector<Bytes> good_arrays() {
  return {byte_array("Blocks", Bytes(32768)), byte_array("Data", Bytes(16384)),
          byte_array("SkyLight", Bytes(16384)), byte_array("BlockLight", Bytes(16384)),
          byte_array("HeightMap", Bytes(256))};
}

// Builds a chunk at world/rel whose xPos/zPos are x and z.
void chunk_at(const std::string &world, const std::string &rel, int32_t x, int32_t z,
              const ChunkArrays &arrays = {}) {
  // The file name and the coordinates stored inside are independent. Tests use this to give files
  // with odd names a recognisable position, such as 100, 100 for "c...dat".
  put_chunk(world, rel, chunk_document(arrays, x, z));
}

// The braces zero the whole struct, so a test sets only the fields that belong to its flags.
options make_options(uint32_t set = 0) {
  options opt{};
  opt.set = set;
  return opt;
}

// --------------------------------------------------------------- names

TEST(CheckBase32, AcceptsDigitsAndLowercaseLetters) {
  // The empty name is accepted too: the check looks for a wrong character, and there is none.
  for (const char *name : {"0", "1p", "zz", "players", "0123456789abcdefghijklmnopqrstuvwxyz", ""})
    EXPECT_EQ(check_base32(name), 1) << name;
}

TEST(CheckBase32, RejectsEverythingElse) {
  // A minus sign is refused here, although it is allowed in the coordinate fields of a chunk name.
  for (const char *name : {"A", "1P", "1.", ".", "..", "a_b", "-1", "1 ", "region\xc3\xa9"})
    EXPECT_EQ(check_base32(name), 0) << name;
}

TEST(CheckChunkname, AcceptsTheChunkNameRule) {
  // The rule is "c.", two fields and ".dat", with anything after that. A field may be empty, and a
  // minus sign may stand anywhere in it, even twice.
  for (const char *name : {"c.0.0.dat", "c...dat", "c.1k.-2s.dat", "c.0.0.dat.bak", "c.0.0.datx",
                           "c.zz.-zz.dat", "c.1-2.0.dat", "c.--.--.dat"})
    EXPECT_EQ(check_chunkname(name), 1) << name;
}

TEST(CheckChunkname, RejectsOtherNames) {
  // Near misses: capitals, one field or three, an underscore, a cut-off ending and a temporary's
  // name.
  for (const char *name :
       {"c.0.0.DAT", "c.0.dat", "c.0_1.0.dat", "C.0.0.dat", "c.0.0.da", "", "c", "c.", "c.0.0.",
        "d.0.0.dat", ".nbt-abc123", "c.A.0.dat", "level.dat", "c.0.0.0.dat"})
    EXPECT_EQ(check_chunkname(name), 0) << name;
}

TEST(ChunkToCoords, DecodesTheWorkedValues) {
  // The fields are base 36: 1k is 36 + 20 = 56, and -2s is -(2 * 36 + 28) = -100. A minus sign
  // inside a field makes the number negative and takes up a place worth 0, so 1-2 is -(1 * 1296 +
  // 0 * 36 + 2) = -1298.
  const std::pair<const char *, std::pair<int32_t, int32_t>> cases[] = {
      {"c.0.0.dat", {0, 0}},           {"c.-1.a.dat", {-1, 10}},    {"c.1k.-2s.dat", {56, -100}},
      {"c.zz.-zz.dat", {1295, -1295}}, {"c.1-2.0.dat", {-1298, 0}}, {"c...dat", {0, 0}},
      {"c.-3.-6.dat", {-3, -6}},       {"c.4.1.dat.bak", {4, 1}},
  };
  for (const auto &[name, expected] : cases) {
    // Starting from 7, 7 shows that empty fields are really written as 0 and not just left alone.
    chunk_coords cc{7, 7};
    chunk_to_coords(name, &cc);
    EXPECT_EQ(cc.x, expected.first) << name;
    EXPECT_EQ(cc.y, expected.second) << name;
  }
}

TEST(ChunkToCoords, OverlongFieldsAreDefined) {
  // Values beyond 32 bits wrap instead of overflowing (the sanitizer build
  // checks that nothing undefined happens).
  chunk_coords cc;
  // The result of this call is not compared. It is made for the sanitizers, with fields far beyond
  // 32 bits.
  chunk_to_coords("c.zzzzzzzzzzzzzzzz.-zzzzzzzzzzzzzzzz.dat", &cc);
  chunk_to_coords("c.-zzzzzz.zzzzzz.dat", &cc);
  // zzzzzz is 36^6 - 1 = 2176782335, too large for a signed 32-bit number. Its negative wraps to
  // 4294967296 - 2176782335 = 2118184961, and the positive one to the negative of that.
  EXPECT_EQ(cc.x, 4294967296 - 2176782335);
  EXPECT_EQ(cc.y, 2176782335 - 4294967296);
}

// ------------------------------------------------------ scan_byte_array

TEST(ScanByteArray, CountsAnIdOverTheFirst32768Bytes) {
  Bytes content(40000, 0);
  content[0] = 7;
  content[32767] = 7;
  content[32768] = 7;  // past the Blocks size: not counted
  content[39999] = 7;
  content[100] = 255;
  nbt_byte_array arr{static_cast<int32_t>(content.size()), content.data()};
  EXPECT_EQ(scan_byte_array(&arr, 7), 2);
  EXPECT_EQ(scan_byte_array(&arr, 255), 1);
  // Within the counted range stand two bytes of 7 and one of 255, and the rest are 0. The marks at
  // 32768 and 39999 lie outside it.
  EXPECT_EQ(scan_byte_array(&arr, 0), 32768 - 3);
  EXPECT_EQ(scan_byte_array(&arr, 8), 0);
}

TEST(ScanByteArray, IdsOutside0To255AreNeverFound) {
  // The array is filled with 255 because -1 and 511 both become 255 when cut down to a byte. A
  // search that cut them down would report 32768 matches instead of none.
  Bytes content(32768, 0xFF);
  nbt_byte_array arr{32768, content.data()};
  EXPECT_EQ(scan_byte_array(&arr, -1), 0);
  EXPECT_EQ(scan_byte_array(&arr, 511), 0);
  EXPECT_EQ(scan_byte_array(&arr, 256), 0);
  EXPECT_EQ(scan_byte_array(&arr, 255), 32768);
}

// ---------------------------------------------------------- valid_chunk

TEST(ValidChunk, AcceptsAChunkWithExtraTags) {
  std::vector<Bytes> level = good_arrays();
  level.push_back(tag(8, "Note", Bytes{0, 2, 'h', 'i'}));
  // Neither a root with a name, nor tags before and after Level, nor an unknown tag inside it may
  // make the chunk invalid.
  Bytes doc = compound("root", {tag(3, "Before", int_payload(1)), compound("Level", level),
                                tag(3, "After", int_payload(2))});
  EXPECT_EQ(validate(doc), 0);
  EXPECT_EQ(validate(chunk_document({})), 0);
}

TEST(ValidChunk, LevelMustBeADirectCompound) {
  // In turn: Level as a list, as a byte array, one compound too deep, in lowercase, and missing
  // with the arrays directly in the root.
  EXPECT_EQ(validate(compound("", {tag(9, "Level", empty_list_payload(10))})), 1);
  EXPECT_EQ(validate(compound("", {byte_array("Level", Bytes(4))})), 1);
  EXPECT_EQ(validate(compound("", {compound("Outer", {compound("Level", good_arrays())})})), 1);
  EXPECT_EQ(validate(compound("", {compound("level", good_arrays())})), 1);
  EXPECT_EQ(validate(compound("", good_arrays())), 1);
}

TEST(ValidChunk, RootMustBeACompound) {
  // The root carries the name "Level" itself here, so a search by name alone would find it. Its
  // type has to be checked as well.
  EXPECT_EQ(validate(tag(3, "Level", int_payload(5))), 1);
  EXPECT_EQ(validate(byte_array("Level", Bytes(10))), 1);
}

TEST(ValidChunk, EveryArrayNeedsItsExactLength) {
  const std::pair<const char *, size_t> arrays[] = {{"Blocks", 32768},
                                                    {"Data", 16384},
                                                    {"SkyLight", 16384},
                                                    {"BlockLight", 16384},
                                                    {"HeightMap", 256}};
  for (size_t i = 0; i < std::size(arrays); ++i) {
    // One byte too few and one too many, for each array in turn, so a check that only asks for a
    // minimum length would be caught.
    for (long delta : {-1L, 1L}) {
      std::vector<Bytes> level = good_arrays();
      level[i] = byte_array(arrays[i].first, Bytes(arrays[i].second + delta));
      EXPECT_EQ(validate(level_doc(level)), 1) << arrays[i].first << " " << delta;
    }
    std::vector<Bytes> missing = good_arrays();
    missing.erase(missing.begin() + static_cast<long>(i));
    EXPECT_EQ(validate(level_doc(missing)), 1) << arrays[i].first << " missing";
  }
  std::vector<Bytes> level = good_arrays();
  // 32768 bytes is a valid length for Blocks but not for Data, so each length must be tied to its
  // own name.
  level[1] = byte_array("Data", Bytes(32768));
  EXPECT_EQ(validate(level_doc(level)), 1);
}

TEST(ValidChunk, ArraysMustBeByteArraysDirectlyUnderLevel) {
  std::vector<Bytes> level = good_arrays();
  // An empty list and then an int carry the name Blocks. The int's value is 32768, the very length
  // wanted, and must not be mistaken for it.
  level[0] = tag(9, "Blocks", empty_list_payload(1));
  EXPECT_EQ(validate(level_doc(level)), 1);
  level = good_arrays();
  level[0] = tag(3, "Blocks", int_payload(32768));
  EXPECT_EQ(validate(level_doc(level)), 1);
  level = good_arrays();
  // HeightMap keeps its right length but moves into a compound inside Level, where the check must
  // not find it.
  Bytes height_map = level[4];
  level.erase(level.begin() + 4);
  level.push_back(compound("Inner", {height_map}));
  EXPECT_EQ(validate(level_doc(level)), 1);
}

TEST(ValidChunk, OnlyTheFirstOfTwoSameNamedArraysCounts) {
  std::vector<Bytes> level = good_arrays();
  // The tag order decides. A short Blocks added at the end is hidden by the good one before it,
  // while one put in front hides the good one and makes the chunk invalid.
  level.push_back(byte_array("Blocks", Bytes(5)));
  EXPECT_EQ(validate(level_doc(level)), 0);
  level = good_arrays();
  level.insert(level.begin(), byte_array("Blocks", Bytes(5)));
  EXPECT_EQ(validate(level_doc(level)), 1);
}

TEST(ValidChunk, RejectsTheFormatAuthorsTestDocument) {
  nbt_file *nf = nullptr;
  ASSERT_EQ(nbt_init(&nf), NBT_OK);
  // Ownership is taken before parsing, because a failed ASSERT returns at once and would otherwise
  // leak the structure.
  NbtFilePtr owner(nf);
  ASSERT_EQ(nbt_parse(nf, TEST_DATA_DIR "/bigtest.nbt"), NBT_OK);
  EXPECT_EQ(valid_chunk(nf->root), 1);
}

TEST(ValidChunk, AcceptsChunksSavedByTheGame) {
  for (const char *name : {"/c.0.0.dat", "/c.4.4.dat"}) {
    nbt_file *nf = nullptr;
    ASSERT_EQ(nbt_init(&nf), NBT_OK);
    NbtFilePtr owner(nf);
    ASSERT_EQ(nbt_parse(nf, (std::string(TEST_DATA_DIR) + name).c_str()), NBT_OK);
    EXPECT_EQ(valid_chunk(nf->root), 0) << name;
  }
}

// --------------------------------------------------------- update_chunk

class UpdateChunk : public ::testing::Test {
 protected:
  // Two blocks of id 2 give the filters something to count. The string tag Extra has no meaning to
  // the tool and is there to show that unknown tags survive a write.
  void SetUp() override {
    path_ = dir_.file("c.0.0.dat");
    arrays_.blocks[5] = 2;
    arrays_.blocks[6] = 2;
    doc_ = chunk_document(arrays_, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})});
    write_file(path_, gzip(doc_));
  }
  // The capture ends with text(), before the caller's checks run, so that gtest's own output is
  // not swallowed. The path is the file that is opened, while the relative name appears only in
  // messages, so the two need not match.
  int run(options *opt, std::string *err = nullptr) {
    StderrCapture capture;
    int result = update_chunk(path_.c_str(), "0/0/c.0.0.dat", record_pf, opt, &rec_);
    std::string text = capture.text();
    if (err != nullptr) *err = text;
    return result;
  }
  ScratchDir dir_;
  std::string path_;
  ChunkArrays arrays_;
  Bytes doc_;
  Recorder rec_;
};

TEST_F(UpdateChunk, ProcessesAndWritesBackTheWholeTree) {
  rec_.set_block0 = 42;
  options opt = make_options();
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err, "");
  ASSERT_EQ(rec_.visits.size(), 1u);
  EXPECT_EQ(rec_.visits[0], std::make_pair(3, 4));
  ChunkArrays changed = arrays_;
  changed.blocks[0] = 42;
  // Comparing the complete document shows that one byte changed and that nothing else, Extra
  // included, was lost or moved. The listing after it shows that no temporary stayed behind.
  EXPECT_EQ(gunzip_file(path_), chunk_document(changed, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})}));
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

TEST_F(UpdateChunk, RewritesAChunkThatTheToolLeftAlone) {
  FileState before = file_state(path_);
  options opt = make_options();
  EXPECT_EQ(run(&opt), CHUNK_OK);
  // A new inode means that a new file was renamed over the old one, although record_pf returned 0
  // for no change.
  EXPECT_NE(file_state(path_).inode, before.inode);
  EXPECT_EQ(gunzip_file(path_), doc_);
}

TEST_F(UpdateChunk, MalformedFilesAreReportedAndLeftUntouched) {
  const Bytes compressed = gzip(doc_);
  // The loop compresses only the third document, which lacks HeightMap. The second is already
  // compressed and loses 9 bytes, one more than gzip's 8-byte trailer, so the packed data itself
  // is cut. The last holds a byte array whose length field is -1.
  const Bytes documents[] = {
      Bytes{},                                          // empty: a TAG_END root
      Bytes(compressed.begin(), compressed.end() - 9),  // cut short
      level_doc({byte_array("Blocks", Bytes(32768)), byte_array("Data", Bytes(16384)),
                 byte_array("SkyLight", Bytes(16384)), byte_array("BlockLight", Bytes(16384))}),
      {0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'B', 0xFF, 0xFF, 0xFF, 0xFF, 0x00},  // negative length
  };
  for (size_t i = 0; i < std::size(documents); ++i) {
    write_file(path_, i == 2 ? gzip(documents[i]) : documents[i]);
    FileState before = file_state(path_);
    // The message must be the same with and without the verbose flags, and the file must keep its
    // state through both runs.
    for (uint32_t set : {0u, OPT_VERBOSE | OPT_VERY_VERBOSE}) {
      options opt = make_options(set);
      std::string err;
      EXPECT_EQ(run(&opt, &err), CHUNK_FAILED) << i;
      EXPECT_EQ(err, "Malformed chunk detected: 0/0/c.0.0.dat\n") << i;
      EXPECT_EQ(file_state(path_), before) << i;
    }
  }
  // A malformed chunk never reaches the processing function, which uses Blocks without checking
  // that it is there.
  EXPECT_TRUE(rec_.visits.empty());
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

TEST_F(UpdateChunk, AMissingFileIsMalformed) {
  fs::remove(path_);
  options opt = make_options();
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_FAILED);
  EXPECT_EQ(err, "Malformed chunk detected: 0/0/c.0.0.dat\n");
  // The failed read must not create the file either.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(UpdateChunk, RequiredIdMissingSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
  // Blocks are single bytes, so id 300 can never be present and the filter must reject the chunk.
  // A skipped chunk counts as CHUNK_OK, and the file is not rewritten.
  data_list node{300, nullptr};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE);
  opt.includes = &node;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err, "Required block 300 not found, skipping chunk\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());

  opt.set = OPT_INCLUDES;  // not verbose: silent
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err, "");
}

TEST_F(UpdateChunk, RequiredIdsAreTestedFromTheHeadOfTheList) {
  // "-e 1 -e 2" puts 2 at the head; the chunk holds 2 (twice) but no 1 after
  // the stone is replaced by air.
  arrays_.blocks.assign(32768, 0);
  arrays_.blocks[5] = 2;
  arrays_.blocks[6] = 2;
  write_file(path_, gzip(chunk_document(arrays_)));
  FileState before = file_state(path_);
  data_list one{1, nullptr};
  data_list two{2, &one};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &two;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  // The list is walked from its head, so block 2 is counted first. The missing block 1 then ends
  // the test of this chunk.
  EXPECT_EQ(err,
            "Found 2 instances of required block 2\n"
            "Required block 1 not found, skipping chunk\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());
}

TEST_F(UpdateChunk, EveryRequiredIdPresentPassesTheChunk) {
  data_list one{1, nullptr};
  data_list two{2, &one};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &two;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  // The builder fills Blocks with id 1, and SetUp turned two of the 32768 into id 2, which leaves
  // 32766.
  EXPECT_EQ(err,
            "Found 2 instances of required block 2\n"
            "Found 32766 instances of required block 1\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(UpdateChunk, ForbiddenIdPresentSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
  data_list absent{300, nullptr};
  // The list runs 77, 2, 300. Block 2 is found and ends the search, so no line about 300 may
  // appear.
  data_list present{2, &absent};
  data_list head{77, &present};
  options opt = make_options(OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.excludes = &head;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err,
            "Found 0 instances of forbiddon block 77\n"
            "Found 2 instances of forbiddon block 2, skipping chunk\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());

  opt.set = OPT_EXCLUDES;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err, "");
}

TEST_F(UpdateChunk, AbsentForbiddenIdsPassTheChunk) {
  data_list node{300, nullptr};
  options opt = make_options(OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.excludes = &node;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err, "Found 0 instances of forbiddon block 300\n");
  // With no forbidden block found, the processing function must be called just once.
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(UpdateChunk, RequiredIdsComeBeforeForbiddenIds) {
  FileState before = file_state(path_);
  // The same id is both required and forbidden. Both lines must appear in this order, and the
  // forbidden one decides, so the chunk is skipped.
  data_list inc{2, nullptr};
  data_list exc{2, nullptr};
  options opt = make_options(OPT_INCLUDES | OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &inc;
  opt.excludes = &exc;
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_OK);
  EXPECT_EQ(err,
            "Found 2 instances of required block 2\n"
            "Found 2 instances of forbiddon block 2, skipping chunk\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());
}

// File operations that refuse to rename over one chosen target: the
// library's (update_chunk writes through nbt_write) and the tool's.
std::string refused_target;
// The library takes plain function pointers, which cannot carry an object along, so the target is
// kept in a global. Paths are compared as text, and errno is set because the message prints its
// reason.
int refusing_rename(const char *from, const char *to) {
  if (refused_target == to) {
    errno = EACCES;
    return -1;
  }
  return rename(from, to);
}
// O_EXCL makes the call fail if the name is taken, so a temporary can never open or empty a file
// that is already there.
int plain_create(const char *path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int plain_sync(int fd) {
  return fsync(fd);
}
int plain_sync_file_system(int fd) {
  return syncfs(fd);
}

class RefusedRename : public ForwardingFileSystem {
 public:
  // Two layers write files, the library and the tool, and each has its own replaceable operations.
  // Both are swapped, so a rename to the target fails whichever way it is reached. The target must
  // be set before the functions can be called.
  explicit RefusedRename(const std::string &target) : ForwardingFileSystem(system_file_system()) {
    refused_target = target;
    previous_ = nbt_set_file_ops(&ops_);
    set_file_system(this);
  }
  // Both layers must let go of this object before it dies, since they hold pointers to it and to
  // its member ops_. Such an object therefore has to be local to a test and outlive the runs made
  // in it.
  ~RefusedRename() override {
    set_file_system(nullptr);
    nbt_set_file_ops(previous_);
  }
  // The tool's layer reports through a Status instead of errno, but carries the same EACCES, so
  // the messages read alike on both routes.
  Status rename(const std::string &from, const std::string &to) override {
    if (to == refused_target) return Status::from_errno(EACCES, to);
    return ForwardingFileSystem::rename(from, to);
  }

 private:
  nbt_file_ops ops_{.create = plain_create,
                    .sync = plain_sync,
                    .sync_file_system = plain_sync_file_system,
                    .rename = refusing_rename};
  const nbt_file_ops *previous_;
};

TEST_F(UpdateChunk, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  rec_.set_block0 = 42;
  FileState before = file_state(path_);
  // Only the last step fails, the rename onto the chunk. By then the temporary has been written,
  // so the listing below also checks that it is cleaned up.
  RefusedRename refuse(path_);
  options opt = make_options();  // reported at every verbosity
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_NOT_WRITTEN);
  EXPECT_EQ(err, "Could not write chunk 0/0/c.0.0.dat - " + std::string(strerror(EACCES)) + "\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

// --------------------------------------------------------- the walk

class Walk : public ::testing::Test {
 protected:
  std::string world() const { return dir_.path() + "/world"; }
  // Walks world() unless another path is given, and returns the result of update_all_chunks. The
  // visits add up over several calls, so a test that walks twice and compares them has to clear
  // the list in between.
  int walk(options *opt, std::string *err, const std::string &path = "") {
    StderrCapture capture;
    int result =
        update_all_chunks((path.empty() ? world() : path).c_str(), record_pf, nullptr, opt, &rec_);
    *err = capture.text();
    // The threads edit in any order; the messages show the walk's.
    std::sort(rec_.visits.begin(), rec_.visits.end());
    return result;
  }
  ScratchDir dir_;
  Recorder rec_;
};

TEST_F(Walk, AnEmptyWorld) {
  fs::create_directory(world());
  options opt = make_options(OPT_VERBOSE);
  std::string err;
  // An empty world is a success, with the same opening and closing lines as any other.
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
}

TEST_F(Walk, AMissingWorld) {
  options opt = make_options();
  std::string err;
  // The opening line is printed before the directory is tried, so it appears even though the walk
  // fails with 1.
  EXPECT_EQ(walk(&opt, &err), 1);
  EXPECT_EQ(err,
            "Processing...\nCould not open directory " + world() + " - " + strerror(ENOENT) + "\n");
}

TEST_F(Walk, AWorldThatIsAFile) {
  write_file(world(), Bytes{1, 2, 3});
  options opt = make_options();
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 1);
  EXPECT_EQ(
      err, "Processing...\nCould not open directory " + world() + " - " + strerror(ENOTDIR) + "\n");
}

TEST_F(Walk, VisitsChunkFilesThreeLevelsDownInByteOrder) {
  const std::string w = world();
  chunk_at(w, "1/0/c.1.0.dat", 1, 0);
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  chunk_at(w, "0/0/c.-1.0.dat", -1, 0);
  // Coordinates from 100 up mark the two odd names that must be visited, and those from 900 up
  // mark files that must not be. A wrong visit can thus be traced to its file.
  chunk_at(w, "0/0/c...dat", 100, 100);
  chunk_at(w, "0/0/c.0.0.dat.bak", 101, 101);
  chunk_at(w, "0/10/c.0.a.dat", 0, 10);
  chunk_at(w, "0/2/c.0.2.dat", 0, 2);
  chunk_at(w, "a/b/c.a.b.dat", 10, 11);
  // Passed over: wrong names at level 3, files at levels 1 and 2, directories
  // whose names are not base 36, a directory with a chunk name.
  chunk_at(w, "0/0/c.0.0.DAT", 900, 0);
  chunk_at(w, "0/0/c.0.dat", 901, 0);
  chunk_at(w, "0/0/c.0_1.0.dat", 902, 0);
  chunk_at(w, "0/0/.nbt-abc12", 903, 0);
  chunk_at(w, "c.0.0.dat", 904, 0);
  chunk_at(w, "0/c.0.0.dat", 905, 0);
  chunk_at(w, "A/0/c.0.0.dat", 906, 0);
  chunk_at(w, "0/B/c.0.0.dat", 907, 0);
  chunk_at(w, "1.0/0/c.0.0.dat", 908, 0);
  chunk_at(w, "0/0/c.5.5.dat/c.5.5.dat", 909, 0);
  chunk_at(w, "0/0/c.6.6.dat/x/c.6.6.dat", 910, 0);
  put_file(w, "players/someone.dat", gzip(chunk_document({})));
  put_file(w, "level.dat", gzip(chunk_document({})));

  options opt = make_options(OPT_VERBOSE);
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  // Sorted by coordinates, because the helper sorts the visits. The order of the walk itself is
  // checked by the messages further down.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {-1, 0}, {0, 0}, {0, 2}, {0, 10}, {1, 0}, {10, 11}, {100, 100}, {101, 101}};
  EXPECT_EQ(rec_.visits, expected);
  // Names compare byte by byte: the minus sign sorts before the dot and the dot before digits, so
  // c.-1 comes before c. followed by a dot. For the same reason 10 comes before 2.
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.-1.0.dat...\n"
            "Updating chunk 0/0/c...dat...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/0/c.0.0.dat.bak...\n"
            "Updating chunk 0/10/c.0.a.dat...\n"
            "Updating chunk 0/2/c.0.2.dat...\n"
            "Updating chunk 1/0/c.1.0.dat...\n"
            "Updating chunk a/b/c.a.b.dat...\n"
            "World updated\n");
}

TEST_F(Walk, QuietByDefault) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  options opt = make_options();
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

// Each write renames a new file into the directory being walked. Reading entries while that
// happens could return a name twice or miss one, hence the count of visits for each file. A chunk
// without its xPos would give -999, and at() throws on that.
TEST_F(Walk, VisitsEveryChunkOnceWhileWriteBacksRenameIntoTheDirectory) {
  for (int i = 0; i < 120; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "0/0/c.%d.0.dat", i);
    chunk_at(world(), name, i, 0);
  }
  options opt = make_options();
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  ASSERT_EQ(rec_.visits.size(), 120u);
  std::vector<int> seen(120, 0);
  for (const auto &v : rec_.visits) ++seen.at(static_cast<size_t>(v.first));
  EXPECT_EQ(seen, std::vector<int>(120, 1));
}

// A chunk read while an earlier one is still being read waits for its random
// draws, and holds its tree meanwhile: the threads stop reading ahead while a
// few chunks per thread wait, rather than fill the whole window with trees.
std::atomic<int> chunks_read{0}, read_while_first_was_read{-1};

// Tells the walk how many random draws a chunk needs, one here, which one_draw_pf then makes. The
// chunk at x 0 sleeps for 200 milliseconds and notes how many others were read in that time.
uint64_t one_draw_first_chunk_slow(nbt_file *nf, const options *, const void *) {
  if (int_child(nbt_find_tag_by_name("Level", nf->root), "xPos") == 0) {
    usleep(200000);
    read_while_first_was_read = chunks_read.load();
  }
  ++chunks_read;
  return 1;
}

int one_draw_pf(nbt_file *, options *, void *) {
  random_draw();
  return 0;
}

TEST_F(Walk, FewChunksPerThreadWaitForTheirDraws) {
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "0/0/c.%d.0.dat", i);
    chunk_at(world(), name, i, 0);
  }
  constexpr int kThreads = 4;
  options opt = make_options();
  opt.set |= OPT_JOBS;
  opt.jobs = kThreads;
  StderrCapture capture;
  // The count function is passed next to the processing function. With it the walk can reserve
  // each chunk's draws in walk order, and a chunk read early must wait until those before it have
  // been counted.
  EXPECT_EQ(
      update_all_chunks(world().c_str(), one_draw_pf, one_draw_first_chunk_slow, &opt, nullptr), 0);
  EXPECT_EQ(chunks_read, 300);
  // The first chunk comes first in walk order.  While it was read, four
  // chunks a thread waited, and each other thread may have been reading one
  // more; the window would have let 63 be read.
  EXPECT_GE(read_while_first_was_read, kThreads);
  // With four threads the limit is 4 * 4 + 3 = 19. The lower limit above shows that the threads
  // did read ahead and did not simply stop.
  EXPECT_LE(read_while_first_was_read, 4 * kThreads + kThreads - 1);
}

TEST_F(Walk, FailedChunksAreReportedAndTheWalkGoesOn) {
  const std::string w = world();
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  // Three bytes are the start of a gzip header and nothing more, so the file cannot be unpacked.
  put_file(w, "0/0/c.1.0.dat", Bytes{0x1f, 0x8b, 0x08});
  chunk_at(w, "0/0/c.2.0.dat", 2, 0);
  FileState bad = file_state(w + "/0/0/c.1.0.dat");

  options opt = make_options(OPT_VERBOSE);
  std::string err;
  // A malformed chunk does not change the result of the walk, which stays 0. A chunk that could
  // not be written makes it 1.
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/0/c.1.0.dat...\n"
            "Malformed chunk detected: 0/0/c.1.0.dat\n"
            "Failed to update chunk.  Skipping...\n"
            "Updating chunk 0/0/c.2.0.dat...\n"
            "World updated\n");
  EXPECT_EQ(file_state(w + "/0/0/c.1.0.dat"), bad);
  EXPECT_EQ(rec_.visits.size(), 2u);

  // Without the verbose flag the malformed line remains, since it names the file. The general line
  // about skipping goes.
  opt.set = 0;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nMalformed chunk detected: 0/0/c.1.0.dat\nWorld updated\n");
}

TEST_F(Walk, ChunksSkippedByABlockFilterAreStillAnnounced) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  data_list node{300, nullptr};
  options opt = make_options(OPT_VERBOSE | OPT_INCLUDES);
  opt.includes = &node;
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  // The announcement comes before the filter is applied, so a skipped chunk has its "Updating"
  // line too.
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Required block 300 not found, skipping chunk\n"
            "World updated\n");
}

TEST_F(Walk, AWriteFailureIsReportedTheWalkGoesOnAndTheResultIs1) {
  const std::string w = world();
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  chunk_at(w, "0/0/c.1.0.dat", 1, 0);
  chunk_at(w, "0/0/c.2.0.dat", 2, 0);
  // The value 9 gives the write something to change. In the second round chunks 0 and 2 already
  // hold it, while the refused chunk still has its old first block.
  rec_.set_block0 = 9;
  FileState refused = file_state(w + "/0/0/c.1.0.dat");
  RefusedRename refuse(w + "/0/0/c.1.0.dat");

  for (uint32_t set : {0u, uint32_t{OPT_VERBOSE}}) {
    rec_.visits.clear();
    options opt = make_options(set);
    std::string err;
    EXPECT_EQ(walk(&opt, &err), 1);
    std::string failed =
        "Could not write chunk 0/0/c.1.0.dat - " + std::string(strerror(EACCES)) + "\n";
    EXPECT_EQ(err, set == 0 ? "Processing...\n" + failed +
                                  "World not fully updated: 1 chunk could not be written\n"
                            : "Processing...\n"
                              "Updating chunk 0/0/c.0.0.dat...\n"
                              "Updating chunk 0/0/c.1.0.dat...\n" +
                                  failed +
                                  "Failed to update chunk.  Skipping...\n"
                                  "Updating chunk 0/0/c.2.0.dat...\n"
                                  "World not fully updated: 1 chunk could not be written\n");
    // The chunks are processed before they are written, so the refused one counts as visited, and
    // the one after it is still processed and saved.
    EXPECT_EQ(rec_.visits.size(), 3u);
    EXPECT_EQ(file_state(w + "/0/0/c.1.0.dat"), refused);
    ChunkArrays written;
    written.blocks[0] = 9;
    EXPECT_EQ(gunzip_file(w + "/0/0/c.2.0.dat"), chunk_document(written, 2, 0));
    EXPECT_EQ(list_dir(w + "/0/0"),
              (std::vector<std::string>{"c.0.0.dat", "c.1.0.dat", "c.2.0.dat"}));
  }
}

// A link to nothing appears in the listing, but its status cannot be read. It is put at the
// world's top, one level down, among the chunks, and under a chunk name. In each place the walk
// stops with 1 and without a closing line.
TEST_F(Walk, AnEntryWhoseStatusCannotBeReadStopsTheWalk) {
  for (const std::string link : {"zz", "0/zz", "0/0/zz", "0/0/c.9.9.dat"}) {
    SCOPED_TRACE(link);
    fs::remove_all(world());
    chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
    fs::create_symlink(dir_.path() + "/nowhere", world() + "/" + link);
    rec_.visits.clear();
    options opt = make_options(OPT_VERBOSE);
    std::string err;
    EXPECT_EQ(walk(&opt, &err), 1);
    // "zz" sorts after the chunk's directories, so the chunk comes first.
    EXPECT_EQ(err, "Processing...\nUpdating chunk 0/0/c.0.0.dat...\nStat failed on " + world() +
                       "/" + link + "\n");
    EXPECT_EQ(rec_.visits.size(), 1u);
  }
}

TEST_F(Walk, LinksToDirectoriesAndFilesAreFollowed) {
  // The targets lie outside the world: a whole first-level directory and a single chunk file. Both
  // are reached through links inside it, and both chunks must be visited.
  chunk_at(dir_.path(), "elsewhere/0/c.0.0.dat", 0, 0);
  chunk_at(dir_.path(), "loose/c.7.7.dat", 7, 7);
  fs::create_directories(world() + "/1/1");
  fs::create_directory_symlink(dir_.path() + "/elsewhere", world() + "/0");
  fs::create_symlink(dir_.path() + "/loose/c.7.7.dat", world() + "/1/1/c.7.7.dat");
  options opt = make_options();
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(rec_.visits, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {7, 7}}));
}

TEST_F(Walk, TimeFilterKeepsFilesAtOrBeforeOrAtOrAfterTheBound) {
  const std::string w = world();
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  chunk_at(w, "0/0/c.1.0.dat", 1, 0);
  chunk_at(w, "0/0/c.2.0.dat", 2, 0);
  // Three neighbouring seconds around the bound of 1000. The file at exactly 1000 must pass in
  // both directions: before keeps 999 and 1000, after keeps 1000 and 1001.
  set_mtime(w + "/0/0/c.0.0.dat", 999);
  set_mtime(w + "/0/0/c.1.0.dat", 1000);
  set_mtime(w + "/0/0/c.2.0.dat", 1001);
  using Visits = std::vector<std::pair<int32_t, int32_t>>;

  options before = make_options(OPT_TIME_FILTER);
  before.m_time = 1000;
  std::string err;
  EXPECT_EQ(walk(&before, &err), 0);
  EXPECT_EQ(rec_.visits, (Visits{{0, 0}, {1, 0}}));
  EXPECT_EQ(err, "Processing...\nWorld updated\n");

  // The write-back gave the visited files new times; set them again.
  set_mtime(w + "/0/0/c.0.0.dat", 999);
  // Chunk 2 was filtered out of the first walk and not written, so it still has its time of 1001
  // and needs no reset.
  set_mtime(w + "/0/0/c.1.0.dat", 1000);
  rec_.visits.clear();
  options after = make_options(OPT_TIME_FILTER | OPT_MODIFIED_AFTER);
  after.m_time = 1000;
  EXPECT_EQ(walk(&after, &err), 0);
  EXPECT_EQ(rec_.visits, (Visits{{1, 0}, {2, 0}}));
}

TEST_F(Walk, TimesCompareAsUnsigned32BitNumbers) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  // Both the file's time and the bound are above 2147483647, the largest signed 32-bit number.
  // Read as unsigned, 4000000000 is after 3000000000, so the chunk is kept.
  set_mtime(world() + "/0/0/c.0.0.dat", 4000000000);  // above INT32_MAX
  options opt = make_options(OPT_TIME_FILTER | OPT_MODIFIED_AFTER);
  opt.m_time = 3000000000u;
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(Walk, RectangleFilterKeepsChunksInsideTheBoundsInclusive) {
  const std::string w = world();
  for (int x = -2; x <= 2; ++x)
    for (int z = -2; z <= 2; ++z) {
      char name[64];
      // The sign is printed apart from the digits. For values from 0 to 2 the decimal digits are
      // the same as base 36, so %d gives a correct name.
      std::snprintf(name, sizeof name, "0/0/c.%s%d.%s%d.dat", x < 0 ? "-" : "", std::abs(x),
                    z < 0 ? "-" : "", std::abs(z));
      chunk_at(w, name, x, z);
    }
  options opt = make_options(OPT_RECTANGLE);
  std::string err;
  // The flag is set and the bounds are all 0. That is still a filter, one that keeps the single
  // chunk at 0, 0 out of 25.
  EXPECT_EQ(walk(&opt, &err), 0);  // all four bounds 0
  EXPECT_EQ(rec_.visits, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));

  rec_.visits.clear();
  // The corners -1, 1 and 0, 2 enclose two columns by two rows, edges included, which gives four
  // chunks.
  opt.x1 = -1;
  opt.y1 = 1;
  opt.x2 = 0;
  opt.y2 = 2;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(rec_.visits,
            (std::vector<std::pair<int32_t, int32_t>>{{-1, 1}, {-1, 2}, {0, 1}, {0, 2}}));
}

TEST_F(Walk, ATrailingSlashGivesDoubledSlashesThatWork) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  options opt = make_options(OPT_VERBOSE);
  std::string err;
  // The slash doubles in the paths that are opened, but the names in the messages are relative to
  // the world and stay the same.
  EXPECT_EQ(walk(&opt, &err, world() + "/"), 0);
  EXPECT_EQ(err, "Processing...\nUpdating chunk 0/0/c.0.0.dat...\nWorld updated\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(Walk, PathsOfAnyLengthWork) {
  // A world directory nested deep enough that every chunk path is over 255
  // characters, with names near the 255-byte limit of one component.
  std::string deep = world();
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(200, 'd');
  const std::string l1(250, 'a');
  const std::string l2(250, 'b');
  // The name has 2 + 240 + 8 = 250 characters. Leading zeros add nothing to the value, so it means
  // 1, -2, while the chunk inside says 5, 6. The rectangle set below ends at 3 for the second
  // coordinate, so the chunk passes only because the filter goes by the file name.
  const std::string file = "c." + std::string(240, '0') + "1.-2.dat";
  chunk_at(deep, l1 + "/" + l2 + "/" + file, 5, 6);
  ChunkArrays bad;
  // A HeightMap of 10 bytes makes this chunk malformed, so the long path is also checked in the
  // error messages.
  bad.height_map.resize(10);
  chunk_at(deep, l1 + "/" + l2 + "/c.3.3.dat", 3, 3, bad);
  options opt = make_options(OPT_VERBOSE | OPT_RECTANGLE);
  opt.x1 = 0;
  opt.x2 = 5;
  opt.y1 = -2;
  opt.y2 = 3;
  std::string err;
  EXPECT_EQ(walk(&opt, &err, deep), 0);
  const std::string name = l1 + "/" + l2 + "/" + file;
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk " +
                name +
                "...\n"
                "Updating chunk " +
                l1 + "/" + l2 +
                "/c.3.3.dat...\n"
                "Malformed chunk detected: " +
                l1 + "/" + l2 +
                "/c.3.3.dat\n"
                "Failed to update chunk.  Skipping...\n"
                "World updated\n");
  EXPECT_EQ(rec_.visits, (std::vector<std::pair<int32_t, int32_t>>{{5, 6}}));
}

// ------------------------------------------------ external region chunks

// Bytes that do not compress.
Bytes noise(size_t n, uint32_t seed) {
  // A simple generator fills the bytes from the top eight bits of each state. The same seed gives
  // the same bytes, so the expected documents can be built again.
  Bytes out(n);
  for (unsigned char &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return out;
}

// Sets each chunk's Level.Noise to the bytes given for its xPos.
int set_noise_pf(nbt_file *nf, options *, void *pf_opt) {
  // Several threads may run this at once without a lock. The map itself is only looked up, and the
  // chunks have different xPos values, so no two of them use the same entry. A coordinate missing
  // from the map makes at() throw.
  auto *by_x = static_cast<std::map<int32_t, Bytes> *>(pf_opt);
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  Bytes &bytes = by_x->at(int_child(level, "xPos"));
  nbt_set_byte_array(nbt_find_tag_by_name("Noise", level), bytes.data(),
                     static_cast<int>(bytes.size()));
  return 1;
}

// A chunk that needs 256 sectors or more goes to its external file, where the
// world may hold such files, and its slot gets a stub; a chunk that was in its
// external file and fits the region again goes back there, the file removed;
// one that stays large has its file replaced.  -backup keeps every external
// file replaced or removed.  Elsewhere a large chunk is refused as before.
TEST_F(Walk, LargeChunksGoToExternalFilesAndBack) {
  // 256 sectors of 4096 bytes are 1048576 bytes. The noise does not shrink when packed, so 1100000
  // bytes stay above that limit and 10 bytes stay far below it.
  const Bytes small = noise(10, 1), large = noise(1'100'000, 2), larger = noise(1'100'000, 3),
              largest = noise(1'200'000, 4);
  auto doc = [](int32_t x, const Bytes &n) {
    return chunk_document({}, x, 0, {byte_array("Noise", n)});
  };
  // (0, 0) external and made small, (1, 0) in the region and made large,
  // (2, 0) external and made larger.
  const Bytes external0 = zlib(doc(0, large)), inline1 = zlib(doc(1, small)),
              external2 = zlib(doc(2, larger));
  RegionFile empty;
  // Slots 0 and 2 start as stubs: they have the external flag and no data, and their documents are
  // in the .mcc files written below. Slot 1 carries its document in the region file.
  const Bytes region = build_region_image(empty,
                                          {{0, nullptr, 0, 2 | kExternalFlag, 1},
                                           {1, inline1.data(), inline1.size(), 2, 1},
                                           {2, nullptr, 0, 2 | kExternalFlag, 1}},
                                          nullptr);
  const std::string rel = "region/r.0.0.mcr";
  // Runs each kind of world with one job and with three. The folder is rebuilt every time, because
  // a run changes the files.
  for (bool external_chunks : {true, false}) {
    for (int jobs : {1, 3}) {
      SCOPED_TRACE(std::to_string(external_chunks) + " " + std::to_string(jobs));
      fs::remove_all(dir_.path());
      fs::create_directories(dir_.path());
      put_file(world(), rel, region);
      put_file(world(), "region/c.0.0.mcc", external0);
      put_file(world(), "region/c.2.0.mcc", external2);
      Backup backup;
      ASSERT_TRUE(backup.create(dir_.file("backup"), world(), "test").ok());
      options opt = make_options(OPT_JOBS);
      opt.jobs = jobs;
      opt.format = WORLD_MCREGION;
      // The data version alone decides whether external files may be written. The world's files
      // are the same in both cases.
      opt.data_version = external_chunks ? kFirstExternalChunksDataVersion : 1631;
      std::map<int32_t, Bytes> by_x = {{0, small}, {1, large}, {2, largest}};
      std::string err;
      {
        StderrCapture capture;
        EXPECT_EQ(update_all_chunks(world().c_str(), set_noise_pf, nullptr, &opt, &by_x, &backup),
                  external_chunks ? 0 : 1);
        err = capture.text();
      }
      EXPECT_EQ(err, external_chunks
                         ? "Processing...\nWorld updated\n"
                         : "Processing...\n"
                           "Could not write chunk region/r.0.0.mcr:1,0 - File too large\n"
                           "Could not write chunk region/r.0.0.mcr:2,0 - File too large\n"
                           "World not fully updated: 2 chunks could not be written\n");

      RegionFile now;
      ASSERT_EQ(now.load(world() + "/" + rel), 0);
      // Reads a chunk back from wherever its slot says it is. For an external one it checks that
      // the stub takes one sector and then opens the .mcc file. The slot number can serve as the x
      // in the name because the three chunks lie in the first row of region 0, 0. A failed
      // unpacking gives empty bytes, which match no expected document.
      auto document_in = [&](int index) {
        const RegionSlot &slot = now.slot(index);
        EXPECT_EQ(slot.state, SlotState::kPresent);
        if (!(slot.compression & kExternalFlag))
          return inflate_with_zlib(slot.payload, slot.payload_size).value_or(Bytes{});
        EXPECT_EQ(slot.compression, 2 | kExternalFlag);
        EXPECT_EQ(slot.sector_count, 1u);
        const Bytes stored = read_file(world() + "/region/c." + std::to_string(index) + ".0.mcc");
        return inflate_with_zlib(stored.data(), stored.size()).value_or(Bytes{});
      };
      EXPECT_EQ(document_in(0), doc(0, small));
      EXPECT_EQ(now.slot(0).compression, 2);
      // Where external files are not allowed, the refused chunks must still hold what they had
      // before: small in slot 1 and larger in slot 2.
      EXPECT_EQ(document_in(1), doc(1, external_chunks ? large : small));
      EXPECT_EQ(document_in(2), doc(2, external_chunks ? largest : larger));
      // c.0.0.mcc is gone in both cases: chunk 0 became small enough for the region file, which
      // needs no external file.
      EXPECT_EQ(list_dir(world() + "/region"),
                external_chunks ? (std::vector<std::string>{"c.1.0.mcc", "c.2.0.mcc", "r.0.0.mcr"})
                                : (std::vector<std::string>{"c.2.0.mcc", "r.0.0.mcr"}));
      Files kept = read_files(dir_.file("backup"));
      EXPECT_EQ(kept[rel], region);
      // This file was removed in both kinds of world, so the backup must have it both times.
      // c.2.0.mcc is kept only where it was replaced; a refused write leaves it alone, and there
      // is nothing to back up.
      EXPECT_EQ(kept["region/c.0.0.mcc"], external0);
      if (external_chunks) {
        EXPECT_EQ(kept["region/c.2.0.mcc"], external2);
      } else {
        EXPECT_EQ(kept.count("region/c.2.0.mcc"), 0u);
      }
    }
  }
}

// An external file that cannot be put in place keeps the region file as it
// was, with every chunk of it reported, the external files not yet renamed
// unchanged and no temporary left.
TEST_F(Walk, AnExternalFileThatCannotBeRenamedKeepsTheRegionFile) {
  const Bytes small = noise(10, 1), large = noise(1'100'000, 2);
  const Bytes inline0 = zlib(chunk_document({}, 0, 0, {byte_array("Noise", small)}));
  const Bytes inline1 = zlib(chunk_document({}, 1, 0, {byte_array("Noise", small)}));
  RegionFile empty;
  put_file(world(), "region/r.0.0.mcr",
           build_region_image(empty,
                              {{0, inline0.data(), inline0.size(), 2, 1},
                               {1, inline1.data(), inline1.size(), 2, 1}},
                              nullptr));
  const FileState before = file_state(world() + "/region/r.0.0.mcr");
  // Only the external file of chunk 0 is refused. Chunk 1 also grows too large for the region
  // file, so its own external file would have to be put in place as well.
  RefusedRename refuse(world() + "/region/c.0.0.mcc");
  options opt = make_options();
  opt.format = WORLD_MCREGION;
  opt.data_version = kFirstExternalChunksDataVersion;
  std::map<int32_t, Bytes> by_x = {{0, large}, {1, large}};
  std::string err;
  {
    StderrCapture capture;
    EXPECT_EQ(update_all_chunks(world().c_str(), set_noise_pf, nullptr, &opt, &by_x), 1);
    err = capture.text();
  }
  const std::string denied = std::string(" - ") + strerror(EACCES) + "\n";
  // Chunk 1 is reported with the same reason, although its own file was not refused. Both chunks
  // depend on one new region file, and that is not written.
  EXPECT_EQ(err,
            "Processing...\n"
            "Could not write chunk region/r.0.0.mcr:0,0" +
                denied + "Could not write chunk region/r.0.0.mcr:1,0" + denied +
                "World not fully updated: 2 chunks could not be written\n");
  EXPECT_EQ(file_state(world() + "/region/r.0.0.mcr"), before);
  // Neither an .mcc file nor a temporary may be left, since the unchanged region file points to
  // none.
  EXPECT_EQ(list_dir(world() + "/region"), std::vector<std::string>{"r.0.0.mcr"});
}

// ------------------------------------------------------ the other parts

TEST(FreeDataList, ReleasesEveryNode) {
  data_list *head = nullptr;
  // Each new node goes in front, so the list reads 4, 3, 2, 1, 0. The second call below shows that
  // an empty list is accepted.
  for (int i = 0; i < 5; ++i) head = new data_list{i, head};
  free_data_list(head);  // the sanitizer build reports a leak otherwise
  free_data_list(nullptr);
}

TEST(EnsureDeathTest, NamesTheExpressionTheFileAndTheLine) {
  const int *blocks = nullptr;
  // The condition must appear as it is written in the source, and the file without its
  // directories. The line is matched as a number, so that edits above do not break the test.
  EXPECT_DEATH(ENSURE(blocks != 0),
               "Assertion failed: blocks != 0, file chunk_test.cpp, line [0-9]+");
}

TEST(Random, IsTheFixedLinearCongruentialGenerator) {
  random_seed(1);
  // Fixed values for seed 1. A change to the generator would change what a given seed does to a
  // world, even if the properties below still held.
  const int first[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
  for (int expected : first) EXPECT_EQ(random_draw(), expected);
  random_seed(12345);
  std::vector<int> a, b;
  for (int i = 0; i < 100; ++i) a.push_back(random_draw());
  random_seed(12345);
  for (int i = 0; i < 100; ++i) b.push_back(random_draw());
  EXPECT_EQ(a, b);
  for (int v : a) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kRandomMax);
  }
}

}  // namespace

// -------------------------------------------------------------- writer

// A run that changes little holds little, however large the world: a region
// file none of whose chunks is written is let go when its walk ends, and a
// batch is committed (its chunks reported) once it holds 4096 chunks, even
// without the 256 writes that otherwise end it.
TEST(ChunkWriterMemory, ARunThatWritesLittleHoldsLittle) {
  ChunkWriter writer(1, false, 0);
  std::string err;
  {
    StderrCapture capture;
    for (int r = 0; r < 4; ++r) {
      auto region = std::make_shared<RegionFile>();
      // 8192 zero bytes are the two header tables of a region file with no chunk in it.
      region->load_bytes(std::vector<unsigned char>(8192, 0));
      writer.begin_region(region, "r." + std::to_string(r) + ".0.mca");
      for (int i = 0; i < 1024; ++i) {
        ReadChunk chunk;
        chunk.source.name = "c";
        chunk.source.index = i;
        chunk.result = CHUNK_OK;
        // One message per region, on its last chunk, is enough to see whether all 1024 were
        // reported and in which order.
        if (i == 1023) chunk.messages = "last of " + std::to_string(r) + "\n";
        writer.take(&chunk);
      }
      writer.end_region();
      // The test's own pointer must be the only one left: a region with nothing to write may not
      // wait for the batch to end.
      EXPECT_EQ(region.use_count(), 1) << "region " << r;
    }
    // The writer is still alive here, so these messages come from the batch that ended at 4 * 1024
    // = 4096 chunks and not from the writer's destructor.
    err = capture.text();
  }
  EXPECT_EQ(err, "last of 0\nlast of 1\nlast of 2\nlast of 3\n");
}

// The tool's file operations, each temporary created late.
class SlowTemporaries : public ForwardingFileSystem {
 public:
  SlowTemporaries() : ForwardingFileSystem(system_file_system()) {}
  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override {
    // 20 milliseconds per temporary make writing slower than the loop that hands out regions, so
    // the writers are sure to fall behind.
    usleep(20000);
    return ForwardingFileSystem::create_temporary(beside, file);
  }
};

// Writers slower than the walk hold a region file each at most: one waiting
// to be written holds its old content and every chunk written into it, so
// the walk waits for them rather than let those pile up.
TEST(ChunkWriterMemory, WritersBehindTheWalkHoldARegionFileEach) {
  ScratchDir dir;
  SlowTemporaries slow;
  // Set before the writer starts, and reset only after the inner block has destroyed it, so no
  // writer thread uses the object once it is gone.
  set_file_system(&slow);
  constexpr int kWriters = 2;
  // Weak pointers watch the regions without keeping them alive. The shared pointer is moved into
  // the writer for the same reason, so whatever still counts as held is held by the writer.
  std::vector<std::weak_ptr<RegionFile>> submitted;
  long most_held = 0;
  {
    ChunkWriter writer(kWriters, false, 0);
    StderrCapture capture;
    for (int r = 0; r < 8; ++r) {
      auto region = std::make_shared<RegionFile>();
      region->load_bytes(std::vector<unsigned char>(8192, 0));
      submitted.push_back(region);
      writer.begin_region(std::move(region), dir.file("r." + std::to_string(r) + ".0.mca"));
      ReadChunk chunk;
      chunk.source.name = "c";
      chunk.result = CHUNK_OK;
      // The encoded bytes are what makes this chunk one to be written. The test does not free the
      // buffer, which goes to the writer along with the chunk.
      chunk.encoded = {static_cast<unsigned char *>(malloc(100)), 100, 0};
      std::memset(chunk.encoded.data, 1, 100);
      writer.take(&chunk);
      writer.end_region();
      // Counted right after each region ends, when the most can be waiting. If the walk did not
      // wait, the count would climb towards 8.
      most_held = std::max(most_held, std::count_if(submitted.begin(), submitted.end(),
                                                    [](const auto &w) { return !w.expired(); }));
    }
  }
  set_file_system(nullptr);
  EXPECT_LE(most_held, kWriters);
  // The block has ended, so the writer is destroyed, and by then it must have finished all eight
  // files.
  EXPECT_EQ(list_dir(dir.path()).size(), 8u);
}
