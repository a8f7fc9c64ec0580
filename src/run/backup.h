// backup.h -- keeping the old content of every file a run replaces, and
// putting a world back from what was kept.
//
// A backup is a directory that mirrors the part of a world one run changed:
// each chunk file or region file the run replaced lies at its path relative to
// the world, with its content from before the run, beside a manifest
// (chunkedit-backup.txt) naming the world, the command line and the time.
//
// A file is kept as a hard link to the world's old file when the backup is on
// the same file system.  The writer never writes into a file but renames a
// new one over it, so the old inode then lives on in the backup alone: no
// copy, and no extra space until the world's file is replaced.  Elsewhere it
// is kept as a copy, flushed to the disk.
#ifndef CHUNKEDIT_BACKUP_H_
#define CHUNKEDIT_BACKUP_H_

#include <string>
#include <unordered_set>

class Backup {
 public:
  // The manifest's name within a backup directory.
  static constexpr const char *kManifest = "chunkedit-backup.txt";

  // Makes dir the backup of the world directory world for a run started by
  // command_line: creates dir if missing (its parent must exist), writes the
  // manifest with world's absolute path and the current time, and flushes
  // both to the disk.  Returns 0; ENOTEMPTY when dir already holds something;
  // ENOTDIR when dir is not a directory; or the errno value of the call that
  // failed, resolving world's path included.  Nothing is created on failure
  // but, possibly, an empty dir.
  int create(const std::string &dir, const std::string &world, const std::string &command_line);

  // Keeps the current content of file, which lies below the world: file is
  // the world's path as given to create, '/' and the rest, as the walk forms
  // it.  It goes to the same relative path under the backup, with the
  // directories on the way created.  A link is durable once the file system
  // holding file is flushed (a link cannot leave it), so a caller that
  // flushes that file system before replacing file needs nothing more; a copy
  // is flushed, with the directory entries leading to it, before keep
  // returns.  A file already kept by this object is not kept again.  Returns
  // 0; EINVAL when file does not lie below the world; or the errno value of
  // the call that failed (EEXIST when the backup holds the path already).
  // Call it from one thread at a time.
  int keep(const std::string &file);

 private:
  std::string dir_;
  std::string world_;
  std::unordered_set<std::string> kept_;  // relative paths
};

// Puts every file of the backup backup_dir, but its manifest, back to its
// place under world_dir, each atomically and durably: written to a temporary
// ".nbt-XXXXXX" beside its target, flushed, renamed over the target (which
// keeps the owner, group and permission bits of the file it replaces), and the
// renames flushed.  First removes the temporaries a killed run or restore left
// in the directories a run writes into (region/ and the chunk directories)
// and in those it restores into.  Refuses, touching nothing, a backup_dir
// without a manifest or one whose manifest names another world than
// world_dir.  The caller holds the world's lock.  Prints every problem, and at
// the end "Restored N files from BACKUP_DIR", to standard error.  Returns 0
// when every file was restored, else 1.
int restore_backup(const std::string &backup_dir, const std::string &world_dir);

#endif  // CHUNKEDIT_BACKUP_H_
