// mkworld -- makes a sample world, for trying chunkedit out, for the tests and
// for benchmarks, in one of the three layouts the game has saved worlds in.
//
//   mkworld [-f alpha|mcregion|anvil] [-n CHUNKS] [-seed NUM] WORLD_DIR
//
// The chunks form a square around chunk (0, 0), so that negative coordinates
// occur.  Each has rolling terrain: bedrock, stone with veins of ore, gravel
// and dirt, a few lava pools, then dirt and grass or sand, water up to sea
// level and air, with sky light, block light and a height map to match.  A
// chunk depends only on the seed and its position, so the same seed always
// gives the same bytes, and worlds of different sizes agree where they
// overlap.
//
// The program has three parts besides this command line: the terrain
// (mkworld_terrain, the same for every layout), the chunk documents that lay
// it out as whole-chunk arrays or as sections (mkworld_documents), and the
// storage as one file per chunk or as region files (mkworld_storage).
//
//   alpha     one gzip file per chunk, c.<x>.<z>.dat in base 36 directories
//   mcregion  the same documents, zlib-compressed in region/r.<RX>.<RZ>.mcr,
//             with a level.dat of version 19132
//   anvil     the same terrain as sections of 16 x 16 x 16 blocks in
//             region/r.<RX>.<RZ>.mca, with a level.dat of version 19133; a
//             quarter of the chunks hold a vein of an ore with an id above 255
//             and one chunk in sixteen is not yet populated
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mkworld_documents.h"
#include "mkworld_storage.h"
#include "nbt/nbt.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultChunks = 16;
constexpr uint32_t kDefaultSeed = 1;

template <typename T>
bool parse_number(const char *text, T *out) {
  const char *end = text + strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end && ptr != text;
}

bool parse_format(const std::string &text, Format *out) {
  if (text == "alpha") {
    *out = Format::kAlpha;
  } else if (text == "mcregion") {
    *out = Format::kMcRegion;
  } else if (text == "anvil") {
    *out = Format::kAnvil;
  } else {
    return false;
  }
  return true;
}

void usage() {
  fprintf(stderr,
          "Usage: mkworld [-f alpha|mcregion|anvil] [-n CHUNKS] [-seed NUM] WORLD_DIR\n"
          "Makes a sample world of CHUNKS chunks (default %d): with -f alpha (the default)\n"
          "one file per chunk, with mcregion or anvil region files and a level.dat.\n"
          "WORLD_DIR must not exist or must be empty. The same NUM (default %u) always gives\n"
          "the same world.\n",
          kDefaultChunks, kDefaultSeed);
}

}  // namespace

int main(int argc, char **argv) {
  Format format = Format::kAlpha;
  int chunks = kDefaultChunks;
  uint32_t seed = kDefaultSeed;
  const char *world = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-f" && i + 1 < argc) {
      if (!parse_format(argv[++i], &format)) {
        fprintf(stderr, "mkworld: -f needs alpha, mcregion or anvil\n");
        return 1;
      }
    } else if (arg == "-n" && i + 1 < argc) {
      if (!parse_number(argv[++i], &chunks) || chunks < 1) {
        fprintf(stderr, "mkworld: -n needs a whole number of chunks, 1 or more\n");
        return 1;
      }
    } else if (arg == "-seed" && i + 1 < argc) {
      if (!parse_number(argv[++i], &seed)) {
        fprintf(stderr, "mkworld: -seed needs a whole number from 0 to 4294967295\n");
        return 1;
      }
    } else if (arg.empty() || arg[0] == '-' || world != nullptr) {
      usage();
      return 1;
    } else {
      world = argv[i];
    }
  }
  if (world == nullptr) {
    usage();
    return 1;
  }

  // Never write over an existing world.
  std::error_code ec;
  if (fs::exists(world, ec) && !(fs::is_directory(world, ec) && fs::is_empty(world, ec))) {
    fprintf(stderr, "mkworld: %s exists and is not an empty directory\n", world);
    return 1;
  }

  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(chunks))));
  std::vector<Position> positions;
  for (int i = 0; i < chunks; ++i) positions.push_back({i % side - side / 2, i / side - side / 2});
  const bool written = format == Format::kAlpha
                           ? write_chunk_files(world, seed, positions)
                           : write_region_files(world, format, seed, positions);
  if (!written) return 1;
  if (nbt_sync_file_system(world) != NBT_OK) {
    fprintf(stderr, "mkworld: cannot flush %s to the disk: %s\n", world, strerror(errno));
    return 1;
  }
  fprintf(stderr, "Made %d chunks in %s\n", chunks, world);
  return 0;
}
