// One chunk through the path every run takes (read_chunk, the tool, the writer): a world of one
// chunk edited by update_all_chunks with a processing function of the tests' own, and
// read_chunk alone for what no walk can produce.
#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/chunk_message.h"
#include "file_ops_hooks.h"
#include "recording_tool.h"
#include "run/run.h"
#include "stderr_capture.h"
#include "test_util.h"
#include "tools/options.h"
#include "world/walk.h"
#include "world_builder.h"

namespace fs = std::filesystem;
using namespace nbtbytes;

namespace {

// A chunk document whose Level holds exactly the given children.
Bytes level_doc(const std::vector<Bytes> &children) {
  // The root compound has an empty name and one child, so a caller decides what a chunk lacks by
  // what it leaves out of the children.
  return compound("", {compound("Level", children)});
}

// The path is relative to the world directory, and it is also the name the run prints, so the
// expected messages below spell it out again.
constexpr char kChunk[] = "0/0/c.0.0.dat";

// A world of one chunk file, 0/0/c.0.0.dat, holding the chunk at (3, 4) with a tag the tools do
// not know.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = dir_.file("world");
    path_ = world_ + "/" + kChunk;
    // Two cells of id 2 in a chunk otherwise full of id 1: the counts in the expected messages, 2
    // and 32768 - 2 = 32766, rest on these two lines.
    arrays_.blocks[5] = 2;
    arrays_.blocks[6] = 2;
    // Type 8 is an NBT string, whose payload is a two-byte big-endian length and then the text: 0,
    // 1, 'x' is the one-character string "x".
    doc_ = chunk_document(arrays_, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})});
    put_file(world_, kChunk, gzip(doc_));
  }
  // Runs the recording tool over the world; err gets everything the run printed.
  int run(options *opt, std::string *err = nullptr) {
    // The capture has to exist before the run starts and be read before it goes out of scope. It
    // is made even when err is null, which keeps the run's output out of the test log.
    StderrCapture capture;
    // rec_ reaches record_pf as the tool's own options. It is not reset here, so the visits of
    // several runs in one test add up.
    int result = update_all_chunks(world_.c_str(), record_pf, nullptr, opt, &rec_);
    std::string text = capture.text();
    if (err != nullptr) *err = text;
    return result;
  }
  ScratchDir dir_;
  std::string world_;
  std::string path_;
  ChunkArrays arrays_;
  Bytes doc_;
  Recorder rec_;
};

TEST_F(Pipeline, AChangedChunkIsWrittenBackWithItsWholeTree) {
  // Without this the tool changes nothing and the chunk would not be written at all.
  rec_.set_block0 = 42;
  options opt = make_options();
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
  ASSERT_EQ(rec_.visits.size(), 1u);
  // The coordinates come from the document, not from the file name, which says 0.0.
  EXPECT_EQ(rec_.visits[0], std::make_pair(3, 4));
  ChunkArrays changed = arrays_;
  changed.blocks[0] = 42;
  // The comparison is made on unpacked bytes, so it does not depend on how the compressor packed
  // them. The Extra tag must come through unchanged.
  EXPECT_EQ(gunzip_file(path_), chunk_document(changed, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})}));
  // A temporary file left beside the chunk would show up in this listing.
  EXPECT_EQ(list_dir(world_ + "/0/0"), std::vector<std::string>{"c.0.0.dat"});
}

TEST_F(Pipeline, AChunkThatTheToolLeftAloneIsNotRewritten) {
  FileState before = file_state(path_);
  options opt = make_options();
  EXPECT_EQ(run(&opt), 0);
  // The visit proves that the chunk did reach the tool, so the untouched file is not merely the
  // result of a skipped chunk.
  EXPECT_EQ(rec_.visits.size(), 1u);
  EXPECT_EQ(file_state(path_), before);
}

TEST_F(Pipeline, MalformedFilesAreReportedAndLeftUntouched) {
  const Bytes compressed = gzip(doc_);
  // A gzip stream ends in an 8-byte trailer, so cutting 9 bytes also takes the last byte of the
  // compressed data. The third entry is well-formed NBT that holds four arrays and nothing else.
  const Bytes documents[] = {
      Bytes{},                                          // empty: a TAG_END root
      Bytes(compressed.begin(), compressed.end() - 9),  // cut short
      level_doc({byte_array("Blocks", Bytes(32768)), byte_array("Data", Bytes(16384)),
                 byte_array("SkyLight", Bytes(16384)), byte_array("BlockLight", Bytes(16384))}),
      {0x0A, 0x00, 0x00, 0x07, 0x00, 0x01, 'B', 0xFF, 0xFF, 0xFF, 0xFF, 0x00},  // negative length
  };
  for (size_t i = 0; i < std::size(documents); ++i) {
    // Entry 2 alone is compressed here: the others must reach the reader as they stand, empty,
    // already compressed and cut, or raw.
    write_file(path_, i == 2 ? gzip(documents[i]) : documents[i]);
    FileState before = file_state(path_);
    // Both runs are held against the state taken before the first, so neither may touch the file.
    for (uint32_t set : {0u, OPT_VERBOSE | OPT_VERY_VERBOSE}) {
      options opt = make_options(set);
      std::string err;
      // A malformed chunk is skipped and the run still succeeds, unlike a failed write, which
      // makes the result 1.
      EXPECT_EQ(run(&opt, &err), 0) << i;
      EXPECT_EQ(err, set == 0 ? "Processing...\n"
                                "Malformed chunk detected: 0/0/c.0.0.dat\n"
                                "World updated\n"
                              : "Processing...\n"
                                "Updating chunk 0/0/c.0.0.dat...\n"
                                "Malformed chunk detected: 0/0/c.0.0.dat\n"
                                "Failed to update chunk.  Skipping...\n"
                                "World updated\n")
          << i;
      EXPECT_EQ(file_state(path_), before) << i;
    }
  }
  // Checked after all eight runs, four documents at two verbosities: none of them handed a chunk
  // to the tool.
  EXPECT_TRUE(rec_.visits.empty());
  EXPECT_EQ(list_dir(world_ + "/0/0"), std::vector<std::string>{"c.0.0.dat"});
}

// A chunk file gone between the walk and its reading; no walk can be made to show that, so
// read_chunk is called as the reading threads call it.
TEST_F(Pipeline, AMissingFileIsMalformed) {
  fs::remove(path_);
  const options opt = make_options();
  // The source is filled in by hand: name is what the message prints, file is the path that no
  // longer exists.
  ChunkSource source;
  source.name = kChunk;
  source.file = path_;
  nbt_file *tree = nullptr;
  ChunkOutcome outcome;
  std::string messages;
  {
    MessageSink sink(&messages);
    EXPECT_EQ(read_chunk(source, &opt, &tree, &outcome), ChunkResult::kFailed);
  }
  // On failure the caller gets no tree, so it has none to free.
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(messages, "Malformed chunk detected: 0/0/c.0.0.dat\n");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(Pipeline, RequiredIdMissingSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
  data_list node{300, nullptr};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE);
  // The list nodes are locals that opt points to, so they must outlive the run.
  opt.includes = &node;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Required block 300 not found, skipping chunk\n"
            "World updated\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());

  opt.set = OPT_INCLUDES;  // not verbose: silent
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
}

TEST_F(Pipeline, RequiredIdsAreTestedFromTheHeadOfTheList) {
  // "-e 1 -e 2" puts 2 at the head; the chunk holds 2 (twice) but no 1 after
  // the stone is replaced by air.
  arrays_.blocks.assign(32768, 0);
  // The assign above also cleared these two cells, so they are set again.
  arrays_.blocks[5] = 2;
  arrays_.blocks[6] = 2;
  write_file(path_, gzip(chunk_document(arrays_)));
  // Taken after the chunk is replaced; the state of the file from SetUp would not match.
  FileState before = file_state(path_);
  data_list one{1, nullptr};
  data_list two{2, &one};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &two;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  // The line for 2 comes first and the search goes on to 1, which shows both the order and that
  // one match is not enough.
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found 2 instances of required block 2\n"
            "Required block 1 not found, skipping chunk\n"
            "World updated\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());
}

TEST_F(Pipeline, EveryRequiredIdPresentPassesTheChunk) {
  data_list one{1, nullptr};
  data_list two{2, &one};
  options opt = make_options(OPT_INCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &two;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found 2 instances of required block 2\n"
            "Found 32766 instances of required block 1\n"
            "World updated\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(Pipeline, ForbiddenIdPresentSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
  data_list absent{300, nullptr};
  data_list present{2, &absent};
  // The list runs 77, 2, 300: an absent id, a present one, then another absent one.
  data_list head{77, &present};
  options opt = make_options(OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.excludes = &head;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  // 77 is counted and passed over, 2 stops the search, and no line for 300 appears because it is
  // not reached.
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found 0 instances of forbiddon block 77\n"
            "Found 2 instances of forbiddon block 2, skipping chunk\n"
            "World updated\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());

  opt.set = OPT_EXCLUDES;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err, "Processing...\nWorld updated\n");
}

TEST_F(Pipeline, AbsentForbiddenIdsPassTheChunk) {
  data_list node{300, nullptr};
  options opt = make_options(OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.excludes = &node;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found 0 instances of forbiddon block 300\n"
            "World updated\n");
  // A count of 0 lets the chunk through here, where for a required id it would skip it.
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(Pipeline, RequiredIdsComeBeforeForbiddenIds) {
  FileState before = file_state(path_);
  // The same id stands on both lists, so the chunk passes the first test and fails the second, and
  // the messages show which ran first.
  data_list inc{2, nullptr};
  data_list exc{2, nullptr};
  options opt = make_options(OPT_INCLUDES | OPT_EXCLUDES | OPT_VERBOSE | OPT_VERY_VERBOSE);
  opt.includes = &inc;
  opt.excludes = &exc;
  std::string err;
  EXPECT_EQ(run(&opt, &err), 0);
  EXPECT_EQ(err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found 2 instances of required block 2\n"
            "Found 2 instances of forbiddon block 2, skipping chunk\n"
            "World updated\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_TRUE(rec_.visits.empty());
}

TEST_F(Pipeline, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  // The chunk has to change, or no write would be tried and nothing could fail.
  rec_.set_block0 = 42;
  FileState before = file_state(path_);
  // It lives to the end of the test, so the refusal is in force during the whole run.
  RefusedRename refuse(path_);
  options opt = make_options();  // reported at every verbosity
  std::string err;
  EXPECT_EQ(run(&opt, &err), 1);
  // The reason is built with strerror, so the expected text follows the wording of the C library
  // in use.
  EXPECT_EQ(err,
            "Processing...\n"
            "Could not write chunk 0/0/c.0.0.dat - " +
                std::string(strerror(EACCES)) + "\n" + world_updated_line(1));
  EXPECT_EQ(file_state(path_), before);
  // The new version that could not be renamed into place must not stay behind under another name.
  EXPECT_EQ(list_dir(world_ + "/0/0"), std::vector<std::string>{"c.0.0.dat"});
}

}  // namespace
