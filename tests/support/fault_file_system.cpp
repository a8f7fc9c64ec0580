/*
 * Passes file operations to a real file system while modelling what would survive a power cut.
 * Each file or directory is a node with a current and a durable size, and each watched directory
 * has a record of its durable names; syncs copy the current state into the durable one. Counted
 * operations can reach a set cut point, from which on file operations fail with EIO.
 * simulate_power_cut then rewrites the real tree to what survived and starts the model afresh. The
 * public methods take mu_, which the private helpers expect to be held.
 */
#include "fault_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// The key of a path in the model: absolute, without ".", ".." or a trailing
// '/'.
std::string normal(const std::string &path) {
  std::string p = fs::absolute(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string parent_of(const std::string &path) {
  const std::string p = fs::path(normal(path)).parent_path().string();
  return p.empty() ? "/" : p;
}

// dir counts as below itself. The character after the prefix must be '/', so "/w/ab" is not below
// "/w/a"; the root is a case of its own because it already ends in '/'.
bool is_below(const std::string &path, const std::string &dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || path[dir.size()] == '/'));
}

}  // namespace

// Holds a node id and not a name, so sizes keep going to the same node after the file is renamed.
// The owner must outlive it, and the id is good only until simulate_power_cut empties nodes_.
class FaultFileSystem::File : public WritableFile {
 public:
  File(FaultFileSystem *owner, std::unique_ptr<WritableFile> real, NodeId node)
      : owner_(owner), real_(std::move(real)), node_(node) {}
  const std::string &path() const override { return real_->path(); }

  Status append(const void *data, size_t size) override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    if (!owner_->power_on_for_counted()) return dead(path());
    Status s = real_->append(data, size);
    // Only the current size grows: with 100 bytes synced, appending 50 gives size 150 and
    // durable_size 100, and a cut takes the file back to 100.
    if (s.ok()) owner_->nodes_[node_].size += size;
    return s;
  }

  Status sync() override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    if (!owner_->power_on_for_counted()) return dead(path());
    // The real file is not synced; durability exists in the model alone. This covers the content,
    // while a new name stays at risk until its directory or file system is synced.
    owner_->nodes_[node_].durable_size = owner_->nodes_[node_].size;
    return Status();
  }

  Status set_permissions(uint32_t mode) override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    if (!owner_->power_on_for_counted()) return dead(path());
    return real_->set_permissions(mode);
  }

  // The real file is closed in any case: a dead machine holds no descriptor
  // the test would run out of.
  Status close() override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    Status s = real_->close();
    return owner_->power_on() ? s : dead(path());
  }

 private:
  FaultFileSystem *owner_;
  std::unique_ptr<WritableFile> real_;
  NodeId node_;
};

FaultFileSystem::FaultFileSystem(FileSystem *real) : real_(real) {}

uint64_t FaultFileSystem::operations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return operations_;
}

void FaultFileSystem::cut_power_after(uint64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  // The nth counted operation from now is the first to fail: with 10 counted and n = 3, cut_at_ is
  // 13, so 11 and 12 go through and 13 does not. Zero disarms the cut and turns the power back on.
  cut_at_ = n == 0 ? 0 : operations_ + n;
  if (cut_at_ == 0) cut_ = false;
}

bool FaultFileSystem::power_was_cut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cut_;
}

void FaultFileSystem::treat_as_other_file_system(const std::string &dir) {
  std::lock_guard<std::mutex> lock(mu_);
  other_file_systems_.push_back(normal(dir));
}

// Counted operations call this before they touch the real file system, so the one that reaches the
// cut point changes nothing on disk. After the cut the count stands still.
bool FaultFileSystem::power_on_for_counted() {
  if (cut_) return false;
  ++operations_;
  if (cut_at_ != 0 && operations_ >= cut_at_) cut_ = true;
  return !cut_;
}

Status FaultFileSystem::dead(const std::string &path) {
  return Status::from_errno(EIO, path);
}

uint64_t FaultFileSystem::device_of(const std::string &path, uint64_t real_device) const {
  const std::string p = normal(path);
  // The first listed directory that holds the path decides. The index is raised by one because XOR
  // with 0 would leave the first entry's device unchanged.
  for (size_t i = 0; i < other_file_systems_.size(); ++i)
    if (is_below(p, other_file_systems_[i])) return real_device ^ (uint64_t{i + 1} << 48);
  return real_device;
}

bool FaultFileSystem::crosses_border(const std::string &a, const std::string &b) const {
  // With 0 as the real device only the made-up borders are compared; a border between real devices
  // is left to the real call to report.
  return device_of(a, 0) != device_of(b, 0);
}

std::optional<FaultFileSystem::NodeId> FaultFileSystem::node_at(const std::string &path) {
  FileInfo info;
  if (!real_->stat_entry(path, &info).ok()) return std::nullopt;
  // The key is the real device and inode, so hard links share one node and a renamed file keeps
  // its own.
  const auto key = std::make_pair(info.device, info.inode);
  auto it = inodes_.find(key);
  if (it != inodes_.end()) {
    if (!nodes_[it->second].directory) nodes_[it->second].size = info.size;
    return it->second;
  }
  Node node;
  node.directory = info.kind == FileInfo::Kind::kDirectory;
  node.device = device_of(path, info.device);
  // What a first look finds counts as durable; new_node_at sets that back to 0 for an entry just
  // created.
  node.size = node.durable_size = node.directory ? 0 : info.size;
  nodes_.push_back(std::move(node));
  inodes_[key] = nodes_.size() - 1;
  return nodes_.size() - 1;
}

FaultFileSystem::NodeId FaultFileSystem::new_node_at(const std::string &path) {
  FileInfo info;
  // The real file system may reuse the inode number of a deleted file. Dropping the old key makes
  // node_at start a new node, while durable names that refer to the old node still find it.
  if (real_->stat_entry(path, &info).ok()) inodes_.erase({info.device, info.inode});
  const NodeId id = *node_at(path);
  nodes_[id].durable_size = 0;
  return id;
}

std::map<std::string, FaultFileSystem::NodeId> FaultFileSystem::entries_now(
    const std::string &dir) {
  std::map<std::string, NodeId> entries;
  std::vector<std::string> names;
  if (!real_->list(dir, &names).ok()) return entries;
  for (const std::string &name : names)
    if (std::optional<NodeId> node = node_at(dir + "/" + name)) entries[name] = *node;
  return entries;
}

void FaultFileSystem::watch(const std::string &dir) {
  const std::string key = normal(dir);
  // The first watch must come before the first change in dir: the names found now become the
  // durable ones, so a name created earlier would pass as durable. Later calls leave the record as
  // it is.
  if (directories_.count(key) != 0) return;
  FileInfo info;
  if (!real_->stat_entry(key, &info).ok() || info.kind != FileInfo::Kind::kDirectory) return;
  directories_[key] = Directory{device_of(key, info.device), entries_now(key)};
}

void FaultFileSystem::keep_before_unlinking(const std::string &path) {
  std::optional<NodeId> node = node_at(path);
  // A cut may bring back a name whose bytes can no longer be read from disk, so they are copied
  // while the name still exists. A copy already taken is not replaced.
  if (!node || nodes_[*node].directory || nodes_[*node].kept) return;
  std::vector<unsigned char> bytes;
  if (real_->read_file(path, SIZE_MAX, &bytes).ok()) nodes_[*node].kept = std::move(bytes);
}

// Callers ask before the real call, because they must know whether the inode goes away with this
// name; while another hard link is left, its node stays in use.
bool FaultFileSystem::last_name(const std::string &path) {
  FileInfo info;
  return real_->stat_entry(path, &info).ok() && info.kind != FileInfo::Kind::kDirectory &&
         info.links <= 1;
}

Status FaultFileSystem::read_file(const std::string &path, size_t max_size,
                                  std::vector<unsigned char> *bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on()) return dead(path);
  return real_->read_file(path, max_size, bytes);
}

Status FaultFileSystem::list(const std::string &dir, std::vector<std::string> *names) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on()) return dead(dir);
  return real_->list(dir, names);
}

Status FaultFileSystem::stat(const std::string &path, FileInfo *info) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on()) return dead(path);
  Status s = real_->stat(path, info);
  if (s.ok()) info->device = device_of(path, info->device);
  return s;
}

Status FaultFileSystem::stat_entry(const std::string &path, FileInfo *info) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on()) return dead(path);
  Status s = real_->stat_entry(path, info);
  if (s.ok()) info->device = device_of(path, info->device);
  return s;
}

Status FaultFileSystem::create_temporary(const std::string &beside,
                                         std::unique_ptr<WritableFile> *file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(beside);
  watch(parent_of(beside));
  std::unique_ptr<WritableFile> real;
  Status s = real_->create_temporary(beside, &real);
  if (!s.ok()) return s;
  const NodeId node = new_node_at(real->path());
  *file = std::make_unique<File>(this, std::move(real), node);
  return s;
}

Status FaultFileSystem::create_new(const std::string &path, uint32_t mode,
                                   std::unique_ptr<WritableFile> *file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(path);
  watch(parent_of(path));
  std::unique_ptr<WritableFile> real;
  Status s = real_->create_new(path, mode, &real);
  if (!s.ok()) return s;
  const NodeId node = new_node_at(path);
  *file = std::make_unique<File>(this, std::move(real), node);
  return s;
}

Status FaultFileSystem::open_append(const std::string &path, std::unique_ptr<WritableFile> *file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(path);
  watch(parent_of(path));
  std::unique_ptr<WritableFile> real;
  Status s = real_->open_append(path, &real);
  if (!s.ok()) return s;
  std::optional<NodeId> node = node_at(path);
  if (!node) return Status::from_errno(ENOENT, path);
  *file = std::make_unique<File>(this, std::move(real), *node);
  return s;
}

Status FaultFileSystem::sync_file_system(const std::string &path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(path);
  FileInfo info;
  Status s = real_->stat(path, &info);
  if (!s.ok()) return s;
  const uint64_t device = device_of(path, info.device);
  // Names come first: entries_now also refreshes file sizes through node_at, and the second loop
  // makes those sizes durable.
  for (auto &[dir, directory] : directories_)
    if (directory.device == device) directory.durable = entries_now(dir);
  for (Node &node : nodes_)
    if (node.device == device) node.durable_size = node.size;
  return s;
}

Status FaultFileSystem::sync_directory(const std::string &dir) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(dir);
  FileInfo info;
  Status s = real_->stat(dir, &info);
  if (!s.ok()) return s;
  if (info.kind != FileInfo::Kind::kDirectory) return Status::from_errno(ENOTDIR, dir);
  watch(dir);
  auto it = directories_.find(normal(dir));
  // Only the names become durable. A new file whose directory was synced but whose content was not
  // comes back after a cut with 0 bytes.
  if (it != directories_.end()) it->second.durable = entries_now(it->first);
  return s;
}

Status FaultFileSystem::rename(const std::string &from, const std::string &to) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(from);
  if (crosses_border(from, to)) return Status::from_errno(EXDEV, to);
  watch(parent_of(from));
  watch(parent_of(to));
  keep_before_unlinking(to);
  FileInfo victim, moved;
  // Looked up before the rename, after which the target name is the moved file. When both names
  // already share one inode, rename leaves them alone and the node must stay.
  const bool replaces = last_name(to) && real_->stat_entry(to, &victim).ok() &&
                        real_->stat_entry(from, &moved).ok() && victim.inode != moved.inode;
  Status s = real_->rename(from, to);
  if (s.ok() && replaces) inodes_.erase({victim.device, victim.inode});
  return s;
}

Status FaultFileSystem::link(const std::string &from, const std::string &to) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(to);
  if (crosses_border(from, to)) return Status::from_errno(EXDEV, to);
  watch(parent_of(to));
  return real_->link(from, to);
}

Status FaultFileSystem::remove(const std::string &path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(path);
  watch(parent_of(path));
  keep_before_unlinking(path);
  FileInfo victim;
  const bool last = last_name(path) && real_->stat_entry(path, &victim).ok();
  Status s = real_->remove(path);
  if (s.ok() && last) inodes_.erase({victim.device, victim.inode});
  return s;
}

Status FaultFileSystem::remove_directory(const std::string &dir) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(dir);
  watch(parent_of(dir));
  FileInfo victim;
  const bool found = real_->stat_entry(dir, &victim).ok();
  Status s = real_->remove_directory(dir);
  if (s.ok() && found) inodes_.erase({victim.device, victim.inode});
  return s;
}

Status FaultFileSystem::make_directory(const std::string &dir, uint32_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!power_on_for_counted()) return dead(dir);
  watch(parent_of(dir));
  Status s = real_->make_directory(dir, mode);
  if (!s.ok()) return s;
  new_node_at(dir);
  // Watched while still empty, so whatever is created in it later is not durable until a sync.
  watch(dir);
  return s;
}

Status FaultFileSystem::lock(const std::string &path, std::unique_ptr<FileLock> *lock,
                             LockConflict *conflict) {
  std::lock_guard<std::mutex> guard(mu_);
  if (!power_on()) return dead(path);
  return real_->lock(path, lock, conflict);
}

std::vector<std::string> FaultFileSystem::names_not_durable() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> paths;
  for (const auto &[dir, directory] : directories_) {
    const std::map<std::string, NodeId> now = entries_now(dir);
    std::set<std::string> names;
    for (const auto &entry : now) names.insert(entry.first);
    for (const auto &entry : directory.durable) names.insert(entry.first);
    for (const std::string &name : names) {
      // A name is listed when it exists on one side only or stands for another node. After a new
      // tmp is renamed over a durable a, a is listed, but tmp is on neither side.
      auto n = now.find(name), d = directory.durable.find(name);
      if ((n == now.end()) != (d == directory.durable.end()) ||
          (n != now.end() && n->second != d->second))
        paths.push_back(dir + "/" + name);
    }
  }
  return paths;
}

std::string FaultFileSystem::simulate_power_cut(
    const std::function<bool(const std::string &path)> &keeps_name) {
  // keeps_name is called with mu_ held, so it must not call back into this object.
  std::lock_guard<std::mutex> lock(mu_);
  std::string problems;
  // What each directory holds after the cut: its durable names, but where
  // keeps_name says so, a name as it is now.
  std::map<std::string, std::map<std::string, NodeId>> now, after;
  for (const auto &[dir, directory] : directories_) {
    now[dir] = entries_now(dir);
    std::map<std::string, NodeId> &names = after[dir] = directory.durable;
    if (!keeps_name) continue;
    for (const auto &[name, id] : now[dir]) {
      auto d = directory.durable.find(name);
      if ((d == directory.durable.end() || d->second != id) && keeps_name(dir + "/" + name))
        names[name] = id;
    }
    // For a name that is durable but gone now, true lets the removal stand and false brings the
    // name back.
    for (const auto &[name, id] : directory.durable)
      if (now[dir].count(name) == 0 && keeps_name(dir + "/" + name)) names.erase(name);
  }
  // First the content of every file a name will point at, while each still
  // has its names of now: putting one name back may take another away.
  std::map<NodeId, std::string> where;
  for (const auto &[dir, names] : now)
    for (const auto &[name, node] : names) where.emplace(node, dir + "/" + name);
  for (const auto &[dir, names] : after)
    for (const auto &[name, id] : names) {
      Node &node = nodes_[id];
      if (node.directory || node.kept) continue;
      auto it = where.find(id);
      std::vector<unsigned char> bytes;
      if (it != where.end() && real_->read_file(it->second, SIZE_MAX, &bytes).ok())
        node.kept = std::move(bytes);
      else
        problems += "no content for " + dir + "/" + name + "\n";
    }
  // Then each directory, parents before their children (a map's order): a
  // directory whose own name does not stay is gone with whatever it held.
  for (const auto &[dir, names] : after) {
    std::error_code ec;
    // A directory that was removed while its name was still durable may have been made again by
    // now, as its parent came first.
    if (!fs::is_directory(dir, ec)) continue;
    const std::map<std::string, NodeId> &current = now[dir];
    for (const auto &[name, id] : current) {
      auto stays = names.find(name);
      // A name that now stands for another node is removed too: writing over it would change that
      // file for its other hard links as well.
      if (stays == names.end() || stays->second != id) fs::remove_all(dir + "/" + name, ec);
    }
    for (const auto &[name, id] : names) {
      const std::string path = dir + "/" + name;
      const Node &node = nodes_[id];
      auto it = current.find(name);
      const bool same = it != current.end() && it->second == id;
      if (node.directory) {
        if (!same) fs::create_directory(path, ec);
      } else if (same) {
        fs::resize_file(path, node.durable_size, ec);
      } else if (node.kept) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The copy holds the full length the file had, so just the durable part is written; taking
        // the smaller size keeps the read inside the copy.
        out.write(
            reinterpret_cast<const char *>(node.kept->data()),
            static_cast<std::streamsize>(std::min<uint64_t>(node.durable_size, node.kept->size())));
        if (!out) problems += "could not write " + path + "\n";
      }
      if (ec) problems += path + ": " + ec.message() + "\n";
    }
  }
  // The tree as it stands is the new start: what is there counts as durable when next looked at,
  // and the power is on. The made-up borders stay.
  directories_.clear();
  nodes_.clear();
  inodes_.clear();
  operations_ = 0;
  cut_at_ = 0;
  cut_ = false;
  return problems;
}
