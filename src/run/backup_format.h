// backup_format.h -- what a backup and its restore agree on: the manifest's
// lines, the checksums of the files kept, and the paths below the world.
// See backup.h for what a backup is.
#ifndef CHUNKEDIT_BACKUP_FORMAT_H_
#define CHUNKEDIT_BACKUP_FORMAT_H_

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

// The directory path lies in: "." for a bare name, "/" for the root.
std::string parent_of(const std::string &path);

// path resolved to an absolute path with no symbolic link; fails with the
// errno of the resolution.
Result<std::string> absolute_path(const std::string &path);

// Creates the directories of rel_dir (a relative path) below root that do not
// exist yet.  Fails with the status of the directory that could not be made.
Status make_directories(const std::string &root, const std::string &rel_dir);

// The size and XXH3 checksum of content, fed piece by piece.
class Digest {
 public:
  Digest() : state_(XXH3_createState(), XXH3_freeState) {
    if (state_ != nullptr) XXH3_64bits_reset(state_.get());
  }
  bool ok() const { return state_ != nullptr; }
  void add(const unsigned char *data, size_t size) {
    XXH3_64bits_update(state_.get(), data, size);
    size_ += size;
  }
  uint64_t size() const { return size_; }
  uint64_t checksum() const { return XXH3_64bits_digest(state_.get()); }

 private:
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t *)> state_;
  uint64_t size_ = 0;
};

// Feeds the whole regular file path to digest.  Fails with ENOMEM when digest
// could not be made, else with the read's errno (EINVAL when it names none).
Status digest_file(const std::string &path, Digest *digest);

// The manifest's head for a backup of the absolute path world made by
// command_line now.
std::string manifest_head(const std::string &world, const std::string &command_line);

// The manifest's line for the file rel kept with the content digest took.
std::string kept_line(const Digest &digest, const std::string &rel);

// The manifest's line for the file rel the run creates.
std::string created_line(const std::string &rel);

// What a copy's line in the manifest says it holds.
struct Listed {
  uint64_t size;
  uint64_t checksum;
};

// What a manifest says.
struct Manifest {
  std::string world;                   // "" when it names none
  bool lists_files = false;            // written by a version that lists them
  std::string unknown_format;          // the format line of a later version
  size_t damaged_line = 0;             // the first line that cannot be read, or 0
  std::map<std::string, Listed> kept;  // by path below the world
  std::vector<std::string> created;    // paths below the world
};

// Reads a manifest.  Its head runs to the format line; every line after it
// lists a file.  A last line without its line end was cut short by a killed
// run before it was flushed, so before the file it lists was replaced or
// created: it is left out.
Manifest parse_manifest(const std::vector<unsigned char> &bytes);

#endif  // CHUNKEDIT_BACKUP_FORMAT_H_
