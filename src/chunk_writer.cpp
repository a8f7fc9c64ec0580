#include "chunk_writer.h"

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
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Chunks written between two flushes of the file system.  A flush waits for
// the disk, which costs about as much as compressing a few chunks, so batches
// are large; a crash leaves at most this many temporaries, which the next
// walk removes.
constexpr size_t kBatchWrites = 256;

// Trees handed to each writer thread but not yet written: enough to keep the
// threads busy while the walk loads the next chunk, few enough to keep memory
// small.
constexpr size_t kTreesPerThread = 4;

// Beyond this many writer threads more only cost memory.
constexpr int kMaxThreads = 256;

struct Batch;

struct Job {
  nbt_file *tree;  // until written
  std::string file;
  std::string name;
  std::string messages;
  bool failed;
  Batch *batch;
  char *temporary = nullptr;  // written, not yet committed
  dev_t device = 0;           // of the temporary's file system
  int write_errno = 0;        // the write-back failed, with this error
};

// Chunks that are flushed to the disk together, in walk order.
struct Batch {
  std::vector<std::unique_ptr<Job>> jobs;
  size_t writes = 0;     // jobs with a tree to write
  size_t unwritten = 0;  // of those, handed to a writer thread and not yet written
};

// Writes the job's tree to a temporary beside its file.
void write_temporary(Job *job) {
  errno = 0;
  int rc = nbt_write_temporary(job->tree, job->file.c_str(), &job->temporary);
  // A document the writer cannot encode leaves errno alone.
  if (rc < 0) job->write_errno = errno != 0 ? errno : EINVAL;
  struct stat st;
  if (job->temporary != nullptr && stat(job->temporary, &st) == 0) job->device = st.st_dev;
}

}  // namespace

// With one thread, everything happens in submit and finish.  With more, the
// writer threads write temporaries while the walk goes on, and one committer
// thread flushes, renames and reports each batch once all of it is written,
// while the next batch fills.
class ChunkWriter::Impl {
 public:
  Impl(int threads, bool verbose) : verbose_(verbose), open_(std::make_unique<Batch>()) {
    try {
      threads = std::min(threads, kMaxThreads);
      for (int i = 0; threads > 1 && i < threads; ++i) workers_.emplace_back([this] { write(); });
      if (!workers_.empty()) committer_ = std::thread([this] { commit(); });
    } catch (const std::system_error &) {
      stop();  // one thread, same result
    }
  }

  ~Impl() {
    finish();
    stop();
  }

  void submit(nbt_file *tree, std::string file, std::string name, std::string messages,
              bool failed) {
    if (tree != nullptr && failed) {
      nbt_free(tree);
      tree = nullptr;
    }
    auto job = std::make_unique<Job>(
        Job{tree, std::move(file), std::move(name), std::move(messages), failed, open_.get()});
    Job *raw = job.get();
    open_->jobs.push_back(std::move(job));
    if (raw->tree != nullptr) {
      ++open_->writes;
      if (workers_.empty()) {
        write_temporary(raw);
        nbt_free(raw->tree);
        raw->tree = nullptr;
      } else {
        free_written_trees();
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [this] { return queue_.size() < queue_capacity(); });
        queue_.push_back(raw);
        ++open_->unwritten;
        work_ready_.notify_one();
      }
    }
    if (open_->writes >= kBatchWrites) seal();
  }

  void finish() {
    seal();
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return sealed_.empty(); });
  }

  bool write_failed() const { return write_failed_; }

 private:
  // Ends the open batch: commits it at once with one thread, else hands it to
  // the committer (waiting while it is a whole batch behind).
  void seal() {
    if (open_->jobs.empty()) return;
    if (workers_.empty()) {
      commit_batch(open_.get());
    } else {
      std::unique_lock<std::mutex> lock(mu_);
      room_.wait(lock, [this] { return sealed_.size() < 2; });
      sealed_.push_back(std::move(open_));
      batch_written_.notify_one();
    }
    open_ = std::make_unique<Batch>();
  }

  // Writer thread.
  void write() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job *job = queue_.front();
      queue_.pop_front();
      // Waking the walk only when the queue is half empty saves a wake-up
      // for every tree.
      if (queue_.size() == queue_capacity() / 2) room_.notify_all();
      lock.unlock();
      write_temporary(job);
      lock.lock();
      written_trees_.push_back(job->tree);
      job->tree = nullptr;
      if (--job->batch->unwritten == 0) batch_written_.notify_one();
    }
  }

  // Committer thread.
  void commit() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      batch_written_.wait(lock, [this] {
        return (stopping_ && sealed_.empty()) ||
               (!sealed_.empty() && sealed_.front()->unwritten == 0);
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

  size_t queue_capacity() const { return kTreesPerThread * workers_.size(); }

  // Releases the trees the writer threads are done with.  The walk's thread
  // made them, and releasing memory into its own arena spares the writers a
  // contended lock.
  void free_written_trees() {
    std::vector<nbt_file *> trees;
    {
      std::lock_guard<std::mutex> lock(mu_);
      trees.swap(written_trees_);
    }
    for (nbt_file *tree : trees) nbt_free(tree);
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
    free_written_trees();
  }

  // Flushes a written batch to the disk, renames each temporary over its
  // chunk and reports each chunk, in walk order.
  void commit_batch(Batch *batch) {
    int sync_errno = flush_temporaries(*batch);
    for (const std::unique_ptr<Job> &job : batch->jobs) {
      rename_temporary(job.get(), sync_errno);
      report(*job);
    }
  }

  // Flushes each file system that holds a temporary of the batch, once.
  // Returns 0, or the error of a flush that failed.
  static int flush_temporaries(const Batch &batch) {
    std::vector<dev_t> flushed;
    for (const std::unique_ptr<Job> &job : batch.jobs) {
      if (job->temporary == nullptr ||
          std::find(flushed.begin(), flushed.end(), job->device) != flushed.end())
        continue;
      errno = 0;
      if (nbt_sync_file_system(job->temporary) != NBT_OK) return errno != 0 ? errno : EIO;
      flushed.push_back(job->device);
    }
    return 0;
  }

  // Renames the job's temporary over its chunk, or removes it when the batch
  // could not be flushed.
  static void rename_temporary(Job *job, int sync_errno) {
    if (job->temporary == nullptr) return;
    if (sync_errno != 0) {
      unlink(job->temporary);
      job->write_errno = sync_errno;
    } else {
      errno = 0;
      if (nbt_commit_temporary(job->temporary, job->file.c_str()) != NBT_OK)
        job->write_errno = errno != 0 ? errno : EIO;
    }
    free(job->temporary);
    job->temporary = nullptr;
  }

  void report(const Job &job) {
    std::fputs(job.messages.c_str(), stderr);
    if (job.write_errno != 0) {
      std::fprintf(stderr, "Could not write chunk %s - %s\n", job.name.c_str(),
                   std::strerror(job.write_errno));
      write_failed_ = true;
    }
    if (verbose_ && (job.failed || job.write_errno != 0))
      std::fputs("Failed to update chunk.  Skipping...\n", stderr);
  }

  const bool verbose_;
  std::unique_ptr<Batch> open_;  // filled by submit
  std::atomic<bool> write_failed_ = false;

  std::vector<std::thread> workers_;
  std::thread committer_;
  std::mutex mu_;
  std::condition_variable work_ready_;         // a tree was queued, or stopping
  std::condition_variable room_;               // the queue or sealed_ shrank
  std::condition_variable batch_written_;      // a batch was sealed or written, or stopping
  std::deque<Job *> queue_;                    // trees to write; guarded by mu_
  std::vector<nbt_file *> written_trees_;      // to release; guarded by mu_
  std::deque<std::unique_ptr<Batch>> sealed_;  // batches to commit; guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
};

ChunkWriter::ChunkWriter(int threads, bool verbose)
    : impl_(std::make_unique<Impl>(threads, verbose)) {}

ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::submit(nbt_file *tree, std::string file, std::string name, std::string messages,
                         bool failed) {
  impl_->submit(tree, std::move(file), std::move(name), std::move(messages), failed);
}

void ChunkWriter::finish() {
  impl_->finish();
}

bool ChunkWriter::write_failed() const {
  return impl_->write_failed();
}
