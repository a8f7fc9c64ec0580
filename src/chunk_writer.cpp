#include "chunk_writer.h"

#include <unistd.h>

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

// Chunks written between two flushes to the disk.  The first flush of a batch
// waits for the disk's journal, which costs about as much as compressing a
// few chunks, so batches are large; a crash leaves at most this many
// temporaries, which the next walk removes.
constexpr size_t kBatchWrites = 256;

// Trees handed to each writer thread but not yet written: enough to keep the
// threads busy while the walk loads the next chunk, few enough to keep memory
// small.
constexpr size_t kTreesPerThread = 2;

struct Job {
  nbt_file *tree;  // until written
  std::string file;
  std::string name;
  std::string messages;
  bool failed;
  char *temporary = nullptr;  // written, not yet committed
  int write_errno = 0;        // the write-back failed, with this error
};

// Writes the job's tree to a temporary beside its file and releases the tree.
void write_temporary(Job *job) {
  errno = 0;
  int rc = nbt_write_temporary(job->tree, job->file.c_str(), &job->temporary);
  // A document the writer cannot encode leaves errno alone.
  if (rc < 0) job->write_errno = errno != 0 ? errno : EINVAL;
  nbt_free(job->tree);
  job->tree = nullptr;
}

}  // namespace

class ChunkWriter::Impl {
 public:
  Impl(int threads, bool verbose) : verbose_(verbose) {
    for (int i = 1; threads > 1 && i <= threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error &) {
        break;  // fewer threads, same result
      }
    }
  }

  ~Impl() {
    finish();
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : workers_) t.join();
  }

  void submit(nbt_file *tree, std::string file, std::string name, std::string messages,
              bool failed) {
    auto job = std::make_unique<Job>(
        Job{tree, std::move(file), std::move(name), std::move(messages), failed});
    Job *raw = job.get();
    batch_.push_back(std::move(job));
    if (raw->tree != nullptr && raw->failed) {
      nbt_free(raw->tree);
      raw->tree = nullptr;
    }
    if (raw->tree != nullptr) {
      ++batch_writes_;
      if (workers_.empty()) {
        write_temporary(raw);
      } else {
        std::unique_lock<std::mutex> lock(mu_);
        work_done_.wait(lock, [this] { return in_flight_ < kTreesPerThread * workers_.size(); });
        queue_.push_back(raw);
        ++in_flight_;
        work_ready_.notify_one();
      }
    }
    if (batch_writes_ >= kBatchWrites) finish();
  }

  void finish() {
    if (!workers_.empty()) {
      std::unique_lock<std::mutex> lock(mu_);
      work_done_.wait(lock, [this] { return in_flight_ == 0; });
    }
    int sync_errno = flush_temporaries();
    for (const std::unique_ptr<Job> &job : batch_) {
      commit(job.get(), sync_errno);
      report(*job);
    }
    batch_.clear();
    batch_writes_ = 0;
  }

  bool write_failed() const { return write_failed_; }

 private:
  void work() {
    for (;;) {
      Job *job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      write_temporary(job);
      {
        std::lock_guard<std::mutex> lock(mu_);
        --in_flight_;
      }
      work_done_.notify_all();
    }
  }

  // Flushes every temporary of the batch to the disk.  Returns 0, or the
  // error of a flush that failed.
  int flush_temporaries() {
    for (const std::unique_ptr<Job> &job : batch_) {
      if (job->temporary == nullptr) continue;
      errno = 0;
      if (nbt_sync_temporary(job->temporary) != NBT_OK) return errno != 0 ? errno : EIO;
    }
    return 0;
  }

  // Renames the job's temporary over its chunk, or removes it when the batch
  // could not be flushed.
  static void commit(Job *job, int sync_errno) {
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
  std::vector<std::unique_ptr<Job>> batch_;  // in walk order
  size_t batch_writes_ = 0;
  bool write_failed_ = false;

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Job *> queue_;  // guarded by mu_
  size_t in_flight_ = 0;     // queued or being written; guarded by mu_
  bool stopping_ = false;    // guarded by mu_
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
