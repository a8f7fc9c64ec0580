// chunk.cpp -- the world walk, the chunk name rules and the chunk pipeline.
#include "chunk.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_layout.h"
#include "chunk_writer.h"
#include "ensure.h"

namespace {

// Where chunk_message puts its lines while a chunk's write-back is deferred.
thread_local std::string *message_sink = nullptr;

// Collects the chunk messages of one scope into *messages.
class MessageSink {
 public:
  explicit MessageSink(std::string *messages) : previous_(message_sink) { message_sink = messages; }
  ~MessageSink() { message_sink = previous_; }
  MessageSink(const MessageSink &) = delete;
  MessageSink &operator=(const MessageSink &) = delete;

 private:
  std::string *previous_;
};

bool is_base36_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool is_field_char(char c) {
  return is_base36_digit(c) || c == '-';
}

// Reads the whole listing of dir, without "." and "..", sorted by the bytes of
// the names.  Reading it all before anything is processed keeps a rename into
// the directory (the write-back) from showing an entry twice.  Returns false,
// with errno set, when the directory cannot be opened or read.
bool read_listing(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  names->clear();
  for (;;) {
    errno = 0;
    const dirent *e = readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  int read_errno = errno;
  closedir(d);
  if (read_errno != 0) {
    errno = read_errno;
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

// A temporary that the writer leaves beside a chunk when it is killed.
bool is_leftover_temporary(const std::string &name) {
  constexpr size_t kPrefix = 5;  // ".nbt-"
  if (name.size() != kPrefix + 6 || name.compare(0, kPrefix, ".nbt-") != 0) return false;
  return std::all_of(name.begin() + kPrefix, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes the leftover temporaries among the entries of dir, from the disk
// and from entries.  Anything else, dot-files included, belongs to the user.
void remove_leftover_temporaries(const std::string &dir, std::vector<std::string> *entries) {
  std::erase_if(*entries, [&dir](const std::string &e) {
    if (!is_leftover_temporary(e)) return false;
    std::string path = dir + "/" + e;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0;
  });
}

// The number of processors this process may run on.
int available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min(online, 1024L)) : 1;
}

// The time and rectangle filters of one chunk file.
bool passes_file_filters(const char *name, const struct stat &st, const options *opt) {
  if (opt->set & OPT_TIME_FILTER) {
    uint32_t mtime = static_cast<uint32_t>(st.st_mtime);
    bool pass = (opt->set & OPT_MODIFIED_AFTER) ? mtime >= opt->m_time : mtime <= opt->m_time;
    if (!pass) return false;
  }
  if (opt->set & OPT_RECTANGLE) {
    chunk_coords cc;
    chunk_to_coords(name, &cc);
    if (cc.x < opt->x1 || cc.x > opt->x2 || cc.y < opt->y1 || cc.y > opt->y2) return false;
  }
  return true;
}

// Applies the -e and -ne filters; returns false when the chunk is to be
// skipped.
bool passes_block_filters(nbt_file *nf, const options *opt) {
  if (opt->set & OPT_INCLUDES) {
    nbt_byte_array *blocks = chunk_array(nf, "Blocks", kBlocksLength);
    for (const data_list *n = opt->includes; n != nullptr; n = n->next) {
      int count = scan_byte_array(blocks, n->data);
      if (count == 0) {
        if (opt->set & OPT_VERBOSE)
          chunk_message("Required block %d not found, skipping chunk\n", n->data);
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found %d instances of required block %d\n", count, n->data);
    }
  }
  if (opt->set & OPT_EXCLUDES) {
    nbt_byte_array *blocks = chunk_array(nf, "Blocks", kBlocksLength);
    for (const data_list *n = opt->excludes; n != nullptr; n = n->next) {
      int count = scan_byte_array(blocks, n->data);
      if (count > 0) {
        if (opt->set & OPT_VERBOSE)
          chunk_message("Found %d instances of forbiddon block %d, skipping chunk\n", count,
                        n->data);
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        chunk_message("Found 0 instances of forbiddon block %d\n", n->data);
    }
  }
  return true;
}

// True when the direct child name of parent is a byte array of length bytes.
bool has_byte_array(nbt_tag *parent, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_tag_by_name(name, parent);
  if (tag == nullptr || tag->type != TAG_BYTE_ARRAY) return false;
  const nbt_byte_array *a = nbt_cast_byte_array(tag);
  return a != nullptr && a->length == length;
}

// Result of walking one directory level.
enum class Walk { kDone, kStopped };

// What one walk shares between its levels.
struct WalkState {
  pf_type pf;
  options *opt;
  void *pf_opt;
  ChunkWriter *writer;
};

// Ends the walk with a message, which follows the reports of every chunk
// visited before.
Walk stop(WalkState *w, const char *format, const std::string &path) {
  w->writer->finish();
  std::fprintf(stderr, format, path.c_str());
  return Walk::kStopped;
}

// Visits the chunk files of the level-2 directory dir, named e1/e2 within the
// world.
Walk walk_chunk_dir(WalkState *w, const std::string &dir, const std::string &e1,
                    const std::string &e2) {
  std::vector<std::string> entries;
  if (!read_listing(dir, &entries)) return stop(w, "Could not open directory %s\n", dir);
  remove_leftover_temporaries(dir, &entries);
  const options *opt = w->opt;
  for (const std::string &e3 : entries) {
    std::string file = dir + "/" + e3;
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return stop(w, "Stat failed on %s\n", file);
    if (!S_ISREG(st.st_mode) || !check_chunkname(e3.c_str())) continue;
    if (!passes_file_filters(e3.c_str(), st, opt)) continue;
    std::string cname = e1 + "/" + e2 + "/" + e3;
    std::string messages;
    nbt_file *tree = nullptr;
    int result;
    {
      MessageSink sink(&messages);
      if (opt->set & OPT_VERBOSE) chunk_message("Updating chunk %s...\n", cname.c_str());
      result = prepare_chunk(file.c_str(), cname.c_str(), w->pf, w->opt, w->pf_opt, &tree);
    }
    w->writer->submit(tree, std::move(file), std::move(cname), std::move(messages),
                      result != CHUNK_OK);
  }
  return Walk::kDone;
}

// Calls visit(path, name) for each of the entries of dir that is a directory
// with a base-36 name, in order.
template <typename Visit>
Walk walk_base36_dirs(WalkState *w, const std::string &dir, const std::vector<std::string> &entries,
                      Visit visit) {
  for (const std::string &e : entries) {
    std::string sub = dir + "/" + e;
    struct stat st;
    if (stat(sub.c_str(), &st) != 0) return stop(w, "Stat failed on %s\n", sub);
    if (!S_ISDIR(st.st_mode) || !check_base32(e.c_str())) continue;
    if (visit(sub, e) == Walk::kStopped) return Walk::kStopped;
  }
  return Walk::kDone;
}

}  // namespace

void chunk_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (message_sink == nullptr) {
    std::vfprintf(stderr, format, args);
  } else {
    va_list again;
    va_copy(again, args);
    char line[256];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
      message_sink->append(line, static_cast<size_t>(n));
    } else if (n > 0) {
      size_t old_size = message_sink->size();
      message_sink->resize(old_size + static_cast<size_t>(n) + 1);
      std::vsnprintf(&(*message_sink)[old_size], static_cast<size_t>(n) + 1, format, again);
      message_sink->resize(old_size + static_cast<size_t>(n));
    }
    va_end(again);
  }
  va_end(args);
}

int update_all_chunks(const char *path, pf_type pf, options *opt, void *pf_opt) {
  std::fputs("Processing...\n", stderr);
  const std::string world = path;
  std::vector<std::string> top;
  if (!read_listing(world, &top)) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", path, std::strerror(errno));
    return 1;
  }
  int threads = (opt->set & OPT_JOBS) ? std::max(1, opt->jobs) : available_processors();
  ChunkWriter writer(threads, (opt->set & OPT_VERBOSE) != 0);
  WalkState w{pf, opt, pf_opt, &writer};
  Walk walk =
      walk_base36_dirs(&w, world, top, [&w](const std::string &dir1, const std::string &e1) {
        std::vector<std::string> second;
        if (!read_listing(dir1, &second)) return stop(&w, "Could not open directory %s\n", dir1);
        return walk_base36_dirs(&w, dir1, second,
                                [&](const std::string &dir2, const std::string &e2) {
                                  return walk_chunk_dir(&w, dir2, e1, e2);
                                });
      });
  writer.finish();
  if (walk == Walk::kStopped) return 1;
  std::fputs("World updated\n", stderr);
  return writer.write_failed() ? 1 : 0;
}

int check_base32(const char *str) {
  for (; *str != '\0'; ++str)
    if (!is_base36_digit(*str)) return 0;
  return 1;
}

int check_chunkname(const char *str) {
  if (str[0] != 'c' || str[1] != '.') return 0;
  const char *p = str + 2;
  for (int field = 0; field < 2; ++field) {
    while (is_field_char(*p)) ++p;
    if (*p != '.') return 0;
    ++p;
  }
  return p[0] == 'd' && p[1] == 'a' && p[2] == 't';
}

namespace {

// Decodes one base-36 field starting at p, up to the next dot or the end.
// Arithmetic wraps modulo 2^32, so over-long fields are defined (if useless).
// Returns the position of that dot or end.
const char *decode_field(const char *p, int32_t *out) {
  uint32_t value = 0;
  bool negative = false;
  for (; *p != '\0' && *p != '.'; ++p) {
    uint32_t digit = 0;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'z')
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p == '-')
      negative = true;
    value = value * 36u + digit;
  }
  if (negative) value = 0u - value;
  *out = static_cast<int32_t>(value);
  return p;
}

}  // namespace

void chunk_to_coords(const char *str, chunk_coords *cc) {
  cc->x = 0;
  cc->y = 0;
  const char *p = decode_field(str + 2, &cc->x);
  if (*p == '.') decode_field(p + 1, &cc->y);
}

int prepare_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt,
                  nbt_file **tree) {
  *tree = nullptr;
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) {
    chunk_message("nbt_init(): Failed. Get some RAM\n");
    return CHUNK_FAILED;
  }
  if (nbt_parse(nf, file) != NBT_OK || valid_chunk(nf->root) != 0) {
    chunk_message("Malformed chunk detected: %s\n", name);
    nbt_free(nf);
    return CHUNK_FAILED;
  }
  if (!passes_block_filters(nf, opt)) {
    nbt_free(nf);
    return CHUNK_OK;
  }
  pf(nf, opt, pf_opt);
  *tree = nf;
  return CHUNK_OK;
}

int update_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt) {
  nbt_file *nf;
  int result = prepare_chunk(file, name, pf, opt, pf_opt, &nf);
  if (nf == nullptr) return result;
  errno = 0;
  int written = nbt_write(nf, file);
  // The writer sets errno when the file system refused; a document it cannot
  // encode leaves errno alone.
  int write_errno = errno != 0 ? errno : EINVAL;
  nbt_free(nf);
  if (written < 0) {
    chunk_message("Could not write chunk %s - %s\n", name, std::strerror(write_errno));
    return CHUNK_NOT_WRITTEN;
  }
  return CHUNK_OK;
}

nbt_byte_array *chunk_array(nbt_file *nf, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_tag_by_name(name, nbt_find_tag_by_name("Level", nf->root));
  ENSURE(tag != NULL);
  nbt_byte_array *array = nbt_cast_byte_array(tag);
  ENSURE(array != NULL && array->length == length);
  return array;
}

int scan_byte_array(nbt_byte_array *arr, int value) {
  if (value < 0 || value > 255) return 0;
  const unsigned char *bytes = arr->content;
  return static_cast<int>(
      std::count(bytes, bytes + kBlocksLength, static_cast<unsigned char>(value)));
}

int valid_chunk(nbt_tag *nbtroot) {
  nbt_tag *level = nbt_find_tag_by_name("Level", nbtroot);
  if (level == nullptr || level->type != TAG_COMPOUND) return 1;
  if (!has_byte_array(level, "Blocks", kBlocksLength)) return 1;
  if (!has_byte_array(level, "Data", kDataLength)) return 1;
  if (!has_byte_array(level, "SkyLight", kDataLength)) return 1;
  if (!has_byte_array(level, "BlockLight", kDataLength)) return 1;
  if (!has_byte_array(level, "HeightMap", kChunkWidth * kChunkWidth)) return 1;
  return 0;
}

void free_data_list(data_list *head) {
  while (head != nullptr) {
    data_list *next = head->next;
    delete head;
    head = next;
  }
}
