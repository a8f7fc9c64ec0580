// Which folder is a world's, where its chunks are, and what its level.dat
// makes of it: dimension folders at every depth, and the overworld that
// newer games may keep below dimensions/.
#include "world/world_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "world/walk.h"
#include "world/world.h"
#include "world/world_lock.h"
#include "world_builder.h"

namespace fs = std::filesystem;
using namespace nbtbytes;

namespace {

Bytes level_dat(int32_t data_version) {
  return gzip(compound("", {compound("Data", {tag(3, "version", int_payload(19133)),
                                              tag(3, "DataVersion", int_payload(data_version))})}));
}

// Records the names of the chunks a walk hands over.
class NameRecorder : public ChunkVisitor {
 public:
  void begin_region(std::shared_ptr<const RegionFile>, const std::string &) override {}
  void end_region() override {}
  void take(const ChunkSource &source) override { names.push_back(source.name); }
  bool writes() const override { return false; }
  std::vector<std::string> names;
};

TEST(WorldFolder, EveryDimensionFolderBelongsToItsWorld) {
  ScratchDir dir;
  const std::string w = dir.file("world");
  put_file(w, "level.dat", level_dat(3465));
  for (const char *d : {"DIM-1", "DIM1", "dimensions/minecraft/overworld",
                        "dimensions/somemod/deep/er/still", "region"})
    fs::create_directories(w + "/" + d);
  // A world kept in a folder named "dimensions" is still its own world.
  const std::string odd = dir.file("dimensions/old");
  fs::create_directories(odd + "/region");
  struct Case {
    std::string dir, world;
  };
  const Case cases[] = {
      {w, w},
      {w + "/", w},
      {w + "/DIM-1", w},
      {w + "/DIM1/", w},
      {w + "/dimensions/minecraft/overworld", w},
      {w + "/dimensions/somemod/deep/er/still/", w},
      {w + "/region", w + "/region"},  // not a dimension folder
      {odd, odd},                      // no level.dat above "dimensions"
  };
  for (const Case &c : cases) {
    EXPECT_EQ(world_folder_of(c.dir), c.world) << c.dir;
    EXPECT_EQ(WorldLock::lock_file(c.dir), c.world + "/session.lock") << c.dir;
  }
}

TEST(WorldFolder, NewerWorldsMayKeepTheOverworldBelowDimensions) {
  ScratchDir dir;
  const std::string w = dir.file("world");
  const std::string overworld = w + "/dimensions/minecraft/overworld";
  fs::create_directories(overworld + "/region");
  EXPECT_EQ(chunk_folder_of(w, 4790), overworld);
  EXPECT_EQ(chunk_folder_of(w + "/", 4774), overworld);
  EXPECT_EQ(chunk_folder_of(w, 4773), w);  // older worlds never put it there
  EXPECT_EQ(chunk_folder_of(overworld, 4790), overworld);
  fs::create_directories(w + "/region");  // the world's own region/ wins
  EXPECT_EQ(chunk_folder_of(w, 4790), w);
}

TEST(WorldFolder, TheWalkNamesChunksBelowTheWorldByTheirPath) {
  ScratchDir dir;
  const std::string w = dir.file("world");
  put_file(w, "level.dat", level_dat(4790));
  put_file(w, "dimensions/minecraft/overworld/region/r.0.0.mca",
           read_file(TEST_DATA_DIR "/forge-1.7.10/region/r.0.0.mca"));
  WalkRequest request;
  request.format = detect_world_format(w.c_str(), LevelDat::read(w), &request.data_version);
  EXPECT_EQ(request.format, WORLD_PALETTE);
  NameRecorder recorder;
  ASSERT_EQ(walk_world((w + "/").c_str(), request, &recorder), WalkResult::kWhole);
  ASSERT_FALSE(recorder.names.empty());
  EXPECT_EQ(recorder.names[0].rfind("dimensions/minecraft/overworld/region/r.0.0.mca:", 0), 0u)
      << recorder.names[0];
}

TEST(WorldFolder, LevelDatOfTheWorldDecidesForItsDimensions) {
  ScratchDir dir;
  const std::string w = dir.file("world");
  // A palette world's Nether holds .mca files just as an Anvil world's does.
  put_file(w, "DIM-1/region/r.0.0.mca", read_file(TEST_DATA_DIR "/forge-1.7.10/region/r.0.0.mca"));
  put_file(w, "dimensions/somemod/mine/region/r.0.0.mca", Bytes{});
  struct Case {
    int32_t data_version;
    world_format format;
  };
  for (const Case &c : {Case{1343, WORLD_ANVIL}, Case{1450, WORLD_ANVIL}, Case{1451, WORLD_PALETTE},
                        Case{4671, WORLD_PALETTE}}) {
    put_file(w, "level.dat", level_dat(c.data_version));
    for (const char *d : {"", "/DIM-1", "/dimensions/somemod/mine"}) {
      int32_t data_version = 0;
      EXPECT_EQ(detect_world_format((w + d).c_str(), LevelDat::read(w + d), &data_version),
                c.format)
          << c.data_version << d;
      EXPECT_EQ(data_version, c.data_version);
    }
  }
}

}  // namespace
