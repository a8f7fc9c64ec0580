#include "replace.h"

#include <algorithm>
#include <cstddef>

#include "block_layout.h"
#include "random.h"

int pf_replace(nbt_file *nf, options *opt, void *pf_opt) {
  const auto *rep = static_cast<const options_replace *>(pf_opt);
  nbt_byte_array *arr = chunk_array(nf, "Blocks", kBlocksLength);
  nbt_byte_array *dat = chunk_array(nf, "Data", kDataLength);

  const bool very_verbose = opt->set & OPT_VERY_VERBOSE;
  const bool by_chance = rep->set & OPT_PROBABILITY;
  const bool with_data = rep->set & OPT_DATA;
  const int y_first = std::max(rep->min_depth, 0);
  const int y_last = std::min(rep->max_depth, kChunkHeight - 1);

  if (!by_chance && !very_verbose) {
    // Nothing depends on the order of the visits: take each column's heights,
    // which lie next to each other in Blocks.
    for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
      for (int index = column * kChunkHeight + y_first; index <= column * kChunkHeight + y_last;
           ++index) {
        if (arr->content[index] != rep->old_id) continue;
        arr->content[index] = static_cast<unsigned char>(rep->new_id);
        if (with_data) set_data_value(dat->content, index, rep->data);
      }
    }
    return 0;
  }
  // Height outermost, then x, then z: with -p this fixes which draw decides
  // which position, and with -vv the order of the report.
  for (int y = y_first; y <= y_last; ++y) {
    for (int x = 0; x < kChunkWidth; ++x) {
      for (int z = 0; z < kChunkWidth; ++z) {
        if (by_chance) {
          const auto c = static_cast<float>(random_draw() % 1000 / 1000.0);
          if (c > rep->p) continue;
        }
        const int index = block_index(x, y, z);
        if (arr->content[index] != rep->old_id) continue;
        arr->content[index] = static_cast<unsigned char>(rep->new_id);
        if (very_verbose) chunk_message("Replaced block at %d,%d,%d\n", x, y, z);
        if (with_data) set_data_value(dat->content, index, rep->data);
      }
    }
  }
  return 0;
}
