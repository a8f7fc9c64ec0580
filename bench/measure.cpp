// measure [-t LIB] COMMAND [ARG]... -- runs the command with its output
// discarded and prints its wall time in microseconds, its peak resident
// memory in KiB (the largest resident set of the process, as the kernel
// counts it) and the processor time of all its threads in microseconds.
// With -t, LIB (bench/thread_time.c) is preloaded into the command, and a
// fourth number follows: the processor time of its main thread alone in
// microseconds (-1 when the command did not exit normally).  Exits with the
// command's status.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

long long us(const timeval &t) {
  return t.tv_sec * 1000000LL + t.tv_usec;
}

}  // namespace

int main(int argc, char **argv) {
  const char *thread_lib = nullptr;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    thread_lib = argv[2];
    first = 3;
  }
  if (argc <= first) {
    fprintf(stderr, "Usage: measure [-t LIB] COMMAND [ARG]...\n");
    return 2;
  }
  char thread_file[] = "/tmp/measure-XXXXXX";
  if (thread_lib != nullptr) {
    const int fd = mkstemp(thread_file);
    if (fd < 0) {
      perror("measure: mkstemp");
      return 2;
    }
    close(fd);
  }
  const long long start = now_us();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (thread_lib != nullptr) {
      setenv("LD_PRELOAD", thread_lib, 1);
      setenv("MEASURE_THREAD_TIME", thread_file, 1);
    }
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status;
  rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("measure: wait4");
    return 2;
  }
  const long long wall = now_us() - start;
  printf("%lld %ld %lld", wall, usage.ru_maxrss, us(usage.ru_utime) + us(usage.ru_stime));
  if (thread_lib != nullptr) {
    long long thread_us = -1;
    if (FILE *in = fopen(thread_file, "r")) {
      if (fscanf(in, "%lld", &thread_us) != 1) thread_us = -1;
      fclose(in);
    }
    unlink(thread_file);
    printf(" %lld", thread_us);
  }
  printf("\n");
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
