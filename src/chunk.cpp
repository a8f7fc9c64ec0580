// chunk.cpp -- the world walk, the chunk name rules and the chunk pipeline.
#include "chunk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_layout.h"
#include "ensure.h"

namespace {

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

// Reads the status of path into *st; on failure reports it and returns false.
bool stat_entry(const std::string &path, struct stat *st) {
  if (stat(path.c_str(), st) == 0) return true;
  std::fprintf(stderr, "Stat failed on %s\n", path.c_str());
  return false;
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

// The Blocks array of a chunk that passed valid_chunk.
nbt_byte_array *find_blocks(nbt_file *nf) {
  nbt_tag *tag = nbt_find_tag_by_name("Blocks", nbt_find_tag_by_name("Level", nf->root));
  nbt_byte_array *blocks = tag != nullptr ? nbt_cast_byte_array(tag) : nullptr;
  ENSURE(blocks != 0);
  return blocks;
}

// Applies the -e and -ne filters; returns false when the chunk is to be
// skipped.
bool passes_block_filters(nbt_file *nf, const options *opt) {
  if (opt->set & OPT_INCLUDES) {
    nbt_byte_array *blocks = find_blocks(nf);
    for (const data_list *n = opt->includes; n != nullptr; n = n->next) {
      int count = scan_byte_array(blocks, n->data);
      if (count == 0) {
        if (opt->set & OPT_VERBOSE)
          std::fprintf(stderr, "Required block %d not found, skipping chunk\n", n->data);
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        std::fprintf(stderr, "Found %d instances of required block %d\n", count, n->data);
    }
  }
  if (opt->set & OPT_EXCLUDES) {
    nbt_byte_array *blocks = find_blocks(nf);
    for (const data_list *n = opt->excludes; n != nullptr; n = n->next) {
      int count = scan_byte_array(blocks, n->data);
      if (count > 0) {
        if (opt->set & OPT_VERBOSE)
          std::fprintf(stderr, "Found %d instances of forbiddon block %d, skipping chunk\n", count,
                       n->data);
        return false;
      }
      if (opt->set & OPT_VERY_VERBOSE)
        std::fprintf(stderr, "Found 0 instances of forbiddon block %d\n", n->data);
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

// Visits the chunk files of the level-2 directory dir, named e1/e2 within the
// world.  Sets *write_failed when a chunk could not be written back.
Walk walk_chunk_dir(const std::string &dir, const std::string &e1, const std::string &e2,
                    pf_type pf, options *opt, void *pf_opt, bool *write_failed) {
  std::vector<std::string> entries;
  if (!read_listing(dir, &entries)) {
    std::fprintf(stderr, "Could not open directory %s\n", dir.c_str());
    return Walk::kStopped;
  }
  for (const std::string &e3 : entries) {
    std::string file = dir + "/" + e3;
    struct stat st;
    if (!stat_entry(file, &st)) return Walk::kStopped;
    if (!S_ISREG(st.st_mode) || !check_chunkname(e3.c_str())) continue;
    if (!passes_file_filters(e3.c_str(), st, opt)) continue;
    if (opt->set & OPT_VERBOSE)
      std::fprintf(stderr, "Updating chunk %s/%s/%s...\n", e1.c_str(), e2.c_str(), e3.c_str());
    std::string cname = e1 + "/" + e2 + "/" + e3;
    int result = update_chunk(file.c_str(), cname.c_str(), pf, opt, pf_opt);
    if (result == CHUNK_NOT_WRITTEN) *write_failed = true;
    if (result != CHUNK_OK && (opt->set & OPT_VERBOSE))
      std::fputs("Failed to update chunk.  Skipping...\n", stderr);
  }
  return Walk::kDone;
}

// Lists dir and calls visit(path, name) for each entry that is a directory
// with a base-36 name, in byte order of the names.
template <typename Visit>
Walk walk_base36_dirs(const std::string &dir, const std::vector<std::string> &entries,
                      Visit visit) {
  for (const std::string &e : entries) {
    std::string sub = dir + "/" + e;
    struct stat st;
    if (!stat_entry(sub, &st)) return Walk::kStopped;
    if (!S_ISDIR(st.st_mode) || !check_base32(e.c_str())) continue;
    if (visit(sub, e) == Walk::kStopped) return Walk::kStopped;
  }
  return Walk::kDone;
}

}  // namespace

int update_all_chunks(const char *path, pf_type pf, options *opt, void *pf_opt) {
  std::fputs("Processing...\n", stderr);
  const std::string world = path;
  std::vector<std::string> top;
  if (!read_listing(world, &top)) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", path, std::strerror(errno));
    return 1;
  }
  bool write_failed = false;
  Walk walk = walk_base36_dirs(world, top, [&](const std::string &dir1, const std::string &e1) {
    std::vector<std::string> second;
    if (!read_listing(dir1, &second)) {
      std::fprintf(stderr, "Could not open directory %s\n", dir1.c_str());
      return Walk::kStopped;
    }
    return walk_base36_dirs(dir1, second, [&](const std::string &dir2, const std::string &e2) {
      return walk_chunk_dir(dir2, e1, e2, pf, opt, pf_opt, &write_failed);
    });
  });
  if (walk == Walk::kStopped) return 1;
  std::fputs("World updated\n", stderr);
  return write_failed ? 1 : 0;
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

int update_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt) {
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) {
    std::fputs("nbt_init(): Failed. Get some RAM\n", stderr);
    return CHUNK_FAILED;
  }
  if (nbt_parse(nf, file) != NBT_OK || valid_chunk(nf->root) != 0) {
    std::fprintf(stderr, "Malformed chunk detected: %s\n", name);
    nbt_free(nf);
    return CHUNK_FAILED;
  }
  if (!passes_block_filters(nf, opt)) {
    nbt_free(nf);
    return CHUNK_OK;
  }
  pf(nf, opt, pf_opt);
  errno = 0;
  int written = nbt_write(nf, file);
  // The writer sets errno when the file system refused; a document it cannot
  // encode leaves errno alone.
  int write_errno = errno != 0 ? errno : EINVAL;
  nbt_free(nf);
  if (written < 0) {
    std::fprintf(stderr, "Could not write chunk %s - %s\n", name, std::strerror(write_errno));
    return CHUNK_NOT_WRITTEN;
  }
  return CHUNK_OK;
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
