// How far the game has generated chunks of 1.13 and later, by Status.
#include "layout/chunk_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nbt/nbt.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

// A chunk of data_version holding the given Status (none when absent), in
// Level below 2844 and at the root from then on, with below_zero_retrogen
// when asked.
Bytes chunk(int32_t data_version, const std::optional<std::string> &status,
            bool below_zero_retrogen) {
  using namespace nbtbytes;
  // Collects the tags whose parent depends on the version, so that both layouts are built from the
  // same children.
  std::vector<Bytes> holder;
  if (status) holder.push_back(tag(8, "Status", string_payload(*status)));
  if (below_zero_retrogen)
    holder.push_back(compound("below_zero_retrogen",
                              {tag(8, "target_status", string_payload("minecraft:spawn"))}));
  std::vector<Bytes> root = {tag(3, "DataVersion", int_payload(data_version))};
  // 2730 puts Status inside Level, while 2865 puts it beside DataVersion.
  if (data_version < 2844) {
    root.push_back(compound("Level", holder));
  } else {
    root.insert(root.end(), holder.begin(), holder.end());
  }
  return compound("", root);
}

TEST(ChunkStatus, TheOresAreInPlaceFromTheStepThatPlacesThemOn) {
  using enum ChunkGeneration;
  struct Case {
    int32_t data_version;
    std::optional<std::string> status;
    bool below_zero_retrogen;
    ChunkGeneration generation;
  };
  // The names are judged by version: "decorated" is known at 1631 but not at 1976, and "features"
  // the other way round. The minecraft: prefix is optional, as initialize_light shows, but another
  // namespace makes the status unknown. A below_zero_retrogen compound decides the result whatever
  // Status says, for "full" as for "empty". A chunk with no Status counts as undecorated, not as
  // unknown.
  const Case cases[] = {
      {1631, "liquid_carved", false, kUndecorated},  // 1.13.2
      {1631, "decorated", false, kDecorated},
      {1631, "lighted", false, kDecorated},
      {1631, "finalized", false, kDecorated},
      {1631, "fullchunk", false, kDecorated},
      {1631, "postprocessed", false, kDecorated},
      {1631, "full", false, kUnknownStatus},  // not a name of 1.13
      {1631, "features", false, kUnknownStatus},
      {1976, "liquid_carvers", false, kUndecorated},  // 1.14.4
      {1976, "features", false, kDecorated},
      {1976, "heightmaps", false, kDecorated},
      {1976, "full", false, kDecorated},
      {1976, "decorated", false, kUnknownStatus},
      {1976, "fullchunk", false, kUnknownStatus},
      {2730, "spawn", false, kDecorated},  // 1.17.1
      {2865, "full", false, kDecorated},   // 1.18.1
      {2865, "full", true, kBelowZeroRetrogen},
      {2865, "empty", true, kBelowZeroRetrogen},
      {2865, "minecraft:light", false, kDecorated},
      {4671, "minecraft:carvers", false, kUndecorated},  // 1.21.11
      {4671, "minecraft:features", false, kDecorated},
      {4671, "minecraft:initialize_light", false, kDecorated},
      {4671, "initialize_light", false, kDecorated},
      {4671, "minecraft:full", false, kDecorated},
      {4671, "minecraft:structure_starts", false, kUndecorated},
      {4671, "minecraft:heightmaps", false, kUnknownStatus},  // gone in 1.20
      {4671, "somemod:full", false, kUnknownStatus},
      {4671, std::nullopt, false, kUndecorated},
  };
  for (const Case &c : cases) {
    // value_or keeps the trace valid for the row that has no Status.
    SCOPED_TRACE(std::to_string(c.data_version) + " " + c.status.value_or("(none)") +
                 (c.below_zero_retrogen ? " with below_zero_retrogen" : ""));
    const Bytes document = chunk(c.data_version, c.status, c.below_zero_retrogen);
    nbt_file *nf = nullptr;
    ASSERT_EQ(nbt_init(&nf), NBT_OK);
    ASSERT_EQ(nbt_parse_data(nf, document.data(), document.size()), NBT_OK);
    std::string_view status;
    EXPECT_EQ(palette_chunk_generation(nf->root, &status), c.generation);
    // The name is compared only for unknown statuses, and must come back as stored, prefix
    // included: "somemod:full", not "full". Dereferencing c.status is fine here because the row
    // without one expects kUndecorated.
    if (c.generation == kUnknownStatus) {
      EXPECT_EQ(status, *c.status);
    }
    // Freed only after the comparison, since a string_view owns no characters and status may point
    // into the tree.
    nbt_free(nf);
  }
}

}  // namespace
