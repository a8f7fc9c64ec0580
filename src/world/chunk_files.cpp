#include "world/chunk_files.h"

#include <cstdio>
#include <optional>

#include "base/file_system.h"
#include "base/status_line.h"
#include "world/directory.h"

namespace {

bool is_base36_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool is_field_char(char c) {
  return is_base36_digit(c) || c == '-';
}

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

// The time or rectangle filter that keeps one chunk file out, if any.
std::optional<WalkFilter> failed_filter(const char *name, const FileInfo &info,
                                        const WalkFilters &filters) {
  if (filters.by_time) {
    uint32_t mtime = static_cast<uint32_t>(info.mtime);
    bool pass = filters.modified_after ? mtime >= filters.time_bound : mtime <= filters.time_bound;
    if (!pass) return WalkFilter::kTime;
  }
  if (filters.by_rectangle) {
    chunk_coords cc;
    chunk_to_coords(name, &cc);
    if (cc.x < filters.x1 || cc.x > filters.x2 || cc.y < filters.z1 || cc.y > filters.z2)
      return WalkFilter::kRectangle;
  }
  return std::nullopt;
}

class ChunkFileWalk {
 public:
  ChunkFileWalk(const WalkFilters &filters, ChunkVisitor *visitor)
      : filters_(filters), visitor_(visitor) {}

  // Visits the level-1 directories among the world's entries top.
  bool walk(const std::string &world, const std::vector<std::string> &top) {
    return each_base36_dir(world, top, [this](const std::string &dir1, const std::string &e1) {
      std::vector<std::string> second;
      if (!read_listing(dir1, &second).ok()) return stop("Could not open directory %s\n", dir1);
      return each_base36_dir(dir1, second, [&](const std::string &dir2, const std::string &e2) {
        return walk_chunk_dir(dir2, e1, e2);
      });
    });
  }

 private:
  // Ends the walk with a message, which follows the reports of every chunk
  // visited before.
  bool stop(const char *format, const std::string &path) {
    visitor_->finish();
    status_clear();
    std::fprintf(stderr, format, path.c_str());
    return false;
  }

  // Calls visit(path, name) for each of the entries of dir that is a
  // directory with a base-36 name, in order.
  template <typename Visit>
  bool each_base36_dir(const std::string &dir, const std::vector<std::string> &entries,
                       Visit visit) {
    for (const std::string &e : entries) {
      std::string sub = dir + "/" + e;
      FileInfo info;
      if (!file_system().stat(sub, &info).ok()) return stop("Stat failed on %s\n", sub);
      if (info.kind != FileInfo::Kind::kDirectory || !check_base32(e.c_str())) continue;
      if (!visit(sub, e)) return false;
    }
    return true;
  }

  // Visits the chunk files of the level-2 directory dir, named e1/e2 within
  // the world.
  bool walk_chunk_dir(const std::string &dir, const std::string &e1, const std::string &e2) {
    std::vector<std::string> entries;
    if (!read_listing(dir, &entries).ok()) return stop("Could not open directory %s\n", dir);
    if (visitor_->writes()) remove_leftover_temporaries(dir, &entries);
    for (const std::string &e3 : entries) {
      std::string file = dir + "/" + e3;
      FileInfo info;
      if (!file_system().stat(file, &info).ok()) return stop("Stat failed on %s\n", file);
      if (info.kind != FileInfo::Kind::kRegular || !check_chunkname(e3.c_str())) continue;
      if (std::optional<WalkFilter> filter = failed_filter(e3.c_str(), info, filters_)) {
        visitor_->filtered(*filter);
        status_chunk_done();
        continue;
      }
      ChunkSource source;
      source.name = e1 + "/" + e2 + "/" + e3;
      source.file = std::move(file);
      chunk_coords cc;
      chunk_to_coords(e3.c_str(), &cc);
      source.x = cc.x;
      source.z = cc.y;
      visitor_->take(source);
    }
    return true;
  }

  const WalkFilters &filters_;
  ChunkVisitor *visitor_;
};

}  // namespace

bool check_base32(const char *str) {
  for (; *str != '\0'; ++str)
    if (!is_base36_digit(*str)) return false;
  return true;
}

bool check_chunkname(const char *str) {
  if (str[0] != 'c' || str[1] != '.') return false;
  const char *p = str + 2;
  for (int field = 0; field < 2; ++field) {
    while (is_field_char(*p)) ++p;
    if (*p != '.') return false;
    ++p;
  }
  return p[0] == 'd' && p[1] == 'a' && p[2] == 't';
}

void chunk_to_coords(const char *str, chunk_coords *cc) {
  cc->x = 0;
  cc->y = 0;
  const char *p = decode_field(str + 2, &cc->x);
  if (*p == '.') decode_field(p + 1, &cc->y);
}

namespace {

// The chunk files under world by the names in its listings alone (two levels
// of base-36 directories, then names of chunk files), for the progress line.
uint64_t count_chunk_files(const std::string &world, const std::vector<std::string> &top) {
  uint64_t chunks = 0;
  std::vector<std::string> second, third;
  for (const std::string &e1 : top) {
    if (!check_base32(e1.c_str()) || !read_listing(world + "/" + e1, &second).ok()) continue;
    for (const std::string &e2 : second) {
      if (!check_base32(e2.c_str()) || !read_listing(world + "/" + e1 + "/" + e2, &third).ok())
        continue;
      for (const std::string &e3 : third) chunks += check_chunkname(e3.c_str()) ? 1 : 0;
    }
  }
  return chunks;
}

}  // namespace

bool walk_chunk_files(const std::string &world, const std::vector<std::string> &top,
                      const WalkFilters &filters, ChunkVisitor *visitor) {
  if (status_started()) status_add_total(count_chunk_files(world, top));
  return ChunkFileWalk(filters, visitor).walk(world, top);
}
