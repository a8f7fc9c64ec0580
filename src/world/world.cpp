#include "world/world.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "run/chunk_reader.h"
#include "run/chunk_writer.h"
#include "run/edit_stage.h"
#include "run/status_line.h"
#include "run/summary.h"
#include "world/chunk_files.h"
#include "world/directory.h"
#include "world/region_file.h"
#include "world/region_world.h"
#include "world/world_folder.h"

namespace {

constexpr int32_t kMcRegionVersion = 19132;
constexpr int32_t kAnvilVersion = 19133;

int available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
}

// The int child name of compound, or 0 when there is none.
int32_t int_child(nbt_tag *compound, const char *name) {
  nbt_tag *tag = nbt_find_tag_by_name(name, compound);
  const int32_t *value = tag != nullptr ? nbt_cast_int(tag) : nullptr;
  return value != nullptr ? *value : 0;
}

// Reads level.dat under path.  Returns false when there is none that reads
// as NBT; else true with Data.version in *version and Data.DataVersion in
// *data_version (0 for each one missing).
bool level_versions(const std::string &path, int32_t *version, int32_t *data_version) {
  *version = *data_version = 0;
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) return false;
  const bool readable = nbt_parse(nf, (path + "/level.dat").c_str()) == NBT_OK;
  nbt_tag *data = readable ? nbt_find_tag_by_name("Data", nf->root) : nullptr;
  *version = int_child(data, "version");
  *data_version = int_child(data, "DataVersion");
  nbt_free(nf);
  return readable;
}

bool has_region_file(const std::vector<std::string> &entries, const char *extension) {
  int32_t rx, rz;
  return std::any_of(entries.begin(), entries.end(), [&](const std::string &e) {
    return parse_region_name(e, extension, &rx, &rz);
  });
}

}  // namespace

world_format detect_world_format(const char *path, int32_t *data_version) {
  int32_t version, level_data_version;
  const bool readable = level_versions(world_folder_of(path), &version, &level_data_version);
  if (data_version != nullptr) *data_version = level_data_version;
  if (readable) {
    if (level_data_version >= kFirstPaletteDataVersion) return WORLD_PALETTE;
    if (version == kAnvilVersion) return WORLD_ANVIL;
    if (version == kMcRegionVersion) return WORLD_MCREGION;
    return WORLD_CHUNK_FILES;
  }
  std::vector<std::string> entries;
  if (!read_listing(chunk_folder_of(path, level_data_version) + "/region", &entries))
    return WORLD_CHUNK_FILES;
  if (has_region_file(entries, "mca")) return WORLD_ANVIL;
  if (has_region_file(entries, "mcr")) return WORLD_MCREGION;
  return WORLD_CHUNK_FILES;
}

int walk_world(const char *path, const options *opt, ChunkVisitor *visitor) {
  const std::string world = path;
  std::vector<std::string> top;
  if (!read_listing(world, &top)) {
    status_clear();
    std::fprintf(stderr, "Could not open directory %s - %s\n", path, std::strerror(errno));
    return WALK_STOPPED;
  }
  if (opt->format == WORLD_CHUNK_FILES)
    return walk_chunk_files(world, top, opt, visitor) ? WALK_WHOLE : WALK_STOPPED;
  const std::string folder = chunk_folder_of(world, opt->data_version);
  // chunk_folder_of returns world itself (its trailing '/' dropped) or a folder below it.
  const size_t own = world.find_last_not_of('/') + 1;
  const std::string prefix = folder.size() > own ? folder.substr(own + 1) + "/" : "";
  bool all_read;
  if (!walk_region_files(folder, prefix, opt, visitor, &all_read)) return WALK_STOPPED;
  return all_read ? WALK_WHOLE : WALK_INCOMPLETE;
}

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
  int walk;
  {
    ChunkWriter writer(writer_threads(opt), (opt->set & OPT_VERBOSE) != 0, backup,
                       opt->data_version >= kFirstExternalChunksDataVersion);
    EditStage edit(ChunkTask{pf, draws, opt, pf_opt}, &writer,
                   static_cast<uint32_t>(std::time(nullptr)), dry_run, &summary);
    ChunkReader reader(worker_threads(opt), opt, &edit, !dry_run);
    walk = walk_world(path, opt, &reader);
    reader.flush();
    summary.not_written = writer.not_written();
  }
  status_stop();
  if (walk == WALK_STOPPED) return 1;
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
  return walk == WALK_INCOMPLETE || summary.not_written > 0 ? 1 : 0;
}
