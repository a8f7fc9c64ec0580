#include "run/file_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/status_line.h"

namespace {

std::atomic<bool> reported{false};

// "user:group" by name where the system knows them, else by number.
std::string owner_text(unsigned long uid, unsigned long gid) {
  std::vector<char> buffer(16384);
  std::string text = std::to_string(uid);
  struct passwd pw, *user = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &user) == 0 &&
      user != nullptr)
    text = user->pw_name;
  struct group gr, *group = nullptr;
  if (getgrgid_r(static_cast<gid_t>(gid), &gr, buffer.data(), buffer.size(), &group) == 0 &&
      group != nullptr)
    return text + ":" + group->gr_name;
  return text + ":" + std::to_string(gid);
}

void say_owner_changed(const char *filename, unsigned long old_uid, unsigned long old_gid,
                       unsigned long new_uid, unsigned long new_gid) {
  if (reported.exchange(true)) return;
  const std::string was = owner_text(old_uid, old_gid);
  const std::string now = owner_text(new_uid, new_gid);
  status_clear();
  std::fprintf(stderr,
               "Could not keep the owner and group of %s (%s); the files written get %s "
               "instead, with their permissions kept\n",
               filename, was.c_str(), now.c_str());
}

}  // namespace

void report_owner_changes() {
  set_owner_notice(say_owner_changed);
}
