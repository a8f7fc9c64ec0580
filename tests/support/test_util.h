// Helpers shared by the tests: scratch directories, file bytes, gzip and zlib
// streams read and written with zlib itself, running the built programs (to
// the end or killed part-way, under a file size limit or as an ordinary user),
// sample worlds made by mkworld, and holding a file lock as another run would.
#ifndef CHUNKEDIT_TESTS_TEST_UTIL_H_
#define CHUNKEDIT_TESTS_TEST_UTIL_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;

 private:
  std::string path_;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &data);
// The big-endian 32-bit number at offset in b, as region files store their
// locations, timestamps and lengths.
uint32_t get_u32(const Bytes &b, size_t offset);
// 64-bit FNV-1a of data, continued from digest: a short stand-in for content a
// test expects byte for byte.  Feed several pieces by passing each result on.
uint64_t fnv1a(const Bytes &data, uint64_t digest = 0xcbf29ce484222325u);
// Compresses data as one gzip member at zlib's default level.
Bytes gzip(const Bytes &data);
// Decompresses a whole gzip file (or returns plain data unchanged).
Bytes gunzip_file(const std::string &path);
// Compresses data as one zlib stream at the given level (-1: zlib's default);
// throws when zlib fails.
Bytes zlib(const Bytes &data, int level = -1);

// What inflate_with_zlib makes of bytes after the end of the stream.
enum class AfterStream { kIgnored, kRefused };
// Inflates the compressed stream at the start of the size bytes at data, with
// zlib itself rather than the code under test; window_bits as zlib's
// inflateInit2 takes them: 15 reads a zlib stream, 15 + 16 a gzip member,
// 15 + 32 either.  nullopt when the stream is damaged or cut short, or, with
// AfterStream::kRefused, when bytes follow its end.
std::optional<Bytes> inflate_with_zlib(const unsigned char *data, size_t size,
                                       int window_bits = 15 + 32,
                                       AfterStream after = AfterStream::kIgnored);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);

struct RunResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};
// Runs argv[0] with the arguments argv (no shell), capturing both streams.
// in_child, when given, runs in the child just before the program starts (to
// set limits, for example).
RunResult run_program(const std::vector<std::string> &argv,
                      const std::function<void()> &in_child = nullptr);

// Limits the files the calling process and the programs it starts write to
// bytes: writes past it fail with EFBIG rather than kill the process, as
// writes to a full disk fail with ENOSPC.  Meant for in_child.  The captured
// standard output and error are files too, and held to the same limit.
void limit_file_size(rlim_t bytes);

// What make_world asks mkworld for.  An empty format or seed passes no -f or
// -seed, leaving mkworld's own default.
struct WorldOptions {
  std::string format{};
  std::string seed{};
  // A failed run fails the test and lets it go on; with this, it throws
  // instead, which ends the test there.
  bool throw_on_failure = false;
};
// Runs the mkworld program at mkworld_path to make a world of the given
// number of chunks at dir/name, and returns that path.  A failed run is
// reported with mkworld's standard error.
std::string make_world(const std::string &mkworld_path, const ScratchDir &dir,
                       const std::string &name, int chunks, const WorldOptions &options = {});

// The line that ends an editing run whose walk finished, not_written of its
// chunks could not be written: "World updated" only when none.
std::string world_updated_line(size_t not_written);

// Starts argv[0] with the arguments argv (no shell) and returns its process id
// at once, -1 when it cannot fork.  Its standard output is discarded, and its
// standard error too unless err_fd is not -1.  With a file_size_limit, writes
// past that many bytes fail with EFBIG, as writes to a full disk fail with
// ENOSPC.
pid_t start_program(const std::vector<std::string> &argv, int err_fd = -1,
                    rlim_t file_size_limit = RLIM_INFINITY);

// The i-th of kills moments, spread evenly from a program's start to a tenth
// past full_run, the time a whole run takes.
std::chrono::microseconds kill_delay(std::chrono::steady_clock::duration full_run, int i,
                                     int kills);
// Starts argv[0] with the arguments argv, its output discarded, kills it with
// SIGKILL after delay and waits for it.  False when it could not be started or
// waited for.
bool run_killed_after(const std::vector<std::string> &argv, std::chrono::microseconds delay);

// Runs argv[0] with the arguments argv (no shell, output discarded) traced,
// counting the system calls of all its threads that change files (writes,
// flushes, renames, links, removals, creations), and kills it with SIGKILL
// as it enters the k-th of them (from 1), before that call is made.  Returns
// the number of such calls made or entered: k when it was killed, fewer when
// it ran to its end; -1 when it cannot be traced here.
int run_killed_at_call(const std::vector<std::string> &argv, int k);

// Holds an exclusive flock on path (created when missing) while it lives, as
// another run would; the test fails when the lock cannot be taken.
class HeldLock {
 public:
  explicit HeldLock(const std::string &path);
  ~HeldLock();
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;

 private:
  int fd_;
};

// Makes the calling process, and the programs it starts, subject to file
// permissions as an ordinary user is, also when it runs as root.  Returns
// false when root cannot give that up here.
bool drop_permission_override();

// Exit status of a child that could not give up root's permission override.
constexpr int kCannotDropRoot = 125;
// For in_child: drop_permission_override, or exit with kCannotDropRoot when
// that fails, so that the test can skip rather than fail.
void as_ordinary_user();

#endif  // CHUNKEDIT_TESTS_TEST_UTIL_H_
