#include "world/region_world.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/status_line.h"
#include "base/work_queue.h"
#include "world/directory.h"
#include "world/region_file.h"

namespace {

constexpr int kRegionWidth = 32;  // chunks along x and z

bool passes_time_filter(uint32_t timestamp, const WalkFilters &filters) {
  if (!filters.by_time) return true;
  return filters.modified_after ? timestamp >= filters.time_bound : timestamp <= filters.time_bound;
}

bool inside_rectangle(int64_t x, int64_t z, const WalkFilters &filters) {
  return x >= filters.x1 && x <= filters.x2 && z >= filters.z1 && z <= filters.z2;
}

struct RegionEntry {
  std::string entry;  // its name in region/
  std::string file;   // its path
  int32_t rx, rz;
};

struct Loaded {
  std::shared_ptr<RegionFile> region;
  Status error;  // RegionFile::load's result
};

Loaded load_region(const std::string &file) {
  auto region = std::make_shared<RegionFile>();
  Status error = region->load(file);
  return {std::move(region), error};
}

// Loads region files for the walk, each while the walk takes the chunks of
// the one before when ahead is true, else when asked for.  One thread loads
// them all: a file's memory, once released, serves the next file loaded on
// the same thread, where a thread for each file would take fresh pages from
// the system each time and fault on every one of them.
class RegionLoader {
 public:
  // Without the thread every file is loaded when taken: the same result.
  explicit RegionLoader(bool ahead) {
    if (ahead) pool_.start(1, 0, [this](size_t) { load_ahead(); }, {&changed_});
  }

  ~RegionLoader() { pool_.stop({&changed_}); }

  RegionLoader(const RegionLoader &) = delete;
  RegionLoader &operator=(const RegionLoader &) = delete;

  // Begins loading file, the next one the walk will take.
  void start(const std::string &file) {
    if (!pool_.running()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      wanted_ = file;
    }
    changed_.notify_all();
  }

  // The file last started, once loaded, or file loaded now when none was.
  Loaded take(const std::string &file) {
    if (pool_.running()) {
      std::unique_lock<std::mutex> lock(mu_);
      if (wanted_ || loaded_) {
        changed_.wait(lock, [this] { return loaded_.has_value(); });
        Loaded loaded = std::move(*loaded_);
        loaded_.reset();
        return loaded;
      }
    }
    return load_region(file);
  }

 private:
  // The loading thread: loads each file started, one at a time.
  void load_ahead() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return pool_.stopping() || (wanted_ && !loaded_); });
      if (pool_.stopping()) return;
      const std::string file = std::move(*wanted_);
      lock.unlock();
      Loaded loaded = load_region(file);
      lock.lock();
      wanted_.reset();
      loaded_ = std::move(loaded);
      changed_.notify_all();
    }
  }

  WorkQueue pool_;  // the loading thread
  std::mutex &mu_ = pool_.mutex();
  std::condition_variable changed_;
  std::optional<std::string> wanted_;  // started, being loaded; guarded by mu_
  std::optional<Loaded> loaded_;       // loaded, not yet taken; guarded by mu_
};

// Hands the chunks of one loaded region file to the visitor.
void walk_region(const std::string &file, const std::string &name, int32_t rx, int32_t rz,
                 std::shared_ptr<const RegionFile> region, const WalkFilters &filters,
                 ChunkVisitor *visitor) {
  visitor->begin_region(region, file);
  for (int index = 0; index < kRegionSlots; ++index) {
    if (region->slot(index).state == SlotState::kAbsent) continue;
    ChunkSource source;
    if (const std::optional<WalkFilter> filter =
            region_chunk_source(*region, file, name, rx, rz, index, filters, &source)) {
      visitor->filtered(*filter);
      status_chunk_done();
      continue;
    }
    visitor->take(source);
  }
  visitor->end_region();
}

}  // namespace

bool region_meets_rectangle(int32_t rx, int32_t rz, const WalkFilters &filters) {
  if (!filters.by_rectangle) return true;
  const int64_t x0 = int64_t{rx} * kRegionWidth, z0 = int64_t{rz} * kRegionWidth;
  return x0 + kRegionWidth - 1 >= filters.x1 && x0 <= filters.x2 &&
         z0 + kRegionWidth - 1 >= filters.z1 && z0 <= filters.z2;
}

std::optional<WalkFilter> region_chunk_source(const RegionFile &region, const std::string &file,
                                              const std::string &name, int32_t rx, int32_t rz,
                                              int index, const WalkFilters &filters,
                                              ChunkSource *source) {
  const RegionSlot &slot = region.slot(index);
  // Absolute coordinates wrap like the game's own ints for regions beyond
  // any reachable world.
  const int64_t cx = int64_t{rx} * kRegionWidth + index % kRegionWidth;
  const int64_t cz = int64_t{rz} * kRegionWidth + index / kRegionWidth;
  if (!passes_time_filter(slot.timestamp, filters)) return WalkFilter::kTime;
  if (filters.by_rectangle && !inside_rectangle(cx, cz, filters)) return WalkFilter::kRectangle;
  source->x = static_cast<int32_t>(cx);
  source->z = static_cast<int32_t>(cz);
  source->name = name + ":" + std::to_string(source->x) + "," + std::to_string(source->z);
  source->index = index;
  source->compression = slot.compression;
  source->unsupported = slot.state == SlotState::kUnsupported;
  if (slot.state == SlotState::kPresent) {
    source->data = slot.payload;
    source->size = slot.payload_size;
    if (slot.compression & kExternalFlag) external_chunk_path(file, index, &source->external);
  }
  return std::nullopt;
}

bool walk_region_files(const std::string &world, const std::string &prefix,
                       const WalkRequest &request, ChunkVisitor *visitor, bool *all_read) {
  *all_read = true;
  const std::string dir = world + "/region";
  const char *extension = request.format == WORLD_MCREGION ? "mcr" : "mca";
  std::vector<std::string> entries;
  if (const Status listed = read_listing(dir, &entries); !listed.ok()) {
    if (listed.error_number() == ENOENT) return true;
    status_clear();
    std::fprintf(stderr, "Could not open directory %s - %s\n", dir.c_str(),
                 listed.reason().c_str());
    return false;
  }
  if (visitor->writes()) remove_leftover_temporaries(dir, &entries);
  std::vector<RegionEntry> regions;
  for (const std::string &e : entries) {
    int32_t rx, rz;
    if (!parse_region_name(e, extension, &rx, &rz)) continue;
    if (!region_meets_rectangle(rx, rz, request.filters)) continue;
    regions.push_back({e, dir + "/" + e, rx, rz});
  }
  // The progress line's total, from the headers alone: every chunk present
  // in the files the walk will load, those the filters pass over included.
  if (status_started()) {
    for (const RegionEntry &r : regions)
      status_add_total(static_cast<uint64_t>(count_region_chunks(r.file)));
  }
  RegionLoader loader(visitor->reads_ahead());
  for (size_t i = 0; i < regions.size(); ++i) {
    const RegionEntry &r = regions[i];
    Loaded loaded = loader.take(r.file);
    if (i + 1 < regions.size()) loader.start(regions[i + 1].file);
    if (!loaded.error.ok()) {
      visitor->finish();
      status_clear();
      const std::string reason = loaded.error.code() == StatusCode::kTooLarge
                                     ? "larger than the " + std::to_string(kMaxRegionFileBytes) +
                                           " bytes a region file can address"
                                     : loaded.error.reason();
      std::fprintf(stderr, "Could not read region file %sregion/%s - %s\n", prefix.c_str(),
                   r.entry.c_str(), reason.c_str());
      *all_read = false;
      continue;
    }
    walk_region(r.file, prefix + "region/" + r.entry, r.rx, r.rz, std::move(loaded.region),
                request.filters, visitor);
  }
  return true;
}
