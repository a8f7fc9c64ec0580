#include "tools/replace.h"

#include <algorithm>

#include "base/chunk_message.h"
#include "base/random.h"
#include "layout/blocks.h"
#include "tools/tool.h"

namespace {

template <typename Blocks>
int replace_blocks(Blocks &blocks, const options *opt, const options_replace *rep) {
  const bool very_verbose = opt->set & OPT_VERY_VERBOSE;
  const bool by_chance = rep->set & OPT_PROBABILITY;
  const bool has_data = (rep->set & OPT_DATA) != 0;
  const BlockChange change{rep->old_id,
                           rep->new_id,
                           rep->data,
                           has_data,
                           rep->states,
                           rep->old_data_values,
                           rep->maps_data && !has_data ? rep->data_map : nullptr,
                           rep->map};
  const int y_first = std::max(rep->min_depth, blocks.bottom());
  const int y_last = std::min(rep->max_depth, blocks.top());

  int replaced = 0;
  if (!by_chance && !very_verbose) return blocks.replace_all(change, y_first, y_last);
  // Height outermost, then x, then z: with -p this fixes which draw decides
  // which position, and with -vv the order of the report.  Heights where the
  // chunk stores nothing take no draw.
  for (int y = y_first; y <= y_last; ++y) {
    if (!blocks.present(y)) continue;
    for (int x = 0; x < kChunkWidth; ++x) {
      for (int z = 0; z < kChunkWidth; ++z) {
        if (by_chance) {
          const auto c = static_cast<float>(random_draw() % 1000 / 1000.0);
          if (c > rep->p) continue;
        }
        if (!blocks.matches(x, y, z, change)) continue;
        blocks.replace(x, y, z, change);
        if (very_verbose) chunk_message("Replaced block at %d,%d,%d\n", x, y, z);
        ++replaced;
      }
    }
  }
  return replaced;
}

}  // namespace

int pf_replace(nbt_file *nf, options *opt, void *pf_opt) {
  auto *rep = static_cast<options_replace *>(pf_opt);
  rep->looked_for.note();
  bool damaged;
  const int replaced = edit_blocks(nf, opt->format, &damaged, [&](auto &blocks) {
    const int replaced = replace_blocks(blocks, opt, rep);
    // A palette chunk's states are judged by the change, which notes what it
    // looked at itself.  Numeric ids that changed nothing (left alone by every
    // draw of -p, or replaced by what they already were) are counted once
    // more, only as long as OLD was found nowhere yet.
    if (replaced > 0) {
      rep->found.note();
    } else if (rep->states == nullptr && !rep->found.seen() && rep->map == nullptr &&
               blocks.count(BlockFilter{rep->old_id, nullptr, rep->old_data_values}) > 0) {
      rep->found.note();
    } else if (rep->map != nullptr && !rep->found.seen()) {
      if constexpr (requires { blocks.holds_mapped(*rep->map, 0, 0); }) {
        if (blocks.holds_mapped(*rep->map, blocks.bottom(), blocks.top())) rep->found.note();
      }
    }
    return replaced;
  });
  return damaged ? kDamagedChunk : replaced;
}

uint64_t replace_draws(nbt_file *nf, const options *opt, const void *pf_opt) {
  const auto *rep = static_cast<const options_replace *>(pf_opt);
  if (!(rep->set & OPT_PROBABILITY)) return 0;
  return visit_blocks(nf, layout_of(opt->format), [&](auto &blocks) -> uint64_t {
    uint64_t heights = 0;
    const int y_last = std::min(rep->max_depth, blocks.top());
    for (int y = std::max(rep->min_depth, blocks.bottom()); y <= y_last; ++y)
      heights += blocks.present(y) ? 1 : 0;
    return heights * kSectionLayer;
  });
}
