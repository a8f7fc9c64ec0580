/*
 * Reads level.dat once into an owned document and copies two version numbers out of it. A failed
 * read still returns an object, with file_ null; running out of memory is remembered apart so that
 * root() can throw for it.
 */
#include "world/level_dat.h"

#include <new>

#include "world/document_file.h"
#include "world/world_folder.h"

namespace {

// The int child name of compound, or 0 when there is none.
int32_t int_child(nbt_tag *compound, const char *name) {
  nbt_tag *tag = nbt_find_tag_by_name(name, compound);
  const int32_t *value = tag != nullptr ? nbt_cast_int(tag) : nullptr;
  return value != nullptr ? *value : 0;
}

}  // namespace

LevelDat LevelDat::read(const std::string &dir) {
  LevelDat level;
  nbt_file *raw = nullptr;
  if (nbt_init(&raw) != NBT_OK) {
    level.out_of_memory_ = true;
    return level;
  }
  // Takes ownership before parsing, so that the early return below frees the document.
  std::unique_ptr<nbt_file, FileDeleter> nf(raw);
  if (const Status parsed = parse_document_file(raw, world_folder_of(dir) + "/level.dat");
      !parsed.ok()) {
    level.out_of_memory_ = parsed.code() == StatusCode::kNoMemory;
    return level;
  }
  nbt_tag *data = nbt_find_tag_by_name("Data", raw->root);
  level.version_ = int_child(data, "version");
  level.data_version_ = int_child(data, "DataVersion");
  level.file_ = std::move(nf);
  return level;
}

nbt_tag *LevelDat::root() const {
  if (out_of_memory_) throw std::bad_alloc();
  return file_ != nullptr ? file_->root : nullptr;
}
