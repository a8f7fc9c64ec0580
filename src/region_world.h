// region_world.h -- worlds that keep their chunks in region files
// (region/r.X.Z.mcr or .mca).
#ifndef CHUNKEDIT_REGION_WORLD_H_
#define CHUNKEDIT_REGION_WORLD_H_

#include <cstdint>
#include <string>

#include "chunk_writer.h"
#include "pipeline.h"

// Walks the region files of world (the region/ folder under it) with the
// extension of task.opt->format, in byte order of their names, skipping the
// files wholly outside the -bb rectangle unread; in each, the present chunks
// in slot order.  A chunk that passes the timestamp and rectangle filters
// goes through the pipeline on this thread and then to writer, named
// "region/r.RX.RZ.ext:CX,CZ" with absolute chunk coordinates.  Rewritten
// chunks get timestamp in the header.  Leftover temporaries in region/ are
// removed first; a world without region/ has nothing to walk.  A region file
// that cannot be read is reported and passed over, with *all_read set to
// false.  Returns false, after reporting it, when region/ cannot be listed.
bool walk_region_files(const std::string &world, const ChunkTask &task, ChunkWriter *writer,
                       uint32_t timestamp, bool *all_read);

#endif  // CHUNKEDIT_REGION_WORLD_H_
