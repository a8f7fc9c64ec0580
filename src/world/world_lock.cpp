#include "world/world_lock.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "world/world_folder.h"

namespace {

// What the game of 1.16 and later writes into session.lock: a snowman in
// UTF-8.
constexpr unsigned char kGameMark[] = {0xE2, 0x98, 0x83};

// True when the locked file starts with the mark of a game of 1.16 or later,
// which writes it over what the file held without cutting the rest off.  No
// stamp starts so: that would be a time hundreds of millions of years from
// now.
bool holds_game_mark(FileLock &lock) {
  unsigned char bytes[sizeof kGameMark];
  size_t got = 0;
  return lock.read_start(bytes, sizeof bytes, &got).ok() && got == sizeof bytes &&
         std::memcmp(bytes, kGameMark, sizeof kGameMark) == 0;
}

}  // namespace

std::string WorldLock::lock_file(const std::string &world_dir) {
  return world_folder_of(world_dir) + "/session.lock";
}

Status WorldLock::acquire(const std::string &world_dir) {
  lock_.reset();
  const Status locked = file_system().lock(lock_file(world_dir), &lock_, &conflict_);
  if (!locked.ok()) lock_.reset();
  return locked;
}

Status WorldLock::stamp(int32_t data_version) {
  if (data_version >= kFirstLockingDataVersion || holds_game_mark(*lock_)) return Status();
  using namespace std::chrono;
  const auto ms = static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(ms >> (56 - 8 * i));
  return lock_->replace_content(bytes, sizeof bytes);
}
