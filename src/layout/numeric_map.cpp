/*
 * Compiles replacement rules into tables by id and data value, and gathers how many blocks each
 * rule changed. Claims must come in rule order, since the first to take a slot keeps it. Tallies
 * add up locally and reach the map's shared atomic counters only on destruction.
 */
#include "layout/numeric_map.h"

#include <algorithm>

NumericMap::NumericMap(size_t rules, int ids, bool keeps_data_of_new_ids)
    : rules_(rules),
      ids_(ids),
      keeps_data_of_new_ids_(keeps_data_of_new_ids),
      mapped_(static_cast<size_t>(ids)),
      plans_(static_cast<size_t>(ids)),
      targets_(static_cast<size_t>(ids) * 16),
      changed_(std::make_unique<std::atomic<uint64_t>[]>(rules)) {}

void NumericMap::claim(uint32_t rule, const BlockChange &pair) {
  if (pair.old_id < 0 || pair.old_id >= ids_) return;
  uint16_t won = 0;
  for (int d = 0; d < 16; ++d) {
    if (pair.old_data_values != 0 && !(pair.old_data_values >> d & 1)) continue;
    Target &target = targets_[static_cast<size_t>(pair.old_id) * 16 + static_cast<size_t>(d)];
    if (target.rule != -1) continue;
    target.rule = static_cast<int32_t>(rule);
    // The mask wraps ids past the layout's range: with 256 ids, 300 becomes 44.
    target.id = static_cast<uint16_t>(pair.new_id & (ids_ - 1));
    target.data = static_cast<uint8_t>(changed_data(pair, d, ids_, keeps_data_of_new_ids_));
    won = static_cast<uint16_t>(won | 1u << d);
  }
  if (won == 0) return;
  mapped_[static_cast<size_t>(pair.old_id)] = 1;
  Plan &plan = plans_[static_cast<size_t>(pair.old_id)];
  // A second winning pair makes the plan kMixed for good; only targets_ then tells the values
  // apart.
  if (plan.rule != -1) {
    plan.rule = kMixed;
    return;
  }
  plan.rule = static_cast<int32_t>(rule);
  plan.change = pair;
  plan.change.states = nullptr;
  // A pair that won every data value it asked for keeps its own form, so an
  // id taken whole is replaced as a single pair replaces it, without a look
  // at data values.
  if (won != 0xFFFF || pair.old_data_values != 0) plan.change.old_data_values = won;
  // Copied so the plan outlives the caller's array; the pointer holds because plans_ is never
  // resized.
  if (pair.data_map != nullptr) {
    std::copy(pair.data_map, pair.data_map + 16, plan.data_map);
    plan.change.data_map = plan.data_map;
  }
}

RuleTally::~RuleTally() {
  // Folds in the run still open, which would otherwise go uncounted.
  switch_to(-1);
  for (const auto &[rule, blocks] : sums_) map_.note_changed(rule, blocks);
}

// Closes the current run: after add(2, 5), add(2, 3), a call for rule 7 stores 8 under rule 2.
void RuleTally::switch_to(int32_t rule) {
  if (last_ >= 0 && run_ > 0) {
    auto sum = std::find_if(sums_.begin(), sums_.end(),
                            [&](const auto &entry) { return entry.first == last_; });
    if (sum == sums_.end()) {
      sums_.emplace_back(last_, run_);
    } else {
      sum->second += run_;
    }
  }
  last_ = rule;
  run_ = 0;
}
