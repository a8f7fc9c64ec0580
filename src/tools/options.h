// tools/options.h -- the records the command line fills in and every unit reads:
// the common options, the lists of block ids and the world's format.
#ifndef CHUNKEDIT_OPTIONS_H_
#define CHUNKEDIT_OPTIONS_H_

#include <atomic>
#include <cstdint>

#include "base/world_format.h"
#include "nbt/nbt.h"

// Bits of the set masks.  One numbering is shared by options, options_gen_ore
// and options_replace, so no value has two meanings.
enum : uint32_t {
  OPT_TIME_FILTER = 0x2,       // -mb, -ma
  OPT_ROUNDS = 0x4,            // -r
  OPT_MIN_DEPTH = 0x8,         // -mn
  OPT_MAX_DEPTH = 0x10,        // -mx
  OPT_SIZE = 0x20,             // -s
  OPT_OVER_ORES = 0x40,        // -oo
  OPT_OVER_ALL = 0x80,         // -oa
  OPT_MODIFIED_AFTER = 0x200,  // -ma
  OPT_OVER_SOLID = 0x400,      // -ob
  OPT_RECTANGLE = 0x800,       // -bb
  OPT_DATA = 0x1000,           // -d
  OPT_VERBOSE = 0x2000,        // -v, -vv
  OPT_VERY_VERBOSE = 0x4000,   // -vv
  OPT_INCLUDES = 0x8000,       // -e
  OPT_EXCLUDES = 0x10000,      // -ne
  OPT_OVERRIDE = 0x20000,      // -oi
  OPT_PROBABILITY = 0x40000,   // -p
  OPT_SEED = 0x80000,          // -seed
  OPT_JOBS = 0x100000,         // -j
  OPT_DRY_RUN = 0x400000,      // -n
  // Not an option: set for a tool that must leave alone the chunks the game
  // has yet to decorate (oregen in region worlds, where the game places ores
  // in such a chunk itself once a player comes near).
  OPT_POPULATED_ONLY = 0x200000,
};

class StateMatcher;
struct WalkRequest;  // world/walk.h

// Whether something happened at least once in a run, noted from any thread.
// Once noted, noting again only reads the flag, so that threads noting it for
// every chunk do not contend for its cache line.
class Sighting {
 public:
  Sighting() = default;
  // A record copied keeps what was noted in it.
  Sighting(const Sighting &other) : seen_(other.seen()) {}
  Sighting &operator=(const Sighting &other) {
    seen_.store(other.seen(), std::memory_order_relaxed);
    return *this;
  }

  void note() {
    if (!seen_.load(std::memory_order_relaxed)) seen_.store(true, std::memory_order_relaxed);
  }
  bool seen() const { return seen_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> seen_{false};
};

// One block id of a list built from repeated options; new nodes go to the
// head.  In worlds of 1.13 and later a node names block states instead:
// states points to the test (owned elsewhere) and data is unused.
struct data_list {
  int32_t data;
  data_list *next;
  const StateMatcher *states = nullptr;
  // Bit d set: only blocks of data value d count (ID:DATA, a 1.13 name);
  // 0: every data value of the id.
  uint16_t data_values = 0;
  // Noted by the -e and -ne filters: some chunk was looked into for the
  // block, and some chunk held it.
  mutable Sighting looked_for{};
  mutable Sighting found{};
};

// Releases every node of the list head (nodes are made with new).
void free_data_list(data_list *head);

// The options common to both tools.
struct options {
  uint32_t set;
  uint32_t m_time;         // time bound of -mb / -ma, Unix seconds
  int32_t x1, y1, x2, y2;  // -bb rectangle, inclusive, x1 <= x2 and y1 <= y2
  data_list *includes;     // -e: ids a chunk must contain
  data_list *excludes;     // -ne: ids a chunk must not contain
  uint32_t seed;           // -seed
  int32_t jobs;            // -j: chunks written at once; without it, one per processor
  world_format format;     // of the world walked
  int32_t data_version;    // the world's level.dat Data.DataVersion; 0 when it has none
  // The parts of each chunk's document the run's tool reads or changes (see
  // ChunkParts, tools/tool.h); null: the whole document.
  const nbt_parts *parts = nullptr;
};

// The walk the options ask for: the world's format and DataVersion, and the
// -mb/-ma and -bb filters (the rectangle's second coordinates, y1 and y2,
// are its z bounds).
WalkRequest walk_request(const options &opt);

#endif  // CHUNKEDIT_OPTIONS_H_
