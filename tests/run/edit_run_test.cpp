// A run of an edit tool over a world (update_all_chunks), with a processing function of the
// tests' own: the walk's order and filters, its messages, the threads, and external region chunks.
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
#include "base/random.h"
#include "file_ops_hooks.h"
#include "recording_tool.h"
#include "run/backup.h"
#include "run/chunk_writer.h"
#include "run/pipeline.h"
#include "run/run.h"
#include "stderr_capture.h"
#include "test_util.h"
#include "tools/options.h"
#include "world/chunk_files.h"
#include "world/region_file.h"
#include "world/world.h"
#include "world_builder.h"

namespace fs = std::filesystem;
using namespace nbtbytes;

namespace {

// Builds a chunk at world/rel whose xPos/zPos are x and z.
void chunk_at(const std::string &world, const std::string &rel, int32_t x, int32_t z,
              const ChunkArrays &arrays = {}) {
  // The file name in rel and the coordinates in the document are set separately, so a test can
  // give a file coordinates unlike its name and tell from the recorded visits which file was read.
  put_chunk(world, rel, chunk_document(arrays, x, z));
}

// --------------------------------------------------------- the walk

class Walk : public ::testing::Test {
 protected:
  // Nothing creates this directory in advance. A test makes it by putting a chunk in it or with
  // create_directory, and AMissingWorld depends on it being absent.
  std::string world() const { return dir_.path() + "/world"; }
  // Runs one walk with record_pf and hands back the exit result, with the captured messages in
  // err. An empty path stands for world(). Visits add up over calls, because rec_ is not cleared
  // here; a test that walks twice and compares visits has to clear them in between.
  int walk(options *opt, std::string *err, const std::string &path = "") {
    StderrCapture capture;
    int result =
        update_all_chunks((path.empty() ? world() : path).c_str(), record_pf, nullptr, opt, &rec_);
    *err = capture.text();
    // The threads edit in any order; the messages show the walk's.
    std::sort(rec_.visits.begin(), rec_.visits.end());
    // After the sort the visits are ordered by x and then z, with negatives first, so expected
    // lists must be written in that order and not in the order of the walk.
    return result;
  }
  ScratchDir dir_;
  // Handed to record_pf as its option pointer. A test may set set_block0 before the walk to have
  // the edit leave a recognisable value in the chunks.
  Recorder rec_;
};

// Even with OPT_VERBOSE a world without chunks gives just the two framing lines, and having
// nothing to do counts as success.
TEST_F(Walk, AnEmptyWorld) {
  fs::create_directory(world());
  options opt = make_options(OPT_VERBOSE);
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
}

// When the world cannot be opened the result is 1 and the closing "World updated" line is left
// out, though "Processing..." has already been printed.
TEST_F(Walk, AMissingWorld) {
  options opt = make_options();
  std::string err;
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

// Byte order is not numeric order: "0/10" comes before "0/2" because '1' sorts below '2', and in
// the names after "c." the order is '-', then '.', then '0'. The message text checks this order;
// the sorted visits only check which files were read.
TEST_F(Walk, VisitsChunkFilesThreeLevelsDownInByteOrder) {
  const std::string w = world();
  chunk_at(w, "1/0/c.1.0.dat", 1, 0);
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  chunk_at(w, "0/0/c.-1.0.dat", -1, 0);
  // Both coordinates may be empty in a chunk name, and the next file shows that text after ".dat"
  // is accepted too. Both are expected among the visits, as (100, 100) and (101, 101).
  chunk_at(w, "0/0/c...dat", 100, 100);
  chunk_at(w, "0/0/c.0.0.dat.bak", 101, 101);
  chunk_at(w, "0/10/c.0.a.dat", 0, 10);
  chunk_at(w, "0/2/c.0.2.dat", 0, 2);
  chunk_at(w, "a/b/c.a.b.dat", 10, 11);
  // Passed over: wrong names at level 3, files at levels 1 and 2, directories
  // whose names are not base 36, a directory with a chunk name.
  chunk_at(w, "0/0/c.0.0.DAT", 900, 0);
  // This name has one coordinate where two are needed. The next has an underscore, which is not a
  // base 36 digit.
  chunk_at(w, "0/0/c.0.dat", 901, 0);
  chunk_at(w, "0/0/c.0_1.0.dat", 902, 0);
  chunk_at(w, "0/0/.nbt-abc12", 903, 0);
  chunk_at(w, "c.0.0.dat", 904, 0);
  chunk_at(w, "0/c.0.0.dat", 905, 0);
  // Base 36 digits count in lower case only: "A" is passed over here, while "a/b" above is walked.
  chunk_at(w, "A/0/c.0.0.dat", 906, 0);
  chunk_at(w, "0/B/c.0.0.dat", 907, 0);
  chunk_at(w, "1.0/0/c.0.0.dat", 908, 0);
  // The outer c.5.5.dat is a directory at the level where chunk files are expected, so the walk
  // must neither read it as a chunk nor descend to the valid file inside.
  chunk_at(w, "0/0/c.5.5.dat/c.5.5.dat", 909, 0);
  chunk_at(w, "0/0/c.6.6.dat/x/c.6.6.dat", 910, 0);
  // "players" consists of base 36 digits, so its name alone does not rule the directory out;
  // someone.dat is passed over because it is a file at level 2.
  put_file(w, "players/someone.dat", gzip(chunk_document({})));
  put_file(w, "level.dat", gzip(chunk_document({})));

  options opt = make_options(OPT_VERBOSE);
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
  // Listed in sorted coordinate order to match what walk() leaves. A number from 900 to 910 here
  // would mean that a file meant to be passed over was read.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {-1, 0}, {0, 0}, {0, 2}, {0, 10}, {1, 0}, {10, 11}, {100, 100}, {101, 101}};
  EXPECT_EQ(rec_.visits, expected);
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

// A write-back puts a new directory entry under a name the walk may still be listing. If the
// listing were affected, a chunk could turn up twice or not at all, hence the count per chunk.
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
  // at() throws for a coordinate outside 0 to 119, and a negative one becomes a huge size_t and
  // throws as well, so a wrong visit cannot write outside the vector.
  for (const auto &v : rec_.visits) ++seen.at(static_cast<size_t>(v.first));
  EXPECT_EQ(seen, std::vector<int>(120, 1));
}

// A chunk read while an earlier one is still being read waits for its random
// draws, and holds its tree meanwhile: the threads stop reading ahead while a
// few chunks per thread wait, rather than fill the whole window with trees.
std::atomic<int> chunks_read{0}, read_while_first_was_read{-1};

// The returned 1 has to agree with the single random_draw() in one_draw_pf. Several threads run
// this function at once, which is why both counters are atomic.
uint64_t one_draw_first_chunk_slow(nbt_file *nf, const options *, const void *) {
  if (int_child(nbt_find_tag_by_name("Level", nf->root), "xPos") == 0) {
    // The 200 ms pause gives the other threads time to read as far ahead as they are allowed. The
    // count is copied before this chunk adds itself, so it covers other chunks only.
    usleep(200000);
    read_while_first_was_read = chunks_read.load();
  }
  ++chunks_read;
  return 1;
}

// Takes exactly the one draw that one_draw_first_chunk_slow announces for the chunk; changing the
// number of draws here means changing the count there.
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
  EXPECT_EQ(
      update_all_chunks(world().c_str(), one_draw_pf, one_draw_first_chunk_slow, &opt, nullptr), 0);
  // Holding back the reading must not lose chunks: all 300 are still read once the first one is
  // done.
  EXPECT_EQ(chunks_read, 300);
  // The first chunk comes first in walk order.  While it was read, four
  // chunks a thread waited, and each other thread may have been reading one
  // more; the window would have let 63 be read.
  EXPECT_GE(read_while_first_was_read, kThreads);
  // With 4 threads the limit is 4 * 4 + 4 - 1 = 19: sixteen chunks waiting, plus one being read by
  // each of the three threads other than the one held up. The lower bound above shows that reading
  // ahead did take place.
  EXPECT_LE(read_while_first_was_read, 4 * kThreads + kThreads - 1);
}

TEST_F(Walk, FailedChunksAreReportedAndTheWalkGoesOn) {
  const std::string w = world();
  chunk_at(w, "0/0/c.0.0.dat", 0, 0);
  // These are just the first three bytes of a gzip header, so the chunk cannot be decompressed.
  put_file(w, "0/0/c.1.0.dat", Bytes{0x1f, 0x8b, 0x08});
  chunk_at(w, "0/0/c.2.0.dat", 2, 0);
  FileState bad = file_state(w + "/0/0/c.1.0.dat");

  options opt = make_options(OPT_VERBOSE);
  std::string err;
  // A malformed chunk does not make the run fail: the result stays 0 and the closing line is the
  // normal one. A failed write, by contrast, gives 1.
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/0/c.1.0.dat...\n"
            "Malformed chunk detected: 0/0/c.1.0.dat\n"
            "Failed to update chunk.  Skipping...\n"
            "Updating chunk 0/0/c.2.0.dat...\n"
            "World updated\n");
  // The unreadable file must be left exactly as it was found.
  EXPECT_EQ(file_state(w + "/0/0/c.1.0.dat"), bad);
  EXPECT_EQ(rec_.visits.size(), 2u);

  // Without OPT_VERBOSE the malformed chunk is still named, but the "Skipping" line goes away
  // along with the announcements.
  opt.set = 0;
  EXPECT_EQ(walk(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nMalformed chunk detected: 0/0/c.1.0.dat\nWorld updated\n");
}

TEST_F(Walk, ChunksSkippedByABlockFilterAreStillAnnounced) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  // A list of one block id, 300, which the default chunk does not contain. The node lives on the
  // stack and must outlast the walk, since opt holds a pointer to it.
  data_list node{300, nullptr};
  options opt = make_options(OPT_VERBOSE | OPT_INCLUDES);
  opt.includes = &node;
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);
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
  // Makes the edit change the first block to 9, so that a file that was written can be told from
  // one that was not.
  rec_.set_block0 = 9;
  FileState refused = file_state(w + "/0/0/c.1.0.dat");
  // Stays in force for both rounds of the loop, so the same chunk is refused with EACCES in the
  // quiet and in the verbose run.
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
    // The refused chunk counts as visited: it was read and edited, and only putting the result in
    // place failed.
    EXPECT_EQ(rec_.visits.size(), 3u);
    EXPECT_EQ(file_state(w + "/0/0/c.1.0.dat"), refused);
    ChunkArrays written;
    written.blocks[0] = 9;
    // The chunk after the refused one in walk order has its new content, so the failure did not
    // stop later writes.
    EXPECT_EQ(gunzip_file(w + "/0/0/c.2.0.dat"), chunk_document(written, 2, 0));
    // The directory holds the three chunk files and nothing else, so the refused write has to
    // clear away its temporary file.
    EXPECT_EQ(list_dir(w + "/0/0"),
              (std::vector<std::string>{"c.0.0.dat", "c.1.0.dat", "c.2.0.dat"}));
  }
}

TEST_F(Walk, AnEntryWhoseStatusCannotBeReadStopsTheWalk) {
  // The dangling link is tried at levels 1, 2 and 3, and at level 3 also under a valid chunk name.
  // In every case the walk ends at it with result 1, even where the name is not one of a chunk.
  for (const std::string link : {"zz", "0/zz", "0/0/zz", "0/0/c.9.9.dat"}) {
    SCOPED_TRACE(link);
    // Starts each round with a fresh world; otherwise the link from the round before would still
    // be there and could stop the walk first.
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
  chunk_at(dir_.path(), "elsewhere/0/c.0.0.dat", 0, 0);
  chunk_at(dir_.path(), "loose/c.7.7.dat", 7, 7);
  fs::create_directories(world() + "/1/1");
  // The link stands in for the level 1 directory "0", so elsewhere/0/c.0.0.dat is reached as
  // 0/0/c.0.0.dat. The second link stands in for a chunk file.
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
  set_mtime(w + "/0/0/c.0.0.dat", 999);
  set_mtime(w + "/0/0/c.1.0.dat", 1000);
  set_mtime(w + "/0/0/c.2.0.dat", 1001);
  using Visits = std::vector<std::pair<int32_t, int32_t>>;

  options before = make_options(OPT_TIME_FILTER);
  // The three times lie one second below, on and one second above this bound. Both directions
  // include the bound itself, so chunk 1 is kept by both walks.
  before.m_time = 1000;
  std::string err;
  EXPECT_EQ(walk(&before, &err), 0);
  EXPECT_EQ(rec_.visits, (Visits{{0, 0}, {1, 0}}));
  EXPECT_EQ(err, "Processing...\nWorld updated\n");

  // The write-back gave the visited files new times; set them again.
  set_mtime(w + "/0/0/c.0.0.dat", 999);
  // c.2.0.dat needs no new time: the first walk filtered it out, so it was not written and still
  // has 1001.
  set_mtime(w + "/0/0/c.1.0.dat", 1000);
  rec_.visits.clear();
  options after = make_options(OPT_TIME_FILTER | OPT_MODIFIED_AFTER);
  after.m_time = 1000;
  EXPECT_EQ(walk(&after, &err), 0);
  EXPECT_EQ(rec_.visits, (Visits{{1, 0}, {2, 0}}));
}

TEST_F(Walk, TimesCompareAsUnsigned32BitNumbers) {
  chunk_at(world(), "0/0/c.0.0.dat", 0, 0);
  set_mtime(world() + "/0/0/c.0.0.dat", 4000000000);  // above INT32_MAX
  options opt = make_options(OPT_TIME_FILTER | OPT_MODIFIED_AFTER);
  // Both numbers are above 2147483647 but fit in 32 unsigned bits. The file's 4000000000 is after
  // this bound, so the chunk must be kept.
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
      std::snprintf(name, sizeof name, "0/0/c.%s%d.%s%d.dat", x < 0 ? "-" : "", std::abs(x),
                    z < 0 ? "-" : "", std::abs(z));
      // Name and document agree here, so the visits show directly which of the 25 chunks passed
      // the filter.
      chunk_at(w, name, x, z);
    }
  options opt = make_options(OPT_RECTANGLE);
  std::string err;
  EXPECT_EQ(walk(&opt, &err), 0);  // all four bounds 0
  EXPECT_EQ(rec_.visits, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));

  rec_.visits.clear();
  // The y bounds apply to z: x from -1 to 0 and z from 1 to 2 leave four chunks.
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
  EXPECT_EQ(walk(&opt, &err, world() + "/"), 0);
  // The extra slash must not show up in the chunk's name, which still starts at the first
  // directory below the world.
  EXPECT_EQ(err, "Processing...\nUpdating chunk 0/0/c.0.0.dat...\nWorld updated\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(Walk, PathsOfAnyLengthWork) {
  // A world directory nested deep enough that every chunk path is over 255
  // characters, with names near the 255-byte limit of one component.
  std::string deep = world();
  // Adds four components of 201 characters with their slashes, 804 in all, before any chunk
  // directory is reached.
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(200, 'd');
  const std::string l1(250, 'a');
  const std::string l2(250, 'b');
  // The name is 2 + 240 + 8 = 250 bytes long. The leading zeros do not change the value, so it
  // stands for chunk (1, -2).
  const std::string file = "c." + std::string(240, '0') + "1.-2.dat";
  // The document says (5, 6), and z = 6 lies outside the bounds set below, while the name's (1,
  // -2) lies inside. The visit expected at the end therefore shows that the rectangle is tested
  // against the name.
  chunk_at(deep, l1 + "/" + l2 + "/" + file, 5, 6);
  ChunkArrays bad;
  // Ten height map entries make the chunk malformed, so that the error message has to carry a long
  // path as well.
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
  Bytes out(n);
  for (unsigned char &b : out) {
    seed = seed * 1664525u + 1013904223u;
    // Takes the top eight bits of the state, because the low bits of a generator of this form
    // repeat in short cycles and would compress. The same seed gives the same bytes, and the
    // unsigned arithmetic simply wraps.
    b = static_cast<unsigned char>(seed >> 24);
  }
  return out;
}

// Sets each chunk's Level.Noise to the bytes given for its xPos.
int set_noise_pf(nbt_file *nf, options *, void *pf_opt) {
  // The worker threads share this map. They only look entries up, and at() throws for an unknown
  // xPos where operator[] would insert one and change the map under the other threads.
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
  // A sector is 4096 bytes, so 1,100,000 bytes of noise need at least 269 sectors, over the 255 a
  // region slot can count. "larger" has the same length as "large" but different bytes; "largest"
  // is longer.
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
  // Slots 0 and 2 are stubs: no payload, and a compression byte of 2 (zlib) with the external flag
  // added. Their data is in the .mcc files put beside the region.
  const Bytes region = build_region_image(empty,
                                          {{0, nullptr, 0, 2 | kExternalFlag, 1},
                                           {1, inline1.data(), inline1.size(), 2, 1},
                                           {2, nullptr, 0, 2 | kExternalFlag, 1}},
                                          nullptr);
  const std::string rel = "region/r.0.0.mcr";
  for (bool external_chunks : {true, false}) {
    for (int jobs : {1, 3}) {
      SCOPED_TRACE(std::to_string(external_chunks) + " " + std::to_string(jobs));
      // Every combination starts from the same files, since the run before has rewritten the
      // region, its external files and the backup.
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
      // The data version decides whether large chunks may move out of the region file; with 1631
      // they are refused.
      opt.data_version = external_chunks ? kFirstExternalChunksDataVersion : 1631;
      std::map<int32_t, Bytes> by_x = {{0, small}, {1, large}, {2, largest}};
      std::string err;
      {
        StderrCapture capture;
        EXPECT_EQ(update_all_chunks(world().c_str(), set_noise_pf, nullptr, &opt, &by_x, &backup),
                  external_chunks ? 0 : 1);
        err = capture.text();
      }
      // Chunk 0 is missing from the errors in both cases: moving an external chunk back into the
      // region works even where new external files are not allowed.
      EXPECT_EQ(err, external_chunks
                         ? "Processing...\nWorld updated\n"
                         : "Processing...\n"
                           "Could not write chunk region/r.0.0.mcr:1,0 - File too large\n"
                           "Could not write chunk region/r.0.0.mcr:2,0 - File too large\n"
                           "World not fully updated: 2 chunks could not be written\n");

      RegionFile now;
      ASSERT_TRUE(now.load(world() + "/" + rel).ok());
      // Reads a chunk back the way the region describes it, from the slot or, for a stub, from the
      // .mcc file. The index can serve as the x in that file name because all three chunks are in
      // the row z = 0. Data that does not inflate becomes empty and fails the comparison.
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
      EXPECT_EQ(document_in(1), doc(1, external_chunks ? large : small));
      // A refused chunk keeps its old content, so without external chunks slot 2 still leads to
      // the original file.
      EXPECT_EQ(document_in(2), doc(2, external_chunks ? largest : larger));
      // c.0.0.mcc is gone in both cases because chunk 0 fits the region again. The exact list also
      // rules out leftover temporaries.
      EXPECT_EQ(list_dir(world() + "/region"),
                external_chunks ? (std::vector<std::string>{"c.1.0.mcc", "c.2.0.mcc", "r.0.0.mcr"})
                                : (std::vector<std::string>{"c.2.0.mcc", "r.0.0.mcr"}));
      Files kept = read_files(dir_.file("backup"));
      EXPECT_EQ(kept[rel], region);
      EXPECT_EQ(kept["region/c.0.0.mcc"], external0);
      if (external_chunks) {
        EXPECT_EQ(kept["region/c.2.0.mcc"], external2);
      } else {
        // The refused chunk's external file was not replaced, so nothing of it belongs in the
        // backup. count() is used because operator[] would add the missing entry.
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
  // Only chunk 0's external file is refused. Chunk 1 needs one too, but must not be put in place
  // once the region file is to stay as it was.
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
  // Both chunks are reported with the same error, because they share the region file that was not
  // replaced; the total is therefore 2.
  EXPECT_EQ(err,
            "Processing...\n"
            "Could not write chunk region/r.0.0.mcr:0,0" +
                denied + "Could not write chunk region/r.0.0.mcr:1,0" + denied +
                "World not fully updated: 2 chunks could not be written\n");
  // The region must not be replaced unless its external files are in place, or it would hold a
  // stub whose data is not there.
  EXPECT_EQ(file_state(world() + "/region/r.0.0.mcr"), before);
  EXPECT_EQ(list_dir(world() + "/region"), std::vector<std::string>{"r.0.0.mcr"});
}

}  // namespace
