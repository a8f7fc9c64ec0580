#include "run/read_edit_pool.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/chunk_message.h"
#include "base/random.h"
#include "base/work_queue.h"
#include "run/bench_hooks.h"
#include "run/tuning.h"
#include "world/region_world.h"

int chunkedit_walk_thread_timed = 0;
uint64_t chunkedit_walk_thread_helped_ns = 0;

namespace {

constexpr int kRegionWidth = 32;  // chunks along x and z
constexpr int kRegionChunks = kRegionWidth * kRegionWidth;

int64_t region_of(int64_t chunk) {
  return chunk >> 5;  // rounds down, negative coordinates too
}

int slot_of(int64_t x, int64_t z) {
  return static_cast<int>((x & (kRegionWidth - 1)) + kRegionWidth * (z & (kRegionWidth - 1)));
}

// True for the slots along a region file's edges, the only ones whose
// neighbours lie in other region files.
bool on_ring(int slot) {
  const int x = slot % kRegionWidth, z = slot / kRegionWidth;
  return x == 0 || z == 0 || x == kRegionWidth - 1 || z == kRegionWidth - 1;
}

struct RegionPlans;

// A chunk being read ahead: read and inspected, then edited, then done.
struct Reading {
  ReadChunk chunk;
  bool inspected = false;    // guarded by the pool's mutex
  bool edit_queued = false;  // guarded by the pool's mutex
  bool done = false;         // to be handed on; guarded by the pool's mutex
  size_t reader = 0;         // the thread that read it (0: the walk's); guarded by the pool's mutex
  // For a stage that reaches the neighbours: the plans of the region file it
  // is in (null for a chunk file), and whether its plan was made before its
  // turn (read ahead for a neighbouring file, or by the pre-pass of a world
  // of chunk files).
  RegionPlans *region = nullptr;
  bool plan_given = false;
};

// What the pool knows of the plans of one region file's chunks, for a stage
// that reaches the neighbours.  Kept, small once released, to the end of
// the run, so that a file walked is never read ahead again.
struct RegionPlans {
  // No file the walk hands out (none there, unreadable, or outside the -bb
  // rectangle): every plan is null.  It stays so should the walk read the
  // file after all: an edit never waits for a file walked after its own.
  bool absent = false;
  bool loaded_ahead = false;  // its file was loaded to read chunks ahead
  // By slot, when some were: the chunks whose plans are read ahead of the
  // walk, those facing a file the walk began first (set by the walk's thread
  // alone), and of them those read.
  std::vector<uint8_t> ahead;
  std::vector<uint8_t> ahead_read;
  bool begun = false;               // by the walk
  bool ended = false;               // every chunk the walk hands out of it is queued
  int taken_upto = -1;              // the last slot queued
  std::deque<Reading *> unplanned;  // queued, in slot order, not yet read and planned
  bool finished = false;            // handed on: all its chunks edited
  std::vector<ChunkPlan> plans;     // by slot, while a chunk may still need them
};

// One call of the walk, kept until the calls before it are handed on.
struct Call {
  enum Kind { kChunk, kFiltered, kBeginRegion, kEndRegion } kind;
  WalkFilter filter = WalkFilter::kTime;     // kFiltered
  std::shared_ptr<const RegionFile> region;  // kBeginRegion
  std::string file;                          // kBeginRegion
  std::unique_ptr<Reading> reading;          // kChunk
  RegionPlans *plans = nullptr;              // kEndRegion, for a stage that reaches the neighbours
};

}  // namespace

class ReadEditPool::Impl {
 public:
  Impl(int threads, const options *opt, ChunkStage *next)
      : opt_(opt),
        next_(next),
        reaches_(next->reaches_neighbours()),
        filters_(walk_request(*opt).filters),
        extension_(opt->format == WORLD_MCREGION ? "mcr" : "mca") {
    // The walk's thread is one of them (0): it does the pool's work while it
    // waits for the chunks at the head.
    threads = std::min(threads, kMaxThreads);
    edits_.resize(static_cast<size_t>(threads));
    pool_.start(edits_.size() - 1, 1, [this](size_t i) { read_and_edit(i); }, {&work_ready_});
    // An edit that waits for its neighbours' plans cannot follow its reading
    // at once: without threads the walk's thread queues the chunks all the
    // same, and works through them while it waits for the head.
    queued_ = pool_.running() || reaches_;
  }

  ~Impl() {
    hand_on_all();
    stop();
  }

  bool reads_ahead() const { return pool_.running(); }

  void call(Call c) {
    if (!queued_) {
      hand_on(&c);
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    publish(&lock);
    if (c.plans != nullptr) {
      // Every chunk of the region file is queued: the slots after the last
      // are known to hold nothing the walk hands out.
      c.plans->ended = true;
      reserve_inspected();
      work_ready_.notify_all();
    }
    pending_.push_back(std::move(c));
    hand_on_ready(&lock);
  }

  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
    region_ = region;
    if (queued_) {
      std::unique_lock<std::mutex> lock(mu_);
      publish(&lock);
      hand_on_until(&lock, [this] { return regions_pending_ < kMaxRegionsAhead; });
    }
    ++regions_pending_;
    if (reaches_) begin_region_plans(file);
    call(Call{Call::kBeginRegion, WalkFilter::kTime, std::move(region), file, nullptr});
  }

  void end_region() {
    region_.reset();
    Call end{Call::kEndRegion, WalkFilter::kTime, nullptr, {}, nullptr};
    end.plans = walking_;
    walking_ = nullptr;
    call(std::move(end));
  }

  // The plans of every chunk of a world of chunk files, made before the walk.
  void plan_ahead(ChunkPlans plans) {
    given_plans_ = std::move(plans);
    plans_given_ = true;
  }

  void take(const ChunkSource &source) {
    auto reading = std::make_unique<Reading>();
    reading->chunk.source = source;
    reading->chunk.region = region_;
    if (plans_given_) {
      reading->plan_given = true;
    } else if (walking_ != nullptr) {
      reading->region = walking_;
      reading->plan_given = !walking_->ahead.empty() && walking_->ahead[source.index] != 0;
    }
    Reading *raw = reading.get();
    if (!queued_) {
      read(raw);
      if (edits(raw->chunk)) {
        raw->chunk.random_start = random_reserve(raw->chunk.draws);
        edit(&raw->chunk);
      }
      next_->take(&raw->chunk);
      return;
    }
    incoming_.push_back(std::move(reading));
    if (incoming_.size() < kChunksPerHandOver) return;
    std::unique_lock<std::mutex> lock(mu_);
    publish(&lock);
    hand_on_ready(&lock);
  }

  // Hands on every call, waiting for the chunks still being read.
  void hand_on_all() {
    if (!queued_) return;
    std::unique_lock<std::mutex> lock(mu_);
    publish(&lock);
    while (!pending_.empty()) {
      wait_for_head(&lock);
      hand_on_ready(&lock);
    }
  }

  ChunkStage *next() const { return next_; }

 private:
  // Queues the chunks visited since the last call for the pool, once the
  // chunks ahead leave room for them (handing on what is ready meanwhile).
  void publish(std::unique_lock<std::mutex> *lock) {
    if (incoming_.empty()) return;
    hand_on_until(lock, [this] { return chunks_pending_ + incoming_.size() <= capacity(); });
    for (std::unique_ptr<Reading> &reading : incoming_) {
      queue_.push_back(reading.get());
      unreserved_.push_back(reading.get());
      if (RegionPlans *region = reading->region) {
        region->unplanned.push_back(reading.get());
        region->taken_upto = reading->chunk.source.index;
      }
      pending_.push_back(Call{Call::kChunk, WalkFilter::kTime, nullptr, {}, std::move(reading)});
    }
    chunks_pending_ += incoming_.size();
    incoming_.clear();
    work_ready_.notify_one();  // the threads wake each other while work is left
  }

  void read(Reading *reading) {
    ReadChunk *chunk = &reading->chunk;
    MessageSink sink(&chunk->messages, &chunk->source.name);
    chunk->result = read_chunk(chunk->source, opt_, &chunk->tree, &chunk->outcome);
    if (chunk->tree == nullptr) return;
    if (reaches_ && !reading->plan_given) chunk->plan = next_->plan(*chunk);
    next_->inspect(chunk);
  }

  // Reads a chunk read ahead for its plan alone; what reading it says is
  // said again when the walk reaches it.
  static void read_for_plan(ReadChunk *chunk, ChunkStage *stage, const options *opt) {
    MessageSink sink(&chunk->messages, &chunk->source.name);
    chunk->result = read_chunk(chunk->source, opt, &chunk->tree, &chunk->outcome);
    if (chunk->tree == nullptr) return;
    chunk->plan = stage->plan(*chunk);
    nbt_free(chunk->tree);
    chunk->tree = nullptr;
  }

  bool edits(const ReadChunk &chunk) const { return chunk.tree != nullptr && next_->edits(); }

  void edit(ReadChunk *chunk) {
    MessageSink sink(&chunk->messages, &chunk->source.name);
    next_->edit(chunk);
  }

  // A chunk just read.  One that takes no random draws is edited at once,
  // its place in the order of draws being of no consequence; one that takes
  // some waits, holding its tree, until every chunk before it is read.
  void take_inspected(Reading *reading) {
    reading->inspected = true;
    // At once, not when a neighbour next asks: a reading handed on is freed,
    // and one left in its file's queue would be read after it was.
    if (reaches_ && reading->region != nullptr) drop_planned(reading->region);
    if (reaches_ && reading->region != nullptr && !reading->plan_given)
      reading->region->plans[static_cast<size_t>(reading->chunk.source.index)] =
          reading->chunk.plan;
    if (edits(reading->chunk)) {
      if (reading->chunk.draws == 0 && !reaches_) {
        queue_edit(reading);
      } else {
        ++trees_waiting_;
      }
    }
    reserve_inspected();
  }

  // Reserves the draws of the inspected chunks at the head of the walk order
  // not yet reserved, in walk order, and queues their edits; for a stage
  // that reaches the neighbours, only as far as the neighbours' plans are
  // known.
  void reserve_inspected() {
    const bool reads_held = !may_read_more();
    while (!unreserved_.empty() && unreserved_.front()->inspected) {
      Reading *reading = unreserved_.front();
      if (reading->edit_queued) {
        unreserved_.pop_front();
        continue;
      }
      if (!edits(reading->chunk)) {
        unreserved_.pop_front();
        reading->done = true;
        continue;
      }
      if (reaches_) {
        if (!neighbour_plans_known(*reading)) break;
        hand_neighbour_plans(reading);
      }
      unreserved_.pop_front();
      reading->chunk.random_start = random_reserve(reading->chunk.draws);
      --trees_waiting_;
      queue_edit(reading);
    }
    if (reads_held && may_read_more()) work_ready_.notify_all();
  }

  void queue_edit(Reading *reading) {
    reading->edit_queued = true;
    edits_[reading->reader].push_back(reading);
    ++edits_waiting_;
    if (reaches_) {
      // Only the thread that read it takes it (see may_take_others), which
      // may be asleep: the walk's thread waits for the head, the others for
      // work.
      if (reading->reader == 0)
        head_read_.notify_one();
      else
        work_ready_.notify_all();
    }
  }

  // The chunks held for the draws of those before them, and for a stage
  // that reaches the neighbours also the window of chunks read after each
  // whose plans it waits for.
  bool may_read_more() const {
    return trees_waiting_ <
           kTreesWaitingPerThread * edits_.size() + (reaches_ ? kNeighbourSlotsAhead + 1 : 0);
  }

  // ------------------------------------------------ neighbours' plans

  RegionPlans *region_at(int64_t x, int64_t z) {
    const auto found = regions_.find({region_of(x), region_of(z)});
    return found == regions_.end() ? nullptr : &found->second;
  }

  // Drops from the head of region's queue the chunks planned.  Called as
  // each is, so the head is always a chunk not yet planned: the chunks
  // behind it, later in walk order, cannot be handed on (and freed) before it.
  static void drop_planned(RegionPlans *region) {
    std::deque<Reading *> &unplanned = region->unplanned;
    while (!unplanned.empty() && unplanned.front()->inspected) unplanned.pop_front();
  }

  // The last slot of region up to which every plan is known: its chunks are
  // queued in slot order, so a slot before the first not yet planned and no
  // later than the last queued holds a plan made, or no chunk to plan.
  static int planned_upto(RegionPlans *region) {
    const std::deque<Reading *> &unplanned = region->unplanned;
    if (!unplanned.empty()) return unplanned.front()->chunk.source.index - 1;
    return region->ended ? kRegionChunks - 1 : region->taken_upto;
  }

  bool plan_known(int64_t x, int64_t z) {
    RegionPlans *region = region_at(x, z);
    if (region == nullptr || region->absent) return true;
    const int slot = slot_of(x, z);
    if (!region->ahead.empty() && region->ahead[slot] != 0) return region->ahead_read[slot] != 0;
    // A slot inside a file only read ahead is no neighbour of a chunk walked.
    return !region->begun || slot <= planned_upto(region);
  }

  ChunkPlan plan_at(int64_t x, int64_t z) {
    if (plans_given_) {
      const auto found = given_plans_.find({x, z});
      return found == given_plans_.end() ? nullptr : found->second;
    }
    RegionPlans *region = region_at(x, z);
    if (region == nullptr || region->absent || region->plans.empty()) return nullptr;
    return region->plans[static_cast<size_t>(slot_of(x, z))];
  }

  bool neighbour_plans_known(const Reading &reading) {
    if (plans_given_ || reading.region == nullptr) return true;
    const ChunkSource &source = reading.chunk.source;
    if (!plan_known(source.x, source.z)) return false;
    for (const auto &[dx, dz] : kNeighbourOffsets)
      if (!plan_known(int64_t{source.x} + dx, int64_t{source.z} + dz)) return false;
    return true;
  }

  void hand_neighbour_plans(Reading *reading) {
    ReadChunk &chunk = reading->chunk;
    if (reading->plan_given) chunk.plan = plan_at(chunk.source.x, chunk.source.z);
    for (size_t k = 0; k < kNeighbourOffsets.size(); ++k)
      chunk.neighbour_plans[k] = plan_at(int64_t{chunk.source.x} + kNeighbourOffsets[k][0],
                                         int64_t{chunk.source.z} + kNeighbourOffsets[k][1]);
  }

  // On the walk's thread, as it begins the region file at file: makes its
  // plans' record, and reads ahead the chunks facing it of the neighbouring
  // region files the walk has not begun (those it begins later: their chunks
  // are as the run found them), so that the edits along this file's edges
  // find their plans.  The chunks of a file's other sides are planned by its
  // own walk, unless another file is begun before it there.
  void begin_region_plans(const std::string &file) {
    const size_t cut = file.rfind('/') + 1;
    int32_t rx, rz;
    if (!parse_region_name(file.substr(cut), extension_, &rx, &rz)) return;
    struct Side {
      int32_t rx, rz;
      std::vector<int> slots;
    };
    std::vector<Side> to_read;
    {
      std::lock_guard<std::mutex> lock(mu_);
      RegionPlans &own = regions_[{rx, rz}];
      own.begun = true;
      own.plans.resize(kRegionChunks);
      walking_ = &own;
      for (const auto &[dx, dz] : kNeighbourOffsets) {
        const int64_t nx = int64_t{rx} + dx, nz = int64_t{rz} + dz;
        const auto [entry, created] = regions_.try_emplace({nx, nz});
        RegionPlans &neighbour = entry->second;
        if (created &&
            (nx < std::numeric_limits<int32_t>::min() || nx > std::numeric_limits<int32_t>::max() ||
             nz < std::numeric_limits<int32_t>::min() || nz > std::numeric_limits<int32_t>::max() ||
             !region_meets_rectangle(static_cast<int32_t>(nx), static_cast<int32_t>(nz), filters_)))
          neighbour.absent = true;
        if (neighbour.absent || neighbour.begun) continue;
        // Its column or row next to this file, or its corner.
        Side side{static_cast<int32_t>(nx), static_cast<int32_t>(nz), {}};
        if (neighbour.ahead.empty()) {
          neighbour.ahead.resize(kRegionChunks);
          neighbour.ahead_read.resize(kRegionChunks);
          neighbour.plans.resize(kRegionChunks);
        }
        for (int slot = 0; slot < kRegionChunks; ++slot) {
          const int x = slot % kRegionWidth, z = slot / kRegionWidth;
          if ((dx != 0 && x != (dx > 0 ? 0 : kRegionWidth - 1)) ||
              (dz != 0 && z != (dz > 0 ? 0 : kRegionWidth - 1)) ||
              neighbour.ahead[static_cast<size_t>(slot)] != 0)
            continue;
          neighbour.ahead[static_cast<size_t>(slot)] = 1;  // unknown until read
          side.slots.push_back(slot);
        }
        if (!side.slots.empty()) to_read.push_back(std::move(side));
      }
    }
    for (const Side &side : to_read) read_ahead(file.substr(0, cut), side.rx, side.rz, side.slots);
  }

  // Loads the region file (rx, rz) of the folder dir and queues the reading
  // of the chunks in slots that the walk's filters pass.  A file that cannot
  // be loaded the first time counts as absent (the walk reports it when it
  // comes to it).
  void read_ahead(const std::string &dir, int32_t rx, int32_t rz, const std::vector<int> &slots) {
    const std::string file =
        dir + "r." + std::to_string(rx) + "." + std::to_string(rz) + "." + extension_;
    auto region = std::make_shared<RegionFile>();
    const bool loaded = region->load(file).ok();
    std::vector<std::unique_ptr<Reading>> readings;
    if (loaded) {
      for (const int slot : slots) {
        if (region->slot(slot).state == SlotState::kAbsent) continue;
        auto reading = std::make_unique<Reading>();
        if (region_chunk_source(*region, file, file, rx, rz, slot, filters_,
                                &reading->chunk.source))
          continue;
        reading->chunk.region = region;
        readings.push_back(std::move(reading));
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    RegionPlans &plans = regions_[{rx, rz}];
    if (!loaded && !plans.loaded_ahead) plans.absent = true;
    plans.loaded_ahead = plans.loaded_ahead || loaded;
    // Known at once: no chunk the walk hands out is there.
    for (const int slot : slots) plans.ahead_read[static_cast<size_t>(slot)] = 1;
    for (std::unique_ptr<Reading> &reading : readings) {
      plans.ahead_read[static_cast<size_t>(reading->chunk.source.index)] = 0;
      reading->region = &plans;
      ahead_reads_.push_back(std::move(reading));
    }
    if (!readings.empty()) work_ready_.notify_all();
  }

  // Reads one chunk read ahead for its plan; the lock is held on entry and
  // on return.
  void read_chunk_ahead(std::unique_lock<std::mutex> *lock) {
    std::unique_ptr<Reading> reading = std::move(ahead_reads_.front());
    ahead_reads_.pop_front();
    lock->unlock();
    read_for_plan(&reading->chunk, next_, opt_);
    RegionPlans *region = reading->region;
    const auto slot = static_cast<size_t>(reading->chunk.source.index);
    ChunkPlan plan = std::move(reading->chunk.plan);
    reading.reset();
    lock->lock();
    region->plans[slot] = std::move(plan);
    region->ahead_read[slot] = 1;
    reserve_inspected();
  }

  // Once the region file of plans is handed on, all its chunks edited: its
  // plans inside the ring are needed no more, and those of its ring (and of
  // its neighbours') once every neighbour of theirs is handed on as well.
  // What is released is destroyed outside the lock (release_outside_lock).
  void finish_region(RegionPlans *plans) {
    plans->finished = true;
    for (int slot = 0; slot < kRegionChunks; ++slot)
      if (!on_ring(slot)) released_.push_back(std::move(plans->plans[static_cast<size_t>(slot)]));
    for (auto entry = regions_.begin(); entry != regions_.end(); ++entry)
      if (&entry->second == plans) {
        const auto [rx, rz] = entry->first;
        release_if_unneeded(rx, rz);
        for (const auto &[dx, dz] : kNeighbourOffsets) release_if_unneeded(rx + dx, rz + dz);
        break;
      }
  }

  void release_if_unneeded(int64_t rx, int64_t rz) {
    const auto found = regions_.find({rx, rz});
    if (found == regions_.end()) return;
    RegionPlans &plans = found->second;
    if (!plans.finished || plans.plans.empty()) return;
    for (const auto &[dx, dz] : kNeighbourOffsets) {
      const auto neighbour = regions_.find({rx + dx, rz + dz});
      if (neighbour != regions_.end() && !neighbour->second.absent && !neighbour->second.finished)
        return;
    }
    for (ChunkPlan &plan : plans.plans) released_.push_back(std::move(plan));
    std::vector<ChunkPlan>().swap(plans.plans);
  }
  bool may_read() const { return !queue_.empty() && may_read_more(); }

  void hand_on(Call *c) {
    switch (c->kind) {
      case Call::kChunk:
        next_->take(&c->reading->chunk);
        break;
      case Call::kFiltered:
        next_->filtered(c->filter);
        break;
      case Call::kBeginRegion:
        next_->begin_region(std::move(c->region), c->file);
        break;
      case Call::kEndRegion:
        next_->end_region();
        --regions_pending_;
        break;
    }
  }

  // Chunks the walk may keep ahead, for a stage that reaches the neighbours
  // with room for the window of chunks each edit waits for.
  size_t capacity() const {
    return batch_capacity() + (reaches_ ? kNeighbourSlotsAhead + kChunksPerHandOver + 1 : 0);
  }

  size_t batch_capacity() const {
    return std::min(kChunksPerThread * (pool_.threads() + 1), kMaxChunksAhead);
  }

  bool head_ready() const {
    return pending_.empty() || pending_.front().kind != Call::kChunk ||
           pending_.front().reading->done;
  }

  // True when the walk's thread, waiting for room ahead, has enough to hand
  // on: half the chunks it may keep ahead read in a row at the head, or a
  // call that is not a chunk after those read, or everything read.  Waking
  // it once for so many chunks rather than for each saves most of the
  // wake-ups, which cost it more than handing a chunk on.
  bool batch_ready() const {
    size_t read = 0;
    for (const Call &c : pending_) {
      if (c.kind != Call::kChunk) return true;
      if (!c.reading->done) return read >= batch_capacity() / 2;
      ++read;
    }
    return true;
  }

  // Hands on what is ready, waiting for the chunks at the head (and doing the
  // pool's work meanwhile) until room holds.
  template <typename Room>
  void hand_on_until(std::unique_lock<std::mutex> *lock, Room room) {
    for (;;) {
      hand_on_ready(lock);
      if (room()) return;
      wait_for_head(lock);
    }
  }

  // Hands on the calls at the head of the walk order that are ready, all
  // those ready at once outside the lock.
  void hand_on_ready(std::unique_lock<std::mutex> *lock) {
    while (!pending_.empty() && head_ready()) {
      do {
        ready_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        if (ready_.back().kind == Call::kChunk) --chunks_pending_;
        if (ready_.back().plans != nullptr) finish_region(ready_.back().plans);
      } while (!pending_.empty() && head_ready());
      lock->unlock();
      for (Call &c : ready_) hand_on(&c);
      ready_.clear();
      released_.clear();
      lock->lock();
    }
  }

  // Does one job of the pool's for thread self; the lock is held on entry
  // and on return.  False when there is none.  A thread edits the chunks it
  // read before it reads more, and edits those another thread read only
  // when nothing is left to read: the thread that built a chunk's tree frees
  // it at the end of the edit, which costs the allocator several times as
  // much on another thread.
  bool run_one(size_t self, std::unique_lock<std::mutex> *lock) {
    // The chunks read ahead come first: edits wait for them, and reading them
    // holds no tree.
    if (!ahead_reads_.empty()) {
      read_chunk_ahead(lock);
      if (batch_ready()) head_read_.notify_one();
      return true;
    }
    Reading *reading = take_edit(self);
    if (reading == nullptr && may_read()) {
      reading = queue_.front();
      queue_.pop_front();
      reading->reader = self;
      lock->unlock();
      read(reading);
      lock->lock();
      take_inspected(reading);
    } else {
      if (reading == nullptr && may_take_others(self)) reading = take_any_edit(self);
      if (reading == nullptr) return false;
      lock->unlock();
      edit(&reading->chunk);
      lock->lock();
      reading->done = true;
    }
    if (batch_ready()) head_read_.notify_one();
    return true;
  }

  // The first edit waiting in self's queue, or null.
  Reading *take_edit(size_t self) {
    std::deque<Reading *> &mine = edits_[self];
    if (mine.empty()) return nullptr;
    Reading *reading = mine.front();
    mine.pop_front();
    --edits_waiting_;
    return reading;
  }

  // Whether thread self edits the chunks another thread read.  For a stage
  // that reaches the neighbours only the walk's thread does: a tree waits
  // for the window after it, long enough that the thread that read it is
  // seldom the first one free, and freeing it on another thread costs the
  // allocator several times as much, on every thread at once.
  bool may_take_others(size_t self) const { return !reaches_ || self == 0; }

  // The first edit waiting in any queue, the next thread's first, or null.
  Reading *take_any_edit(size_t self) {
    if (edits_waiting_ == 0) return nullptr;
    for (size_t k = 1; k <= edits_.size(); ++k)
      if (Reading *reading = take_edit((self + k) % edits_.size())) return reading;
    return nullptr;
  }

  // A thread of the pool (self from 1): reads and edits chunks until stopped.
  void read_and_edit(size_t self) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_ready_.wait(lock, [this, self] {
        return pool_.stopping() || may_read() || !ahead_reads_.empty() || !edits_[self].empty() ||
               (edits_waiting_ > 0 && may_take_others(self));
      });
      // A thread that takes work wakes another while some is left, so that
      // the walk's thread wakes one for all it hands over.
      if (queue_.size() + edits_waiting_ + ahead_reads_.size() > 1) work_ready_.notify_one();
      if (!run_one(self, &lock)) return;
    }
  }

  // The walk's thread, until the chunks at the head can be handed on: it
  // does the pool's work meanwhile rather than sleep, so that it is one of
  // the threads -j asks for, and sleeps only when there is none.
  void wait_for_head(std::unique_lock<std::mutex> *lock) {
    while (!batch_ready()) {
      const uint64_t before = chunkedit_walk_thread_timed ? thread_time_ns() : 0;
      if (run_one(0, lock)) {
        if (chunkedit_walk_thread_timed)
          chunkedit_walk_thread_helped_ns += thread_time_ns() - before;
      } else {
        head_read_.wait(*lock, [this] { return batch_ready() || !edits_[0].empty(); });
      }
    }
  }

  static uint64_t thread_time_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  }

  void stop() { pool_.stop({&work_ready_}); }

  const options *const opt_;
  ChunkStage *const next_;
  const bool reaches_;  // next_->reaches_neighbours()
  bool queued_;         // the chunks go through the queues (else each is done as taken)
  const WalkFilters filters_;
  const char *const extension_;               // of the region files walked
  std::shared_ptr<const RegionFile> region_;  // the region file being walked

  WorkQueue pool_;  // the threads but the walk's
  std::mutex &mu_ = pool_.mutex();
  std::condition_variable work_ready_;  // a chunk was queued, or stopping
  std::condition_variable head_read_;   // batch_ready() became true
  std::deque<Call> pending_;            // in walk order; guarded by mu_
  size_t chunks_pending_ = 0;           // chunks in pending_; guarded by mu_
  size_t regions_pending_ = 0;          // region files begun in pending_; the walk's thread's own
  std::deque<Reading *> queue_;         // to read; guarded by mu_
  std::deque<Reading *> unreserved_;    // in walk order, draws not yet reserved; guarded by mu_
  size_t trees_waiting_ = 0;  // those of them read that take draws, holding trees; guarded by mu_
  // To edit, by the thread that read them (edits_.size() threads), and
  // their number; guarded by mu_.
  std::vector<std::deque<Reading *>> edits_;
  size_t edits_waiting_ = 0;
  // The walk's thread's own: chunks visited but not yet queued, and calls
  // being handed on.
  std::vector<std::unique_ptr<Reading>> incoming_;
  std::vector<Call> ready_;

  // For a stage that reaches the neighbours: what is known of each region
  // file's plans (guarded by mu_); the record of the file being walked (the
  // walk's thread's own pointer); the chunks to read ahead of their walk
  // (guarded by mu_); plans released, destroyed outside the lock (the walk's
  // thread's own); and, in a world of chunk files, the plans made before the
  // walk (only read once it began).
  std::map<std::pair<int64_t, int64_t>, RegionPlans> regions_;
  RegionPlans *walking_ = nullptr;
  std::deque<std::unique_ptr<Reading>> ahead_reads_;
  std::vector<ChunkPlan> released_;
  ChunkPlans given_plans_;
  bool plans_given_ = false;
};

ReadEditPool::ReadEditPool(int threads, const options *opt, ChunkStage *next, bool writes)
    : impl_(std::make_unique<Impl>(threads, opt, next)), writes_(writes) {}

ReadEditPool::~ReadEditPool() = default;

void ReadEditPool::filtered(WalkFilter filter) {
  impl_->call(Call{Call::kFiltered, filter, nullptr, {}, nullptr});
}

void ReadEditPool::begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
  impl_->begin_region(std::move(region), file);
}

void ReadEditPool::end_region() {
  impl_->end_region();
}

void ReadEditPool::plan_ahead(ChunkPlans plans) {
  impl_->plan_ahead(std::move(plans));
}

void ReadEditPool::take(const ChunkSource &source) {
  impl_->take(source);
}

void ReadEditPool::finish() {
  impl_->hand_on_all();
  impl_->next()->finish();
}

bool ReadEditPool::reads_ahead() const {
  return impl_->reads_ahead();
}
