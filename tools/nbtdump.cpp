// nbtdump FILE... -- prints the tag tree of each NBT file on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nbt/nbt.h"

namespace {

const char *reason(int status) {
  switch (status) {
    case NBT_EMEM:
      return "out of memory";
    case NBT_EGZ:
      return "cannot open or read (damaged or cut short?)";
    default:
      return "malformed";
  }
}

// Prints one file's tree; false when it could not be loaded.
bool dump(const char *path) {
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) {
    fprintf(stderr, "nbtdump: %s: %s\n", path, reason(NBT_EMEM));
    return false;
  }
  errno = 0;
  int status = nbt_parse(nbt, path);
  if (status != NBT_OK) {
    if (status == NBT_EGZ && errno != 0) {
      fprintf(stderr, "nbtdump: %s: cannot open or read: %s\n", path, strerror(errno));
    } else {
      fprintf(stderr, "nbtdump: %s: %s\n", path, reason(status));
    }
  } else {
    nbt_print_tag(nbt->root, 0);
  }
  nbt_free(nbt);
  return status == NBT_OK;
}

}  // namespace

int main(int argc, char **argv) {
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
