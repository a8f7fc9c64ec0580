/*
 * Tells whether a chunk's ores are in place by finding its Status in an ordered table of
 * generation steps. The DataVersion picks the table, and the position of the Status is compared
 * with that of the first step that has ores. The below_zero_retrogen mark is looked at before
 * Status and overrides it.
 */
#include "layout/chunk_status.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "layout/palette_chunk.h"

namespace {

// The DataVersions from which the steps take the names of 1.14, and those of
// 1.20.
constexpr int32_t kRenamedStepsDataVersion = 1911;
constexpr int32_t kLightInitialisedDataVersion = 3450;

// The steps of one era in the game's order, and the first that holds ores.
struct Steps {
  // Views one of the static tables below, so copying Steps is cheap and the span stays valid.
  std::span<const std::string_view> names;
  std::string_view first_decorated;
};

// Order carries the meaning in these tables: a step moved across the first decorated one changes
// the answer for chunks saved at it.
constexpr std::string_view kSteps113[] = {"empty",        "structure_references",
                                          "biomes",       "base",
                                          "carved",       "liquid_carved",
                                          "decorated",    "lighted",
                                          "mobs_spawned", "finalized",
                                          "fullchunk",    "postprocessed"};
constexpr std::string_view kSteps114[] = {"empty",
                                          "structure_starts",
                                          "structure_references",
                                          "biomes",
                                          "noise",
                                          "surface",
                                          "carvers",
                                          "liquid_carvers",
                                          "features",
                                          "light",
                                          "spawn",
                                          "heightmaps",
                                          "full"};
constexpr std::string_view kSteps120[] = {
    "empty",   "structure_starts", "structure_references", "biomes", "noise", "surface",
    "carvers", "features",         "initialize_light",     "light",  "spawn", "full"};

// Each bound belongs to the newer table: 1910 takes kSteps113, 1911 and 3449 take kSteps114, and
// 3450 takes kSteps120.
Steps steps_of(int32_t data_version) {
  if (data_version < kRenamedStepsDataVersion) return {kSteps113, "decorated"};
  if (data_version < kLightInitialisedDataVersion) return {kSteps114, "features"};
  return {kSteps120, "features"};
}

}  // namespace

ChunkGeneration palette_chunk_generation(nbt_tag *root, std::string_view *status) {
  const int32_t data_version = chunk_data_version(root);
  nbt_tag *holder = palette_holder(root, data_version);
  if (holder == nullptr) return ChunkGeneration::kUndecorated;
  if (nbt_find_tag_by_name("below_zero_retrogen", holder) != nullptr)
    return ChunkGeneration::kBelowZeroRetrogen;
  nbt_tag *tag = nbt_find_tag_by_name("Status", holder);
  const char *text = tag != nullptr ? nbt_cast_string(tag) : nullptr;
  // *status is left untouched on this return and the earlier ones, so callers should not read it
  // unless a Status was found.
  if (text == nullptr) return ChunkGeneration::kUndecorated;
  *status = text;
  std::string_view step = text;
  // Strips the 10 characters of the prefix from the local view; *status keeps the text as stored.
  if (step.starts_with("minecraft:")) step.remove_prefix(10);
  const Steps steps = steps_of(data_version);
  const auto at = std::find(steps.names.begin(), steps.names.end(), step);
  // A name from another era ends up here, such as "heightmaps" at version 3450.
  if (at == steps.names.end()) return ChunkGeneration::kUnknownStatus;
  const auto decorated = std::find(steps.names.begin(), steps.names.end(), steps.first_decorated);
  // In kSteps120 "features" is at index 7, so "light" at 9 is decorated and "carvers" at 6 is not.
  return at >= decorated ? ChunkGeneration::kDecorated : ChunkGeneration::kUndecorated;
}
