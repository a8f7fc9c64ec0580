#include "world/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

bool is_leftover_temporary(const std::string &name) {
  constexpr size_t kPrefix = 5;  // ".nbt-"
  if (name.size() != kPrefix + 6 || name.compare(0, kPrefix, ".nbt-") != 0) return false;
  return std::all_of(name.begin() + kPrefix, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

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

void remove_leftover_temporaries(const std::string &dir, std::vector<std::string> *entries) {
  std::erase_if(*entries, [&dir](const std::string &e) {
    if (!is_leftover_temporary(e)) return false;
    std::string path = dir + "/" + e;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0;
  });
}
