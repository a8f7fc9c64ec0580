// -z: the deflate level of the chunks a run writes, through the executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "region_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

// The bytes of the compressed chunks of a region file, by the lengths its
// chunks' headers give (the file itself rounds them up to whole sectors).
size_t compressed_bytes(const Bytes &region) {
  size_t total = 0;
  for (int slot = 0; slot < 1024; ++slot) {
    const uint32_t location = get_u32(region, 4 * static_cast<size_t>(slot));
    if (location == 0) continue;
    total += get_u32(region, static_cast<size_t>(location >> 8) * 4096);
  }
  return total;
}

// Every level writes the same documents; a lower level writes more bytes.
TEST(CompressionLevel, EveryLevelWritesTheSameDocumentsInMoreOrFewerBytes) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 64, {"anvil", "3"});
  std::vector<std::map<int, Bytes>> documents;
  std::vector<size_t> sizes;
  for (const char *level : {"1", "6", "12"}) {
    SCOPED_TRACE(level);
    const std::string world = copy_world(original, dir, std::string("z") + level);
    const RunResult r = chunkedit({"replace", world, "1", "4", "-z", level});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes region = read_file(world + "/region/r.0.0.mca");
    documents.push_back(region_documents(region));
    sizes.push_back(compressed_bytes(region));
  }
  EXPECT_EQ(documents[0], documents[1]);
  EXPECT_EQ(documents[2], documents[1]);
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
}

TEST(CompressionLevel, ALevelOutside1To12IsRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {"anvil", "3"});
  const Bytes before = read_file(world + "/region/r.0.0.mca");
  for (const char *level : {"0", "13", "5x", "-1"}) {
    SCOPED_TRACE(level);
    const RunResult r = chunkedit({"replace", world, "1", "4", "-z", level});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("Option -z needs a compression level from 1 to 12, not ") + level + "\n");
  }
  EXPECT_EQ(read_file(world + "/region/r.0.0.mca"), before);
}

}  // namespace
