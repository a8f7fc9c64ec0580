// Fuzz target for the check of chunks of 1.13 and later and the palette
// layout the tools edit them through.  Each input is read as a plain NBT
// document; one that passes check_palette_chunk is counted, tallied and has
// its stone turned into dirt (a change of light, so block entities and light
// go too), through replace_all for inputs of even length and position by
// position for odd ones.  Nothing may crash, hang, leak or trip a sanitizer,
// and a chunk the layout commits must pass the check again and hold no stone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/chunk_message.h"
#include "layout/blocks.h"
#include "layout/chunk_check.h"
#include "layout/palette_blocks.h"
#include "nbt/nbt.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

bool is_stone(nbt_compound *state) {
  nbt_tag holder{TAG_COMPOUND, nullptr, state};
  nbt_tag *name = nbt_find_tag_by_name("Name", &holder);
  const char *text = name != nullptr ? nbt_cast_string(name) : nullptr;
  return text != nullptr && std::strcmp(text, "minecraft:stone") == 0;
}

class Stone : public StateMatcher {
 public:
  bool matches(nbt_compound *state, int32_t) const override { return is_stone(state); }
  const char *text() const override { return "minecraft:stone"; }
};

class StoneToDirt : public StateChange {
 public:
  bool fits(int32_t, std::string *) const override { return true; }
  bool matches(nbt_compound *state, int32_t) const override { return is_stone(state); }
  void replacement(nbt_compound *, int32_t, std::string *name,
                   StateProperties *properties) const override {
    *name = "minecraft:dirt";
    properties->clear();
  }
  bool keeps_light(nbt_compound *, nbt_compound *, int32_t) const override { return false; }
};

int stone_in(nbt_tag *root) {
  const Stone stone;
  const BlockFilter filter{0, &stone};
  PaletteBlocks blocks(root);
  return blocks.count(filter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) return 0;
  std::string messages;
  MessageSink sink(&messages);
  if (nbt_parse_framed(nf, data, size, NBT_FRAMING_PLAIN) == NBT_OK &&
      check_palette_chunk(nf->root) == PaletteChunkCheck::kOk) {
    stone_in(nf->root);
    const StoneToDirt change;
    const BlockChange request{0, 0, 0, false, &change};
    bool committed;
    {
      PaletteBlocks blocks(nf->root);
      uint64_t counted = 0;
      blocks.tally(
          blocks.bottom(), blocks.top(), [](nbt_compound *, int32_t) { return 0; },
          [&](int, int, uint64_t n) { counted += n; });
      if (size % 2 == 0) {
        blocks.replace_all(request, blocks.bottom(), blocks.top());
      } else {
        for (int y = blocks.bottom(); y <= blocks.top(); ++y) {
          if (!blocks.present(y)) continue;
          for (int x = 0; x < 16; ++x)
            for (int z = 0; z < 16; ++z)
              if (blocks.matches(x, y, z, request)) blocks.replace(x, y, z, request);
        }
      }
      committed = blocks.keeps_edits();
      if (committed) blocks.commit();
    }
    if (committed) {
      check(check_palette_chunk(nf->root) == PaletteChunkCheck::kOk);
      check(stone_in(nf->root) == 0);
    }
  }
  nbt_free(nf);
  return 0;
}
