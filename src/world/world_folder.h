// world_folder.h -- the folders of one world: the world's own folder, which
// holds level.dat and session.lock, and its dimension folders, each with a
// region/ folder of its own.
//
// The overworld keeps its chunks in WORLD/region, the Nether in
// WORLD/DIM-1/region, the End in WORLD/DIM1/region, and any other dimension
// in WORLD/dimensions/<namespace>/<path>/region, where the path may have
// several parts.  From DataVersion 4774 on the game may keep the overworld in
// WORLD/dimensions/minecraft/overworld as well.  A run is given either the
// world's folder or one dimension folder, and edits that one dimension.
#ifndef CHUNKEDIT_WORLD_FOLDER_H_
#define CHUNKEDIT_WORLD_FOLDER_H_

#include <cstdint>
#include <string>

// The first DataVersion whose worlds may keep the overworld under
// dimensions/minecraft/overworld.
inline constexpr int32_t kOverworldInDimensionsDataVersion = 4774;

// The folder of the world that dir belongs to: dir itself when it holds a
// level.dat; for a folder without one whose name starts with "DIM", the
// folder above it; for a folder below a "dimensions" folder, the folder
// holding that "dimensions" when it has a level.dat; otherwise dir.  The
// result ends without '/' unless it is "/".
std::string world_folder_of(const std::string &dir);

// The folder whose region/ holds the chunks a run over dir edits: dir itself,
// but for a world of data_version kOverworldInDimensionsDataVersion or later
// whose folder has no region/ and does have
// dimensions/minecraft/overworld/region, that overworld folder.
std::string chunk_folder_of(const std::string &dir, int32_t data_version);

// What is wrong with dir as the folder a run is given, or "" when it is a
// world or a dimension folder of one.  A folder holding region files
// (r.X.Z.mca or .mcr) and no level.dat is a region folder: the world's, or a
// dimension's, and the message says to give the folder above it.  A folder
// whose world (world_folder_of) has no level.dat and that holds no chunk
// (no region file in its region/, no chunk file two base-36 folders down) is
// no world.  A folder that cannot be listed is left to the walk, which
// reports it, and also yields "".
std::string why_not_a_world(const std::string &dir);

#endif  // CHUNKEDIT_WORLD_FOLDER_H_
