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

// One more chunk is done.  Redraws the line at most ten times a second:
// chunks done (of total), chunks per second and, with a total, time left.
void status_chunk_done();

// Erases the line if it is shown.
void status_clear();

// Erases the line and shows no more.
void status_stop();

#endif  // CHUNKEDIT_STATUS_LINE_H_
