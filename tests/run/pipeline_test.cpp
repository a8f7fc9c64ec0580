// The chunk pipeline's update_chunk, called directly with a processing function of the tests' own.
#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_ops_hooks.h"
#include "recording_tool.h"
#include "stderr_capture.h"
#include "test_util.h"
#include "tools/options.h"
#include "world_builder.h"

namespace fs = std::filesystem;
using namespace nbtbytes;

namespace {

// A chunk document whose Level holds exactly the given children.
Bytes level_doc(const std::vector<Bytes> &children) {
  return compound("", {compound("Level", children)});
}

class UpdateChunk : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("c.0.0.dat");
    arrays_.blocks[5] = 2;
    arrays_.blocks[6] = 2;
    doc_ = chunk_document(arrays_, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})});
    write_file(path_, gzip(doc_));
  }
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
  EXPECT_EQ(gunzip_file(path_), chunk_document(changed, 3, 4, {tag(8, "Extra", Bytes{0, 1, 'x'})}));
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

TEST_F(UpdateChunk, RewritesAChunkThatTheToolLeftAlone) {
  FileState before = file_state(path_);
  options opt = make_options();
  EXPECT_EQ(run(&opt), CHUNK_OK);
  EXPECT_NE(file_state(path_).inode, before.inode);
  EXPECT_EQ(gunzip_file(path_), doc_);
}

TEST_F(UpdateChunk, MalformedFilesAreReportedAndLeftUntouched) {
  const Bytes compressed = gzip(doc_);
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
    for (uint32_t set : {0u, OPT_VERBOSE | OPT_VERY_VERBOSE}) {
      options opt = make_options(set);
      std::string err;
      EXPECT_EQ(run(&opt, &err), CHUNK_FAILED) << i;
      EXPECT_EQ(err, "Malformed chunk detected: 0/0/c.0.0.dat\n") << i;
      EXPECT_EQ(file_state(path_), before) << i;
    }
  }
  EXPECT_TRUE(rec_.visits.empty());
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

TEST_F(UpdateChunk, AMissingFileIsMalformed) {
  fs::remove(path_);
  options opt = make_options();
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_FAILED);
  EXPECT_EQ(err, "Malformed chunk detected: 0/0/c.0.0.dat\n");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(UpdateChunk, RequiredIdMissingSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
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
  EXPECT_EQ(err,
            "Found 2 instances of required block 2\n"
            "Found 32766 instances of required block 1\n");
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(UpdateChunk, ForbiddenIdPresentSkipsTheChunkUntouched) {
  FileState before = file_state(path_);
  data_list absent{300, nullptr};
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
  EXPECT_EQ(rec_.visits.size(), 1u);
}

TEST_F(UpdateChunk, RequiredIdsComeBeforeForbiddenIds) {
  FileState before = file_state(path_);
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

TEST_F(UpdateChunk, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  rec_.set_block0 = 42;
  FileState before = file_state(path_);
  RefusedRename refuse(path_);
  options opt = make_options();  // reported at every verbosity
  std::string err;
  EXPECT_EQ(run(&opt, &err), CHUNK_NOT_WRITTEN);
  EXPECT_EQ(err, "Could not write chunk 0/0/c.0.0.dat - " + std::string(strerror(EACCES)) + "\n");
  EXPECT_EQ(file_state(path_), before);
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"c.0.0.dat"});
}

}  // namespace
