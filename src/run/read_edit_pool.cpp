#include "run/read_edit_pool.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/chunk_message.h"
#include "base/random.h"
#include "base/work_queue.h"
#include "run/bench_hooks.h"
#include "run/tuning.h"

int chunkedit_walk_thread_timed = 0;
uint64_t chunkedit_walk_thread_helped_ns = 0;

namespace {

// A chunk being read ahead: read and inspected, then edited, then done.
struct Reading {
  ReadChunk chunk;
  bool inspected = false;    // guarded by the pool's mutex
  bool edit_queued = false;  // guarded by the pool's mutex
  bool done = false;         // to be handed on; guarded by the pool's mutex
  size_t reader = 0;         // the thread that read it (0: the walk's); guarded by the pool's mutex
};

// One call of the walk, kept until the calls before it are handed on.
struct Call {
  enum Kind { kChunk, kFiltered, kBeginRegion, kEndRegion } kind;
  WalkFilter filter = WalkFilter::kTime;     // kFiltered
  std::shared_ptr<const RegionFile> region;  // kBeginRegion
  std::string file;                          // kBeginRegion
  std::unique_ptr<Reading> reading;          // kChunk
};

}  // namespace

class ReadEditPool::Impl {
 public:
  Impl(int threads, const options *opt, ChunkStage *next) : opt_(opt), next_(next) {
    // The walk's thread is one of them (0): it does the pool's work while it
    // waits for the chunks at the head.
    threads = std::min(threads, kMaxThreads);
    edits_.resize(static_cast<size_t>(threads));
    pool_.start(edits_.size() - 1, 1, [this](size_t i) { read_and_edit(i); }, {&work_ready_});
  }

  ~Impl() {
    hand_on_all();
    stop();
  }

  bool reads_ahead() const { return pool_.running(); }

  void call(Call c) {
    if (!pool_.running()) {
      hand_on(&c);
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    publish(&lock);
    pending_.push_back(std::move(c));
    hand_on_ready(&lock);
  }

  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
    region_ = region;
    if (pool_.running()) {
      std::unique_lock<std::mutex> lock(mu_);
      publish(&lock);
      hand_on_until(&lock, [this] { return regions_pending_ < kMaxRegionsAhead; });
    }
    ++regions_pending_;
    call(Call{Call::kBeginRegion, WalkFilter::kTime, std::move(region), file, nullptr});
  }

  void end_region() {
    region_.reset();
    call(Call{Call::kEndRegion, WalkFilter::kTime, nullptr, {}, nullptr});
  }

  void take(const ChunkSource &source) {
    auto reading = std::make_unique<Reading>();
    reading->chunk.source = source;
    reading->chunk.region = region_;
    Reading *raw = reading.get();
    if (!pool_.running()) {
      read(&raw->chunk);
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
    if (!pool_.running()) return;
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
      pending_.push_back(Call{Call::kChunk, WalkFilter::kTime, nullptr, {}, std::move(reading)});
    }
    chunks_pending_ += incoming_.size();
    incoming_.clear();
    work_ready_.notify_one();  // the threads wake each other while work is left
  }

  void read(ReadChunk *chunk) {
    MessageSink sink(&chunk->messages, &chunk->source.name);
    chunk->result = read_chunk(chunk->source, opt_, &chunk->tree, &chunk->outcome);
    if (chunk->tree != nullptr) next_->inspect(chunk);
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
    if (edits(reading->chunk)) {
      if (reading->chunk.draws == 0) {
        queue_edit(reading);
      } else {
        ++trees_waiting_;
      }
    }
    reserve_inspected();
  }

  // Reserves the draws of the inspected chunks at the head of the walk order
  // not yet reserved, in walk order, and queues their edits.
  void reserve_inspected() {
    const bool reads_held = !may_read_more();
    while (!unreserved_.empty() && unreserved_.front()->inspected) {
      Reading *reading = unreserved_.front();
      unreserved_.pop_front();
      if (reading->edit_queued) continue;
      if (!edits(reading->chunk)) {
        reading->done = true;
        continue;
      }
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
  }

  bool may_read_more() const { return trees_waiting_ < kTreesWaitingPerThread * edits_.size(); }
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

  size_t capacity() const {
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
      if (!c.reading->done) return read >= capacity() / 2;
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
      } while (!pending_.empty() && head_ready());
      lock->unlock();
      for (Call &c : ready_) hand_on(&c);
      ready_.clear();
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
    Reading *reading = take_edit(self);
    if (reading == nullptr && may_read()) {
      reading = queue_.front();
      queue_.pop_front();
      reading->reader = self;
      lock->unlock();
      read(&reading->chunk);
      lock->lock();
      take_inspected(reading);
    } else {
      if (reading == nullptr) reading = take_any_edit(self);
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
      work_ready_.wait(lock,
                       [this] { return pool_.stopping() || may_read() || edits_waiting_ > 0; });
      // A thread that takes work wakes another while some is left, so that
      // the walk's thread wakes one for all it hands over.
      if (queue_.size() + edits_waiting_ > 1) work_ready_.notify_one();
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
        head_read_.wait(*lock, [this] { return batch_ready(); });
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
