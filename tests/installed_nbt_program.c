/* installed_nbt_program.c -- a C program built against the installed NBT
   library: writes a small document to the file given, reads it back and
   checks every value.  Exits 0 when all is well, else 1 after saying what. */
#include <chunkedit/nbt.h>
#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "installed_nbt_program: %s\n", what);
  return 1;
}

/* A compound "greeting" holding the string "name" and the int "level". */
static int write_document(const char *path) {
  nbt_file *nbt;
  nbt_tag *root, *name, *level;
  if (nbt_init(&nbt) != NBT_OK) return fail("nbt_init failed");
  if (nbt_new_compound(&root, "greeting") != 0) return fail("nbt_new_compound failed");
  nbt->root = root;
  if (nbt_new_string(&name, "name") != 0 || nbt_set_string(name, "installed") != 0 ||
      nbt_add_tag(name, root) == NULL)
    return fail("building the string failed");
  if (nbt_new_int(&level, "level") != 0 || nbt_set_int(level, 42) != 0 ||
      nbt_add_tag(level, root) == NULL)
    return fail("building the int failed");
  if (nbt_write(nbt, path) <= 0) return fail("nbt_write failed");
  nbt_free(nbt);
  return 0;
}

static int read_document(const char *path) {
  nbt_file *nbt;
  nbt_tag *name, *level;
  int ok;
  if (nbt_init(&nbt) != NBT_OK) return fail("nbt_init failed");
  if (nbt_parse(nbt, path) != NBT_OK) return fail("nbt_parse failed");
  name = nbt_find_tag_by_name("name", nbt->root);
  level = nbt_find_tag_by_name("level", nbt->root);
  ok = strcmp(nbt->root->name, "greeting") == 0 && name != NULL && nbt_cast_string(name) != NULL &&
       strcmp(nbt_cast_string(name), "installed") == 0 && level != NULL &&
       nbt_cast_int(level) != NULL && *nbt_cast_int(level) == 42 && nbt_get_length(nbt->root) == 2;
  nbt_free(nbt);
  return ok ? 0 : fail("the document read back differs from the one written");
}

int main(int argc, char **argv) {
  if (argc != 2) return fail("usage: installed_nbt_program FILE");
  if (write_document(argv[1]) != 0) return 1;
  return read_document(argv[1]);
}
