// edit_stage.h -- the edit stage of a run: the tool's own work on each chunk
// the reader stage read, handed on to the writer stage in walk order.
#ifndef CHUNKEDIT_EDIT_STAGE_H_
#define CHUNKEDIT_EDIT_STAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "run/chunk_reader.h"
#include "run/chunk_writer.h"
#include "run/pipeline.h"
#include "run/summary.h"

// Calls the tool of task on every chunk that was read and passed the filters,
// on the reader's threads with the random draws reserved for it in walk
// order (task.draws says how many), and hands each chunk on to writer in
// walk order.  With -v each chunk is announced first ("Updating chunk
// NAME..."), before the lines reading it produced.  A chunk is written back
// only when the tool changed some block of it, and a region chunk then gets
// timestamp in the header.  A chunk the tool found damaged
// ("Malformed chunk detected: NAME") counts as malformed and is not written.
// A dry run hands the writer nothing to write, only the messages.  Counts
// what happens into *summary.
class EditStage : public ChunkStage {
 public:
  EditStage(const ChunkTask &task, ChunkWriter *writer, uint32_t timestamp, bool dry_run,
            RunSummary *summary)
      : task_(task), writer_(writer), timestamp_(timestamp), dry_run_(dry_run), summary_(summary) {}

  void inspect(ReadChunk *chunk) override;
  bool edits() const override { return true; }
  void edit(ReadChunk *chunk) override;
  void filtered(WalkFilter filter) override;
  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) override;
  void end_region() override;
  void take(ReadChunk *chunk) override;
  void finish() override;

 private:
  bool written_back(const ReadChunk &chunk) const;

  const ChunkTask task_;
  ChunkWriter *writer_;
  const uint32_t timestamp_;
  const bool dry_run_;
  RunSummary *summary_;
};

#endif  // CHUNKEDIT_EDIT_STAGE_H_
