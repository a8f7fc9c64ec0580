// bench_hooks.h -- the one seam between the tool and the bench: symbols
// bench/thread_time.c finds in the running program by name (the executable
// exports them, see CMakeLists.txt).  Only the read-and-edit pool uses them.
#ifndef CHUNKEDIT_BENCH_HOOKS_H_
#define CHUNKEDIT_BENCH_HOOKS_H_

#include <cstdint>

// The processor time, in nanoseconds, that the walk's thread spent on the
// pool's work while waiting for the chunks at the head, summed over every
// pool so far.  The rest of its time is the run's serial part, which no
// number of threads shortens; bench/thread_time.c reports that.  Kept only
// while chunkedit_walk_thread_timed is not 0, as bench/thread_time.c sets it
// before main: reading a thread's clock is a system call, two for each job,
// which slowed a run on two processors by 6-13%.
extern "C" int chunkedit_walk_thread_timed;
extern "C" uint64_t chunkedit_walk_thread_helped_ns;

#endif  // CHUNKEDIT_BENCH_HOOKS_H_
