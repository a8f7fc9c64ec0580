#include "tools/count.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/chunk_message.h"
#include "base/fixed_format.h"
#include "layout/blocks.h"
#include "names/legacy_blocks.h"
#include "tools/state_rules.h"
#include "tools/tool.h"

namespace {

constexpr int kBand = 8;  // heights per band of a -heights profile
// The lowest band a chunk of 1.13 and later can reach: data packs may set a
// world's bottom down to -2032.
constexpr int kLowestBand = -2048 / kBand;
constexpr int kPaletteBands = 2 * -kLowestBand;

// What one chunk holds.
struct Tally {
  std::vector<uint64_t> blocks;  // by kind: the id, or a state of this chunk
  std::vector<uint64_t> bands;   // by position of the id or pattern in the given list, then band
  int bottom = INT_MAX, top = INT_MIN;  // the heights the chunk stores
  // Chunks of 1.13 and later: the states found, as kinds of this tally.
  std::unordered_map<std::string, int> kind_of_state;
  std::vector<std::string> rows;        // by kind: the name or state it is counted under
  std::vector<std::vector<int>> slots;  // by kind: the given patterns it matches
  std::vector<uint8_t> listed;          // by kind: counted in the table
};

struct CountRequest {
  const options_count *count;
  bool named;  // kinds are block states, not ids
  int ids;     // ids the format's chunks can hold (0 when named)
  // Numeric kinds are id * 16 + data value rather than ids: -states, or a
  // given block with a data value.
  bool by_data;
  int kinds;                    // ids, or ids * 16 by data value
  int band_base;                // band of heights 0..7 in bands
  int bands;                    // bands of its heights
  std::vector<int> given_slot;  // by id: its position among the given ids, or -1
};

// The ids or patterns given, whose heights -heights profiles.
size_t given_count(const CountRequest &r) {
  return r.named ? r.count->patterns.size() : r.count->ids.size();
}

// The state as text: its name, then its properties in order of key,
// "minecraft:oak_log[axis=y]".
std::string state_text(nbt_compound *state, std::string *name) {
  const EntryView entry(state);
  *name = entry.view.name;
  if (entry.view.properties.empty()) return *name;
  std::vector<std::string> pairs;
  for (const PropertyView &p : entry.view.properties)
    pairs.push_back(std::string(p.key) + "=" + std::string(p.value));
  std::sort(pairs.begin(), pairs.end());
  std::string text = *name + "[";
  for (size_t i = 0; i < pairs.size(); ++i) text += (i > 0 ? "," : "") + pairs[i];
  return text + "]";
}

int state_kind(const CountRequest &r, Tally *t, nbt_compound *state, int32_t data_version) {
  std::string name;
  std::string text = state_text(state, &name);
  auto [it, added] = t->kind_of_state.emplace(text, static_cast<int>(t->rows.size()));
  if (!added) return it->second;
  std::vector<int> slots;
  const auto &patterns = r.count->patterns;
  for (size_t i = 0; i < patterns.size(); ++i)
    if (patterns[i]->matches(state, data_version)) slots.push_back(static_cast<int>(i));
  t->listed.push_back(patterns.empty() || !slots.empty());
  t->slots.push_back(std::move(slots));
  t->rows.push_back(r.count->states ? std::move(text) : std::move(name));
  t->blocks.push_back(0);
  return it->second;
}

// What a chunk holds, into tally; false for a damaged chunk, whose tally is
// not to be used.
bool count_chunk(nbt_file *nf, const options *opt, const CountRequest &r, Tally *t) {
  t->blocks.assign(static_cast<size_t>(r.kinds), 0);
  t->bands.assign(given_count(r) * r.bands, 0);
  t->bottom = INT_MAX;
  t->top = INT_MIN;
  t->kind_of_state.clear();
  t->rows.clear();
  t->slots.clear();
  t->listed.clear();
  bool damaged;
  visit_blocks(nf, layout_of(opt->format), &damaged, [&](auto &blocks) {
    const int y_first = std::max(r.count->min_depth, blocks.bottom());
    const int y_last = std::min(r.count->max_depth, blocks.top());
    if (blocks.bottom() <= blocks.top()) {
      t->bottom = blocks.bottom();
      t->top = blocks.top();
    }
    auto add = [&](int kind, int y, uint64_t n) {
      t->blocks[kind] += n;
      if (!r.count->heights) return;
      const size_t band = static_cast<size_t>((y >> 3) - r.band_base);
      if (r.named) {
        for (int slot : t->slots[kind]) t->bands[slot * r.bands + band] += n;
      } else if (r.given_slot[kind] >= 0) {
        t->bands[r.given_slot[kind] * r.bands + band] += n;
      }
    };
    if constexpr (!std::is_same_v<std::decay_t<decltype(blocks)>, PaletteBlocks>) {
      if (r.by_data) {
        // A look at every block's data value, only when the census asks for them.
        blocks.for_each(y_first, y_last, [&](int x, int y, int z) {
          add(blocks.id(x, y, z) * 16 + blocks.data(x, y, z), y, 1);
        });
        return 0;
      }
    }
    // Without heights, a numeric chunk's ids are counted in one pass over its bytes.
    if constexpr (requires { blocks.add_id_counts(0, 0, nullptr); }) {
      using Layout = std::remove_cvref_t<decltype(blocks)>;
      if (!r.count->heights && t->blocks.size() >= static_cast<size_t>(Layout::kIds)) {
        blocks.add_id_counts(y_first, y_last, t->blocks.data());
        return 0;
      }
    }
    blocks.tally(
        y_first, y_last,
        [&](nbt_compound *state, int32_t data_version) {
          return state_kind(r, t, state, data_version);
        },
        add);
    // Also the sections outside the heights counted.
    blocks.indices_sound();
    return 0;
  });
  return !damaged;
}

struct NamedRow {
  uint64_t blocks = 0, holding = 0;
};

// What the chunks counted so far hold, added up.
// One rule of a skeleton map: OLD as written, what it is (empty where OLD
// says it), and the blocks and chunks that hold it.
struct SkeletonRule {
  std::string old_blocks;
  std::string name;
  uint64_t blocks;
  uint64_t holding;
};

struct Totals {
  explicit Totals(const CountRequest &r)
      : blocks(static_cast<size_t>(r.kinds)),
        holding(static_cast<size_t>(r.kinds)),
        bands(given_count(r) * r.bands),
        matched(r.count->patterns.size()) {}

  void add(const Tally &t) {
    for (size_t id = 0; id < blocks.size(); ++id) {
      blocks[id] += t.blocks[id];
      holding[id] += t.blocks[id] > 0;
    }
    std::map<std::string, uint64_t> rows;
    for (size_t kind = 0; kind < t.rows.size(); ++kind) {
      if (t.listed[kind] && t.blocks[kind] > 0) rows[t.rows[kind]] += t.blocks[kind];
      for (int slot : t.slots[kind]) matched[slot] += t.blocks[kind];
    }
    for (const auto &[label, n] : rows) {
      NamedRow &row = named_rows[label];
      row.blocks += n;
      ++row.holding;
    }
    for (size_t i = 0; i < bands.size(); ++i) bands[i] += t.bands[i];
    bottom = std::min(bottom, t.bottom);
    top = std::max(top, t.top);
  }

  void add(const Totals &o) {
    for (size_t id = 0; id < blocks.size(); ++id) {
      blocks[id] += o.blocks[id];
      holding[id] += o.holding[id];
    }
    for (const auto &[label, n] : o.named_rows) {
      NamedRow &row = named_rows[label];
      row.blocks += n.blocks;
      row.holding += n.holding;
    }
    for (size_t i = 0; i < matched.size(); ++i) matched[i] += o.matched[i];
    for (size_t i = 0; i < bands.size(); ++i) bands[i] += o.bands[i];
    bottom = std::min(bottom, o.bottom);
    top = std::max(top, o.top);
  }

  std::vector<uint64_t> blocks;   // by kind: id, or id * 16 + data value
  std::vector<uint64_t> holding;  // chunks holding each kind
  std::vector<uint64_t> bands;
  std::map<std::string, NamedRow> named_rows;  // by name or state
  std::vector<uint64_t> matched;               // blocks matched, by given pattern
  int bottom = INT_MAX, top = INT_MIN;         // heights the chunks counted store
  Tally chunk;                                 // the chunk being counted
};

// The census as the stage after the reader.  Each chunk is counted and added
// to a running total on the reader's threads, each thread using a total of
// its own, which stays in its processor's cache; sums do not depend on their
// order, so the table is the same at every -j.  The walk's thread only
// prints the messages of each chunk in turn.
class CountStage : public Census {
 public:
  CountStage(const options *opt, CountRequest request)
      : opt_(opt), request_(std::move(request)), id_(++stages) {}

  // A damaged chunk counts as malformed, none of its blocks counted.
  void inspect(ReadChunk *chunk) override {
    Totals *totals = own_totals();
    if (count_chunk(chunk->tree, opt_, request_, &totals->chunk)) {
      totals->add(totals->chunk);
    } else {
      chunk_message("Malformed chunk detected: %s\n", chunk->source.name.c_str());
      chunk->result = ChunkResult::kFailed;
    }
    nbt_free(chunk->tree);
    chunk->tree = nullptr;
  }

  void take(ReadChunk *chunk) override {
    std::fputs(chunk->messages.c_str(), stderr);
    if (chunk->result != ChunkResult::kOk) {
      ++malformed_;
    } else if (chunk->outcome.skipped != ChunkSkip::kNone) {
      ++skipped_;
    } else {
      ++counted_;
    }
  }

  bool all_read() const override { return malformed_ == 0; }
  void print(const BlockNames &names) const override;

 private:
  // This thread's total, made on its first chunk and found again without a
  // lock.  The stage's number tells a later stage's totals from this one's.
  Totals *own_totals() {
    thread_local struct {
      uint64_t stage = 0;
      Totals *totals = nullptr;
    } mine;
    if (mine.stage != id_) {
      auto totals = std::make_unique<Totals>(request_);
      mine = {id_, totals.get()};
      std::lock_guard<std::mutex> lock(mu_);
      totals_.push_back(std::move(totals));
    }
    return mine.totals;
  }
  Totals sum() const;
  void print_named(const Totals &all) const;
  void print_skeleton(const std::vector<SkeletonRule> &rules) const;
  // The rules of a skeleton of a numeric world: one per id, or with by_data
  // per id and data value, that the given blocks name (every one, when none
  // is given) and the chunks counted hold.
  std::vector<SkeletonRule> numeric_skeleton(const Totals &all, const BlockNames &names) const;
  void print_by_data(const Totals &all, const BlockNames &names) const;

  const options *const opt_;
  const CountRequest request_;

  static inline std::atomic<uint64_t> stages{0};
  const uint64_t id_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Totals>> totals_;  // one per thread that counted; guarded by mu_
  uint64_t counted_ = 0, skipped_ = 0, malformed_ = 0;
};

Totals CountStage::sum() const {
  Totals all(request_);
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto &totals : totals_) all.add(*totals);
  return all;
}

std::string display_name(const BlockNames &names, int id) {
  std::optional<std::string_view> name = names.name_of(id);
  return name ? std::string(*name) : std::string("-");
}

void CountStage::print_named(const Totals &all) const {
  std::map<std::string, NamedRow> rows = all.named_rows;
  const auto &patterns = request_.count->patterns;
  for (size_t i = 0; i < patterns.size(); ++i)
    if (all.matched[i] == 0) rows.emplace(patterns[i]->text(), NamedRow{});
  std::printf("%-60s %14s %8s %12s\n", request_.count->states ? "state" : "name", "blocks",
              "chunks", "per chunk");
  for (const auto &[label, row] : rows) {
    const double per_chunk = counted_ > 0 ? static_cast<double>(row.blocks) / counted_ : 0.0;
    std::printf("%-60s %14llu %8llu %12s\n", label.c_str(),
                static_cast<unsigned long long>(row.blocks),
                static_cast<unsigned long long>(row.holding), fixed_text(per_chunk, 2).c_str());
  }
  if (request_.count->heights) {
    const int low = std::max(request_.count->min_depth, all.bottom);
    const int high = std::min(request_.count->max_depth, all.top);
    for (size_t i = 0; i < patterns.size(); ++i) {
      std::printf("\nHeights of %s:\n", patterns[i]->text());
      for (int b = low >> 3; low <= high && b <= high >> 3; ++b) {
        const uint64_t n =
            all.bands[i * request_.bands + static_cast<size_t>(b - request_.band_base)];
        std::printf("%5d-%-5d %14llu\n", std::max(b * kBand, low),
                    std::min(b * kBand + kBand - 1, high), static_cast<unsigned long long>(n));
      }
    }
  }
}

// The name of a row of id and data value: the 1.13 state the data value
// stands for where the flattening table knows it and the id is the game's
// (a Forge world may give a game's id to a mod's block), else the id's name.
std::string data_row_name(const BlockNames &names, int id, int data) {
  const std::optional<std::string_view> name = names.name_of(id);
  const LegacyState *state = data >= 0 ? legacy_state(id, data) : nullptr;
  if (state != nullptr && name && name->starts_with("minecraft:"))
    return "minecraft:" + std::string(state->text);
  return display_name(names, id);
}

void CountStage::print_by_data(const Totals &all, const BlockNames &names) const {
  const options_count &count = *request_.count;
  auto in_range = [this](int32_t id) { return id >= 0 && id < request_.ids; };
  auto blocks_of = [&](int id, int data) { return all.blocks[id * 16 + data]; };
  // (id, data value) rows; data -1 for a given id of which no block was found.
  std::set<std::pair<int32_t, int>> rows;
  for (int kind = 0; count.ids.empty() && kind < request_.kinds; ++kind)
    if (all.blocks[kind] > 0) rows.emplace(kind / 16, kind % 16);
  for (size_t i = 0; i < count.ids.size(); ++i) {
    const int32_t id = count.ids[i];
    const uint16_t values = i < count.data_values.size() ? count.data_values[i] : 0;
    bool any = false;
    for (int d = 0; d < 16; ++d) {
      if (values != 0 ? !(values >> d & 1) : !in_range(id) || blocks_of(id, d) == 0) continue;
      rows.emplace(id, d);
      any = true;
    }
    if (!any) rows.emplace(id, -1);
  }
  std::printf("%-9s  %-60s %14s %8s %12s\n", "id:data", "name", "blocks", "chunks", "per chunk");
  for (const auto &[id, data] : rows) {
    const bool found = in_range(id) && data >= 0;
    const uint64_t blocks = found ? blocks_of(id, data) : 0;
    const uint64_t holding = found ? all.holding[id * 16 + data] : 0;
    const double per_chunk = counted_ > 0 ? static_cast<double>(blocks) / counted_ : 0.0;
    const std::string label =
        data >= 0 ? std::to_string(id) + ":" + std::to_string(data) : std::to_string(id);
    std::printf("%-9s  %-60s %14llu %8llu %12s\n", label.c_str(),
                data_row_name(names, id, data).c_str(), static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(holding), fixed_text(per_chunk, 2).c_str());
  }
  if (count.heights) {
    const int low = std::max(count.min_depth, 0);
    const int high = std::min(count.max_depth, request_.bands * kBand - 1);
    for (size_t i = 0; i < count.ids.size(); ++i) {
      std::printf("\nHeights of %s:\n", count.labels.at(i).c_str());
      for (int b = low / kBand; b <= high / kBand; ++b) {
        const uint64_t n = all.bands[i * request_.bands + b];
        std::printf("%5d-%-5d %14llu\n", std::max(b * kBand, low),
                    std::min(b * kBand + kBand - 1, high), static_cast<unsigned long long>(n));
      }
    }
  }
}

// 18204 as "18,204".
std::string grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void CountStage::print_skeleton(const std::vector<SkeletonRule> &rules) const {
  size_t width = 0;
  for (const SkeletonRule &rule : rules) width = std::max(width, rule.old_blocks.size());
  std::printf(
      "# A map for 'chunkedit replace WORLD -map FILE': write each rule's new block after its\n"
      "# arrow.  The first rule whose block matches decides; a rule may be a pattern too\n"
      "# (somemod:*, *_ore).  %s chunks counted, %s skipped, %s malformed.\n",
      grouped(counted_).c_str(), grouped(skipped_).c_str(), grouped(malformed_).c_str());
  for (const SkeletonRule &rule : rules) {
    std::printf("%-*s   # %s%s blocks in %s chunks\n", static_cast<int>(width + 3),
                (rule.old_blocks + " ->").c_str(),
                rule.name.empty() ? "" : (rule.name + ", ").c_str(), grouped(rule.blocks).c_str(),
                grouped(rule.holding).c_str());
  }
}

std::vector<SkeletonRule> CountStage::numeric_skeleton(const Totals &all,
                                                       const BlockNames &names) const {
  const options_count &count = *request_.count;
  std::vector<SkeletonRule> rules;
  auto in_range = [this](int32_t id) { return id >= 0 && id < request_.ids; };
  // The kinds (ids, or id * 16 + data value) the given entries name, or
  // every kind found when none is given.
  std::set<int> kinds;
  for (int kind = 0; count.ids.empty() && kind < request_.kinds; ++kind) kinds.insert(kind);
  for (size_t i = 0; i < count.ids.size(); ++i) {
    const int32_t id = count.ids[i];
    if (!in_range(id)) continue;
    const uint16_t values = i < count.data_values.size() ? count.data_values[i] : 0;
    if (!request_.by_data) {
      kinds.insert(id);
      continue;
    }
    for (int d = 0; d < 16; ++d)
      if (values == 0 || (values >> d & 1)) kinds.insert(id * 16 + d);
  }
  for (int kind : kinds) {
    if (all.blocks[kind] == 0) continue;
    SkeletonRule rule{"", "", all.blocks[kind], all.holding[kind]};
    if (request_.by_data) {
      // A pair is written by its numbers, which every world reads alike; the
      // comment says what it is.
      rule.old_blocks = std::to_string(kind / 16) + ":" + std::to_string(kind % 16);
      rule.name = data_row_name(names, kind / 16, kind % 16);
      if (rule.name == "-") rule.name.clear();
    } else {
      // An id by its name where the name reads back as that id.
      const std::optional<std::string_view> name = names.name_of(kind);
      if (name && names.id_of(*name) == kind) {
        rule.old_blocks = std::string(*name);
      } else {
        rule.old_blocks = std::to_string(kind);
        if (name) rule.name = std::string(*name);
      }
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

void CountStage::print(const BlockNames &names) const {
  const Totals all = sum();
  if (request_.count->skeleton) {
    if (!request_.named) {
      print_skeleton(numeric_skeleton(all, names));
      return;
    }
    std::vector<SkeletonRule> rules;
    for (const auto &[label, row] : all.named_rows)
      rules.push_back({label, "", row.blocks, row.holding});
    print_skeleton(rules);
    return;
  }
  if (request_.named || request_.by_data) {
    if (request_.named) {
      print_named(all);
    } else {
      print_by_data(all, names);
    }
    std::printf("\n%llu chunks counted, %llu skipped, %llu malformed\n",
                static_cast<unsigned long long>(counted_),
                static_cast<unsigned long long>(skipped_),
                static_cast<unsigned long long>(malformed_));
    return;
  }
  // Given ids in order, once each; those outside the format's ids hold no
  // block but still get their row.
  std::vector<int32_t> given = request_.count->ids;
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  auto in_range = [this](int32_t id) { return id >= 0 && id < request_.ids; };
  std::vector<int32_t> rows = given;
  if (rows.empty()) {
    for (int id = 0; id < request_.ids; ++id)
      if (all.blocks[id] > 0) rows.push_back(id);
  }
  std::printf("%6s  %-40s %14s %8s %12s\n", "id", "name", "blocks", "chunks", "per chunk");
  for (int32_t id : rows) {
    const uint64_t blocks = in_range(id) ? all.blocks[id] : 0;
    const uint64_t holding = in_range(id) ? all.holding[id] : 0;
    const double per_chunk = counted_ > 0 ? static_cast<double>(blocks) / counted_ : 0.0;
    std::printf("%6d  %-40s %14llu %8llu %12s\n", id, display_name(names, id).c_str(),
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(holding),
                fixed_text(per_chunk, 2).c_str());
  }
  if (request_.count->heights) {
    const int low = std::max(request_.count->min_depth, 0);
    const int high = std::min(request_.count->max_depth, request_.bands * kBand - 1);
    for (int32_t id : given) {
      const int slot = in_range(id) ? request_.given_slot[id] : -1;
      std::printf("\nHeights of %d (%s):\n", id, display_name(names, id).c_str());
      for (int b = low / kBand; b <= high / kBand; ++b) {
        const uint64_t n = slot >= 0 ? all.bands[slot * request_.bands + b] : 0;
        std::printf("%5d-%-5d %14llu\n", std::max(b * kBand, low),
                    std::min(b * kBand + kBand - 1, high), static_cast<unsigned long long>(n));
      }
    }
  }
  std::printf("\n%llu chunks counted, %llu skipped, %llu malformed\n",
              static_cast<unsigned long long>(counted_), static_cast<unsigned long long>(skipped_),
              static_cast<unsigned long long>(malformed_));
}

}  // namespace

std::unique_ptr<Census> make_census(const options *opt, const options_count *count) {
  const bool named = count->named;
  const world_limits limits = limits_of(opt->format);
  const bool by_data =
      !named && (count->states || std::ranges::any_of(count->data_values,
                                                      [](uint16_t values) { return values != 0; }));
  const int ids = named ? 0 : limits.ids;
  const int kinds = by_data ? ids * 16 : ids;
  CountRequest request{count,
                       named,
                       ids,
                       by_data,
                       kinds,
                       named ? kLowestBand : 0,
                       named ? kPaletteBands : limits.height / kBand,
                       std::vector<int>(static_cast<size_t>(kinds), -1)};
  for (size_t i = 0; i < count->ids.size() && !named; ++i) {
    const int32_t id = count->ids[i];
    if (id < 0 || id >= limits.ids) continue;
    if (!by_data) {
      if (request.given_slot[id] < 0) request.given_slot[id] = static_cast<int>(i);
      continue;
    }
    const uint16_t values = i < count->data_values.size() ? count->data_values[i] : 0;
    for (int d = 0; d < 16; ++d)
      if ((values == 0 || (values >> d & 1)) && request.given_slot[id * 16 + d] < 0)
        request.given_slot[id * 16 + d] = static_cast<int>(i);
  }
  return std::make_unique<CountStage>(opt, std::move(request));
}
