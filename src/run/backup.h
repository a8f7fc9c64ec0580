// backup.h -- keeping the old content of every file a run replaces, and
// putting a world back from what was kept.
//
// A backup is a directory that mirrors the part of a world one run changed:
// each chunk file or region file the run replaced lies at its path relative to
// the world, with its content from before the run, beside a manifest
// (chunkedit-backup.txt).  The manifest names the world, the command line and
// the time, then lists, one line each as the run goes, every file kept with
// its size and XXH3 checksum ("kept SIZE HEX PATH") and every file the run
// creates where none was ("created PATH"), each line flushed before the world
// file it speaks of is replaced or created.  restore trusts a copy only when
// it matches its line.
//
// A file is kept as a hard link to the world's old file when the backup is on
// the same file system.  The writer never writes into a file but renames a
// new one over it, so the old inode then lives on in the backup alone: no
// copy, and no extra space until the world's file is replaced.  Elsewhere it
// is kept as a copy, written to a temporary ".nbt-XXXXXX", flushed and then
// renamed into place, so that no copy cut short ever has a kept file's name.
#ifndef CHUNKEDIT_BACKUP_H_
#define CHUNKEDIT_BACKUP_H_

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_system.h"

class Backup {
 public:
  Backup() = default;
  ~Backup();
  Backup(const Backup &) = delete;
  Backup &operator=(const Backup &) = delete;

  // The manifest's name within a backup directory.
  static constexpr const char *kManifest = "chunkedit-backup.txt";

  // Makes dir the backup of the world directory world for a run started by
  // command_line: creates dir if missing (its parent must exist), writes the
  // manifest with world's absolute path and the current time, and flushes
  // both to the disk.  Fails with the errno value ENOTEMPTY when dir already
  // holds something, ENOTDIR when dir is not a directory, or that of the call
  // that failed, resolving world's path included.  Nothing is created on
  // failure but, possibly, an empty dir.
  Status create(const std::string &dir, const std::string &world, const std::string &command_line);

  // Keeps the current content of file, which lies below the world: file is
  // the world's path as given to create, '/' and the rest, as the walk forms
  // it.  It goes to the same relative path under the backup, with the
  // directories on the way created.  A link is made at once and listed in
  // the manifest; a copy is written to a temporary, and flushed, renamed into
  // place and listed by sync, once for all the copies kept since the last
  // call.  Either is kept for good once sync returns 0.  A file already kept
  // by this object is not kept again.  Fails with the errno value EINVAL
  // when file does not lie below the world, ENOENT when file does not exist
  // (nothing is kept or listed), or that of the call that failed (EEXIST
  // when the backup holds the path already).  Once appending to the manifest
  // has failed, every later keep and note_created fails with that error.
  // Call it from one thread at a time.
  Status keep(const std::string &file);

  // Lists file (a path as keep takes it), which does not exist yet, in the
  // manifest as one the run creates, so that restore removes it.  Durable
  // after sync.  Fails with EINVAL as keep, or the errno of the failed write.
  Status note_created(const std::string &file);

  // Puts the copies kept since the last call in place, flushed, and flushes
  // them and every line appended to the manifest since then to the disk.
  // Call it after keep and note_created and before replacing or creating the
  // files they name.  Fails with the errno of the call that failed, after
  // which none of those files may be replaced or created, and every later
  // keep, note_created and sync fails with that error.
  Status sync();

 private:
  // The path of file below the world, or "" when it lies not below it.
  std::string relative(const std::string &file) const;
  // Appends line to the manifest; fails as the first failed append or flush did.
  Status append(const std::string &line);
  Status put_copies_in_place();

  // A copy written to its temporary, not yet in place nor listed.
  struct Copy {
    std::string temporary;  // "" once renamed
    std::string kept;
    std::string line;
  };

  std::string dir_;
  std::string world_;
  std::string manifest_;
  std::unique_ptr<WritableFile> manifest_file_;  // open for appending after create
  std::vector<Copy> copies_;                     // since the last sync
  bool linked_ = false;                          // a link made since the last sync
  bool unsynced_ = false;                        // lines appended since the last sync
  // An append or a flush failed: the manifest may end in part of a line, or
  // have lost lines.
  Status manifest_failure_;
  std::unordered_set<std::string> kept_;  // relative paths
};

#endif  // CHUNKEDIT_BACKUP_H_
