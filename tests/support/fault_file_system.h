// fault_file_system.h -- a FileSystem for tests that forwards every operation
// to a real one, remembers what a flush made durable, and at a simulated power
// cut puts the disk back to exactly that.
//
// The model of durability (what a journaling file system promises, and no
// more):
// - a file's content is durable up to its size at its last sync(), or at the
//   last sync_file_system of its file system; writes go only to the end of a
//   file, so the durable content is a prefix of the content;
// - a directory's names (which file each name is) are durable as of its last
//   sync_directory, or the last sync_file_system of its file system; a
//   file's sync() makes its data durable, not its name;
// - create, rename, link, remove and make_directory change directories only.
// Everything on the disk before the first operation counts as durable.
//
// A power cut comes in two steps: cut_power_after(n) makes the n-th counted
// operation and every later one fail, as on a machine that just died (reads
// included, so a run stops as it would); simulate_power_cut() then puts every
// directory the operations touched back to its durable names and every file
// to its durable content, and switches the power back on.  A real system may
// also have written some of the name changes no flush asked for, in any
// order; the test says which of them survive (names_not_durable lists them),
// so that it can try the orders a protocol must withstand.
//
// The counted operations are the ones that change the disk or make something
// durable: creating a file, appending, setting its permissions, a file's
// sync, the two flushes of directories and file systems, rename, link, the
// two removes, make_directory.  Reads, listings, stat, close and lock are not
// counted; a lock, and what is read and written through it (a world's
// session.lock), passes to the real one unwatched.  The flushes are recorded,
// not passed on: the model decides what survives, and real flushes would cost
// a test most of its time.  Operations may come from several threads; the
// count follows their order, so a test that wants the same n-th operation in
// every run uses one thread.
#ifndef CHUNKEDIT_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
#define CHUNKEDIT_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_system.h"

class FaultFileSystem : public FileSystem {
 public:
  // Forwards to real, which must outlive this object.
  explicit FaultFileSystem(FileSystem *real);

  // The counted operations so far (since construction or the last power cut).
  uint64_t operations() const;
  // The n-th counted operation (1 is the next one after a power cut or
  // construction) and every operation after it fail, with EIO.  0 never
  // cuts.
  void cut_power_after(uint64_t n);
  // Whether an operation failed because the power was cut.
  bool power_was_cut() const;
  // The paths whose name changed (created, replaced, removed) since it was
  // last made durable, in the directories the operations touched.
  std::vector<std::string> names_not_durable();
  // Puts every directory and file back to what was durable, then forgets the
  // past: what is on the disk now is durable, the count starts again at 0 and
  // no cut is pending.  A system may have written some of the name changes no
  // flush asked for (never a file's data): those for which keeps_name (when
  // given) says true stay as they are now, their files cut to what was
  // durable of them.  Call it when no file is open.  Returns "" or what the
  // model could not put back (a fault of this class or of the disk).
  std::string simulate_power_cut(
      const std::function<bool(const std::string &path)> &keeps_name = nullptr);

  // Makes dir and everything below it a file system of its own: another
  // device in stat, links and renames across its border fail with EXDEV, and
  // its flushes are its own.  Lets a test see copies where a backup would
  // otherwise link.  Call it before the first operation.
  void treat_as_other_file_system(const std::string &dir);

  Status read_file(const std::string &path, size_t max_size,
                   std::vector<unsigned char> *bytes) override;
  Status list(const std::string &dir, std::vector<std::string> *names) override;
  Status stat(const std::string &path, FileInfo *info) override;
  Status stat_entry(const std::string &path, FileInfo *info) override;
  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override;
  Status create_new(const std::string &path, uint32_t mode,
                    std::unique_ptr<WritableFile> *file) override;
  Status open_append(const std::string &path, std::unique_ptr<WritableFile> *file) override;
  Status sync_file_system(const std::string &path) override;
  Status sync_directory(const std::string &dir) override;
  Status rename(const std::string &from, const std::string &to) override;
  Status link(const std::string &from, const std::string &to) override;
  Status remove(const std::string &path) override;
  Status remove_directory(const std::string &dir) override;
  Status make_directory(const std::string &dir, uint32_t mode) override;
  Status lock(const std::string &path, std::unique_ptr<FileLock> *lock,
              LockConflict *conflict) override;

 private:
  class File;
  using NodeId = size_t;
  // A file or directory (an inode) as the model knows it.
  struct Node {
    bool directory = false;
    uint64_t device = 0;        // as this object reports it
    uint64_t size = 0;          // what was written so far
    uint64_t durable_size = 0;  // what a power cut leaves of it
    // Its content when its last name went: what a power cut may have to put
    // back under a durable name.
    std::optional<std::vector<unsigned char>> kept;
  };
  struct Directory {
    uint64_t device = 0;
    std::map<std::string, NodeId> durable;  // the names a power cut leaves
  };

  // Counts an operation; false when the power is (now) cut.
  bool power_on_for_counted();
  bool power_on() const { return !cut_; }
  static Status dead(const std::string &path);

  uint64_t device_of(const std::string &path, uint64_t real_device) const;
  bool crosses_border(const std::string &a, const std::string &b) const;
  // The node at path on the disk now (made when first seen, as durable), or
  // nullopt when path does not exist.
  std::optional<NodeId> node_at(const std::string &path);
  // A fresh node for a file just created at path.
  NodeId new_node_at(const std::string &path);
  // The names in dir on the disk now, and their nodes.
  std::map<std::string, NodeId> entries_now(const std::string &dir);
  // Starts watching dir before its first change: its names now are durable.
  void watch(const std::string &dir);
  // Keeps the content of the file at path before its name goes.
  void keep_before_unlinking(const std::string &path);
  // Whether path is the last name of a file.
  bool last_name(const std::string &path);

  FileSystem *real_;
  mutable std::mutex mu_;
  uint64_t operations_ = 0;
  uint64_t cut_at_ = 0;
  bool cut_ = false;
  std::vector<std::string> other_file_systems_;
  std::vector<Node> nodes_;
  std::map<std::pair<uint64_t, uint64_t>, NodeId> inodes_;  // real (device, inode) -> node
  std::map<std::string, Directory> directories_;            // watched, by normal path
};

#endif  // CHUNKEDIT_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
