// work_queue.h -- the machinery every pool of threads of a run shares: its
// threads, the one mutex that guards the pool's queues, and the flag that
// stops it.  What a pool queues, when its threads wake and who waits for
// whom stay the pool's own (its condition variables and queues), since each
// pool is tuned for its work.
//
// A pool whose threads cannot all start runs none: the caller then does all
// the work on its own thread, which gives the same result.
#ifndef CHUNKEDIT_WORK_QUEUE_H_
#define CHUNKEDIT_WORK_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class WorkQueue {
 public:
  WorkQueue() = default;
  // Only once stopped (see stop).
  ~WorkQueue() = default;
  WorkQueue(const WorkQueue &) = delete;
  WorkQueue &operator=(const WorkQueue &) = delete;

  // Starts count more threads, the k-th running work(first + k).  Returns
  // false when one could not start: then every thread started is stopped
  // (see stop, with wake to wake them) and none runs.
  template <typename Work>
  bool start(size_t count, size_t first, Work work,
             std::initializer_list<std::condition_variable *> wake) {
    try {
      for (size_t k = 0; k < count; ++k) threads_.emplace_back([work, i = first + k] { work(i); });
      return true;
    } catch (const std::system_error &) {
      stop(wake);
      return false;
    }
  }

  // True while threads run.
  bool running() const { return !threads_.empty(); }
  size_t threads() const { return threads_.size(); }

  // Guards the pool's queues and stopping().
  std::mutex &mutex() { return mu_; }
  // Set by stop(); read under mutex().
  bool stopping() const { return stopping_; }

  // Sets stopping(), wakes every thread waiting on a condition of wake and
  // waits for the threads to end, in the order they were started.
  void stop(std::initializer_list<std::condition_variable *> wake) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    for (std::condition_variable *c : wake) c->notify_all();
    join();
  }

 private:
  void join() {
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

  std::vector<std::thread> threads_;
  std::mutex mu_;
  bool stopping_ = false;  // guarded by mu_
};

#endif  // CHUNKEDIT_WORK_QUEUE_H_
