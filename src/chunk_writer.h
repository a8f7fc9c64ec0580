// chunk_writer.h -- writing processed chunks back to their files: compressed
// on a pool of threads, flushed to the disk in batches, then committed and
// reported in walk order.
//
// Every chunk file afterwards holds its old content or its whole new content:
// each chunk is written to a temporary beside it, a batch of temporaries is
// flushed to the disk with one flush of each file system they are on, and
// only then is each renamed over its chunk.  A crash leaves old chunk files and temporaries named
// ".nbt-XXXXXX", which the next walk removes.
//
// Output does not depend on the number of threads: the lines a chunk's
// processing produced (see chunk_message) are printed once the chunk is
// committed, in the order the chunks were submitted, followed by its write
// failure, if any.
#ifndef CHUNKEDIT_CHUNK_WRITER_H_
#define CHUNKEDIT_CHUNK_WRITER_H_

#include <memory>
#include <string>

#include "nbt/nbt.h"

class ChunkWriter {
 public:
  // Writes chunks with threads writer threads; 1 writes on the calling
  // thread.  verbose adds the line "Failed to update chunk.  Skipping..."
  // after each chunk that failed.
  ChunkWriter(int threads, bool verbose);
  // Commits and reports everything submitted; see finish().
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter &) = delete;
  ChunkWriter &operator=(const ChunkWriter &) = delete;

  // One chunk in walk order.  tree (taken over and released; null when there
  // is nothing to write) is written to file; name names the chunk in
  // messages; messages holds the lines its processing produced; failed says
  // the chunk already failed (it is then not written).
  void submit(nbt_file *tree, std::string file, std::string name, std::string messages,
              bool failed);

  // Writes, flushes and commits everything submitted and prints what is still
  // unprinted.  Call it before printing anything that must follow the chunks
  // submitted so far.
  void finish();

  // True when some chunk could not be written back.
  bool write_failed() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // CHUNKEDIT_CHUNK_WRITER_H_
