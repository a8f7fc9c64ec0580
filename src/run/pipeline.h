// pipeline.h -- one chunk from its stored bytes to a processed tree: load,
// check, block filters (the reading half), then the tool.  The same path
// serves every container; the caller hands the tree to the writer.
#ifndef CHUNKEDIT_PIPELINE_H_
#define CHUNKEDIT_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nbt/nbt.h"
#include "tools/options.h"
#include "tools/tool.h"
#include "world/walk.h"

// The reading half of the pipeline, which depends on nothing but the chunk
// and opt: loads the chunk of source (its file, or its bytes in a region
// file read as its compression byte says, see region_framing.h), checks it
// for opt->format, and applies the populated rule of OPT_POPULATED_ONLY and
// the -e and -ne filters.  Returns ChunkResult::kOk with the checked document in
// *tree (the caller releases it), ChunkResult::kOk with *tree null when a filter
// skipped the chunk (said in *outcome), or ChunkResult::kFailed with *tree null: also
// for a damaged slot or LZ4 stream ("Malformed chunk detected: NAME"), a
// compression byte no reader here knows ("Unsupported compression type N in
// chunk NAME, leaving it alone") and an external chunk whose file cannot be
// read ("Could not read chunk NAME - PATH: REASON").
ChunkResult read_chunk(const ChunkSource &source, const options *opt, nbt_file **tree,
                       ChunkOutcome *outcome);

#endif  // CHUNKEDIT_PIPELINE_H_
