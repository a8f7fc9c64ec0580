// walk.h -- what a walk over a world is asked for, and what it hands out:
// each chunk's source, in walk order, to a visitor that reads it (and, for
// the editing tools, writes it back).
#ifndef CHUNKEDIT_WALK_H_
#define CHUNKEDIT_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/world_format.h"
#include "nbt/nbt.h"
#include "world/region_file.h"

// The filters a walk applies before a chunk is read.
struct WalkFilters {
  bool by_time = false;         // -mb / -ma
  bool modified_after = false;  // -ma: keep timestamps >= time_bound; -mb: <= time_bound
  uint32_t time_bound = 0;      // Unix seconds, compared unsigned
  bool by_rectangle = false;    // -bb, inclusive: x1 <= x2, z1 <= z2, in chunks
  int32_t x1 = 0, z1 = 0, x2 = 0, z2 = 0;
};

// One walk: the world's format, the DataVersion of its level.dat (0 when it
// has none; it decides which folder holds the chunks, see chunk_folder_of)
// and the filters.
struct WalkRequest {
  world_format format = WORLD_CHUNK_FILES;
  int32_t data_version = 0;
  WalkFilters filters;
};

// How a walk ended.
enum class WalkResult {
  kWhole,       // every chunk was handed to the visitor
  kIncomplete,  // a region file could not be read (reported); the rest was walked
  kStopped,     // the walk stopped on an error (reported)
};

// Where one chunk's bytes are.
struct ChunkSource {
  std::string name;      // for messages: "1r/2/c.-1.2.dat" or "region/r.0.0.mca:3,4"
  int32_t x = 0, z = 0;  // the chunk's position in the world, in chunks, by its file or slot
  std::string file;      // a chunk file's path; empty for a chunk in a region file
  // A region file's chunk: its slot, its compression byte, and its stored
  // bytes (null when the slot is damaged or its compression unsupported),
  // which stay valid until end_region.  See region_framing.h for reading them.
  int index = 0;
  uint8_t compression = 0;
  bool unsupported = false;  // a sound slot with a compression byte no reader here knows
  const unsigned char *data = nullptr;
  size_t size = 0;
  std::string external;  // a chunk stored outside the region: the path of its file
};

// The filters a walk applies itself, before a chunk is read.
enum class WalkFilter { kTime, kRectangle };

// The calls every stage of a run takes in walk order, on the walk's thread:
// the walk's own to its visitor, and a run's from one stage to the next (see
// tools/tool.h).  filtered: a chunk the walk found but did not hand over.
// The chunks of a region file come between begin_region and end_region;
// region is the file as loaded, file its path.  take: one chunk that passed
// the walk's time and rectangle filters.  finish: everything taken so far is
// to be completed and reported, before anything is printed that must follow
// it.
template <typename Chunk>
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;

  virtual void filtered(WalkFilter) {}
  virtual void begin_region(std::shared_ptr<const RegionFile>, const std::string &) {}
  virtual void end_region() {}
  virtual void take(Chunk chunk) = 0;
  virtual void finish() {}
};

// What a walk hands its chunks' sources to.
class ChunkVisitor : public ChunkSink<const ChunkSource &> {
 public:
  // False when the run only reads: then the walk removes no leftover
  // temporaries either.
  virtual bool writes() const = 0;

  // True when the visitor reads chunks on other threads: then the walk loads
  // the next region file on a thread of its own while the visitor takes the
  // chunks of the one before.
  virtual bool reads_ahead() const { return false; }
};

#endif  // CHUNKEDIT_WALK_H_
