// thread_time.c -- preloaded by measure -t into the program it times: when
// the program exits, writes the processor time of the thread that exits it
// (the main thread, for a program that returns from main) in microseconds to
// the file that MEASURE_THREAD_TIME names.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

__attribute__((destructor)) static void report_thread_time(void) {
  const char *path = getenv("MEASURE_THREAD_TIME");
  if (path == NULL) return;
  struct timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return;
  FILE *out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%lld\n", (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000);
  fclose(out);
}
