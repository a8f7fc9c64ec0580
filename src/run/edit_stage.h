// edit_stage.h -- the edit stage of a run: the tool's own work on each chunk
// the read-and-edit pool read, handed on to the writer in walk order.
#ifndef CHUNKEDIT_EDIT_STAGE_H_
#define CHUNKEDIT_EDIT_STAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "run/summary.h"
#include "run/write_stage.h"
#include "tools/tool.h"

// Calls the tool of task on every chunk that was read and passed the filters,
// on the read-and-edit pool's threads with the random draws reserved for it
// in walk order (task.draws says how many), and hands each chunk on to
// writer in walk order.  With -v each chunk is announced first ("Updating chunk
// NAME..."), before the lines reading it produced.  A chunk is written back
// only when the tool changed some block of it; for a writer that writes
// nothing (a dry run) no chunk is encoded.  A chunk the tool found damaged
// ("Malformed chunk detected: NAME") counts as malformed and is not written.
// Counts what happens into *summary.  A task with a plan (ChunkTask::plan)
// reaches the neighbours: each chunk's plan is made once, and reach_pf edits
// it with the plans of its neighbours.
class EditStage : public ChunkStage {
 public:
  EditStage(const ChunkTask &task, WriteStage *writer, RunSummary *summary)
      : task_(task), writer_(writer), writes_(writer->writes()), summary_(summary) {}

  void inspect(ReadChunk *chunk) override;
  bool edits() const override { return true; }
  void edit(ReadChunk *chunk) override;
  bool reaches_neighbours() const override { return task_.plan != nullptr; }
  ChunkPlan plan(const ReadChunk &chunk) override;
  void filtered(WalkFilter filter) override;
  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) override;
  void end_region() override;
  void take(ReadChunk *chunk) override;
  void finish() override;

 private:
  bool written_back(const ReadChunk &chunk) const;

  const ChunkTask task_;
  WriteStage *writer_;
  const bool writes_;  // the writer's writes(), read on every thread
  RunSummary *summary_;
};

#endif  // CHUNKEDIT_EDIT_STAGE_H_
