/*
 * Formats a run's counters as four lines on standard error, leaving standard output untouched.
 */
#include "run/summary.h"

#include <cstdio>

#include "base/fixed_format.h"

void RunSummary::print(double seconds, bool dry_run) const {
  // %llu takes an unsigned long long, while uint64_t is unsigned long on some platforms, hence the
  // cast.
  auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::fprintf(stderr, "Summary%s: %llu chunks visited, %llu changed, %llu blocks changed\n",
               dry_run ? " of a dry run (nothing was written)" : "", n(visited), n(changed),
               n(blocks_changed));
  std::fprintf(stderr,
               "  skipped: %llu by time (-mb/-ma), %llu by rectangle (-bb), %llu by -e, %llu by "
               "-ne, %llu not yet populated\n",
               n(skipped_time), n(skipped_rectangle), n(skipped_includes), n(skipped_excludes),
               n(skipped_unpopulated));
  std::fprintf(stderr, "  %llu malformed, %llu not written\n", n(malformed), n(not_written));
  // A run timed at zero seconds shows a rate of 0 instead of dividing by it; 500 chunks in 2.5 s
  // give 200.
  std::fprintf(stderr, "  %s s, %s chunks/s\n", fixed_text(seconds, 2).c_str(),
               fixed_text(seconds > 0 ? static_cast<double>(visited) / seconds : 0.0, 0).c_str());
}
