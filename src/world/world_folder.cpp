/*
 * Works out from path text and disk checks which folder holds a world's level.dat and which its
 * region/. Both lookups strip trailing slashes first, so the last '/' precedes a real name, and
 * return the given folder when no rule picks another.
 */
#include "world/world_folder.h"

#include <sys/stat.h>

#include <string_view>

namespace {

bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folder above dir as written ("." for a bare name).
std::string parent_of(const std::string &dir) {
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/DIM1" gives "/", where substr(0, 0) would give an empty path.
  return slash == 0 ? "/" : dir.substr(0, slash);
}

std::string_view last_part(std::string_view dir) {
  const size_t slash = dir.rfind('/');
  return slash == std::string_view::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

std::string world_folder_of(const std::string &dir) {
  const std::string own = without_trailing_slashes(dir);
  if (is_regular_file(own + "/level.dat")) return own;
  if (last_part(own).starts_with("DIM")) return parent_of(own);
  // dimensions/<namespace>/<path...>: the world is the folder holding the
  // nearest "dimensions" above dir, if it has a level.dat.
  for (std::string above = own; above.find('/') != std::string::npos;) {
    // From "w/dimensions/a/b" this climbs to "w/dimensions/a", then "w/dimensions", and
    // w/level.dat decides.
    above = parent_of(above);
    if (last_part(above) == "dimensions") {
      const std::string world = parent_of(above);
      return is_regular_file(world + "/level.dat") ? world : own;
    }
    // "/" is its own parent and contains a slash, so without this break the loop would never end.
    if (above == "/" || above == ".") break;
  }
  return own;
}

std::string chunk_folder_of(const std::string &dir, int32_t data_version) {
  const std::string own = without_trailing_slashes(dir);
  // An own region/ wins even when the overworld folder exists too.
  if (data_version < kOverworldInDimensionsDataVersion || is_directory(own + "/region")) return own;
  const std::string overworld = own + "/dimensions/minecraft/overworld";
  return is_directory(overworld + "/region") ? overworld : own;
}
