#include "tools/replace.h"

#include <algorithm>
#include <optional>

#include "layout/blocks.h"
#include "run/chunk_message.h"
#include "tools/random.h"

namespace {

template <typename Blocks>
int replace_blocks(Blocks &blocks, const options *opt, const options_replace *rep) {
  const bool very_verbose = opt->set & OPT_VERY_VERBOSE;
  const bool by_chance = rep->set & OPT_PROBABILITY;
  const bool with_data = rep->set & OPT_DATA;
  const int y_first = std::max(rep->min_depth, 0);
  const int y_last = std::min(rep->max_depth, Blocks::kHeight - 1);

  int replaced = 0;
  if (!by_chance && !very_verbose)
    return blocks.replace_all(rep->old_id, rep->new_id,
                              with_data ? std::optional<int>(rep->data) : std::nullopt, y_first,
                              y_last);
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
        if (blocks.id(x, y, z) != rep->old_id) continue;
        blocks.set_id(x, y, z, rep->new_id);
        if (very_verbose) chunk_message("Replaced block at %d,%d,%d\n", x, y, z);
        if (with_data) blocks.set_data(x, y, z, rep->data);
        ++replaced;
      }
    }
  }
  return replaced;
}

}  // namespace

int pf_replace(nbt_file *nf, options *opt, void *pf_opt) {
  const auto *rep = static_cast<const options_replace *>(pf_opt);
  return visit_blocks(nf, layout_of(opt->format),
                      [&](auto &blocks) { return replace_blocks(blocks, opt, rep); });
}
