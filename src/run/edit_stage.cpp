#include "run/edit_stage.h"

#include <utility>

#include "ensure.h"
#include "run/chunk_message.h"
#include "tools/random.h"

void EditStage::inspect(ReadChunk *chunk) {
  if (task_.draws != nullptr) chunk->draws = task_.draws(chunk->tree, task_.opt, task_.pf_opt);
}

void EditStage::edit(ReadChunk *chunk) {
  RandomReservation draws(chunk->random_start, chunk->draws);
  chunk->outcome.blocks_changed = task_.pf(chunk->tree, task_.opt, task_.pf_opt);
  ENSURE(draws.used_up());
}

void EditStage::filtered(WalkFilter filter) {
  ++summary_->visited;
  ++(filter == WalkFilter::kTime ? summary_->skipped_time : summary_->skipped_rectangle);
}

void EditStage::begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
  writer_->begin_region(std::move(region), file, timestamp_);
}

void EditStage::end_region() {
  writer_->end_region();
}

void EditStage::take(ReadChunk *chunk) {
  const options *opt = task_.opt;
  const ChunkSource &source = chunk->source;
  std::string messages;
  nbt_file *tree = chunk->tree;
  chunk->tree = nullptr;
  const ChunkOutcome outcome = chunk->outcome;
  if (opt->set & OPT_VERBOSE) {
    MessageSink sink(&messages);
    chunk_message("Updating chunk %s...\n", source.name.c_str());
  }
  messages += chunk->messages;
  const bool failed = chunk->result != CHUNK_OK;
  ++summary_->visited;
  if (failed) ++summary_->malformed;
  if (outcome.skipped == ChunkSkip::kIncludes) ++summary_->skipped_includes;
  if (outcome.skipped == ChunkSkip::kExcludes) ++summary_->skipped_excludes;
  if (outcome.skipped == ChunkSkip::kUnpopulated) ++summary_->skipped_unpopulated;
  if (outcome.blocks_changed > 0) ++summary_->changed;
  summary_->blocks_changed += static_cast<uint64_t>(outcome.blocks_changed);
  // A region file keeps the bytes and the timestamp of a chunk the tool did
  // not change, and is not rewritten at all when that holds for all of them.
  // The reader frees a tree left with the chunk, away from this thread.
  const bool unchanged_in_region = source.file.empty() && outcome.blocks_changed == 0;
  if ((dry_run_ || unchanged_in_region) && tree != nullptr) {
    chunk->tree = tree;
    tree = nullptr;
  }
  if (source.file.empty()) {
    writer_->submit_region_chunk(source.index, tree, source.name, std::move(messages), failed);
  } else {
    writer_->submit(tree, source.file, source.name, std::move(messages), failed);
  }
}

void EditStage::flush() {
  writer_->finish();
}
