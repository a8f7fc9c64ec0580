// The guards of a run, through the executable: the world lock, the strict
// command line, dry runs, and the status line and summary on a terminal.
#include <fcntl.h>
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

#include "chunkedit_program.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// Every file of a world, session.lock included, with its identity.
std::map<std::string, FileState> snapshot(const std::string &dir) {
  std::map<std::string, FileState> states;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      states[fs::relative(entry.path(), dir).string()] = file_state(entry.path().string());
  return states;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------- world lock

// What the game of 1.16 and later writes into the session.lock it locks.
const Bytes kGameMark = {0xE2, 0x98, 0x83};

// Holds session.lock as the game of 1.16 and later holds it while a world is
// open: another process writes its mark into the file and takes a record
// lock (fcntl F_SETLK) for writing over all of it, until the object goes.
class GameSession {
 public:
  explicit GameSession(const std::string &path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char locked = fd >= 0 && pwrite(fd, kGameMark.data(), kGameMark.size(), 0) == 3 &&
                                  fcntl(fd, F_SETLK, &lock) == 0
                              ? 1
                              : 0;
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      char end;
      while (read(release[0], &end, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char locked = 0;
    EXPECT_EQ(read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 1) << "the game's lock on " << path;
    close(ready[0]);
  }
  ~GameSession() {
    close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  GameSession(const GameSession &) = delete;
  GameSession &operator=(const GameSession &) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// The world-1.18.1 fixture at dir/name, with the session.lock its game left.
std::string game_world(const ScratchDir &dir, const std::string &name) {
  const std::string world = dir.file(name);
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  write_file(world + "/session.lock", kGameMark);
  return world;
}

TEST(WorldLock, AnEditingRunStampsSessionLockWithItsStartTime) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  const int64_t before = now_ms();
  const RunResult r = chunkedit({"replace", world, "1", "4"});
  const int64_t after = now_ms();
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes stamp = read_file(world + "/session.lock");
  ASSERT_EQ(stamp.size(), 8u);
  int64_t ms = 0;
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
  write_file(world + "/session.lock", {0, 0, 0, 0, 0, 0, 0, 42});
  const std::map<std::string, FileState> before = snapshot(world);
  HeldLock other(world + "/session.lock");
  for (const std::string &target : {world, world + "/DIM-1"}) {
    const RunResult r = chunkedit({"oregen", target, "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Another chunkedit run is editing " + target + "; wait until it has finished\n");
    EXPECT_EQ(snapshot(world), before);
  }
  // Reading needs no lock.
  EXPECT_EQ(chunkedit({"count", world + "/DIM-1"}).status, 0);
}

// Open in the game (a record lock, as every Java program takes), in another
// run (a flock) or in some other program (an open-file-description lock), a
// world is refused with a line saying which, before anything is touched.
TEST(WorldLock, AWorldOpenInTheGameOrAnotherRunIsRefusedTouchingNothing) {
  ScratchDir dir;
  const std::string world = game_world(dir, "world");
  const std::string lock_file = world + "/session.lock";
  const std::vector<std::string> edit = {"replace", world, "minecraft:stone", "minecraft:dirt"};
  const auto expect_refused = [&](const std::string &err) {
    const std::map<std::string, FileState> before = snapshot(world);
    const RunResult r = chunkedit(edit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(snapshot(world), before);
  };
  {
    GameSession game(lock_file);
    const std::string err = world + " is open in the game, or in another Java program (process " +
                            std::to_string(game.pid()) +
                            " locks its session.lock); close the world or stop the server, then "
                            "run chunkedit again\n";
    expect_refused(err);
    EXPECT_EQ(chunkedit({"restore", dir.file("no-backup"), world}).err, err);
  }
  {
    HeldLock other_run(lock_file);
    expect_refused("Another chunkedit run is editing " + world + "; wait until it has finished\n");
  }
  {
    const int fd = open(lock_file.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    expect_refused(world +
                   " is in use by another program (its session.lock is locked); wait until it "
                   "has finished\n");
    close(fd);
  }
  // Once the world is closed the run goes ahead, and the game's mark stays.
  const std::map<std::string, FileState> before = snapshot(world);
  const RunResult r = chunkedit(edit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(lock_file), kGameMark);
  EXPECT_NE(snapshot(world), before);
}

// While a run edits a world, the game cannot take its lock: the run holds a
// lock that excludes the game's record lock.
TEST(WorldLock, AnEditingRunHoldsALockTheGameCannotTake) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 1000, {.format = "anvil"});
  const std::string lock_file = world + "/session.lock";
  write_file(lock_file, {});
  const int fd = open(lock_file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const pid_t run = start_program({CHUNKEDIT_PATH, "replace", world, "1", "4", "-j", "1"});
  ASSERT_GT(run, 0);
  bool refused = false;
  int status = 0;
  while (!refused && waitpid(run, &status, WNOHANG) == 0) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    refused = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }
  if (refused) waitpid(run, &status, 0);
  close(fd);
  EXPECT_TRUE(refused) << "the game could have locked the world during the whole run";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
      // An argument that holds more than one number, or a number of another
      // kind, means nothing the user meant.
      {{"replace", w, "1:16", "4"},
       "Block 1:16 gives a data value above 15; data values run from 0 to 15\n"},
      {{"replace", w, "1", "35:14", "-d", "3"},
       "Block 35:14 gives data value 14 and -d gives 3: give one of them\n"},
      {{"oregen", w, "56.5"}, "Ore ID 56.5 has to be a whole number or a block name\n"},
      {{"replace", w, "10abc", "4"}, "Block ID 10abc has to be a whole number or a block name\n"},
      {{"count", w, "1", "-5.0"}, "Block ID -5.0 has to be a whole number or a block name\n"},
      {{"replace", w, "1", "4", "-e", "stone:99"},
       "Block stone:99 gives a data value above 15; data values run from 0 to 15\n"},
      {{"replace", w, "1", "4", "-e", "oak_slab"},
       "Block oak_slab stands for blocks of more than one id (125:0, 126:0, 126:8): give one of "
       "them\n"},
      {{"oregen", w, "16", "-oi", "1x"},
       "Block ID 1x of option -oi has to be a whole number or a block name\n"},
      {{"replace", w, "1", "4", "-mx", "1e2"}, "Option -mx needs a whole number, not 1e2\n"},
      {{"oregen", w, "16", "-mn", "5.5"}, "Option -mn needs a whole number, not 5.5\n"},
      {{"oregen", w, "16", "-r", "3x"}, "Option -r needs a whole number, not 3x\n"},
      {{"oregen", w, "16", "-s", "8 9"}, "Option -s needs a whole number, not 8 9\n"},
      {{"replace", w, "1", "4", "-d", "0x3"}, "Option -d needs a whole number, not 0x3\n"},
      {{"replace", w, "1", "4", "-j", "4k"}, "Option -j needs a whole number, not 4k\n"},
      {{"replace", w, "1", "4", "-seed", "1.5"}, "Option -seed needs a whole number, not 1.5\n"},
      {{"oregen", w, "16", "-bb", "0", "0", "1", "2:3"},
       "Option -bb needs a whole number, not 2:3\n"},
      {{"replace", w, "1", "4", "-mb", "1e9"},
       "Option -mb needs a whole number of seconds since 1970, not 1e9\n"},
      {{"replace", w, "1", "4", "-ma", "-1"},
       "Option -ma needs a whole number of seconds since 1970, not -1\n"},
      {{"replace", w, "1", "4", "-ma", "4294967296"},
       "Option -ma needs a whole number of seconds since 1970, not 4294967296\n"},
      {{"replace", w, "1", "4", "-p", "50%"},
       "Option -p needs a probability between 0 and 1, not 50%\n"},
      {{"replace", w, "1", "4", "-p", "50"},
       "Option -p needs a probability between 0 and 1, not 50\n"},
      {{"replace", w, "1", "4", "-p", "-0.5"},
       "Option -p needs a probability between 0 and 1, not -0.5\n"},
      {{"replace", w, "1", "4", "-p", "0.5x"},
       "Option -p needs a probability between 0 and 1, not 0.5x\n"},
      {{"replace", w, "1", "4", "-p", "nan"},
       "Option -p needs a probability between 0 and 1, not nan\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
    const RunResult r = chunkedit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(w), before);
  }
}

TEST(CommandLine, ValidLinesRunAsBefore) {
  ScratchDir dir;
  const std::string w = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  const std::vector<std::vector<std::string>> lines = {
      {"replace", w, "-5", "4"},                   // a negative id is an id
      {"replace", w, "1", "4", "-r", "3", "-oo"},  // the other tool's options are ignored
      {"replace", w, "1", "4", "-p", "1e-1"},      // a number in any notation
      {"replace", w, " +7", "4", "-seed", "-5"},   // leading space and signs
      {"count", w, "-5", "1", "-heights", "-r", "2"},
  };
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
  const RunResult dry = chunkedit({"replace", w, "1", "4", "-v", "-n", "-e", "16"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(snapshot(w), before);
  EXPECT_FALSE(fs::exists(w + "/session.lock"));

  // The stone a real run would replace, counted independently.
  const RunResult census = chunkedit({"count", w, "1", "-e", "16"});
  ASSERT_EQ(census.status, 0);
  const size_t row = census.out.find("\n     1  ");
  ASSERT_NE(row, std::string::npos);
  const unsigned long long stone = std::stoull(census.out.substr(row + 50, 15));

  const RunResult real = chunkedit({"replace", w, "1", "4", "-v", "-e", "16"});
  ASSERT_EQ(real.status, 0);
  // The same messages, then the summary.
  ASSERT_EQ(dry.err.rfind(real.err, 0), 0u) << dry.err;
  const std::string summary = dry.err.substr(real.err.size());
  EXPECT_EQ(summary.rfind("Summary of a dry run (nothing was written): 9 chunks visited, ", 0), 0u)
      << summary;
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
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  close(master);
  int wstatus = 0;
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
