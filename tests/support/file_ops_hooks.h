// The NBT library's file operations as the tests replace them: plain ones, and a rename that
// fails for one chosen target.
#ifndef CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_
#define CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "nbt/nbt_file_ops.h"

// The operations as the library does them by default.
inline int plain_create(const char *path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
inline int plain_sync(int fd) {
  return fsync(fd);
}
inline int plain_sync_file_system(int fd) {
  return syncfs(fd);
}
inline int plain_rename(const char *from, const char *to) {
  return rename(from, to);
}

// A rename that fails with EACCES when it would replace refused_target.
inline std::string refused_target;
inline int refusing_rename(const char *from, const char *to) {
  if (refused_target == to) {
    errno = EACCES;
    return -1;
  }
  return rename(from, to);
}

// While it lives, the library cannot rename a file over target.
class RefusedRename {
 public:
  explicit RefusedRename(const std::string &target) {
    refused_target = target;
    previous_ = nbt_set_file_ops(&ops_);
  }
  ~RefusedRename() { nbt_set_file_ops(previous_); }

 private:
  nbt_file_ops ops_{.create = plain_create,
                    .sync = plain_sync,
                    .sync_file_system = plain_sync_file_system,
                    .rename = refusing_rename};
  const nbt_file_ops *previous_;
};

#endif  // CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_
