// level_dat.h -- a world's level.dat, read once per run: the versions that
// decide the world's format (see detect_world_format), and the document
// itself, in which a Forge world records its block registry (read by names/,
// which is handed root()).
#ifndef CHUNKEDIT_LEVEL_DAT_H_
#define CHUNKEDIT_LEVEL_DAT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "nbt/nbt.h"

class LevelDat {
 public:
  // Reads the level.dat of the world that dir belongs to
  // (world_folder_of(dir) + "/level.dat"; a dimension folder reads its
  // world's).  Never fails: a missing file, or one that does not read as
  // NBT, gives a LevelDat that is not readable().
  static LevelDat read(const std::string &dir);

  // True when level.dat was read as NBT.
  bool readable() const { return file_ != nullptr; }
  // Data.version (19132 McRegion, 19133 Anvil and later), 0 when missing.
  int32_t version() const { return version_; }
  // Data.DataVersion (written from 1.9 on), 0 when missing.
  int32_t data_version() const { return data_version_; }
  // The document's root, null when it is not readable().  Throws
  // std::bad_alloc when reading it ran out of memory: a block table built
  // as though the world had none would be wrong.
  nbt_tag *root() const;

 private:
  struct FileDeleter {
    void operator()(nbt_file *nf) const { nbt_free(nf); }
  };
  std::unique_ptr<nbt_file, FileDeleter> file_;  // null unless readable
  bool out_of_memory_ = false;
  int32_t version_ = 0;
  int32_t data_version_ = 0;
};

#endif  // CHUNKEDIT_LEVEL_DAT_H_
