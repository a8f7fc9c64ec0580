// thread_time.c -- preloaded by measure -t into the program it times: when
// the program exits, writes the processor time of the thread that exits it
// (the main thread, for a program that returns from main) in microseconds to
// the file that MEASURE_THREAD_TIME names.  chunkedit's main thread also
// does the readers' work while it waits for them; the time it says it spent
// so (chunkedit_walk_thread_helped_ns, kept once chunkedit_walk_thread_timed
// is set, as this does before main) is left out, so that what is written is
// the run's serial part.  Keeping that time costs the run system calls: time
// the run without this library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

__attribute__((constructor)) static void ask_for_thread_time(void) {
  if (getenv("MEASURE_THREAD_TIME") == NULL) return;
  int *timed = dlsym(RTLD_DEFAULT, "chunkedit_walk_thread_timed");
  if (timed != NULL) *timed = 1;
}

__attribute__((destructor)) static void report_thread_time(void) {
  const char *path = getenv("MEASURE_THREAD_TIME");
  if (path == NULL) return;
  struct timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return;
  long long ns = (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
  const uint64_t *helped = dlsym(RTLD_DEFAULT, "chunkedit_walk_thread_helped_ns");
  if (helped != NULL) ns -= (long long)*helped;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%lld\n", ns / 1000);
  fclose(out);
}
