// tuning.h -- the numbers that shape a run's threads and bound its memory,
// together with the reasons for each.  Changing one changes speed and memory,
// never output: messages stay in walk order and every chunk draws what it
// would draw on one thread, whatever these are.
#ifndef CHUNKEDIT_TUNING_H_
#define CHUNKEDIT_TUNING_H_

#include <cstddef>

// Beyond this many threads in a pool (reading and editing, or writing) more
// only cost memory.
inline constexpr int kMaxThreads = 256;

// Chunks the walk's thread collects before it hands them to a pool (the
// read-and-edit pool, or the writer threads) under one lock with one
// wake-up: waking a thread costs it more than handing a chunk on, and every
// lock it takes is one the pool's threads may be waiting for.
inline constexpr size_t kChunksPerHandOver = 4;

// The read-and-edit pool.
//
// Chunks read ahead per thread: enough that the walk's thread, waking when
// half of them are done, wakes seldom, and that a thread seldom waits for it
// (with four a thread, 15 threads waited for the chunks at the head longer
// than they worked on chunks that take little work).  A chunk read ahead
// holds little once it is edited (its compressed document), but it keeps its
// region file in memory: the window spans at most kMaxRegionsAhead region
// files, however few chunks each gives the walk.
inline constexpr size_t kChunksPerThread = 16;
inline constexpr size_t kMaxChunksAhead = 256;
inline constexpr size_t kMaxRegionsAhead = 3;

// Chunks read per thread whose edits wait for an earlier chunk to be read
// (its random draws come first): each holds its tree, so that the threads
// read no further while so many wait.
inline constexpr size_t kTreesWaitingPerThread = 4;

// A stage that reaches the neighbouring chunks edits a chunk of a region file
// once the plans of the chunks up to this many slots after it (the one below
// and to its right) are made: the pool keeps that many more chunks ahead,
// and as many more trees.
inline constexpr size_t kNeighbourSlotsAhead = 33;

// Each reading thread frames its chunks in the same buffers, given back after
// a chunk that made them larger than this.
inline constexpr size_t kMaxKeptBytes = 16 << 20;

// The writer threads.
//
// The threads that write an editing run's files: two (one with -j 1).  They
// only write what the others encoded and compressed; more would only hold
// more region files in memory at once.
inline constexpr int kWriterThreads = 2;

// Chunks written between two flushes of the file system.  A flush waits for
// the disk, which costs about as much as compressing a few chunks, so batches
// are large; a crash leaves at most this many temporaries (or the region
// files holding them), which the next walk removes.
inline constexpr size_t kBatchWrites = 256;

// Chunks a batch holds at most, written or not: a batch keeps each chunk's
// messages until it is committed, and a run that changes few chunks would
// otherwise keep them for a whole world.
inline constexpr size_t kBatchChunks = 4096;

// Chunk files handed to each writer thread but not yet written: enough to
// keep the threads busy, few enough to keep memory small.
inline constexpr size_t kFilesPerThread = 4;

#endif  // CHUNKEDIT_TUNING_H_
