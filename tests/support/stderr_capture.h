// What the code under test writes to standard error, for the tests that call it directly.
#ifndef CHUNKEDIT_TESTS_STDERR_CAPTURE_H_
#define CHUNKEDIT_TESTS_STDERR_CAPTURE_H_

#include <unistd.h>

#include <cstdio>
#include <string>

// Collects everything written to stderr while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  // Stops capturing and returns what was written.
  std::string text() {
    restore();
    std::string s;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  FILE *file_;
  int saved_ = -1;
};

#endif  // CHUNKEDIT_TESTS_STDERR_CAPTURE_H_
