/*
 * Builds a chunk document tag by tag for the block tools' tests, and checks how many random draws
 * a tool took by replaying the generator from its seed and comparing the values that come next.
 */
#include "chunk_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "base/random.h"
#include "layout/block_layout.h"

namespace {

// Makes a named tag with one of the constructors and hands it to parent.
template <typename Make>
nbt_tag *add_tag(nbt_tag *parent, Make make) {
  nbt_tag *t = nullptr;
  // make is tested first, so a tag that could not be built is not handed to parent. A tag that was
  // not attached has no other owner and is freed here.
  if (!make(&t) || nbt_add_tag(t, parent) == nullptr) {
    nbt_free_tag(t);
    throw std::runtime_error("cannot build a chunk document");
  }
  return t;
}

nbt_byte_array *add_bytes(nbt_tag *parent, const char *name, int length, unsigned char fill) {
  std::vector<unsigned char> content(length, fill);
  nbt_tag *t = add_tag(parent, [&](nbt_tag **d) {
    return nbt_new_byte_array(d, name) == 0 && nbt_set_byte_array(*d, content.data(), length) == 0;
  });
  return nbt_cast_byte_array(t);
}

}  // namespace

ChunkDoc::ChunkDoc(unsigned char block, unsigned char data_byte) {
  if (nbt_init(&nf_) != NBT_OK) throw std::runtime_error("cannot build a chunk document");
  try {
    if (nbt_new_compound(&nf_->root, "") != 0) throw std::runtime_error("cannot build a root");
    nbt_tag *level =
        add_tag(nf_->root, [](nbt_tag **d) { return nbt_new_compound(d, "Level") == 0; });
    blocks_ = add_bytes(level, "Blocks", kBlocksLength, block);
    data_ = add_bytes(level, "Data", kDataLength, data_byte);
    add_bytes(level, "SkyLight", kDataLength, 0);
    add_bytes(level, "BlockLight", kDataLength, 0);
    add_bytes(level, "HeightMap", 256, 0);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the half-built file
    // is freed here.
    nbt_free(nf_);
    throw;
  }
}

ChunkDoc::~ChunkDoc() {
  nbt_free(nf_);
}

bool took_draws(uint32_t seed, long n) {
  // Takes four values from where the source stands, then seeds it anew, skips n and compares the
  // next four. For n = 2 they must be the third to sixth draws.
  std::array<int, 4> after{};
  for (int &d : after) d = random_draw();
  random_seed(seed);
  for (long i = 0; i < n; ++i) random_draw();
  for (int d : after) {
    if (d != random_draw()) return false;
  }
  return true;
}

int run_with_reserved_draws(pf_type pf, draws_type draws, nbt_file *nf, options *opt,
                            void *pf_opt) {
  const uint64_t count = draws(nf, opt, pf_opt);
  RandomReservation reservation(random_reserve(count), count);
  const int result = pf(nf, opt, pf_opt);
  EXPECT_TRUE(reservation.used_up()) << count << " draws reserved";
  return result;
}
