#include "run/chunk_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/status_line.h"
#include "run/backup.h"

namespace {

// Chunks written between two flushes of the file system.  A flush waits for
// the disk, which costs about as much as compressing a few chunks, so batches
// are large; a crash leaves at most this many temporaries (or the region
// files holding them), which the next walk removes.
constexpr size_t kBatchWrites = 256;

// Chunks a batch holds at most, written or not: a batch keeps each chunk's
// messages until it is committed, and a run that changes few chunks would
// otherwise keep them for a whole world.
constexpr size_t kBatchChunks = 4096;

// Chunk files handed to each writer thread but not yet written: enough to
// keep the threads busy, few enough to keep memory small.
constexpr size_t kFilesPerThread = 4;

// Chunks the walk's thread collects before it hands them to the writer
// threads under one lock with one wake-up (see chunk_reader.cpp).
constexpr size_t kChunksPerHandOver = 4;

// Beyond this many writer threads more only cost memory.
constexpr int kMaxThreads = 256;

struct Target;
struct Batch;

struct Chunk {
  // The compressed document, until stored: a chunk file's at once, a region
  // file's chunks with their file.
  unsigned char *encoded;
  size_t encoded_size;
  std::string name;
  std::string messages;
  bool failed;
  bool to_write;  // it came with a document, or with the error of encoding one
  int index;      // the slot of a region file's chunk
  Target *target;
  int write_errno = 0;  // this chunk's own write-back failed, with this error
};

// A region chunk's external file, written to a temporary beside it.
struct ExternalFile {
  int index;  // the chunk's slot
  std::string file;
  char *temporary = nullptr;  // written, not yet committed
};

// One file to replace: a chunk file, or a region file with its chunks.
struct Target {
  std::string file;
  bool in_region = false;                    // a region file, not a chunk file
  std::shared_ptr<const RegionFile> region;  // its old content, until no more needed
  bool external_chunks = false;              // a region's large chunks go to external files
  uint32_t timestamp = 0;
  Batch *batch = nullptr;
  std::vector<std::unique_ptr<Chunk>> chunks;
  size_t writes = 0;          // chunks with a document to write
  size_t unwritten = 0;       // of those, a chunk file's not yet written; guarded by mu_
  bool closed = false;        // no more chunks come; guarded by mu_
  char *temporary = nullptr;  // written, not yet committed
  dev_t device = 0;           // of the temporary's file system
  int write_errno = 0;        // writing the file failed, with this error
  int backup_errno = 0;       // keeping the old file failed, with this error
  // A region's chunks stored in external files, committed before the region
  // file whose stubs point at them; and the external files of chunks stored
  // back in the region, removed once the region file is committed.
  std::vector<ExternalFile> externals;
  std::vector<std::string> obsolete_externals;

  ~Target() {
    for (auto &c : chunks) free(c->encoded);
    free(temporary);
    discard_externals();
  }

  // Removes the temporaries of the external files not yet committed.
  void discard_externals() {
    for (ExternalFile &e : externals) {
      if (e.temporary != nullptr) unlink(e.temporary);
      free(e.temporary);
    }
    externals.clear();
  }
};

// What the walk's thread did, kept until it hands it over: a chunk come
// (first_write when it is its target's first), or a target closed.
struct Handed {
  Chunk *chunk;
  Target *closed;
  bool first_write;
};

// Files that are flushed to the disk together, in walk order.
struct Batch {
  std::vector<std::unique_ptr<Target>> targets;
  size_t chunks = 0;
  size_t writes = 0;    // chunks with a document to write
  size_t unstored = 0;  // targets with writes whose temporary is not yet written
};

// The errno of a failed library call, which may leave errno alone.
int failure_errno() {
  return errno != 0 ? errno : EINVAL;
}

// Notes the file system that holds the target's temporary.
void note_device(Target *target) {
  struct stat st;
  if (stat(target->temporary, &st) == 0) target->device = st.st_dev;
}

// Writes the bytes to a temporary beside the target's file.
void store_bytes(Target *target, const unsigned char *data, size_t size) {
  errno = 0;
  if (nbt_store_temporary(data, size, target->file.c_str(), &target->temporary) != NBT_OK) {
    target->write_errno = failure_errno();
    return;
  }
  note_device(target);
}

// Writes a chunk file's document to its target's temporary (a chunk file is
// its target's only chunk) and releases it.
void store_chunk_file(Chunk *chunk) {
  store_bytes(chunk->target, chunk->encoded, chunk->encoded_size);
  free(chunk->encoded);
  chunk->encoded = nullptr;
}

// Writes the chunk's payload to a temporary beside its external file and
// returns the update of its slot: the stub.  False, with the chunk's error
// set, when that fails.
bool store_external(Target *target, Chunk *chunk, ChunkUpdate *update) {
  ExternalFile external{chunk->index, {}, nullptr};
  if (!external_chunk_path(target->file, chunk->index, &external.file)) {
    chunk->write_errno = EFBIG;  // only walked region files come here, all aptly named
    return false;
  }
  errno = 0;
  if (nbt_store_temporary(chunk->encoded, chunk->encoded_size, external.file.c_str(),
                          &external.temporary) != NBT_OK) {
    chunk->write_errno = failure_errno();
    return false;
  }
  target->externals.push_back(std::move(external));
  update->payload = nullptr;
  update->payload_size = 0;
  update->compression |= kExternalFlag;
  return true;
}

// Writes the target's new content to a temporary once every chunk of it is
// in: a region file's chunks zlib-compressed, as the game writes them,
// each too large for the region in its external file when the world may hold
// such files.
void store(Target *target) {
  if (!target->in_region) return;  // its chunk was stored when it came
  const RegionFile &old = *target->region;
  std::vector<ChunkUpdate> updates;
  try {
    for (const auto &c : target->chunks) {
      if (c->encoded == nullptr) continue;
      ChunkUpdate update{c->index, c->encoded, c->encoded_size, kCompressionZlib,
                         target->timestamp};
      if (target->external_chunks && !fits_in_region(c->encoded_size) &&
          !store_external(target, c.get(), &update))
        continue;
      updates.push_back(update);
    }
    if (!updates.empty()) {
      std::vector<int> too_large;
      std::vector<unsigned char> image = build_region_image(old, updates, &too_large);
      for (const auto &c : target->chunks)
        if (std::find(too_large.begin(), too_large.end(), c->index) != too_large.end())
          c->write_errno = EFBIG;
      for (ExternalFile &e : target->externals) {
        if (std::find(too_large.begin(), too_large.end(), e.index) == too_large.end()) continue;
        unlink(e.temporary);
        free(e.temporary);
        e.temporary = nullptr;
      }
      std::erase_if(target->externals,
                    [](const ExternalFile &e) { return e.temporary == nullptr; });
      if (too_large.size() < updates.size()) store_bytes(target, image.data(), image.size());
      for (const ChunkUpdate &u : updates) {
        const RegionSlot &was = old.slot(u.index);
        std::string file;
        if (was.state == SlotState::kPresent && (was.compression & kExternalFlag) &&
            !(u.compression & kExternalFlag) &&
            std::find(too_large.begin(), too_large.end(), u.index) == too_large.end() &&
            external_chunk_path(target->file, u.index, &file))
          target->obsolete_externals.push_back(file);
      }
    }
  } catch (const std::bad_alloc &) {
    target->write_errno = ENOMEM;
  }
  // Without a new region file no stub points at them.
  if (target->temporary == nullptr) {
    target->discard_externals();
    target->obsolete_externals.clear();
  }
  for (auto &c : target->chunks) {
    free(c->encoded);
    c->encoded = nullptr;
  }
  // The new content is in the temporary: the old is needed no more while the
  // batch waits to be committed.
  target->region.reset();
}

}  // namespace

// With one thread, everything happens in the calls of the walk.  With more,
// the writer threads write each file's temporary once all its chunks are in
// while the walk goes on, and one committer thread
// flushes, renames and reports each batch once all of it is written, while
// the next batch fills.
class ChunkWriter::Impl {
 public:
  Impl(int threads, bool verbose, Backup *backup, bool external_chunks)
      : verbose_(verbose),
        external_chunks_(external_chunks),
        backup_(backup),
        open_(std::make_unique<Batch>()) {
    try {
      threads = std::min(threads, kMaxThreads);
      for (int i = 0; threads > 1 && i < threads; ++i) workers_.emplace_back([this] { work(); });
      if (!workers_.empty()) committer_ = std::thread([this] { commit(); });
    } catch (const std::system_error &) {
      stop();  // one thread, same result
    }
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

  void begin_region(std::shared_ptr<const RegionFile> region, std::string file,
                    uint32_t timestamp) {
    auto target = std::make_unique<Target>();
    target->file = std::move(file);
    target->in_region = true;
    target->region = std::move(region);
    target->external_chunks = external_chunks_;
    target->timestamp = timestamp;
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
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return sealed_.empty(); });
  }

  uint64_t not_written() const { return not_written_; }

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
              document.data != nullptr || document.error != 0, index, current_, document.error});
    Chunk *chunk = owned.get();
    current_->chunks.push_back(std::move(owned));
    ++open_->chunks;
    if (document.data == nullptr) return;
    ++current_->writes;
    ++open_->writes;
    if (workers_.empty()) {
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
    if (workers_.empty()) {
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
    if (workers_.empty()) {
      commit_batch(open_.get());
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
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || !stores_.empty(); });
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

  // Committer thread.
  void commit() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      batch_written_.wait(lock, [this] {
        return (stopping_ && sealed_.empty()) ||
               (!sealed_.empty() && sealed_.front()->unstored == 0);
      });
      if (sealed_.empty()) return;
      Batch *batch = sealed_.front().get();
      lock.unlock();
      commit_batch(batch);
      lock.lock();
      sealed_.pop_front();
      room_.notify_all();
    }
  }

  size_t queue_capacity() const { return kFilesPerThread * workers_.size(); }

  // Counts in a region file about to be queued for the writer threads, first
  // waiting while each of them has one: a region file waiting holds its old
  // content and every chunk written into it, so that readers faster than the
  // writers would otherwise hold a growing part of the world.
  void wait_for_room_to_store(std::unique_lock<std::mutex> *lock) {
    wait_for_room(lock, [this] { return regions_to_store_ < workers_.size(); });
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

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    batch_written_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
    if (committer_.joinable()) committer_.join();
  }

  // Keeps the old files, flushes a written batch to the disk, renames each
  // temporary over its file and reports each chunk, in walk order.  External
  // files go first, so that no region file's stub points at one that is not
  // in place; the external files of chunks back in their region go last.
  void commit_batch(Batch *batch) {
    keep_old_files(*batch);
    int sync_errno = flush_temporaries(*batch);
    commit_externals(*batch, sync_errno);
    for (const std::unique_ptr<Target> &target : batch->targets) {
      const bool committed = target->temporary != nullptr && sync_errno == 0;
      rename_temporary(target.get(), sync_errno);
      if (committed && target->write_errno == 0)
        for (const std::string &file : target->obsolete_externals) unlink(file.c_str());
      for (const std::unique_ptr<Chunk> &chunk : target->chunks) report(*target, *chunk);
    }
  }

  // Keeps in the backup every file the batch will replace or remove: a region
  // file with the external files its new content replaces or drops; and lists
  // the external files it creates.  Keeping comes before the flush, which
  // makes a kept link durable along with the temporaries; the backup's sync
  // puts the copies in place and flushes the manifest once for the batch.  A
  // file of a target that could not be kept makes the whole target stay as
  // it was, and a failed sync every target of the batch.
  void keep_old_files(const Batch &batch) {
    if (backup_ == nullptr) return;
    for (const std::unique_ptr<Target> &target : batch.targets) {
      if (target->temporary == nullptr) continue;
      int err = backup_->keep(target->file);
      for (const ExternalFile &e : target->externals) {
        if (err != 0) break;
        err = backup_->keep(e.file);
        // A chunk new to an external file replaces none, but restore must
        // remove the file.
        if (err == ENOENT) err = backup_->note_created(e.file);
      }
      for (const std::string &file : target->obsolete_externals) {
        if (err != 0) break;
        if ((err = backup_->keep(file)) == ENOENT) err = 0;
      }
      if (err != 0) give_up(target.get(), err);
    }
    if (int err = backup_->sync(); err != 0)
      for (const std::unique_ptr<Target> &target : batch.targets)
        if (target->temporary != nullptr) give_up(target.get(), err);
  }

  // Leaves the target's file as it is: keeping it failed with error.
  static void give_up(Target *target, int error) {
    target->backup_errno = error;
    unlink(target->temporary);
    free(target->temporary);
    target->temporary = nullptr;
    target->discard_externals();
  }

  // Renames the external files of the batch over their places, and flushes
  // the renames to the disk before any region file points at them.  A target
  // one of whose external files fails keeps its old region file.
  static void commit_externals(const Batch &batch, int sync_errno) {
    std::vector<Target *> committed;
    for (const std::unique_ptr<Target> &target : batch.targets) {
      if (target->externals.empty()) continue;
      if (target->temporary == nullptr || sync_errno != 0) {
        target->discard_externals();
        continue;
      }
      for (ExternalFile &e : target->externals) {
        errno = 0;
        const int rc = nbt_commit_temporary(e.temporary, e.file.c_str());
        free(e.temporary);
        e.temporary = nullptr;
        if (rc != NBT_OK) {
          abandon(target.get(), errno != 0 ? errno : EIO);
          break;
        }
      }
      target->discard_externals();
      if (target->temporary != nullptr) committed.push_back(target.get());
    }
    std::vector<dev_t> flushed;
    for (Target *target : committed) {
      if (target->temporary == nullptr ||
          std::find(flushed.begin(), flushed.end(), target->device) != flushed.end())
        continue;
      errno = 0;
      if (nbt_sync_file_system(target->temporary) != NBT_OK) {
        const int err = errno != 0 ? errno : EIO;
        for (Target *t : committed)
          if (t->device == target->device) abandon(t, err);
        continue;
      }
      flushed.push_back(target->device);
    }
  }

  // Gives up the target's new region file, with error for its chunks.
  static void abandon(Target *target, int error) {
    target->write_errno = error;
    if (target->temporary == nullptr) return;
    unlink(target->temporary);
    free(target->temporary);
    target->temporary = nullptr;
  }

  // Flushes each file system that holds a temporary of the batch, once.
  // Returns 0, or the error of a flush that failed.
  static int flush_temporaries(const Batch &batch) {
    std::vector<dev_t> flushed;
    for (const std::unique_ptr<Target> &target : batch.targets) {
      if (target->temporary == nullptr ||
          std::find(flushed.begin(), flushed.end(), target->device) != flushed.end())
        continue;
      errno = 0;
      if (nbt_sync_file_system(target->temporary) != NBT_OK) return errno != 0 ? errno : EIO;
      flushed.push_back(target->device);
    }
    return 0;
  }

  // Renames the target's temporary over its file, or removes it when the
  // batch could not be flushed.
  static void rename_temporary(Target *target, int sync_errno) {
    if (target->temporary == nullptr) return;
    if (sync_errno != 0) {
      unlink(target->temporary);
      target->write_errno = sync_errno;
    } else {
      errno = 0;
      if (nbt_commit_temporary(target->temporary, target->file.c_str()) != NBT_OK)
        target->write_errno = errno != 0 ? errno : EIO;
    }
    free(target->temporary);
    target->temporary = nullptr;
  }

  void report(const Target &target, const Chunk &chunk) {
    if (!chunk.messages.empty()) status_clear();
    std::fputs(chunk.messages.c_str(), stderr);
    int write_errno = chunk.write_errno;
    if (write_errno == 0 && chunk.to_write) write_errno = target.write_errno;
    const bool not_kept = write_errno == 0 && chunk.to_write && target.backup_errno != 0;
    if (not_kept) {
      status_clear();
      std::fprintf(stderr, "Could not write chunk %s - could not back it up: %s\n",
                   chunk.name.c_str(), std::strerror(target.backup_errno));
      ++not_written_;
    } else if (write_errno != 0) {
      status_clear();
      std::fprintf(stderr, "Could not write chunk %s - %s\n", chunk.name.c_str(),
                   std::strerror(write_errno));
      ++not_written_;
    }
    if (verbose_ && (chunk.failed || write_errno != 0 || not_kept))
      std::fputs("Failed to update chunk.  Skipping...\n", stderr);
    status_chunk_done();
  }

  const bool verbose_;
  const bool external_chunks_;
  Backup *const backup_;         // null without -backup
  std::unique_ptr<Batch> open_;  // filled by the walk
  Target *current_ = nullptr;    // the target the walk is filling
  std::vector<Handed> outbox_;   // the walk's, not yet handed over
  size_t outbox_chunks_ = 0;     // the chunks in outbox_
  std::atomic<uint64_t> not_written_ = 0;

  std::vector<std::thread> workers_;
  std::thread committer_;
  std::mutex mu_;
  std::condition_variable work_ready_;     // work was queued, or stopping
  std::condition_variable room_;           // the queue, the region files to store or sealed_ shrank
  std::condition_variable batch_written_;  // a batch was sealed or stored, or stopping
  std::deque<Chunk *> queue_;              // chunk files to write; guarded by mu_
  std::deque<Target *> stores_;            // region files to write; guarded by mu_
  size_t regions_to_store_ = 0;  // region files in stores_ or being stored; guarded by mu_
  std::deque<std::unique_ptr<Batch>> sealed_;  // batches to commit; guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
};

ChunkWriter::ChunkWriter(int threads, bool verbose, Backup *backup, bool external_chunks)
    : impl_(std::make_unique<Impl>(threads, verbose, backup, external_chunks)) {}

ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::submit(EncodedChunk document, std::string file, std::string name,
                         std::string messages, bool failed) {
  impl_->submit(document, std::move(file), std::move(name), std::move(messages), failed);
}

void ChunkWriter::begin_region(std::shared_ptr<const RegionFile> region, std::string file,
                               uint32_t timestamp) {
  impl_->begin_region(std::move(region), std::move(file), timestamp);
}

void ChunkWriter::submit_region_chunk(int index, EncodedChunk document, std::string name,
                                      std::string messages, bool failed) {
  impl_->submit_region_chunk(index, document, std::move(name), std::move(messages), failed);
}

void ChunkWriter::end_region() {
  impl_->end_region();
}

void ChunkWriter::finish() {
  impl_->finish();
}

uint64_t ChunkWriter::not_written() const {
  return impl_->not_written();
}
