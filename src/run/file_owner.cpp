/*
 * Installs a callback that prints one line on standard error the first time a written file gets
 * another owner or group than the one it replaces.
 */
#include "run/file_owner.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "base/file_system.h"
#include "base/status_line.h"

namespace {

std::atomic<bool> reported{false};

void say_owner_changed(const char *filename, unsigned long old_uid, unsigned long old_gid,
                       unsigned long new_uid, unsigned long new_gid) {
  // exchange tests and sets in one step, so of several threads arriving together only one prints.
  if (reported.exchange(true)) return;
  const std::string was = owner_names(old_uid, old_gid);
  const std::string now = owner_names(new_uid, new_gid);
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
