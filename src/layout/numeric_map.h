// numeric_map.h -- many replacements of numeric blocks (a mapping file's
// rules) compiled once into a lookup by id and data value, so that a chunk
// pays for the blocks it holds, never for the number of rules.
//
// Each rule is given as the pairs of a single replace it stands for (one per
// id its OLD names, see claim).  The first rule to claim an (id, data value)
// decides it; the later ones never see it, so a block changes at most once.
#ifndef CHUNKEDIT_NUMERIC_MAP_H_
#define CHUNKEDIT_NUMERIC_MAP_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "layout/palette_blocks.h"

// What a numeric change (BlockChange without states) does to a block of its
// OLD id and data value data, in a layout of ids ids (256 or 4096) that
// keeps the data value of a block whose id changes (keeps_data_of_new_ids)
// or sets it to 0.
constexpr bool change_keeps_id(const BlockChange &change, int ids) {
  return (change.new_id & (ids - 1)) == change.old_id;
}
constexpr int changed_data(const BlockChange &change, int data, int ids,
                           bool keeps_data_of_new_ids) {
  if (change.has_data) return change.data & 0x0F;
  if (change.data_map != nullptr) return change.data_map[data] & 0x0F;
  return change_keeps_id(change, ids) || keeps_data_of_new_ids ? data : 0;
}

class NumericMap {
 public:
  // What becomes of one (id, data value): the block it becomes and the rule
  // that decided it; rule -1 when no rule takes it.
  struct Target {
    int32_t rule = -1;
    uint16_t id = 0;
    uint8_t data = 0;
  };
  // How an id whose every claimed data value went to one pair is replaced:
  // that pair alone (change, its old_data_values narrowed to the data values
  // it won), as a single replace does it.
  struct Plan {
    int32_t rule = -1;  // -1: no rule takes the id; kMixed: pairs share its data values
    BlockChange change{};
    uint8_t data_map[16] = {};  // change.data_map points here when the pair maps data values
  };
  static constexpr int32_t kMixed = -2;

  // An empty map of rules rules for chunks of ids ids (256 or 4096) that do
  // or do not keep a changed block's data value (see changed_data).
  NumericMap(size_t rules, int ids, bool keeps_data_of_new_ids);
  NumericMap(const NumericMap &) = delete;
  NumericMap &operator=(const NumericMap &) = delete;

  // Gives rule the (id, data value)s of pair (a numeric BlockChange: old_id,
  // its data values old_data_values, 0 for every one) that no earlier claim
  // took, each to become what the pair makes of it.  Rules claim in their
  // order; ids outside 0..ids-1 claim nothing.
  void claim(uint32_t rule, const BlockChange &pair);

  int ids() const { return ids_; }
  size_t rules() const { return rules_; }
  // Whether some data value of id is taken by a rule (id in 0..ids-1).
  bool maps(int id) const { return mapped_[static_cast<size_t>(id)] != 0; }
  // maps for every id at once: ids() bytes, 1 where maps is true, else 0.
  const uint8_t *mapped() const { return mapped_.data(); }
  const Plan &plan(int id) const { return plans_[static_cast<size_t>(id)]; }
  const Target &target(int id, int data) const {
    return targets_[static_cast<size_t>(id) * 16 + static_cast<size_t>(data)];
  }

  // Adds blocks to what rule changed; from any thread.
  void note_changed(int32_t rule, uint64_t blocks) const {
    changed_[static_cast<size_t>(rule)].fetch_add(blocks, std::memory_order_relaxed);
  }
  uint64_t changed_by(size_t rule) const { return changed_[rule].load(std::memory_order_relaxed); }

 private:
  size_t rules_;
  int ids_;
  bool keeps_data_of_new_ids_;
  // By id: whether a rule takes some data value of it.  Apart from the plans,
  // so that the ids of a section are looked up in a few cache lines.
  std::vector<uint8_t> mapped_;
  std::vector<Plan> plans_;      // by id
  std::vector<Target> targets_;  // by id * 16 + data value
  std::unique_ptr<std::atomic<uint64_t>[]> changed_;
};

// The blocks changed per rule within one chunk, handed to the map once per
// chunk rather than once per block: a run of blocks of one rule costs an
// addition in a register.
class RuleTally {
 public:
  explicit RuleTally(const NumericMap &map) : map_(map) {}
  RuleTally(const RuleTally &) = delete;
  RuleTally &operator=(const RuleTally &) = delete;
  ~RuleTally();
  void add(int32_t rule, uint64_t blocks) {
    if (rule != last_) switch_to(rule);
    run_ += blocks;
  }

 private:
  void switch_to(int32_t rule);

  const NumericMap &map_;
  int32_t last_ = -1;
  uint64_t run_ = 0;
  std::vector<std::pair<int32_t, uint64_t>> sums_;
};

#endif  // CHUNKEDIT_NUMERIC_MAP_H_
