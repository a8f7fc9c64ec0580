// The tool's file system as the tests replace it: one whose rename fails
// for one chosen target, and one whose temporaries are created late.
#ifndef CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_
#define CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/file_system.h"

// While it lives, the tool cannot rename a file over target (EACCES).
class RefusedRename : public ForwardingFileSystem {
 public:
  explicit RefusedRename(const std::string &target)
      : ForwardingFileSystem(system_file_system()), target_(target) {
    set_file_system(this);
  }
  ~RefusedRename() override { set_file_system(nullptr); }
  Status rename(const std::string &from, const std::string &to) override {
    if (to == target_) return Status::from_errno(EACCES, to);
    return ForwardingFileSystem::rename(from, to);
  }

 private:
  std::string target_;
};

// While it lives, every temporary of the tool is created 20 ms late.
class SlowTemporaries : public ForwardingFileSystem {
 public:
  SlowTemporaries() : ForwardingFileSystem(system_file_system()) { set_file_system(this); }
  ~SlowTemporaries() override { set_file_system(nullptr); }
  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override {
    usleep(20000);
    return ForwardingFileSystem::create_temporary(beside, file);
  }
};

#endif  // CHUNKEDIT_TESTS_FILE_OPS_HOOKS_H_
