// status_line.h -- one line of progress on a terminal, rewritten in place.
//
// Off unless started: then every call is cheap and prints nothing, so the
// output of a run that is not watched on a terminal stays exactly as it was.
// While the line is shown, anything else printed to standard error must be
// preceded by status_clear(), which erases it; the next chunk draws it
// again.  All functions may be called from any thread.
#ifndef CHUNKEDIT_STATUS_LINE_H_
#define CHUNKEDIT_STATUS_LINE_H_

#include <cstdint>

// Shows progress from now on; total is the number of chunks the run will
// reach when known, else 0.
void status_start(uint64_t total);

// Whether the line is shown from now on: a walk then works out the total
// (status_add_total), which costs it a look at each region file's header.
bool status_started();

// n more chunks for the run to reach, added to the total as the walk finds
// them.
void status_add_total(uint64_t n);

// One more chunk is done.  Redraws the line at most ten times a second, and
// once the total is reached: chunks done (of total, and the percentage),
// chunks per second and, with a total, time left ("40 of 40 chunks, 100%,
// 1200 chunks/s, 0:00 left").
void status_chunk_done();

// Erases the line if it is shown.
void status_clear();

// Erases the line and shows no more.
void status_stop();

#endif  // CHUNKEDIT_STATUS_LINE_H_
