/*
 * Counts finished chunks and redraws one line on standard error, with all state in one object
 * behind one mutex. status_start resets the counts, so totals are added after it.
 * status_chunk_done counts and draws; status_clear erases but leaves counting on, while
 * status_stop also turns it off.
 */
#include "base/status_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/fixed_format.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct Status {
  std::mutex mu;
  bool on = false;
  bool shown = false;
  uint64_t total = 0;
  uint64_t done = 0;
  Clock::time_point start;
  Clock::time_point drawn;
};

Status &status() {
  static Status s;
  return s;
}

// The caller holds s.mu. The carriage return goes to the line's start and ESC[K erases from there
// to its end.
void erase(Status &s) {
  if (!s.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  s.shown = false;
}

}  // namespace

void status_start(uint64_t total) {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  s.on = true;
  s.total = total;
  s.done = 0;
  // Setting drawn too holds back the first line for 100 ms, unless the total is reached sooner.
  s.start = s.drawn = Clock::now();
}

bool status_started() {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.on;
}

void status_add_total(uint64_t n) {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  s.total += n;
}

void status_chunk_done() {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.on) return;
  ++s.done;
  const Clock::time_point now = Clock::now();
  // Chunk 40 of 40 is drawn at once, however recent the last drawing; a total of 0 never matches,
  // as done is at least 1 here.
  if (now - s.drawn < kRedrawInterval && s.done != s.total) return;
  s.drawn = now;
  const double seconds = std::chrono::duration<double>(now - s.start).count();
  const double rate = seconds > 0 ? static_cast<double>(s.done) / seconds : 0.0;
  std::fprintf(stderr, "\r%llu", static_cast<unsigned long long>(s.done));
  if (s.total > 0) {
    // A chunk-file world's total counts the names in its listings, which a
    // chunk may fail to live up to; the percentage stops at 100.
    const uint64_t percent = std::min<uint64_t>(100, s.done * 100 / s.total);
    std::fprintf(stderr, " of %llu chunks, %llu%%", static_cast<unsigned long long>(s.total),
                 static_cast<unsigned long long>(percent));
  } else {
    std::fputs(" chunks", stderr);
  }
  std::fprintf(stderr, ", %s chunks/s", fixed_text(rate, 0).c_str());
  if (s.total > 0 && rate > 0) {
    // Unsigned, so a done count past the total would wrap round without this test.
    const uint64_t to_do = s.total > s.done ? s.total - s.done : 0;
    // Rounded to whole seconds: 4500 chunks to do at 50 a second give 90, shown as 1:30.
    const auto left = static_cast<unsigned long long>(static_cast<double>(to_do) / rate + 0.5);
    std::fprintf(stderr, ", %llu:%02llu left", left / 60, left % 60);
  }
  // Erases what a longer earlier line left behind the new text.
  std::fputs("\033[K", stderr);
  std::fflush(stderr);
  s.shown = true;
}

void status_clear() {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  erase(s);
}

void status_stop() {
  Status &s = status();
  std::lock_guard<std::mutex> lock(s.mu);
  erase(s);
  s.on = false;
}
