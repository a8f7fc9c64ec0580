#include "run/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "base/platform.h"
#include "base/status_line.h"
#include "run/chunk_writer.h"
#include "run/dry_run_writer.h"
#include "run/edit_stage.h"
#include "run/read_edit_pool.h"
#include "run/summary.h"
#include "run/tuning.h"
#include "world/world.h"

namespace {

// What one run is: the world, its options, the stage every chunk read goes
// to, and whether the run writes (only then does the walk remove the
// temporaries an interrupted run left behind).
struct RunPlan {
  const char *path;
  options *opt;
  ChunkStage *stage;
  bool writes;
};

// The stage of the walk that makes the plans of every chunk of a world of
// chunk files before the run's own walk, for a stage that reaches the
// neighbours: it plans each chunk read and keeps nothing else (the run's
// walk reads each again and says what reading it says).
class PlanCollector : public ChunkStage {
 public:
  explicit PlanCollector(ChunkStage *stage) : stage_(stage) {}

  void inspect(ReadChunk *chunk) override {
    ChunkPlan plan = stage_->plan(*chunk);
    nbt_free(chunk->tree);
    chunk->tree = nullptr;
    if (plan == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    plans_[{chunk->source.x, chunk->source.z}] = std::move(plan);
  }
  void take(ReadChunk *) override {}
  ChunkPlans take_plans() { return std::move(plans_); }

 private:
  ChunkStage *const stage_;
  std::mutex mu_;
  ChunkPlans plans_;  // guarded by mu_
};

// Makes the plans of every chunk of the world of chunk files of plan into
// *plans; returns the walk's result.
WalkResult plan_chunk_files(const RunPlan &plan, ChunkPlans *plans) {
  PlanCollector collector(plan.stage);
  WalkResult walk;
  {
    ReadEditPool pool(worker_threads(plan.opt), plan.opt, &collector, false);
    walk = walk_world(plan.path, walk_request(*plan.opt), &pool);
    pool.finish();
  }
  *plans = collector.take_plans();
  return walk;
}

// Assembles and carries out every run, the editing tools' and the census's.
// Its threads, and what goes between them:
//
//   region loader         walk thread                read-and-edit pool
//   (1, when the pool     (the caller's)             (worker_threads - 1, and the
//    has threads)                                     walk thread while it waits)
//
//   loads the next   -->  walk_world: each chunk's  --chunks-->  read_chunk, stage->inspect
//   region file           source, in walk order,                 (the census counts here),
//   while the walk        kChunksPerHandOver at a                stage->edit (the tool; draws
//   takes the one         time                                   reserved in walk order; edited
//   before                     |                                 by the thread that read it)
//                              v                                      |
//                         stage->take, in walk order  <--done---------+
//                              |
//            census (make_census): prints each chunk's messages
//            editor (EditStage): counts, hands the chunk to the writer
//                              |
//                              v
//                         writer threads (writer_threads)  --batch-->  committer thread
//                         store each file's new content in             flushes a batch, renames
//                         a temporary beside it                        it into place, reports its
//                                                                      chunks in walk order
//
// With -j 1 everything happens on the walk thread.  A dry run's writer has
// no threads: it reports each chunk as it comes and writes nothing.  Returns
// walk_world's result, once stage finished everything taken.
WalkResult run_world(const RunPlan &plan) {
  ChunkPlans plans;
  if (plan.stage->reaches_neighbours() && plan.opt->format == WORLD_CHUNK_FILES) {
    const WalkResult planned = plan_chunk_files(plan, &plans);
    if (planned == WalkResult::kStopped) return planned;
  }
  ReadEditPool pool(worker_threads(plan.opt), plan.opt, plan.stage, plan.writes);
  if (plan.stage->reaches_neighbours() && plan.opt->format == WORLD_CHUNK_FILES)
    pool.plan_ahead(std::move(plans));
  const WalkResult walk = walk_world(plan.path, walk_request(*plan.opt), &pool);
  pool.finish();
  return walk;
}

}  // namespace

int worker_threads(const options *opt) {
  return (opt->set & OPT_JOBS) ? std::max(1, opt->jobs) : available_processors();
}

int writer_threads(const options *opt) {
  return std::min(worker_threads(opt), kWriterThreads);
}

int update_all_chunks(const char *path, pf_type pf, draws_type draws, options *opt, void *pf_opt,
                      Backup *backup) {
  return update_all_chunks(path, ChunkTask{pf, draws, opt, pf_opt}, backup);
}

int update_all_chunks(const char *path, const ChunkTask &task, Backup *backup) {
  options *opt = task.opt;
  const bool dry_run = (opt->set & OPT_DRY_RUN) != 0;
  const bool on_terminal = stderr_is_terminal();
  const auto start = std::chrono::steady_clock::now();
  std::fputs("Processing...\n", stderr);
  if (on_terminal && !(opt->set & OPT_VERBOSE)) status_start(0);
  RunSummary summary;
  WalkResult walk;
  {
    const bool verbose = (opt->set & OPT_VERBOSE) != 0;
    std::unique_ptr<WriteStage> writer;
    if (dry_run)
      writer = std::make_unique<DryRunWriter>(verbose);
    else
      writer = std::make_unique<ChunkWriter>(writer_threads(opt), verbose,
                                             static_cast<uint32_t>(std::time(nullptr)), backup,
                                             opt->data_version >= kFirstExternalChunksDataVersion);
    EditStage edit(task, writer.get(), &summary);
    walk = run_world(RunPlan{path, opt, &edit, writer->writes()});
    summary.not_written = writer->not_written();
  }
  status_stop();
  if (walk == WalkResult::kStopped) return 1;
  if (summary.not_written > 0)
    std::fprintf(stderr, "World not fully updated: %llu chunk%s could not be written\n",
                 static_cast<unsigned long long>(summary.not_written),
                 summary.not_written == 1 ? "" : "s");
  else
    std::fputs("World updated\n", stderr);
  if (dry_run || on_terminal) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    summary.print(took.count(), dry_run);
  }
  return walk == WalkResult::kIncomplete || summary.not_written > 0 ? 1 : 0;
}

int count_world(const char *path, options *opt, const options_count *count,
                const BlockNames &names) {
  const std::unique_ptr<Census> census = make_census(opt, count);
  const WalkResult walk = run_world(RunPlan{path, opt, census.get(), false});
  if (walk == WalkResult::kStopped) return 1;
  census->print(names);
  std::fflush(stdout);
  return walk == WalkResult::kWhole && census->all_read() ? 0 : 1;
}
