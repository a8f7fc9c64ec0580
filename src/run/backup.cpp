#include "run/backup.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "run/backup_format.h"
#include "world/directory.h"

namespace {

// The errno value of a failed file operation (EIO when it names none).
int errno_of(const Status &status) {
  return status.error_number() != 0 ? status.error_number() : EIO;
}

// Copies the file from to a new temporary beside to with its permission
// bits, feeding what it copies to digest, and stores the temporary's path in
// *temporary.  The copy is not flushed.  Returns 0, or errno with no
// temporary left.
int copy_file(const std::string &from, const std::string &to, Digest *digest,
              std::string *temporary) {
  if (!digest->ok()) return ENOMEM;
  FileSystem &fs = file_system();
  FileInfo info;
  if (fs.stat_entry(to, &info).ok()) return EEXIST;
  std::vector<unsigned char> content;
  if (const Status read = fs.read_file(from, SIZE_MAX, &content); !read.ok())
    return read.error_number() != 0 ? read.error_number() : EINVAL;
  if (const Status found = fs.stat(from, &info); !found.ok()) return errno_of(found);
  digest->add(content.data(), content.size());
  std::unique_ptr<WritableFile> out;
  if (const Status created = fs.create_temporary(to, &out); !created.ok()) return errno_of(created);
  Status status = out->set_permissions(info.mode);
  if (status.ok()) status = out->append(content.data(), content.size());
  if (const Status closed = out->close(); status.ok()) status = closed;
  if (!status.ok()) {
    (void)fs.remove(out->path());
    return errno_of(status);
  }
  *temporary = out->path();
  return 0;
}

// A link may fail where a copy works: across file systems, on a file system
// without hard links, or on a file with too many links already.
bool link_impossible(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

// Writes the manifest into the backup directory dir and flushes it and the
// directory.  Returns 0, or errno with no manifest left.  The text goes to a
// temporary that is renamed into place once flushed, so that a run killed
// meanwhile leaves no manifest rather than one cut short, which would make
// restore refuse the directory.
int write_manifest(const std::string &dir, const std::string &world,
                   const std::string &command_line) {
  const std::string text = manifest_head(world, command_line);
  const std::string path = dir + "/" + Backup::kManifest;
  const std::string temporary = path + ".part";
  FileSystem &fs = file_system();
  std::unique_ptr<WritableFile> out;
  if (const Status created = fs.create_new(temporary, 0666, &out); !created.ok())
    return errno_of(created);
  Status status = out->append(text.data(), text.size());
  if (status.ok()) status = out->sync();
  if (const Status closed = out->close(); status.ok()) status = closed;
  if (status.ok()) status = fs.rename(temporary, path);
  if (status.ok()) status = fs.sync_directory(dir);
  if (!status.ok()) {
    (void)fs.remove(temporary);
    (void)fs.remove(path);
    return errno_of(status);
  }
  return 0;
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
  if (const int err = write_manifest(dir, absolute_world.value(), command_line); err != 0) {
    if (made) (void)fs.remove_directory(dir);
    return Status::from_errno(err, dir);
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

int Backup::append(const std::string &line) {
  if (append_errno_ != 0) return append_errno_;
  if (const Status appended = manifest_file_->append(line.data(), line.size()); !appended.ok())
    append_errno_ = errno_of(appended);
  unsynced_ = true;
  return append_errno_;
}

Status Backup::keep(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return Status::from_errno(EINVAL, file);
  if (append_errno_ != 0) return Status::from_errno(append_errno_, file);
  if (kept_.count(rel) != 0) return Status();

  // The directories made are flushed with the copy's name, or with the
  // world's file system for a link.
  const size_t slash = rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (const Status made = make_directories(dir_, rel.substr(0, slash)); !made.ok())
      return Status::from_errno(made.error_number(), file);
  }
  const std::string kept = dir_ + "/" + rel;
  Digest digest;
  if (const Status linked = file_system().link(file, kept); !linked.ok()) {
    if (!link_impossible(errno_of(linked))) return linked;
    std::string temporary;
    if (int err = copy_file(file, kept, &digest, &temporary); err != 0)
      return Status::from_errno(err, file);
    copies_.push_back({temporary, kept, kept_line(digest, rel)});
    kept_.insert(rel);
    return Status();
  }
  if (const Status digested = digest_file(kept, &digest); !digested.ok()) {
    (void)file_system().remove(kept);
    return Status::from_errno(digested.error_number(), file);
  }
  if (int err = append(kept_line(digest, rel)); err != 0) return Status::from_errno(err, manifest_);
  linked_ = true;
  kept_.insert(rel);
  return Status();
}

Status Backup::note_created(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return Status::from_errno(EINVAL, file);
  if (int err = append(created_line(rel)); err != 0) return Status::from_errno(err, manifest_);
  return Status();
}

Status Backup::sync() {
  if (append_errno_ == 0 && !copies_.empty()) append_errno_ = put_copies_in_place();
  for (const Copy &copy : copies_)
    if (!copy.temporary.empty()) (void)file_system().remove(copy.temporary);
  copies_.clear();
  if (append_errno_ != 0) return Status::from_errno(append_errno_, manifest_);
  if (!unsynced_) return Status();
  // A link is durable once its file system is flushed; the manifest, which
  // lies there too, must not list it before.  A failed flush may have lost
  // lines: none after it can be trusted.
  if (const Status synced =
          linked_ ? file_system().sync_file_system(manifest_) : manifest_file_->sync();
      !synced.ok()) {
    append_errno_ = errno_of(synced);
    return synced;
  }
  unsynced_ = false;
  linked_ = false;
  return Status();
}

int Backup::put_copies_in_place() {
  // One flush for all the copies' content, one for their names and the
  // directories made for them, then their lines.
  FileSystem &fs = file_system();
  if (const Status synced = fs.sync_file_system(dir_); !synced.ok()) return errno_of(synced);
  for (Copy &copy : copies_) {
    if (const Status renamed = fs.rename(copy.temporary, copy.kept); !renamed.ok())
      return errno_of(renamed);
    copy.temporary.clear();
  }
  if (const Status synced = fs.sync_file_system(dir_); !synced.ok()) return errno_of(synced);
  for (const Copy &copy : copies_)
    if (int err = append(copy.line); err != 0) return err;
  return 0;
}
