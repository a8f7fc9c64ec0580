// region_world.h -- worlds that keep their chunks in region files
// (region/r.X.Z.mcr or .mca).
#ifndef CHUNKEDIT_REGION_WORLD_H_
#define CHUNKEDIT_REGION_WORLD_H_

#include <cstdint>
#include <optional>
#include <string>

#include "world/region_file.h"
#include "world/walk.h"

// False when filters hold a -bb rectangle that no chunk of the region file
// (rx, rz) lies in: the walk passes such a file over unread.
bool region_meets_rectangle(int32_t rx, int32_t rz, const WalkFilters &filters);

// The chunk in slot index (present or unsupported, not absent) of the region
// file (rx, rz) at file, as loaded in region: fills *source as the walk hands
// it out (named "NAME:CX,CZ") and returns nullopt, or returns the walk filter
// of filters (timestamp in the header, position) that passes it over.
std::optional<WalkFilter> region_chunk_source(const RegionFile &region, const std::string &file,
                                              const std::string &name, int32_t rx, int32_t rz,
                                              int index, const WalkFilters &filters,
                                              ChunkSource *source);

// Walks the region files of world (the region/ folder under it) with the
// extension of request.format, in byte order of their names, skipping the files
// wholly outside the -bb rectangle unread; in each, the present chunks in slot
// order.  Every chunk that passes request.filters (by its timestamp in the
// region's header and its position) goes to
// visitor, named "<prefix>region/r.RX.RZ.ext:CX,CZ" with absolute chunk
// coordinates.
// When the visitor writes, leftover temporaries in region/ are removed first.
// When it reads ahead, each region file is loaded on a thread of its own
// while the visitor takes the chunks of the one before.
// A world without region/ has nothing to walk.  A region file that cannot be
// read is reported and passed over, with *all_read set to false.  Returns
// false, after reporting it, when region/ cannot be listed.
bool walk_region_files(const std::string &world, const std::string &prefix,
                       const WalkRequest &request, ChunkVisitor *visitor, bool *all_read);

#endif  // CHUNKEDIT_REGION_WORLD_H_
