// A processing function of the tests' own for the chunk pipeline and the walk: it records the
// chunks it sees and may change their first block.
#ifndef CHUNKEDIT_TESTS_RECORDING_TOOL_H_
#define CHUNKEDIT_TESTS_RECORDING_TOOL_H_

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "nbt/nbt.h"
#include "tools/options.h"

// What the test processing function saw, and what it does.
// The tool runs on the reader's threads, several chunks at once.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<int32_t, int32_t>> visits;  // xPos, zPos of each chunk; guarded by mu
  int set_block0 = -1;                              // value for Blocks[0], or -1
};

inline int32_t int_child(nbt_tag *level, const char *name) {
  nbt_tag *t = nbt_find_tag_by_name(name, level);
  return t != nullptr && nbt_cast_int(t) != nullptr ? *nbt_cast_int(t) : -999;
}

inline int record_pf(nbt_file *nf, options *, void *pf_opt) {
  auto *rec = static_cast<Recorder *>(pf_opt);
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->visits.emplace_back(int_child(level, "xPos"), int_child(level, "zPos"));
  }
  if (rec->set_block0 < 0) return 0;
  nbt_byte_array *blocks = nbt_cast_byte_array(nbt_find_tag_by_name("Blocks", level));
  const auto block0 = static_cast<unsigned char>(rec->set_block0);
  const bool changed = blocks->content[0] != block0;
  blocks->content[0] = block0;
  return changed ? 1 : 0;
}

// Options with only the given OPT_* flags set.
inline options make_options(uint32_t set = 0) {
  options opt{};
  opt.set = set;
  return opt;
}

#endif  // CHUNKEDIT_TESTS_RECORDING_TOOL_H_
