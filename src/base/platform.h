// base/platform.h -- what the tool asks of the system beyond its files: the
// command line's text, the terminal, the processors, the allocator.  Files go
// through base/file_system.h.
#ifndef CHUNKEDIT_BASE_PLATFORM_H_
#define CHUNKEDIT_BASE_PLATFORM_H_

#include <ctime>
#include <string>

// Readies the program's input and output; called once, first thing in main,
// with main's arguments.  On Windows: *argv becomes the command line in
// UTF-8 (the arguments main gets are in the system's code page, which cannot
// hold every folder name), the console shows UTF-8, standard input, output and
// error are binary (a line ends in "\n" as on Linux, in a file or a pipe; the
// console itself starts a new line at "\n"), and the console is asked to
// understand the status line's terminal sequences.  Elsewhere it changes
// nothing.
void start_program(int *argc, char ***argv);

// Keeps memory the program frees for its next use rather than giving it back
// to the system (where the C library allows it to be told).
void keep_freed_memory();

// True when standard error is a terminal that understands the status line's
// sequences (a carriage return and "erase to the end of the line").
bool stderr_is_terminal();

// The processors this process may run on (at least 1).
int available_processors();

// when as local time, "2027-01-04 01:54:30 +0100" (strftime's
// "%Y-%m-%d %H:%M:%S %z" on glibc; the Windows runtime's %z names the zone).
std::string local_time_text(std::time_t when);

#endif  // CHUNKEDIT_BASE_PLATFORM_H_
