#include "run/run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/status_line.h"
#include "run/chunk_reader.h"
#include "run/chunk_writer.h"
#include "run/edit_stage.h"
#include "run/summary.h"
#include "world/world.h"

namespace {

int available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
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
  const bool dry_run = (opt->set & OPT_DRY_RUN) != 0;
  const bool on_terminal = isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  std::fputs("Processing...\n", stderr);
  if (on_terminal && !(opt->set & OPT_VERBOSE)) status_start(0);
  RunSummary summary;
  WalkResult walk;
  {
    ChunkWriter writer(writer_threads(opt), (opt->set & OPT_VERBOSE) != 0, backup,
                       opt->data_version >= kFirstExternalChunksDataVersion);
    EditStage edit(ChunkTask{pf, draws, opt, pf_opt}, &writer,
                   static_cast<uint32_t>(std::time(nullptr)), dry_run, &summary);
    ChunkReader reader(worker_threads(opt), opt, &edit, !dry_run);
    walk = walk_world(path, walk_request(*opt), &reader);
    reader.flush();
    summary.not_written = writer.not_written();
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
