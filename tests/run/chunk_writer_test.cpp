// The write pool's memory: what a run holds of the regions it writes.
#include "run/chunk_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_ops_hooks.h"
#include "stderr_capture.h"
#include "test_util.h"
#include "world/region_file.h"

namespace {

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
      region->load_bytes(std::vector<unsigned char>(8192, 0));
      writer.begin_region(region, "r." + std::to_string(r) + ".0.mca");
      for (int i = 0; i < 1024; ++i) {
        ReadChunk chunk;
        chunk.source.name = "c";
        chunk.source.index = i;
        chunk.result = ChunkResult::kOk;
        if (i == 1023) chunk.messages = "last of " + std::to_string(r) + "\n";
        writer.take(&chunk);
      }
      writer.end_region();
      EXPECT_EQ(region.use_count(), 1) << "region " << r;
    }
    err = capture.text();
  }
  EXPECT_EQ(err, "last of 0\nlast of 1\nlast of 2\nlast of 3\n");
}

// Writers slower than the walk hold a region file each at most: one waiting
// to be written holds its old content and every chunk written into it, so
// the walk waits for them rather than let those pile up.
TEST(ChunkWriterMemory, WritersBehindTheWalkHoldARegionFileEach) {
  ScratchDir dir;
  SlowTemporaries slow;
  constexpr int kWriters = 2;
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
      chunk.result = ChunkResult::kOk;
      chunk.encoded = {static_cast<unsigned char *>(malloc(100)), 100, Status()};
      std::memset(chunk.encoded.data, 1, 100);
      writer.take(&chunk);
      writer.end_region();
      most_held = std::max(most_held, std::count_if(submitted.begin(), submitted.end(),
                                                    [](const auto &w) { return !w.expired(); }));
    }
  }
  EXPECT_LE(most_held, kWriters);
  EXPECT_EQ(list_dir(dir.path()).size(), 8u);
}

}  // namespace
