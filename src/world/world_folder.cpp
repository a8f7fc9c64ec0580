/*
 * Answers questions about a folder from the text of its path and from what the file system
 * reports, and changes nothing on disk. The three public functions first strip trailing slashes,
 * because the helpers cut paths at the last '/' as plain text and resolve neither "." nor "..".
 * why_not_a_world builds on world_folder_of and depends on the order of its checks, while
 * chunk_folder_of stands alone. A failed stat or listing counts as absence here, so the error
 * itself is not passed on.
 */
#include "world/world_folder.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "world/chunk_files.h"
#include "world/directory.h"
#include "world/region_file.h"

namespace {

bool is_kind(const std::string &path, FileInfo::Kind kind) {
  FileInfo info;
  return file_system().stat(path, &info).ok() && info.kind == kind;
}

bool is_regular_file(const std::string &path) {
  return is_kind(path, FileInfo::Kind::kRegular);
}

bool is_directory(const std::string &path) {
  return is_kind(path, FileInfo::Kind::kDirectory);
}

// The size check keeps the root: "w//" becomes "w", but "/" stays "/".
std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folder above dir as written ("." for a bare name).
std::string parent_of(const std::string &dir) {
  // Expects no trailing slash, since "w/" would give "w" instead of ".". "w/DIM1" gives "w"; "/w"
  // gives "/", because cutting at position 0 would leave an empty string.
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

std::string_view last_part(std::string_view dir) {
  const size_t slash = dir.rfind('/');
  return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

bool has_region_file(const std::vector<std::string> &entries) {
  int32_t rx, rz;
  // rx and rz only receive the parsed coordinates, which are dropped. The name alone decides; the
  // kind of the entry is not looked at.
  return std::any_of(entries.begin(), entries.end(), [&](const std::string &e) {
    return parse_region_name(e, "mca", &rx, &rz) || parse_region_name(e, "mcr", &rx, &rz);
  });
}

// The entries of dir whose names are base-36 folders, as a chunk-file world
// holds its chunks in; none when dir cannot be listed.
std::vector<std::string> base36_folders(const std::string &dir) {
  std::vector<std::string> entries, folders;
  if (!read_listing(dir, &entries).ok()) return folders;
  for (const std::string &e : entries)
    if (check_base32(e.c_str()) && is_directory(dir + "/" + e)) folders.push_back(e);
  return folders;
}

// True when some chunk file lies two base-36 folders below dir; stops at the
// first one found.
bool has_chunk_file(const std::string &dir) {
  for (const std::string &first : base36_folders(dir)) {
    for (const std::string &second : base36_folders(dir + "/" + first)) {
      std::vector<std::string> entries;
      // A folder that cannot be listed is skipped, so that a later one can still show that there
      // are chunks.
      if (!read_listing(dir + "/" + first + "/" + second, &entries).ok()) continue;
      if (std::any_of(entries.begin(), entries.end(),
                      [](const std::string &e) { return check_chunkname(e.c_str()) != 0; }))
        return true;
    }
  }
  return false;
}

// True when dir is a dimension's folder: DIM-1, DIM1, or one below a
// "dimensions" folder.
bool is_dimension_folder(const std::string &dir) {
  if (last_part(dir).starts_with("DIM")) return true;
  // Starts at the parent, so dir's own name is not compared: w/dimensions/a/b leads to
  // w/dimensions/a, then to w/dimensions, a match. The break at "/" is needed because
  // parent_of("/") is "/" again and the loop would not end.
  for (std::string above = dir; above.find('/') != std::string::npos;) {
    above = parent_of(above);
    if (last_part(above) == "dimensions") return true;
    if (above == "/" || above == ".") break;
  }
  return false;
}

}  // namespace

std::string world_folder_of(const std::string &dir) {
  const std::string own = without_trailing_slashes(dir);
  // Comes before the name test, so that a world whose own name starts with "DIM" is not taken for
  // a dimension of the folder above it.
  if (is_regular_file(own + "/level.dat")) return own;
  if (last_part(own).starts_with("DIM")) return parent_of(own);
  // dimensions/<namespace>/<path...>: the world is the folder holding the
  // nearest "dimensions" above dir, if it has a level.dat.
  for (std::string above = own; above.find('/') != std::string::npos;) {
    above = parent_of(above);
    if (last_part(above) == "dimensions") {
      const std::string world = parent_of(above);
      return is_regular_file(world + "/level.dat") ? world : own;
    }
    if (above == "/" || above == ".") break;
  }
  return own;
}

std::string chunk_folder_of(const std::string &dir, int32_t data_version) {
  const std::string own = without_trailing_slashes(dir);
  // An existing region/ keeps own even when the overworld folder is there too.
  if (data_version < kOverworldInDimensionsDataVersion || is_directory(own + "/region")) return own;
  const std::string overworld = own + "/dimensions/minecraft/overworld";
  return is_directory(overworld + "/region") ? overworld : own;
}

std::string why_not_a_world(const std::string &dir) {
  const std::string own = without_trailing_slashes(dir);
  std::vector<std::string> entries;
  if (!read_listing(own, &entries).ok()) return "";
  const bool has_level = std::find(entries.begin(), entries.end(), "level.dat") != entries.end();
  // Must come before the world_folder_of check: from w/dimensions/a/b/region that one finds w with
  // its level.dat, and the region folder would pass.
  if (!has_level && has_region_file(entries)) {
    const std::string above = parent_of(own);
    return own +
           (is_dimension_folder(above) ? " is a dimension's region folder: give "
                                       : " is the world's region folder: give ") +
           above;
  }
  // A dimension folder passes on its world's level.dat, even when it holds no chunks.
  if (is_regular_file(world_folder_of(own) + "/level.dat")) return "";
  std::vector<std::string> regions;
  if (read_listing(own + "/region", &regions).ok() && has_region_file(regions)) return "";
  if (has_chunk_file(own)) return "";
  return own +
         " is not a world: it holds no level.dat and no chunks; give the world's folder, the one "
         "that holds level.dat";
}
