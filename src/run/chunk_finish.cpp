/*
 * Runs deferred work at once, or chains it into one callable held by the thread's innermost
 * collector.
 */
#include "run/chunk_finish.h"

#include <utility>

namespace {

thread_local FinishCollector *collector = nullptr;

}  // namespace

void finish_chunk_later(ChunkFinish finish) {
  if (collector == nullptr) {
    finish();
    return;
  }
  if (!collector->finish_) {
    collector->finish_ = std::move(finish);
    return;
  }
  collector->finish_ = [first = std::move(collector->finish_), then = std::move(finish)] {
    first();
    then();
  };
}

FinishCollector::FinishCollector() : previous_(collector) {
  collector = this;
}

FinishCollector::~FinishCollector() {
  // Restored first, so work that finish_ itself defers goes to the outer collector or runs at
  // once.
  collector = previous_;
  if (finish_) finish_();
}

ChunkFinish FinishCollector::take() {
  return std::exchange(finish_, nullptr);
}
