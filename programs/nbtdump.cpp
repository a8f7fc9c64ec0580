// nbtdump FILE... -- prints the tag tree of each NBT file on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/platform.h"
#include "nbt/nbt.h"

namespace {

// Why a file could not be loaded, in the user's words.
const char *reason(int status, int error) {
  switch (status) {
    case NBT_EMEM:
      return "out of memory";
    case NBT_ERR:
      return "malformed";
    default:
      return error != 0 ? strerror(error) : "damaged or truncated data";
  }
}

// Prints one file's tree; false when it could not be loaded.
bool dump(const char *path) {
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) {
    fprintf(stderr, "nbtdump: %s: %s\n", path, reason(NBT_EMEM, 0));
    return false;
  }
  errno = 0;
  int status = nbt_parse(nbt, path);
  if (status == NBT_OK) {
    nbt_print_tag(nbt->root, 0);
  } else if (status == NBT_EGZ) {
    fprintf(stderr, "nbtdump: %s: cannot open or read: %s\n", path, reason(status, errno));
  } else {
    fprintf(stderr, "nbtdump: %s: %s\n", path, reason(status, errno));
  }
  nbt_free(nbt);
  return status == NBT_OK;
}

}  // namespace

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  if (argc < 2) {
    fprintf(stderr, "Usage: nbtdump FILE...\n");
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!dump(argv[i])) status = 1;
    fflush(stdout);
  }
  return status;
}
