// write_stage.h -- the last stage of an editing run: where each chunk goes
// once edited, in walk order (see tools/tool.h for the calls).  The chunk
// writer writes the chunks back; a dry run's writer writes nothing.
#ifndef CHUNKEDIT_WRITE_STAGE_H_
#define CHUNKEDIT_WRITE_STAGE_H_

#include <cstdint>

#include "tools/tool.h"

// take(chunk) takes over what the chunk holds to be written: chunk->encoded
// (the document encoded and compressed as its file holds it, see
// EncodedChunk) and chunk->messages (the lines its processing produced,
// printed when the chunk is reported, in walk order); chunk->result other
// than ChunkResult::kOk says the chunk failed, and it is then not written.
class WriteStage : public ChunkSink<ReadChunk *> {
 public:
  // False for a writer that writes nothing: the edit then encodes no
  // document, and the walk removes no temporary an interrupted run left.
  virtual bool writes() const = 0;

  // The number of chunks that could not be written back.
  virtual uint64_t not_written() const = 0;
};

#endif  // CHUNKEDIT_WRITE_STAGE_H_
