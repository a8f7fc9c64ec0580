/*
 * Gives the tests their file, compression, process and permission helpers. The programs are
 * started by the same steps throughout: fork, redirect the output descriptors in the child, then
 * execv, with exit status 127 when that fails. The helpers differ in how the parent follows the
 * child: it waits for the end, returns the process id at once, kills after a delay, or steps
 * through system calls with ptrace. Functions that limit file sizes or give up permissions change
 * the calling process itself, so they belong in a forked child, before its exec.
 */
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X characters, so it needs a writable string of our
  // own.
  std::string tmpl = (fs::temp_directory_path() / "chunkedit-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The overload taking an error code reports a failed removal there rather than throwing out of
  // the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::file(const std::string &name) const {
  return path_ + "/" + name;
}

Bytes read_file(const std::string &path) {
  // Opening at the end lets tellg give the size directly.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In one read where the size is known: byte by byte, the tests' unoptimised
  // code took some 40 ms for a region file.
  const std::streamoff size = in.tellg();
  // A source that cannot seek, such as a pipe, has no known size. The failed seek leaves an error
  // state that would stop further reads, so it is cleared before reading to the end.
  if (size < 0 || !in.seekg(0)) {
    in.clear();
    in.seekg(0);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Bytes bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char *>(bytes.data()), size))
    throw std::runtime_error("cannot read " + path);
  return bytes;
}

void write_file(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Bytes 00 00 02 01 give 513. The offset is not checked: four bytes must exist from there on.
uint32_t get_u32(const Bytes &b, size_t offset) {
  return uint32_t{b[offset]} << 24 | uint32_t{b[offset + 1]} << 16 | uint32_t{b[offset + 2]} << 8 |
         b[offset + 3];
}

uint64_t fnv1a(const Bytes &data, uint64_t digest) {
  // The product wraps modulo 2^64, as the hash requires. Empty data returns the digest passed in,
  // so empty pieces do not alter a chained digest.
  for (unsigned char c : data) digest = (digest ^ c) * 0x100000001b3u;
  return digest;
}

Bytes gzip(const Bytes &data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The buffer is sized for the worst case up front, because deflate is called once with Z_FINISH
  // and must reach the end of the stream in that call.
  Bytes out(deflateBound(&zs, data.size()) + 32);
  zs.next_in = const_cast<unsigned char *>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

Bytes gunzip_file(const std::string &path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot open " + path);
  Bytes out;
  unsigned char buf[65536];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  int close_rc = gzclose(in);
  // gzread can hand out the data of a cut-off file without an error; gzclose then reports that the
  // last read ended inside a stream. Both results are therefore checked, after the close, so that
  // the handle is freed on failure too.
  if (n < 0 || close_rc != Z_OK) throw std::runtime_error("damaged gzip file " + path);
  return out;
}

Bytes zlib(const Bytes &data, int level) {
  // On the way in, size is the room in out; compress2 replaces it with the length actually
  // written.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::optional<Bytes> inflate_with_zlib(const unsigned char *data, size_t size, int window_bits,
                                       AfterStream after) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<unsigned char *>(data);
  zs.avail_in = static_cast<uInt>(size);
  Bytes out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Each round adds 64 KiB of room and sets next_out afresh, since resize may move the buffer. A
    // 100000-byte document takes two rounds, 65536 and then 34464 bytes, and is trimmed
    // afterwards. Input that stops early makes inflate return an error for lack of progress, which
    // ends the loop.
    out.resize(zs.total_out + 65536);
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = 65536;
    rc = inflate(&zs, Z_NO_FLUSH);
  }
  out.resize(zs.total_out);
  // Input left over after the stream's end is what kRefused turns down.
  const bool ended = rc == Z_STREAM_END && (after == AfterStream::kIgnored || zs.avail_in == 0);
  inflateEnd(&zs);
  if (!ended) return std::nullopt;
  return out;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string slurp_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace

RunResult run_program(const std::vector<std::string> &argv, const std::function<void()> &in_child) {
  // Output goes to temporary files rather than pipes so that a chatty program
  // cannot block on a full pipe while we wait for it.
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    // This runs after the redirection, so anything it prints is captured with the program's own
    // output.
    if (in_child) in_child();
    std::vector<char *> args;
    // The pointers borrow from argv, which outlives the exec. execv does not search PATH, so
    // argv[0] must be a path, and it needs the closing null pointer.
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit, unlike exit, does not flush the stdio buffers copied from the parent, which would
    // write their content twice.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  // A program ended by SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // Parent and child share one file offset, which stands after the child's last write, so it must
  // go back to the start before reading.
  lseek(fileno(out), 0, SEEK_SET);
  lseek(fileno(err), 0, SEEK_SET);
  r.out = slurp_fd(fileno(out));
  r.err = slurp_fd(fileno(err));
  fclose(out);
  fclose(err);
  return r;
}

void limit_file_size(rlim_t bytes) {
  // An ignored signal stays ignored across exec, so the started program sees a failed write
  // instead of dying of SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::string make_world(const std::string &mkworld_path, const ScratchDir &dir,
                       const std::string &name, int chunks, const WorldOptions &options) {
  const std::string world = dir.file(name);
  std::vector<std::string> argv = {mkworld_path};
  if (!options.format.empty()) argv.insert(argv.end(), {"-f", options.format});
  argv.insert(argv.end(), {"-n", std::to_string(chunks)});
  if (!options.seed.empty()) argv.insert(argv.end(), {"-seed", options.seed});
  argv.push_back(world);
  const RunResult r = run_program(argv);
  // Without throw_on_failure, the check below records the failure and the path is still returned,
  // even if no usable world is there.
  if (options.throw_on_failure && r.status != 0)
    throw std::runtime_error("mkworld failed: " + r.err);
  EXPECT_EQ(r.status, 0) << r.err;
  return world;
}

// The caller must wait for the returned process. The size limit is set in the child alone, leaving
// the test's own writes unaffected.
pid_t start_program(const std::vector<std::string> &argv, int err_fd, rlim_t file_size_limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    if (file_size_limit != RLIM_INFINITY) limit_file_size(file_size_limit);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

std::chrono::microseconds kill_delay(std::chrono::steady_clock::duration full_run, int i,
                                     int kills) {
  // The moments include both ends: with a full run of 1 s and 12 kills, i = 0 gives 0, i = 1 gives
  // 100 ms and i = 11 gives 1.1 s. kills must be at least 2, since kills - 1 is the divisor.
  return std::chrono::duration_cast<std::chrono::microseconds>(full_run * 11 / 10 * i /
                                                               (kills - 1));
}

bool run_killed_after(const std::vector<std::string> &argv, std::chrono::microseconds delay) {
  const pid_t pid = start_program(argv);
  // A pid of -1 must not reach kill, where it stands for every process the caller may signal.
  if (pid <= 0) return false;
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status;
  // A program that finished before the delay stays a zombie until this call, so its id cannot have
  // been reused when the signal was sent, and the result is still true.
  return waitpid(pid, &status, 0) == pid;
}

namespace {

// Whether the system call nr with the arguments args changes files: writes,
// flushes, renames, links, removals, new directories and files, and changes
// of size or permissions.
bool changes_files(uint64_t nr, const uint64_t *args) {
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_syncfs:
    case SYS_sync:
    case SYS_sync_file_range:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat:
    case SYS_symlinkat:
    case SYS_unlinkat:
    case SYS_mkdirat:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_fchown:
    case SYS_fchownat:
    case SYS_copy_file_range:
    case SYS_sendfile:
#ifdef SYS_rename
    // Architectures without these older calls define only the forms ending in "at", so the names
    // cannot be used unconditionally.
    case SYS_rename:
    case SYS_link:
    case SYS_symlink:
    case SYS_unlink:
    case SYS_rmdir:
    case SYS_mkdir:
    case SYS_chmod:
    case SYS_creat:
#endif
      return true;
    case SYS_openat:
      // The flags are the third argument here, after the directory descriptor and path, but the
      // second for plain open. An open that neither creates nor truncates does not count.
      return (args[2] & (O_CREAT | O_TRUNC)) != 0;
#ifdef SYS_open
    case SYS_open:
      return (args[1] & (O_CREAT | O_TRUNC)) != 0;
#endif
    default:
      return false;
  }
}

}  // namespace

int run_killed_at_call(const std::vector<std::string> &argv, int k) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The leak checker of a sanitized build traces the process itself at
    // its exit, which a traced process cannot be.
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(),
           1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    // Stopping before the exec gives the parent time to set the trace options, so that no call of
    // the program itself goes unseen.
    raise(SIGSTOP);
    execv(args[0], args.data());
    _exit(127);
  }
  int status;
  // TRACESYSGOOD marks system call stops with bit 0x80, TRACECLONE brings new threads under the
  // trace, and EXITKILL ends the program if the test process dies. A child that was refused
  // tracing has exited rather than stopped, and also leads to -1.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  int calls = 0;
  bool killed = false;
  ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  for (;;) {
    // Waiting for -1 with __WALL covers every traced thread, but also collects any other child of
    // the test process, so none should be running.
    const pid_t thread = waitpid(-1, &status, __WALL);
    if (thread < 0) break;
    // The end of a single thread is passed over; the loop finishes with the process itself.
    if (!WIFSTOPPED(status)) {
      if (thread == pid) break;
      continue;
    }
    int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      // A call stops its thread twice, on entry and on return; only the entry counts. The
      // increment comes last in the condition, so calls that change no files leave the count
      // alone.
      if (ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          changes_files(info.entry.nr, reinterpret_cast<const uint64_t *>(info.entry.args)) &&
          ++calls == k) {
        // The call has not been made yet, and no thread resumes.
        kill(pid, SIGKILL);
        killed = true;
      }
      signal = 0;
    } else if (signal == SIGTRAP || signal == SIGSTOP) {
      signal = 0;  // an exec, a new thread's first stop, or the first stop after the fork
    }
    // Other signals are passed on, so the program behaves as it would untraced. After the kill
    // nothing is resumed, and the loop only waits for the end.
    if (!killed) ptrace(PTRACE_SYSCALL, thread, nullptr, signal);
  }
  return calls;
}

HeldLock::HeldLock(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
  // With LOCK_NB a lock held elsewhere fails the test at once instead of hanging it.
  EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
}

HeldLock::~HeldLock() {
  close(fd_);
}

bool drop_permission_override() {
  if (geteuid() != 0) return true;
  // Root passes permission checks through these capabilities.  Taking them
  // out of the bounding set keeps a program started later from getting them
  // back.
  const int overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3];
  // The present sets are read first so that capset takes away just these three capabilities and
  // keeps the rest.
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  for (int cap : overrides) {
    // This comes before capset, while the process still has the privileges it started with; a
    // refusal means the override cannot be given up for good.
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    const uint32_t bit = 1u << cap;  // all three are below 32
    sets[0].effective &= ~bit;
    sets[0].permitted &= ~bit;
    sets[0].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, sets) == 0;
}

void as_ordinary_user() {
  if (!drop_permission_override()) _exit(kCannotDropRoot);
}

std::string world_updated_line(size_t not_written) {
  if (not_written == 0) return "World updated\n";
  return "World not fully updated: " + std::to_string(not_written) +
         (not_written == 1 ? " chunk" : " chunks") + " could not be written\n";
}
