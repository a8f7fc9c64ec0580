#include "run/chunk_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/work_queue.h"
#include "run/commit.h"
#include "run/tuning.h"
#include "run/write_batch.h"

namespace {

// What the walk's thread did, kept until it hands it over: a chunk come
// (first_write when it is its target's first), or a target closed.
struct Handed {
  Chunk *chunk;
  Target *closed;
  bool first_write;
};

}  // namespace

// With one thread, everything happens in the calls of the walk.  With more,
// the writer threads write each file's temporary once all its chunks are in
// while the walk goes on, and one committer thread
// flushes, renames and reports each batch once all of it is written, while
// the next batch fills.
class ChunkWriter::Impl {
 public:
  Impl(int threads, bool verbose, uint32_t timestamp, Backup *backup, bool external_chunks)
      : external_chunks_(external_chunks),
        timestamp_(timestamp),
        committer_(verbose, backup),
        open_(std::make_unique<Batch>()) {
    threads = std::min(threads, kMaxThreads);
    if (threads <= 1) return;
    // The writer threads first, then the committer: stop joins them so.
    writers_ = static_cast<size_t>(threads);
    if (!pool_.start(writers_, 0, [this](size_t) { write_files(); },
                     {&work_ready_, &batch_written_}) ||
        !pool_.start(1, 0, [this](size_t) { commit_batches(); }, {&work_ready_, &batch_written_}))
      writers_ = 0;
  }

  ~Impl() {
    finish();
    stop();
  }

  void submit(EncodedChunk document, std::string file, std::string name, std::string messages,
              bool failed) {
    auto target = std::make_unique<Target>();
    target->file = std::move(file);
    current_ = target.get();
    open_target(std::move(target));
    add_chunk(0, document, std::move(name), std::move(messages), failed);
    close_target();
  }

  void begin_region(std::shared_ptr<const RegionFile> region, std::string file) {
    auto target = std::make_unique<Target>();
    target->file = std::move(file);
    target->in_region = true;
    target->region = std::move(region);
    target->external_chunks = external_chunks_;
    target->timestamp = timestamp_;
    current_ = target.get();
    open_target(std::move(target));
  }

  void submit_region_chunk(int index, EncodedChunk document, std::string name, std::string messages,
                           bool failed) {
    add_chunk(index, document, std::move(name), std::move(messages), failed);
  }

  void end_region() { close_target(); }

  void finish() {
    hand_over();
    seal();
    if (!pool_.running()) return;
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return sealed_.empty(); });
  }

  uint64_t not_written() const { return committer_.not_written(); }

 private:
  void open_target(std::unique_ptr<Target> target) {
    target->batch = open_.get();
    std::lock_guard<std::mutex> lock(mu_);
    open_->targets.push_back(std::move(target));
  }

  void add_chunk(int index, EncodedChunk document, std::string name, std::string messages,
                 bool failed) {
    if (failed) {
      free(document.data);
      document = EncodedChunk{};
    }
    const bool region = current_->in_region;
    auto owned = std::make_unique<Chunk>(
        Chunk{document.data, document.size, std::move(name), std::move(messages), failed,
              document.data != nullptr || !document.error.ok(), index, current_, document.error});
    Chunk *chunk = owned.get();
    current_->chunks.push_back(std::move(owned));
    ++open_->chunks;
    if (document.data == nullptr) return;
    ++current_->writes;
    ++open_->writes;
    if (!pool_.running()) {
      if (!region) store_chunk_file(chunk);
      return;
    }
    // A region's chunks need no thread of their own: only its first counts.
    if (region && current_->writes > 1) return;
    outbox_.push_back(Handed{chunk, nullptr, current_->writes == 1});
    if (!region && ++outbox_chunks_ >= kChunksPerHandOver) hand_over();
  }

  void close_target() {
    Target *target = current_;
    current_ = nullptr;
    // A region file none of whose chunks is written is needed no more: only
    // the messages of its chunks wait for the batch.
    if (target->writes == 0) target->region.reset();
    if (!pool_.running()) {
      if (target->writes > 0) store(target);
    } else {
      outbox_.push_back(Handed{nullptr, target, false});
      // A region file can be stored now.
      if (target->in_region && target->writes > 0) hand_over();
    }
    if (open_->writes >= kBatchWrites || open_->chunks >= kBatchChunks) seal();
  }

  // Hands what the walk's thread did since the last call to the writer
  // threads, in order: the chunk files to store (waiting for room in the
  // queue), the region chunks that came, and the targets closed.
  void hand_over() {
    if (outbox_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    bool work = false;
    for (const Handed &h : outbox_) {
      if (h.closed != nullptr) {
        Target *target = h.closed;
        target->closed = true;
        // Every chunk is in already: some thread must still store the file.
        if (target->writes > 0 && target->unwritten == 0) {
          if (target->in_region) wait_for_room_to_store(&lock);
          stores_.push_back(target);
          work = true;
        }
        continue;
      }
      Target *target = h.chunk->target;
      if (h.first_write) ++target->batch->unstored;
      if (target->in_region) continue;  // a region's chunks wait for their file
      ++target->unwritten;
      wait_for_room(&lock, [this] { return queue_.size() < queue_capacity(); });
      queue_.push_back(h.chunk);
      work = true;
    }
    outbox_.clear();
    outbox_chunks_ = 0;
    if (work) work_ready_.notify_one();  // the threads wake each other while work is left
  }

  // Ends the open batch: commits it at once with one thread, else hands it to
  // the committer (waiting while it is a whole batch behind).
  void seal() {
    if (open_->targets.empty()) return;
    if (!pool_.running()) {
      committer_.commit(open_.get());
    } else {
      hand_over();
      std::unique_lock<std::mutex> lock(mu_);
      room_.wait(lock, [this] { return sealed_.size() < 2; });
      sealed_.push_back(std::move(open_));
      batch_written_.notify_one();
    }
    open_ = std::make_unique<Batch>();
  }

  // Writer thread: stores chunk files and region files once all their
  // chunks are in.
  void write_files() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_ready_.wait(lock,
                       [this] { return pool_.stopping() || !queue_.empty() || !stores_.empty(); });
      if (queue_.size() + stores_.size() > 1) work_ready_.notify_one();
      Target *complete = nullptr;
      if (!stores_.empty()) {
        complete = stores_.front();
        stores_.pop_front();
      } else if (!queue_.empty()) {
        Chunk *chunk = queue_.front();
        queue_.pop_front();
        // Waking the walk only when the queue is half empty saves a wake-up
        // for every chunk file.
        if (queue_.size() == queue_capacity() / 2) room_.notify_all();
        lock.unlock();
        store_chunk_file(chunk);
        lock.lock();
        Target *target = chunk->target;
        if (--target->unwritten == 0 && target->closed) complete = target;
      } else {
        return;
      }
      if (complete == nullptr) continue;
      lock.unlock();
      store(complete);
      lock.lock();
      if (complete->in_region) {
        --regions_to_store_;
        room_.notify_all();
      }
      if (--complete->batch->unstored == 0) batch_written_.notify_one();
    }
  }

  // Committer thread: commits each sealed batch, in order, once all of it
  // is stored.
  void commit_batches() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      batch_written_.wait(lock, [this] {
        return (pool_.stopping() && sealed_.empty()) ||
               (!sealed_.empty() && sealed_.front()->unstored == 0);
      });
      if (sealed_.empty()) return;
      Batch *batch = sealed_.front().get();
      lock.unlock();
      committer_.commit(batch);
      lock.lock();
      sealed_.pop_front();
      room_.notify_all();
    }
  }

  size_t queue_capacity() const { return kFilesPerThread * writers_; }

  // Counts in a region file about to be queued for the writer threads, first
  // waiting while each of them has one: a region file waiting holds its old
  // content and every chunk written into it, so that readers faster than the
  // writers would otherwise hold a growing part of the world.
  void wait_for_room_to_store(std::unique_lock<std::mutex> *lock) {
    wait_for_room(lock, [this] { return regions_to_store_ < writers_; });
    ++regions_to_store_;
  }

  // Waits until room holds, waking a writer first: what this hand-over
  // queued before has not been announced yet.
  template <typename Room>
  void wait_for_room(std::unique_lock<std::mutex> *lock, Room room) {
    if (room()) return;
    work_ready_.notify_one();
    room_.wait(*lock, room);
  }

  void stop() { pool_.stop({&work_ready_, &batch_written_}); }

  const bool external_chunks_;
  const uint32_t timestamp_;     // recorded in the header for each region chunk rewritten
  BatchCommitter committer_;     // puts each batch in place and reports it
  std::unique_ptr<Batch> open_;  // filled by the walk
  Target *current_ = nullptr;    // the target the walk is filling
  std::vector<Handed> outbox_;   // the walk's, not yet handed over
  size_t outbox_chunks_ = 0;     // the chunks in outbox_

  WorkQueue pool_;      // the writer threads and the committer thread
  size_t writers_ = 0;  // writer threads; 0: everything happens in the walk's calls
  std::mutex &mu_ = pool_.mutex();
  std::condition_variable work_ready_;     // work was queued, or stopping
  std::condition_variable room_;           // the queue, the region files to store or sealed_ shrank
  std::condition_variable batch_written_;  // a batch was sealed or stored, or stopping
  std::deque<Chunk *> queue_;              // chunk files to write; guarded by mu_
  std::deque<Target *> stores_;            // region files to write; guarded by mu_
  size_t regions_to_store_ = 0;  // region files in stores_ or being stored; guarded by mu_
  std::deque<std::unique_ptr<Batch>> sealed_;  // batches to commit; guarded by mu_
};

ChunkWriter::ChunkWriter(int threads, bool verbose, uint32_t timestamp, Backup *backup,
                         bool external_chunks)
    : impl_(std::make_unique<Impl>(threads, verbose, timestamp, backup, external_chunks)) {}

ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) {
  impl_->begin_region(std::move(region), file);
}

void ChunkWriter::end_region() {
  impl_->end_region();
}

void ChunkWriter::take(ReadChunk *chunk) {
  ChunkSource &source = chunk->source;
  EncodedChunk document = std::exchange(chunk->encoded, EncodedChunk{});
  const bool failed = chunk->result != ChunkResult::kOk;
  if (source.file.empty()) {
    impl_->submit_region_chunk(source.index, document, std::move(source.name),
                               std::move(chunk->messages), failed);
  } else {
    impl_->submit(document, std::move(source.file), std::move(source.name),
                  std::move(chunk->messages), failed);
  }
}

void ChunkWriter::finish() {
  impl_->finish();
}

uint64_t ChunkWriter::not_written() const {
  return impl_->not_written();
}
