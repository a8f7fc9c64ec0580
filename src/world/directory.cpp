/*
 * Passes listing on to the file system, and strips leftover temporaries from a listing already
 * read, dropping an entry just when its file was removed from the disk.
 */
#include "world/directory.h"

#include <algorithm>
#include <cctype>

#include "base/file_system.h"

bool is_leftover_temporary(const std::string &name) {
  constexpr size_t kPrefix = 5;  // ".nbt-"
  if (name.size() != kPrefix + 6 || name.compare(0, kPrefix, ".nbt-") != 0) return false;
  return std::all_of(name.begin() + kPrefix, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

Status read_listing(const std::string &dir, std::vector<std::string> *names) {
  return file_system().list(dir, names);
}

void remove_leftover_temporaries(const std::string &dir, std::vector<std::string> *entries) {
  std::erase_if(*entries, [&dir](const std::string &e) {
    if (!is_leftover_temporary(e)) return false;
    std::string path = dir + "/" + e;
    FileSystem &fs = file_system();
    FileInfo info;
    // The tests stop at the first failure, so an entry that cannot be examined or removed stays
    // listed.
    return fs.stat_entry(path, &info).ok() && info.kind == FileInfo::Kind::kRegular &&
           fs.remove(path).ok();
  });
}
