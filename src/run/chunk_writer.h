// chunk_writer.h -- writing processed chunks back: stored on a pool of
// threads, flushed to the disk in batches, then committed and reported in
// walk order.
//
// A chunk comes as its document already encoded and compressed as its file
// holds it (nbt_write_data), by the thread that parsed and edited its tree,
// which then releases the tree: memory freed by the thread that allocated it
// costs the allocator a fraction of memory freed by another, and the
// document is still in that thread's cache.
//
// A chunk lives in a file of its own or in a slot of a region file; either
// way the file it lives in is replaced whole.  Every such file afterwards
// holds its old content or its whole new content: each is written to a
// temporary beside it, a batch of temporaries is flushed to the disk with one
// flush of each file system they are on, and only then is each renamed over
// its file.  A crash leaves old files and temporaries named ".nbt-XXXXXX",
// which the next walk removes.  A region chunk kept in an external file has
// that file written the same way, renamed and flushed before the region file
// that points at it is renamed; the external file of a chunk stored back in
// its region is removed after the region file is renamed.
//
// Output does not depend on the number of threads: the lines a chunk's
// processing produced (see chunk_message) are printed once its file is
// committed, in the order the chunks were taken, followed by its write
// failure, if any; each chunk reported counts as done for the status line.
#ifndef CHUNKEDIT_CHUNK_WRITER_H_
#define CHUNKEDIT_CHUNK_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "nbt/nbt.h"
#include "run/write_stage.h"
#include "world/region_file.h"

class Backup;

class ChunkWriter final : public WriteStage {
 public:
  // Writes chunks with threads writer threads; 1 writes on the calling
  // thread.  verbose adds the line "Failed to update chunk.  Skipping..."
  // after each chunk that failed.  timestamp is what a region file's header
  // records for each chunk rewritten.  backup, when given, keeps each file
  // before it is replaced, ahead of its batch's flush (see Backup::keep); a
  // file that cannot be kept is not replaced, and each of its chunks with a
  // document to write is reported as "Could not write chunk NAME - could not
  // back it up: REASON".  external_chunks lets a region file's chunk that
  // needs 256 sectors or more go to its external file (see region_file.h), as
  // the game does in worlds of DataVersion 2203 and later; without it such a
  // chunk is not written and is reported as "File too large".
  ChunkWriter(int threads, bool verbose, uint32_t timestamp, Backup *backup = nullptr,
              bool external_chunks = false);
  // Commits and reports everything taken; see finish().
  ~ChunkWriter() override;
  ChunkWriter(const ChunkWriter &) = delete;
  ChunkWriter &operator=(const ChunkWriter &) = delete;

  // A region file in walk order: begin_region, then take for each of its
  // chunks the walk handed to the run (in walk order), then end_region.
  // region is the file as loaded, kept until it is rewritten; file is its
  // path.  A chunk's document, zlib-compressed (the framing the game
  // writes), goes into its slot (chunk->source.index); every other slot keeps
  // its bytes.  A region file without a document to write is not rewritten.
  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) override;
  void end_region() override;

  // A chunk of a region file (between begin_region and end_region), or a
  // chunk file (chunk->source.file), whose document is gzip-compressed.
  void take(ReadChunk *chunk) override;

  // Writes, flushes and commits everything taken and prints what is still
  // unprinted.  Not to be called between begin_region and end_region.
  void finish() override;

  bool writes() const override { return true; }
  uint64_t not_written() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // CHUNKEDIT_CHUNK_WRITER_H_
