// The guards of a run, through the executable: the world lock, the strict
// command line, dry runs, and the status line and summary on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// Prepends the executable's path because run_program takes argv[0] as the program to execute. The
// list is taken by value, so a caller's own arguments stay as they were.
RunResult chunkedit(std::vector<std::string> args) {
  args.insert(args.begin(), CHUNKEDIT_PATH);
  return run_program(args);
}

// Every file of a world, session.lock included, with its identity.
std::map<std::string, FileState> snapshot(const std::string &dir) {
  std::map<std::string, FileState> states;
  // Only regular files are recorded, under their path relative to dir, so an added or removed
  // empty directory goes unnoticed when two snapshots are compared.
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      states[fs::relative(entry.path(), dir).string()] = file_state(entry.path().string());
  return states;
}

// Milliseconds since the Unix epoch by the wall clock, the same unit the lock stamp is compared
// in.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------- world lock

TEST(WorldLock, AnEditingRunStampsSessionLockWithItsStartTime) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  // The clock is read on both sides of the run, so the stamp has to fall between the two readings,
  // ends included.
  const int64_t before = now_ms();
  const RunResult r = chunkedit({"replace", world, "1", "4"});
  const int64_t after = now_ms();
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes stamp = read_file(world + "/session.lock");
  ASSERT_EQ(stamp.size(), 8u);
  int64_t ms = 0;
  // The stamp is eight bytes, highest first. Each step shifts what is there up by one byte, so a
  // stamp ending in 1, 2 after zeros gives 1 * 256 + 2 = 258.
  for (unsigned char b : stamp) ms = ms << 8 | b;
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

TEST(WorldLock, ASecondRunOnTheSameWorldStopsAtOnceTouchingNothing) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "anvil"});
  // The Nether of the same world locks the world's own session.lock.
  fs::create_directories(world + "/DIM-1");
  fs::rename(world + "/region", world + "/DIM-1/region");
  // A stamp of 42 can't be mistaken for a current time, so a refused run that still wrote its
  // start time would change the snapshot taken next.
  write_file(world + "/session.lock", {0, 0, 0, 0, 0, 0, 0, 42});
  const std::map<std::string, FileState> before = snapshot(world);
  // The lock is held until the test ends, so the count at the bottom also runs while another
  // holder has the world.
  HeldLock other(world + "/session.lock");
  for (const std::string &target : {world, world + "/DIM-1"}) {
    const RunResult r = chunkedit({"oregen", target, "16"});
    EXPECT_EQ(r.status, 1);
    // The message names the directory as it was given, so the second round expects the DIM-1 path
    // although the lock file lies in its parent.
    EXPECT_EQ(r.err,
              "Another chunkedit run is editing " + target + "; wait until it has finished\n");
    EXPECT_EQ(snapshot(world), before);
  }
  // Reading needs no lock.
  EXPECT_EQ(chunkedit({"count", world + "/DIM-1"}).status, 0);
}

// ------------------------------------------------------- strict command line

TEST(CommandLine, FaultsAreRefusedWithOneLineBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string w = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  const std::map<std::string, FileState> before = snapshot(w);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is the whole of standard error, so a second message or an added usage text fails the
  // case. The -bb case gives three values where four are needed.
  const Case cases[] = {
      {{"replace", w, "1", "4", "-p"}, "Option -p needs a value\n"},
      {{"replace", w, "1", "4", "-p", "abc"}, "Option -p needs a number, not abc\n"},
      {{"oregen", w, "16", "-r", "x"}, "Option -r needs a number, not x\n"},
      {{"oregen", w, "16", "-bb", "1", "2", "3"}, "Option -bb needs 4 values\n"},
      {{"replace", w, "1", "4", "-e", "-v"}, "Option -e needs a block id or name, not -v\n"},
      {{"replace", w, "1", "4", "-P", "0.5"}, "Unknown option -P\n"},
      {{"replace", w, "1", "4", "-vvv"}, "Unknown option -vvv\n"},
      {{"replace", w, "1", "4", "5"}, "Unexpected argument 5\n"},
      {{"oregen", w, "16", "extra"}, "Unexpected argument extra\n"},
      {{"count", w, "-x"}, "Unknown option -x\n"},
      {{"oregen", w, "16", "-backup", "-v"}, "Option -backup needs a directory, not -v\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
    const RunResult r = chunkedit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // A session.lock created before the arguments were checked would show here as an extra entry.
    EXPECT_EQ(snapshot(w), before);
  }
}

TEST(CommandLine, ValidLinesRunAsBefore) {
  ScratchDir dir;
  const std::string w = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  const std::vector<std::vector<std::string>> lines = {
      {"replace", w, "-5", "4"},                   // a negative id is an id
      {"replace", w, "1", "4", "-r", "3", "-oo"},  // the other tool's options are ignored
      {"replace", w, "1", "4", "-p", "0.5x"},      // a value that starts with a number
      {"count", w, "-5", "1", "-heights", "-r", "2"},
  };
  // The lines run one after another on the same world, so later ones see the edits of earlier
  // ones. Only the exit status is checked, not what changed.
  for (const auto &args : lines) {
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << args.back() << ": " << r.err;
  }
}

TEST(CommandLine, HelpAndVersion) {
  for (const char *flag : {"--help", "-h"}) {
    const RunResult r = chunkedit({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with this text.
    EXPECT_EQ(r.out.rfind("Usage: chunkedit <tool> <world dir> [options]\n", 0), 0u);
    EXPECT_EQ(r.out, chunkedit({}).err);  // the usage, on standard output
  }
  const RunResult v = chunkedit({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("chunkedit ", 0), 0u);
}

// ----------------------------------------------------------------- dry run

TEST(DryRun, SaysWhatARunWouldDoAndTouchesNothing) {
  ScratchDir dir;
  const std::string w = make_world(MKWORLD_PATH, dir, "world", 9, {.format = "alpha"});
  fs::create_directories(w + "/0/0");
  write_file(w + "/0/0/.nbt-abc123", {1, 2, 3});  // a killed run's leftover stays
  const std::map<std::string, FileState> before = snapshot(w);
  // The dry run and the count must both come before the real run, which turns the stone, id 1,
  // into id 4 and would leave nothing to compare with.
  const RunResult dry = chunkedit({"replace", w, "1", "4", "-v", "-n", "-e", "16"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(snapshot(w), before);
  EXPECT_FALSE(fs::exists(w + "/session.lock"));

  // The stone a real run would replace, counted independently.
  const RunResult census = chunkedit({"count", w, "1", "-e", "16"});
  ASSERT_EQ(census.status, 0);
  const size_t row = census.out.find("\n     1  ");
  ASSERT_NE(row, std::string::npos);
  // The match starts at the newline before the row, so offset 50 is the row's 50th character and
  // the count is read from the 15 characters there. stoull skips the padding in front of the
  // digits.
  const unsigned long long stone = std::stoull(census.out.substr(row + 50, 15));

  const RunResult real = chunkedit({"replace", w, "1", "4", "-v", "-e", "16"});
  ASSERT_EQ(real.status, 0);
  // The same messages, then the summary.
  ASSERT_EQ(dry.err.rfind(real.err, 0), 0u) << dry.err;
  // The dry run's output was just shown to begin with all of the real run's, so what is left after
  // that length is the summary alone.
  const std::string summary = dry.err.substr(real.err.size());
  EXPECT_EQ(summary.rfind("Summary of a dry run (nothing was written): 9 chunks visited, ", 0), 0u)
      << summary;
  // The space in front keeps the number from matching the tail of a longer one: a count of 12 is
  // not found in "112 blocks changed".
  EXPECT_NE(summary.find(" " + std::to_string(stone) + " blocks changed\n"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("0 malformed, 0 not written"), std::string::npos);
}

// ------------------------------------------------------ on a terminal

// Runs args with standard error (and output) on a pseudo-terminal; returns
// everything the terminal received.
std::string run_on_terminal(std::vector<std::string> args, int *status) {
  args.insert(args.begin(), CHUNKEDIT_PATH);
  int master = -1;
  // forkpty makes the new terminal the child's standard input, output and error, so both output
  // streams arrive mixed through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // Once the child has exited and its side of the terminal is closed, Linux makes read fail with
  // EIO rather than return 0. The loop takes either as the end.
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  close(master);
  int wstatus = 0;
  // Waiting comes after the reading, since a child with much to print would block on a full
  // terminal buffer and never exit. A child killed by a signal gives a status of -1.
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return seen;
}

TEST(Terminal, AStatusLineWhileRunningThenTheSummary) {
  ScratchDir dir;
  // Enough chunks that the run outlasts the status line's first 100 ms.
  const std::string w = make_world(MKWORLD_PATH, dir, "world", 1024, {.format = "alpha"});
  int status;
  const std::string seen = run_on_terminal({"oregen", w, "16", "-j", "1"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(seen.find(" chunks/s, "), std::string::npos) << seen;  // drawn...
  EXPECT_NE(seen.find("\r\033[K"), std::string::npos);             // ...and cleared
  EXPECT_NE(seen.find("World updated\r\nSummary: 1024 chunks visited, 1024 changed"),
            std::string::npos)
      << seen;
  // The last line drawn, once every chunk is done, holds the total from the
  // start: in a chunk-file world from the listings, in a region world from the
  // headers, the chunks the filters pass over included.
  const std::string regions =
      make_world(MKWORLD_PATH, dir, "regions", 1500, {.format = "anvil", .seed = "3"});
  struct Case {
    std::vector<std::string> args;
    std::string total;
  };
  const Case cases[] = {
      {{"oregen", w, "16", "-j", "1"}, "1024"},
      {{"replace", regions, "1", "4"}, "1500"},
      {{"replace", regions, "1", "4", "-ma", "4000000000"}, "1500"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.total);
    const std::string line = run_on_terminal(c.args, &status);
    EXPECT_EQ(status, 0);
    const size_t last = line.rfind("\r" + c.total + " of " + c.total + " chunks, 100%, ");
    ASSERT_NE(last, std::string::npos) << line;
    const size_t end = line.find("\033[K", last);
    ASSERT_NE(end, std::string::npos);
    const std::string drawn = line.substr(last + 1, end - last - 1);
    EXPECT_TRUE(drawn.ends_with(" chunks/s, 0:00 left")) << drawn;
    EXPECT_EQ(line.find(" of " + c.total + " chunks, ", end), std::string::npos)
        << "a line drawn after the last chunk";
  }

  // -v prints every chunk instead; no status line comes between them.
  const std::string verbose =
      run_on_terminal({"oregen", w, "16", "-v", "-j", "1", "-bb", "-8", "-8", "7", "7"}, &status);
  EXPECT_EQ(verbose.find(" chunks/s, "), std::string::npos);
  EXPECT_NE(verbose.find("Updating chunk"), std::string::npos);
}

}  // namespace
