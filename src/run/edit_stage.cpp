#include "run/edit_stage.h"

#include <cerrno>
#include <utility>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "base/random.h"

void EditStage::inspect(ReadChunk *chunk) {
  if (task_.draws != nullptr) chunk->draws = task_.draws(chunk->tree, task_.opt, task_.pf_opt);
}

ChunkPlan EditStage::plan(const ReadChunk &chunk) {
  return task_.plan(chunk.tree, chunk.source.x, chunk.source.z, task_.opt, task_.pf_opt);
}

void EditStage::edit(ReadChunk *chunk) {
  {
    RandomReservation draws(chunk->random_start, chunk->draws);
    const int changed = task_.reach_pf != nullptr
                            ? task_.reach_pf(chunk->tree, chunk->plan, chunk->neighbour_plans,
                                             task_.opt, task_.pf_opt)
                            : task_.pf(chunk->tree, task_.opt, task_.pf_opt);
    ENSURE(draws.used_up());
    if (changed == kDamagedChunk) {
      chunk_message("Malformed chunk detected: %s\n", chunk->source.name.c_str());
      chunk->result = ChunkResult::kFailed;
    } else {
      chunk->outcome.blocks_changed = changed;
    }
  }
  if (written_back(*chunk)) {
    // Compressed as its file holds it: gzip for a chunk file, zlib (as the
    // game writes) for a region chunk.
    const nbt_framing framing = chunk->source.file.empty() ? NBT_FRAMING_ZLIB : NBT_FRAMING_GZIP;
    errno = 0;
    if (nbt_write_data(chunk->tree, framing, &chunk->encoded.data, &chunk->encoded.size) < 0)
      chunk->encoded.error = Status::from_errno(errno != 0 ? errno : EINVAL, chunk->source.name);
  }
  // Freed by the thread that made it, which costs the allocator a fraction of
  // freeing it on another, and at once, as nothing after the edit needs it.
  nbt_free(chunk->tree);
  chunk->tree = nullptr;
}

// A chunk the tool did not change keeps its bytes, its file's time and its
// timestamp in its region file's header, and a region file none of whose
// chunks changed is not rewritten at all.
bool EditStage::written_back(const ReadChunk &chunk) const {
  return writes_ && chunk.result == ChunkResult::kOk && chunk.outcome.blocks_changed > 0;
}

void EditStage::filtered(WalkFilter filter) {
  ++summary_->visited;
  ++(filter == WalkFilter::kTime ? summary_->skipped_time : summary_->skipped_rectangle);
}

void EditStage::begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
  writer_->begin_region(std::move(region), file);
}

void EditStage::end_region() {
  writer_->end_region();
}

void EditStage::take(ReadChunk *chunk) {
  if (task_.opt->set & OPT_VERBOSE) {
    std::string messages;
    {
      MessageSink sink(&messages);
      chunk_message("Updating chunk %s...\n", chunk->source.name.c_str());
    }
    chunk->messages.insert(0, messages);
  }
  const ChunkOutcome &outcome = chunk->outcome;
  ++summary_->visited;
  if (chunk->result != ChunkResult::kOk) ++summary_->malformed;
  if (outcome.skipped == ChunkSkip::kIncludes) ++summary_->skipped_includes;
  if (outcome.skipped == ChunkSkip::kExcludes) ++summary_->skipped_excludes;
  if (outcome.skipped == ChunkSkip::kUnpopulated) ++summary_->skipped_unpopulated;
  if (outcome.blocks_changed > 0) ++summary_->changed;
  summary_->blocks_changed += static_cast<uint64_t>(outcome.blocks_changed);
  writer_->take(chunk);
}

void EditStage::finish() {
  writer_->finish();
}
