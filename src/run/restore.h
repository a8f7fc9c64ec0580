// restore.h -- putting a world back from a backup (see backup.h).
#ifndef CHUNKEDIT_RESTORE_H_
#define CHUNKEDIT_RESTORE_H_

#include <string>

#include "base/status.h"

// Puts every file the manifest of the backup backup_dir lists as kept back to
// its place under world_dir, each atomically and durably: written to a
// temporary ".nbt-XXXXXX" beside its target, flushed, renamed over the target
// (which keeps the owner, group and permission bits of the file it replaces),
// and the renames flushed; then removes the files the manifest lists as
// created, and flushes that.  Killed part-way, it can be run again to the
// same end.  First removes the temporaries a killed run or restore left in
// the directories a run writes into (region/ and the chunk directories) and
// in those it restores into.
//
// Refuses, touching nothing, a backup_dir without a manifest, one whose
// manifest names another world than world_dir or holds a damaged line, and
// one a copy of which does not match its line (missing, of another size or
// checksum) or which holds a file its manifest does not list.  Tolerated, as
// what a killed run leaves: the manifest's last line cut short (ignored: no
// world file was replaced or created after it), temporaries in the backup,
// and an unlisted file whose content the world's file still has.  A backup
// made before manifests listed files is restored as before with a warning,
// but a copy that is the start of the world's current file (cut short by a
// killed run, which never replaced that file) is left out.  The caller holds
// the world's lock.  Prints every problem, and at the end "Restored N files
// from BACKUP_DIR", to standard error.  Succeeds when every file was
// restored; a failure says what kind: kMalformed for a backup refused (no
// manifest, a damaged one or copies that do not match it), kInvalid for the
// backup of another world, kUnsupported for a later format, kIo when some
// file was not restored, else the errno of a directory that cannot be read.
Status restore_backup(const std::string &backup_dir, const std::string &world_dir);

#endif  // CHUNKEDIT_RESTORE_H_
