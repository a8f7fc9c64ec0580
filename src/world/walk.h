// walk.h -- what a walk over a world hands out: each chunk's source, in walk
// order, to a visitor that reads it (and, for the editing tools, writes it
// back).
#ifndef CHUNKEDIT_WALK_H_
#define CHUNKEDIT_WALK_H_

#include <cstddef>
#include <memory>
#include <string>

#include "nbt/nbt.h"
#include "world/region_file.h"

// Where one chunk's bytes are.
struct ChunkSource {
  std::string name;  // for messages: "1r/2/c.-1.2.dat" or "region/r.0.0.mca:3,4"
  std::string file;  // a chunk file's path; empty for a chunk in a region file
  // A region file's chunk: its slot, and its compressed bytes (null when the
  // slot is damaged), which stay valid until end_region.
  int index = 0;
  const unsigned char *data = nullptr;
  size_t size = 0;
  nbt_framing framing = NBT_FRAMING_ZLIB;
};

// The filters a walk applies itself, before a chunk is read.
enum class WalkFilter { kTime, kRectangle };

class ChunkVisitor {
 public:
  virtual ~ChunkVisitor() = default;

  // A chunk the walk found but did not hand over.
  virtual void filtered(WalkFilter) {}

  // The chunks of a region file come between these two calls; region is the
  // file as loaded, file its path.
  virtual void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) = 0;
  virtual void end_region() = 0;

  // One chunk that passed the walk's time and rectangle filters.
  virtual void visit(const ChunkSource &source) = 0;

  // Called before the walk prints anything of its own, which must follow
  // everything about the chunks visited so far.
  virtual void flush() = 0;

  // False when the run only reads: then the walk removes no leftover
  // temporaries either.
  virtual bool writes() const = 0;

  // True when the visitor reads chunks on other threads: then the walk loads
  // the next region file on a thread of its own while the visitor takes the
  // chunks of the one before.
  virtual bool reads_ahead() const { return false; }
};

#endif  // CHUNKEDIT_WALK_H_
