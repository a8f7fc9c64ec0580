/* nbt.h -- reading, writing, editing and printing NBT documents

   An NBT document is one named tag, usually a compound, stored big-endian and
   (normally) gzip-compressed, or zlib-compressed inside region files.  In
   memory a document is a tree of plain records: every record, name, scalar
   value and array is its own heap block owned by its parent, so releasing the
   root releases the whole tree.

   All blocks are allocated with malloc, calloc or realloc and released with
   free.  Callers may therefore hand the library tags and list elements that
   they made with malloc themselves; the container takes them over.

   Functions that handle a whole document return an nbt_status.  The writer's
   inner functions return byte counts, the editing functions 0 or 1.  Nothing
   throws, nothing prints except the text dump (which writes to stdout).
*/
#ifndef CHUNKEDIT_NBT_NBT_H_
#define CHUNKEDIT_NBT_NBT_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* A type byte read from a file may hold any value 0..255; the fixed
   underlying type keeps such values defined behaviour in C++. */
#define NBT_ENUM_BASE : int
#else
#define NBT_ENUM_BASE
#endif

typedef enum nbt_type NBT_ENUM_BASE {
  TAG_END = 0,        /* no value; closes a compound */
  TAG_BYTE = 1,       /* int8_t */
  TAG_SHORT = 2,      /* int16_t */
  TAG_INT = 3,        /* int32_t */
  TAG_LONG = 4,       /* int64_t */
  TAG_FLOAT = 5,      /* float */
  TAG_DOUBLE = 6,     /* double */
  TAG_BYTE_ARRAY = 7, /* nbt_byte_array */
  TAG_STRING = 8,     /* zero-terminated char[] */
  TAG_LIST = 9,       /* nbt_list */
  TAG_COMPOUND = 10,  /* nbt_compound */
  TAG_INT_ARRAY = 11, /* nbt_int_array */
  TAG_LONG_ARRAY = 12 /* nbt_long_array */
} nbt_type;

typedef enum nbt_status NBT_ENUM_BASE {
  NBT_OK = 0,    /* success */
  NBT_ERR = -1,  /* malformed data, or nothing to write */
  NBT_EMEM = -2, /* an allocation failed */
  NBT_EGZ = -3   /* opening, reading or writing the file failed */
} nbt_status;

typedef struct nbt_tag {
  nbt_type type;
  char *name;  /* owned; null only for TAG_END and failed constructors */
  void *value; /* owned; form given by type; null for TAG_END and ids > 12 */
} nbt_tag;

typedef struct nbt_byte_array {
  int32_t length;
  unsigned char *content; /* length bytes; may be null when length is 0 */
} nbt_byte_array;

/* The numbers of an int or long array are held in host order; the file holds
   them big-endian. */
typedef struct nbt_int_array {
  int32_t length;
  int32_t *content; /* length numbers; may be null when length is 0 */
} nbt_int_array;

typedef struct nbt_long_array {
  int32_t length;
  int64_t *content; /* length numbers; may be null when length is 0 */
} nbt_long_array;

typedef struct nbt_list {
  int32_t length;
  nbt_type type;  /* type of every element */
  void **content; /* length bare values (no names); null slots for TAG_END */
} nbt_list;

typedef struct nbt_compound {
  int32_t length;
  nbt_tag **tags; /* children in document order; names may repeat */
} nbt_compound;

typedef struct nbt_file {
  nbt_tag *root; /* owned; null while the document holds no tree */

  /* The writer's output: its steps append the encoding to this malloc'd
     block, out_size bytes of out_capacity used, growing it as needed.
     nbt_write_data takes the block over (it is null afterwards); nbt_free
     releases what is left. */
  unsigned char *out;
  size_t out_size;
  size_t out_capacity;

  /* The reader's input while nbt_parse runs: the whole uncompressed
     document, the position of the next byte to read and the nesting level
     of lists and compounds being read. */
  const unsigned char *data;
  size_t size;
  size_t pos;
  int depth;
} nbt_file;

/* Nesting of lists and compounds deeper than this is refused by the reader
   with NBT_ERR, so that a hostile file cannot exhaust the stack. */
#define NBT_MAX_DEPTH 512

/* ---------------------------------------------------------------- release */

/* Allocates an empty document (no root, no output) into *nbt.
   Returns NBT_OK, or NBT_EMEM with *nbt set to null. */
nbt_status nbt_init(nbt_file **nbt);

/* Releases the tree under root and the writer's output, if any, then the
   record.  Returns 0. */
int nbt_free(nbt_file *nbt);

/* Releases the tag's name, its value (by its type) and the record.  Returns 0. */
int nbt_free_tag(nbt_tag *t);

/* Releases one value of the given type; a null value is left alone, and types
   outside 1..12 release nothing.  Returns 0, or 1 for TAG_END with a value
   present (which is left alone). */
int nbt_free_type(nbt_type type, void *payload);

/* Release a list with all its elements, an array, or a compound with all its
   children, including the record itself.  Each returns 0. */
int nbt_free_list(nbt_list *l);
int nbt_free_byte_array(nbt_byte_array *a);
int nbt_free_int_array(nbt_int_array *a);
int nbt_free_long_array(nbt_long_array *a);
int nbt_free_compound(nbt_compound *c);

/* ----------------------------------------------------------------- access */

/* Each returns the tag's value typed, when the tag has that type, else null.
   The result stays owned by the tag.  t must not be null. */
int8_t *nbt_cast_byte(nbt_tag *t);
int16_t *nbt_cast_short(nbt_tag *t);
int32_t *nbt_cast_int(nbt_tag *t);
int64_t *nbt_cast_long(nbt_tag *t);
float *nbt_cast_float(nbt_tag *t);
double *nbt_cast_double(nbt_tag *t);
char *nbt_cast_string(nbt_tag *t);
nbt_byte_array *nbt_cast_byte_array(nbt_tag *t);
nbt_list *nbt_cast_list(nbt_tag *t);
nbt_compound *nbt_cast_compound(nbt_tag *t);
nbt_int_array *nbt_cast_int_array(nbt_tag *t);
nbt_long_array *nbt_cast_long_array(nbt_tag *t);

/* Returns the first direct child of the compound haystack named exactly
   needle, or null: also when haystack is null or not a compound, which makes
   chained lookups safe. */
nbt_tag *nbt_find_tag_by_name(const char *needle, nbt_tag *haystack);

/* The same for a compound record itself: its first child named exactly
   needle, or null. */
nbt_tag *nbt_find_child(const nbt_compound *haystack, const char *needle);

/* ----------------------------------------------------------------- reader */

/* Each thread that reads keeps its decompressor and the buffers the last
   document was read and inflated in, for the next one, under the writer's
   rule below: buffers larger than 16 MiB are given back at the thread's next
   document that needs less; everything is released when the thread ends. */

/* Reads the NBT file filename into nbt->root, which must be null.  The file
   is gzip-compressed (one or more members) or, when it does not start with
   the gzip signature, the plain document.  The whole compressed stream is
   checked, trailer included, before anything is built; bytes after the root
   tag are ignored; an empty document gives a TAG_END root.  Returns
     NBT_OK    the tree is under root;
     NBT_ERR   the data is malformed: a negative length or count, a list element
               type above 12 (lists may hold values of every type 0..12), or
               nesting deeper than NBT_MAX_DEPTH (also when root is not null);
     NBT_EMEM  an allocation failed;
     NBT_EGZ   the file cannot be opened or read (errno tells why), the
               compressed stream is damaged or cut short, or the document ends
               inside a value.
   On failure root stays null and nothing stays allocated.  No file stays open. */
int nbt_parse(nbt_file *nbt, const char *filename);

/* Reads a document held in memory, size bytes at data, as nbt_parse reads a
   file's content, with the same results (NBT_EGZ for damaged compressed
   data).  data is not kept. */
int nbt_parse_data(nbt_file *nbt, const void *data, size_t size);

/* How a document held in memory is framed.  Region files hold their chunks
   as zlib or gzip streams, chunk files are gzip-compressed. */
typedef enum nbt_framing NBT_ENUM_BASE {
  NBT_FRAMING_PLAIN = 0, /* the bare document */
  NBT_FRAMING_GZIP = 1,  /* one or more gzip members, every trailer checked */
  NBT_FRAMING_ZLIB = 2   /* one zlib stream, its Adler-32 checked */
} nbt_framing;

/* Reads a document held in memory, size bytes at data, with the given
   framing; same results, limits and memory bounds as nbt_parse (NBT_EGZ for
   compressed data that is damaged, cut short or of the wrong framing; NBT_ERR
   for a framing not listed above).  Bytes after the end of the compressed
   stream are ignored.  data is not kept. */
int nbt_parse_framed(nbt_file *nbt, const void *data, size_t size, nbt_framing framing);

/* Reading a document in parts.  A caller that looks into only some of a
   document can have the rest kept as the bytes it was read as: each list or
   compound outside the parts asked for becomes one raw tag, which costs one
   block instead of a block per value under it, and which the writer emits
   verbatim, so that writing the document gives exactly the bytes a whole
   reading would write.

   A raw tag has the type NBT_TAG_RAW (outside every type byte a file can
   hold), its name as usual, and an nbt_raw as value: one malloc'd block
   holding the record and then its bytes, released with free.  To the other
   calls it is a tag of a type they do not look into: the casts and
   nbt_get_length see no value of theirs (null, -1), nbt_find_tag_by_name
   finds it by its name but nothing under it, the setters refuse it (1);
   nbt_free_tag and nbt_free_type release it, nbt_write_tag writes the type
   byte of what it holds, its name and its bytes as read (nbt_write_value
   the bytes), and the text dump prints everything under it exactly as for a
   whole reading. */
#define NBT_TAG_RAW ((nbt_type)256)

typedef struct nbt_raw {
  nbt_type type;          /* TAG_LIST or TAG_COMPOUND: what the bytes encode */
  size_t size;            /* bytes at content */
  unsigned char *content; /* the value's encoding (no type byte, no name) */
} nbt_raw;

/* Which parts of a document nbt_parse_parts builds: a set of paths.  A path
   names a list or compound by the names that lead to it from the root,
   joined by '/' ("Level/Sections"); a list on the way stands for each of its
   elements ("sections/block_states": the block_states of every compound of
   the list sections).  The value a path names is built whole; a compound or
   list on the way to one is built with only its own lists and compounds that
   lead on; a path ending in '/' builds the value it names that way too,
   keeping all of its own lists and compounds raw.  Every other list or
   compound is raw; values of the other types are always built. */
typedef struct nbt_parts nbt_parts;

/* Makes the set of the count paths.  Returns it (release it with
   nbt_parts_free), or null when memory ran out or a path is empty or holds an
   empty step ("a//b", "/a"). */
nbt_parts *nbt_parts_new(const char *const *paths, size_t count);
/* Releases a set made by nbt_parts_new; null is left alone. */
void nbt_parts_free(nbt_parts *parts);

/* Reads a document held in memory as nbt_parse_framed does, with the same
   results, limits and checks of every byte (also of the raw parts), but
   builds only the parts of the set; null parts builds everything.  Writing
   the tree gives the bytes that writing the whole reading of the same
   document would give.  A part whose bytes a whole reading would not write
   back as they are (a string holding a zero byte, a compound cut short by the
   end of the document) is built whole. */
int nbt_parse_parts(nbt_file *nbt, const void *data, size_t size, nbt_framing framing,
                    const nbt_parts *parts);

/* The reader's steps, each reading from nbt->data at nbt->pos and advancing
   it.  On failure each returns a negative nbt_status (as nbt_parse lists) and
   leaves its output null.  A declared length or count larger than the data
   left fails at once, before anything is allocated for it. */

/* Reads one tag (type, name, value) into the record *parent.  Returns the type
   (0..255; 0 also when the data has ended). */
int nbt_read_tag(nbt_file *nbt, nbt_tag **parent);
/* Reads one value of the given type into *parent.  Returns type; types above
   12 read nothing (such a tag is taken to hold no value). */
int nbt_read(nbt_file *nbt, nbt_type type, void **parent);
/* Fixed-width values into new blocks of their width.  Return NBT_OK. */
int nbt_read_byte(nbt_file *nbt, int8_t **out);
int nbt_read_short(nbt_file *nbt, int16_t **out);
int nbt_read_int(nbt_file *nbt, int32_t **out);
int nbt_read_long(nbt_file *nbt, int64_t **out);
int nbt_read_float(nbt_file *nbt, float **out);
int nbt_read_double(nbt_file *nbt, double **out);
/* A 4-byte length, then the bytes.  Returns the length. */
int nbt_read_byte_array(nbt_file *nbt, unsigned char **out);
/* A 4-byte count, then count big-endian numbers of 4 or 8 bytes, into a new
   block in host order (null for count 0).  Returns the count. */
int nbt_read_int_array(nbt_file *nbt, int32_t **out);
int nbt_read_long_array(nbt_file *nbt, int64_t **out);
/* A 2-byte length, then the text, stored zero-terminated.  Returns the length. */
int nbt_read_string(nbt_file *nbt, char **out);
/* Element type byte, 4-byte count, then count bare values.  Returns the count. */
int nbt_read_list(nbt_file *nbt, unsigned char *type_out, void ***target);
/* Tags up to and including the closing TAG_END (not kept).  Returns the number
   of children. */
int nbt_read_compound(nbt_file *nbt, nbt_tag ***listptr);

/* ----------------------------------------------------------------- writer */

/* Each thread that writes keeps its compressor and the buffers the last
   document was encoded in, for the next one: about a megabyte for chunks.
   Buffers larger than 16 MiB are given back at the thread's next document
   that needs less; everything is released when the thread ends.  Compressed
   output is gzip or zlib at compression level 6 (the game's) unless
   nbt_set_compression_level chose another, readable by any reader of those
   formats. */

#define NBT_MIN_COMPRESSION_LEVEL 1
#define NBT_DEFAULT_COMPRESSION_LEVEL 6
#define NBT_MAX_COMPRESSION_LEVEL 12

/* Sets the deflate level (libdeflate's: 1, fastest, to 12, smallest) of
   every document written from now on, by every thread.  Returns NBT_OK, or
   NBT_ERR (nothing changed) for a level outside 1 to 12. */
int nbt_set_compression_level(int level);

/* Encodes the document with the given framing into a new malloc'd buffer
   *data of exactly *size bytes, which the caller releases with free.  Returns
     the number of uncompressed bytes (the document's encoded size);
     NBT_ERR   there is no root, a name or string is longer than 32767 bytes,
               a value is missing, or framing is none of those listed;
     NBT_EMEM  memory ran out (errno is ENOMEM).
   On failure *data is null and *size 0. */
int nbt_write_data(nbt_file *nbt, nbt_framing framing, unsigned char **data, size_t *size);

/* The writer gives a file it writes in place of another the old file's owner,
   group and permission bits.  Where the system refuses the owner or the
   group (only root may give a file away, and only a member of a group may
   give a file that group), the new file gets the permission bits all the
   same, with the writer's own owner and group, or the old group where the
   writer may give that; the write goes on, and the function set here, if
   any, is called with the file's name and the owner and group of the old file
   and of the new one.  It may be called on any thread that writes, also on
   several at once.  Returns the function set before (null at first). */
typedef void (*nbt_identity_notice)(const char *filename, unsigned long old_uid,
                                    unsigned long old_gid, unsigned long new_uid,
                                    unsigned long new_gid);
nbt_identity_notice nbt_set_identity_notice(nbt_identity_notice notice);

/* Writes size bytes already encoded to a temporary beside filename under
   exactly the rules of nbt_write_temporary (".nbt-XXXXXX" in the same
   directory, the old file's owner, group and permission bits, refusing a
   write-protected target, nothing left behind on failure; not flushed).
   Returns NBT_OK with *temporary set (release it with free), NBT_EGZ (errno
   tells why) or NBT_EMEM; on failure *temporary is null. */
int nbt_store_temporary(const void *data, size_t size, const char *filename, char **temporary);

/* Writes the document, gzip-compressed, with one write to the file, so that
   filename afterwards holds either its old content or the whole new document,
   never a mixture: the data goes to a temporary file ".nbt-XXXXXX" in the
   same directory, which gets the old file's owner, group and permission bits
   (as far as the system allows: see nbt_set_identity_notice), is flushed to
   the disk and then renamed over filename.  Returns
     the number of uncompressed bytes written (the document's encoded size);
     NBT_ERR   there is no root, or a name or string is longer than 32767
               bytes, or a value is missing (filename untouched);
     NBT_EGZ   filename exists but may not be written, its permission bits
               cannot be given to the new file, memory ran out, or creating,
               writing, flushing or renaming failed (errno tells why); the
               temporary is removed and filename is untouched. */
int nbt_write(nbt_file *nbt, const char *filename);

/* Writing many files durably with nbt_write waits for the disk once per file.
   A caller that writes a batch can instead write each document with
   nbt_write_temporary (or nbt_write_data and nbt_store_temporary), flush the
   whole batch with one nbt_sync_file_system on each file system that holds
   its temporaries, and only then commit each file with nbt_commit_temporary:
   every target still holds its old or its new content whatever happens, and
   a crash before the commits leaves the old files and temporaries named
   ".nbt-XXXXXX" beside them. */

/* Writes the document as nbt_write does, but leaves it in the temporary file
   without flushing it to the disk.  On success returns the byte count and
   stores the temporary's path, to be released with free, in *temporary.
   Results as nbt_write, and NBT_EMEM; on failure no temporary is left and
   *temporary is null. */
int nbt_write_temporary(nbt_file *nbt, const char *filename, char **temporary);

/* Flushes to the disk everything written to the file system that holds path.
   Returns NBT_OK, or NBT_EGZ (errno tells why): the data written since the
   last successful flush may then not be on the disk.  On Windows, where only
   an administrator may flush a whole volume, every temporary is flushed as it
   is written instead, and this only checks that path exists. */
int nbt_sync_file_system(const char *path);

/* Renames temporary over filename.  Returns NBT_OK, or NBT_EGZ (errno tells
   why) after removing the temporary, with filename untouched. */
int nbt_commit_temporary(const char *temporary, const char *filename);

/* The writer's steps, each appending the encoding to nbt->out in file order
   and returning the number of bytes appended: fewer than the encoding's size
   when memory ran out. */
int nbt_write_tag(nbt_file *nbt, nbt_tag *tag);
int nbt_write_value(nbt_file *nbt, nbt_type t, void *value);
int nbt_write_byte(nbt_file *nbt, int8_t *val);
int nbt_write_short(nbt_file *nbt, int16_t *val);
int nbt_write_int(nbt_file *nbt, int32_t *val);
int nbt_write_long(nbt_file *nbt, int64_t *val);
int nbt_write_float(nbt_file *nbt, float *val);
int nbt_write_double(nbt_file *nbt, double *val);
int nbt_write_string(nbt_file *nbt, char *val);
int nbt_write_byte_array(nbt_file *nbt, nbt_byte_array *val);
int nbt_write_int_array(nbt_file *nbt, nbt_int_array *val);
int nbt_write_long_array(nbt_file *nbt, nbt_long_array *val);
int nbt_write_list(nbt_file *nbt, nbt_list *val);
int nbt_write_compound(nbt_file *nbt, nbt_compound *val);

/* ---------------------------------------------------------------- editing */

/* Values given to the editing functions are copied; tags and list elements
   handed to a container pass into its ownership.  The setters and change
   functions return 0 on success and 1 when the tag has the wrong type or
   memory runs out, in which case the tag keeps its old name or value. */

/* Copies size bytes from val as the tag's new value (shallow for records:
   the contents they point to pass to the tag), then releases the old value. */
int nbt_change_value(nbt_tag *tag, void *val, size_t size);
/* Replaces the tag's name with a copy of newname. */
int nbt_change_name(nbt_tag *tag, const char *newname);

int nbt_set_byte(nbt_tag *t, int v);  /* stores the low 8 bits */
int nbt_set_short(nbt_tag *t, int v); /* stores the low 16 bits */
int nbt_set_int(nbt_tag *t, int32_t v);
int nbt_set_long(nbt_tag *t, int64_t v);
int nbt_set_float(nbt_tag *t, float v);
int nbt_set_double(nbt_tag *t, double v);
int nbt_set_string(nbt_tag *t, const char *v);
/* Copy len bytes, ints or longs of v (v may be null when len is 0). */
int nbt_set_byte_array(nbt_tag *t, unsigned char *v, int len);
int nbt_set_int_array(nbt_tag *t, const int32_t *v, int len);
int nbt_set_long_array(nbt_tag *t, const int64_t *v, int len);
/* Takes over the len elements of v (not the array v itself), which must not
   belong to the tag's current list: the old list is released whole. */
int nbt_set_list(nbt_tag *t, void **v, int len, nbt_type type);
/* Takes over the len tags of tags (not the array), as nbt_set_list does. */
int nbt_set_compound(nbt_tag *t, nbt_tag **tags, int len);

/* Appends item to the list parent, which takes it over.  Does nothing when
   parent is not a list or memory runs out. */
void nbt_add_list_item(void *item, nbt_tag *parent);
/* Appends child to the compound parent, which takes it over.  Returns child,
   or null (nothing changed) when parent is not a compound or memory runs out. */
nbt_tag *nbt_add_tag(nbt_tag *child, nbt_tag *parent);
/* Removes target from the compound parent and releases it.  A tag that is not
   there changes nothing; so does a parent that is not a compound. */
void nbt_remove_tag(nbt_tag *target, nbt_tag *parent);
/* Removes the element target from the list parent and releases it. */
void nbt_remove_list_item(void *target, nbt_tag *parent);

/* Length of an array, list or compound; -1 for other types or no value. */
int nbt_get_length(nbt_tag *t);
/* Element type of a list; -1 for other types or no value. */
int nbt_get_list_type(nbt_tag *t);

/* Makes a tag of type t named name (copied), without value, into *d.  Returns
   NBT_OK, or NBT_ERR: *d is null when the record could not be made, else the
   tag has no name and can be released with nbt_free_tag. */
int nbt_new_tag(nbt_tag **d, nbt_type t, const char *name);
/* Typed constructors: a tag with an empty value (0, 0.0, "", length 0).
   Return 0, -1 when the tag or its name cannot be made, or 1 when the value
   cannot be (then *d holds the named tag without value). */
int nbt_new_byte(nbt_tag **d, const char *name);
int nbt_new_short(nbt_tag **d, const char *name);
int nbt_new_int(nbt_tag **d, const char *name);
int nbt_new_long(nbt_tag **d, const char *name);
int nbt_new_float(nbt_tag **d, const char *name);
int nbt_new_double(nbt_tag **d, const char *name);
int nbt_new_string(nbt_tag **d, const char *name);
int nbt_new_byte_array(nbt_tag **d, const char *name);
int nbt_new_int_array(nbt_tag **d, const char *name);
int nbt_new_long_array(nbt_tag **d, const char *name);
int nbt_new_list(nbt_tag **d, const char *name, nbt_type type);
int nbt_new_compound(nbt_tag **d, const char *name);

/* -------------------------------------------------------------- text dump */

/* "TAG_END" .. "TAG_COMPOUND", "TAG_INT_ARRAY", "TAG_LONG_ARRAY";
   "TAG_Unknown" for any other value. */
const char *nbt_type_to_string(nbt_type t);
/* Prints a tag and everything under it at nesting level indent to stdout.
   A TAG_END tag prints nothing. */
void nbt_print_tag(nbt_tag *t, int indent);
/* Prints one value of type t at nesting level n, followed by a line end.  An
   int or long array prints as a byte array does, its numbers in decimal:
   "(3 entries) [1, -2, 3 ]". */
void nbt_print_value(nbt_type t, void *v, int n);
/* Prints three blanks per level. */
void nbt_print_indent(int lv);
/* Prints "(len entries) [01, 02, FF ]". */
void nbt_print_byte_array(unsigned char *ba, int len);

#ifdef __cplusplus
}
#endif

#endif /* CHUNKEDIT_NBT_NBT_H_ */
