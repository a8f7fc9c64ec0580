// run.h -- one run over a world: an editing tool's or the census's, and the
// threads a run uses.
#ifndef CHUNKEDIT_RUN_H_
#define CHUNKEDIT_RUN_H_

#include "names/block_names.h"
#include "run/pipeline.h"
#include "tools/count.h"
#include "tools/options.h"
#include "tools/tool.h"

class Backup;

// The threads a run uses: -j, or one per processor this process may run on.
int worker_threads(const options *opt);

// The threads that write an editing run's files: kWriterThreads (one with
// -j 1).
int writer_threads(const options *opt);

// Walks the world directory path, in the format opt->format, and carries
// every chunk that passes the filters through the read-and-edit pool, the
// tool pf (which takes draws(chunk) draws of the random source in it; none
// when draws is null) and the writer: worker_threads(opt) threads read,
// edit, encode and compress ahead of this thread and writer_threads(opt)
// write back (with -j 1, all of it happens on this thread).  Prints
// "Processing..." first and "World updated" when the whole world was walked.
// backup, when given, keeps every file before it is replaced (see
// ChunkWriter); in a world of kFirstExternalChunksDataVersion or later
// (opt->data_version) region chunks too large for their file go to external
// files, as the game puts them.  With -n nothing is written.  Returns the
// command's exit status, its failures already reported: 0 when the whole
// world was walked and written, 1 when the walk stopped on an error, a region
// file could not be read or any chunk could not be written back.
int update_all_chunks(const char *path, pf_type pf, draws_type draws, options *opt, void *pf_opt,
                      Backup *backup = nullptr);

// update_all_chunks with the whole task: a tool that reaches into the
// neighbouring chunks sets its plan and reach_pf (see ChunkTask).
int update_all_chunks(const char *path, const ChunkTask &task, Backup *backup = nullptr);

// Counts the blocks of the world path (format opt->format) with the census
// (see tools/count.h) on worker_threads(opt) threads, then prints its table
// with names.  Returns the command's exit status: 0 when every chunk the walk
// reached was read, else 1.
int count_world(const char *path, options *opt, const options_count *count,
                const BlockNames &names);

#endif  // CHUNKEDIT_RUN_H_
