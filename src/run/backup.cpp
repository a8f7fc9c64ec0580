#include "run/backup.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "run/backup_format.h"
#include "world/directory.h"

namespace {

// The failure of a file operation on what, by its errno (EIO when it names
// none): what keep and sync report, whichever call failed.
Status io_failure(const Status &failure, const std::string &what) {
  return Status::from_errno(failure.error_number() != 0 ? failure.error_number() : EIO, what);
}

// Copies the file from to a new temporary beside to with its permission
// bits, feeding what it copies to digest, and stores the temporary's path in
// *temporary.  The copy is not flushed.  Fails, with no temporary left, with
// ENOMEM when digest could not be made, EEXIST when to exists, EINVAL when
// from cannot be read for another reason than an errno, or that errno.
Status copy_file(const std::string &from, const std::string &to, Digest *digest,
                 std::string *temporary) {
  if (!digest->ok()) return Status::from_errno(ENOMEM, from);
  FileSystem &fs = file_system();
  FileInfo info;
  if (fs.stat_entry(to, &info).ok()) return Status::from_errno(EEXIST, from);
  std::vector<unsigned char> content;
  if (const Status read = fs.read_file(from, SIZE_MAX, &content); !read.ok())
    return Status::from_errno(read.error_number() != 0 ? read.error_number() : EINVAL, from);
  if (const Status found = fs.stat(from, &info); !found.ok()) return io_failure(found, from);
  digest->add(content.data(), content.size());
  std::unique_ptr<WritableFile> out;
  if (const Status created = fs.create_temporary(to, &out); !created.ok())
    return io_failure(created, from);
  Status status = out->set_permissions(info.mode);
  if (status.ok()) status = out->append(content.data(), content.size());
  if (const Status closed = out->close(); status.ok()) status = closed;
  if (!status.ok()) {
    (void)fs.remove(out->path());
    return io_failure(status, from);
  }
  *temporary = out->path();
  return Status();
}

// A link may fail where a copy works: across file systems, on a file system
// without hard links, or on a file with too many links already.
bool link_impossible(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

// Writes the manifest into the backup directory dir and flushes it and the
// directory.  Fails, with no manifest left, with the errno of the call that
// failed (EIO when it names none).  The text goes to a
// temporary that is renamed into place once flushed, so that a run killed
// meanwhile leaves no manifest rather than one cut short, which would make
// restore refuse the directory.
Status write_manifest(const std::string &dir, const std::string &world,
                      const std::string &command_line) {
  const std::string text = manifest_head(world, command_line);
  const std::string path = dir + "/" + Backup::kManifest;
  const std::string temporary = path + ".part";
  FileSystem &fs = file_system();
  std::unique_ptr<WritableFile> out;
  if (const Status created = fs.create_new(temporary, 0666, &out); !created.ok())
    return io_failure(created, dir);
  Status status = out->append(text.data(), text.size());
  if (status.ok()) status = out->sync();
  if (const Status closed = out->close(); status.ok()) status = closed;
  if (status.ok()) status = fs.rename(temporary, path);
  if (status.ok()) status = fs.sync_directory(dir);
  if (!status.ok()) {
    (void)fs.remove(temporary);
    (void)fs.remove(path);
    return io_failure(status, dir);
  }
  return Status();
}

}  // namespace

Status Backup::create(const std::string &dir, const std::string &world,
                      const std::string &command_line) {
  const Result<std::string> absolute_world = absolute_path(world);
  if (!absolute_world.ok()) return absolute_world.status();
  FileSystem &fs = file_system();
  const Status made_status = fs.make_directory(dir, 0777);
  const bool made = made_status.ok();
  if (!made) {
    if (made_status.error_number() != EEXIST) return made_status;
    FileInfo info;
    if (const Status found = fs.stat(dir, &info); !found.ok()) return found;
    if (info.kind != FileInfo::Kind::kDirectory) return Status::from_errno(ENOTDIR, dir);
    std::vector<std::string> entries;
    if (Status listed = read_listing(dir, &entries); !listed.ok()) return listed;
    if (!entries.empty()) return Status::from_errno(ENOTEMPTY, dir);
  } else if (const Status synced = fs.sync_directory(parent_of(dir)); !synced.ok()) {
    (void)fs.remove_directory(dir);
    return synced;
  }
  if (Status written = write_manifest(dir, absolute_world.value(), command_line); !written.ok()) {
    if (made) (void)fs.remove_directory(dir);
    return written;
  }
  manifest_ = dir + "/" + kManifest;
  if (const Status opened = fs.open_append(manifest_, &manifest_file_); !opened.ok()) {
    (void)fs.remove(manifest_);
    if (made) (void)fs.remove_directory(dir);
    return opened;
  }
  dir_ = dir;
  world_ = world;
  return Status();
}

Backup::~Backup() = default;

std::string Backup::relative(const std::string &file) const {
  if (file.compare(0, world_.size(), world_) != 0 || file.size() <= world_.size() ||
      file[world_.size()] != '/')
    return std::string();
  const size_t start = file.find_first_not_of('/', world_.size());
  return start == std::string::npos ? std::string() : file.substr(start);
}

Status Backup::append(const std::string &line) {
  if (!manifest_failure_.ok()) return manifest_failure_;
  if (const Status appended = manifest_file_->append(line.data(), line.size()); !appended.ok())
    manifest_failure_ = io_failure(appended, manifest_);
  unsynced_ = true;
  return manifest_failure_;
}

Status Backup::keep(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return Status::from_errno(EINVAL, file);
  if (!manifest_failure_.ok()) return io_failure(manifest_failure_, file);
  if (kept_.count(rel) != 0) return Status();

  // The directories made are flushed with the copy's name, or with the
  // world's file system for a link.
  const size_t slash = rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (const Status made = make_directories(dir_, rel.substr(0, slash)); !made.ok())
      return io_failure(made, file);
  }
  const std::string kept = dir_ + "/" + rel;
  Digest digest;
  if (const Status linked = file_system().link(file, kept); !linked.ok()) {
    if (!link_impossible(linked.error_number())) return linked;
    std::string temporary;
    if (Status copied = copy_file(file, kept, &digest, &temporary); !copied.ok()) return copied;
    copies_.push_back({temporary, kept, kept_line(digest, rel)});
    kept_.insert(rel);
    return Status();
  }
  if (const Status digested = digest_file(kept, &digest); !digested.ok()) {
    (void)file_system().remove(kept);
    return io_failure(digested, file);
  }
  if (Status appended = append(kept_line(digest, rel)); !appended.ok()) return appended;
  linked_ = true;
  kept_.insert(rel);
  return Status();
}

Status Backup::note_created(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return Status::from_errno(EINVAL, file);
  return append(created_line(rel));
}

Status Backup::sync() {
  if (manifest_failure_.ok() && !copies_.empty()) manifest_failure_ = put_copies_in_place();
  for (const Copy &copy : copies_)
    if (!copy.temporary.empty()) (void)file_system().remove(copy.temporary);
  copies_.clear();
  if (!manifest_failure_.ok()) return manifest_failure_;
  if (!unsynced_) return Status();
  // A link is durable once its file system is flushed; the manifest, which
  // lies there too, must not list it before.  A failed flush may have lost
  // lines: none after it can be trusted.
  if (const Status synced =
          linked_ ? file_system().sync_file_system(manifest_) : manifest_file_->sync();
      !synced.ok()) {
    manifest_failure_ = io_failure(synced, manifest_);
    return synced;
  }
  unsynced_ = false;
  linked_ = false;
  return Status();
}

Status Backup::put_copies_in_place() {
  // One flush for all the copies' content, one for their names and the
  // directories made for them, then their lines.
  FileSystem &fs = file_system();
  if (const Status synced = fs.sync_file_system(dir_); !synced.ok())
    return io_failure(synced, manifest_);
  for (Copy &copy : copies_) {
    if (const Status renamed = fs.rename(copy.temporary, copy.kept); !renamed.ok())
      return io_failure(renamed, manifest_);
    copy.temporary.clear();
  }
  if (const Status synced = fs.sync_file_system(dir_); !synced.ok())
    return io_failure(synced, manifest_);
  for (const Copy &copy : copies_)
    if (Status appended = append(copy.line); !appended.ok()) return appended;
  return Status();
}
