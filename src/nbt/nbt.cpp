/*
 * Reads, edits, prints and writes trees of named, typed values built from nbt_tag nodes. Parsing
 * loads the whole input, inflates it when it starts with the gzip signature, then recurses from
 * nbt_read_tag through nbt_read into the list and compound readers, all moving one cursor kept in
 * nbt_file. Writing measures the tree first, streams it through gzip into a temporary file beside
 * the target, then renames that file over the target. The tree owns its names, payloads and child
 * arrays, so replacing or releasing a value releases what hangs below it. File operations go
 * through a replaceable table shared by all threads.
 */
#include "nbt/nbt.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nbt/endianness.h"
#include "nbt/nbt_file_ops.h"

namespace {

// A list of TAG_END elements carries no data per element, so its declared
// count alone would decide how many null slots to reserve (up to 16 GiB from
// five bytes).  No real document holds such a list with elements at all.
constexpr int32_t kMaxEmptyElements = 1 << 16;

// append starts a growing array at this many entries, unless its limit is lower.
constexpr size_t kFirstListSlots = 16;
// The length field is a signed 16-bit number, so a longer string would come back from
// nbt_read_string as a negative length.
constexpr int32_t kMaxStringLength = 32767;

bool little_endian() {
  // A result of 0 from get_endianness is taken to mean a little-endian host.
  return get_endianness() == 0;
}

// Converts a number between host order and the file's big-endian order (the
// same reversal both ways).
template <typename T>
T big_endian(T value) {
  // Single bytes have no order and pass through. Other types must be 2, 4 or 8 bytes wide, because
  // whatever is not 2 or 4 goes to the 64-bit swap. On a little-endian host the int32_t 1, stored
  // as 01 00 00 00, becomes 00 00 00 01; on a big-endian host nothing changes.
  if constexpr (sizeof(T) > 1) {
    if (little_endian()) {
      // The floating-point helpers take and return a value, while the integer ones swap in place
      // through a pointer. The casts let signed types share the unsigned helpers, which the
      // aliasing rules allow.
      if constexpr (std::is_same_v<T, float>) {
        value = swapf(value);
      } else if constexpr (std::is_same_v<T, double>) {
        value = swapd(value);
      } else if constexpr (sizeof(T) == 2) {
        swaps(reinterpret_cast<uint16_t *>(&value));
      } else if constexpr (sizeof(T) == 4) {
        swapi(reinterpret_cast<uint32_t *>(&value));
      } else {
        swapl(reinterpret_cast<uint64_t *>(&value));
      }
    }
  }
  return value;
}

// A malloc'd byte buffer that grows on demand and is released on scope exit.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { free(data_); }
  // Two copies would free the same block, so copying is ruled out.
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  unsigned char *data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Only records how many bytes are in use; the caller must already have reserved and filled them.
  void set_size(size_t size) { size_ = size; }
  bool reserve(size_t capacity) {
    // Grows but does not shrink, and leaves size_ alone. When realloc fails the old block is still
    // valid, so data_ keeps it and the destructor still frees it.
    if (capacity <= capacity_) return true;
    auto *grown = static_cast<unsigned char *>(realloc(data_, capacity));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

 private:
  unsigned char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reads the whole file at path.
int read_whole_file(const char *path, Buffer *out) {
  // Failures to open or read give NBT_EGZ with errno telling why; NBT_EMEM means the buffer could
  // not grow.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NBT_EGZ;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The size is only a hint. Pipes, devices and files that report size 0 get no hint, so their
  // buffer starts at one byte and doubles as data arrives.
  size_t hint = regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  int rc = NBT_OK;
  for (;;) {
    // The extra byte saves a second read: a regular file of 1000 bytes gets a buffer of 1001, the
    // first read returns 1000, and falling short of the 1001 wanted ends the loop.
    if (out->size() == out->capacity() &&
        !out->reserve(std::max<size_t>(hint + 1, out->capacity() * 2))) {
      rc = NBT_EMEM;
      break;
    }
    size_t wanted = out->capacity() - out->size();
    ssize_t got = read(fd, out->data() + out->size(), wanted);
    // A signal interrupted the read before any data came, so the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) rc = NBT_EGZ;
      break;
    }
    out->set_size(out->size() + static_cast<size_t>(got));
    // A regular file reads short only at its end.
    if (regular && static_cast<size_t>(got) < wanted) break;
  }
  // close may overwrite errno, which still has to describe a failed read.
  int saved = errno;
  close(fd);
  errno = saved;
  return rc;
}

bool has_gzip_signature(const unsigned char *data, size_t size) {
  // The size test comes first, so empty input, even with a null pointer, is not dereferenced.
  return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// Inflates the gzip members at the start of in[0..size), checking each member's
// checksum and length; anything after the last member is ignored, as zlib's
// own file reader does.  A stream cut short or damaged anywhere is NBT_EGZ.
int gunzip(const unsigned char *in, size_t size, Buffer *out) {
  constexpr size_t kMaxGuess = 64 << 20;
  // avail_in is an unsigned int; a larger size would be cut short by the cast below.
  if (size > UINT_MAX) return NBT_EMEM;
  z_stream zs{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return NBT_EMEM;
  zs.next_in = const_cast<unsigned char *>(in);
  zs.avail_in = static_cast<uInt>(size);
  // A gzip file ends with the uncompressed size; taking it as a first guess
  // (within what deflate can reach from this input) saves growing the buffer.
  size_t guess = 0;
  if (size >= 4) {
    const unsigned char *isize = in + size - 4;
    guess = isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<size_t>(isize[3]) << 24;
  }
  const size_t kFirst = 64 * 1024;
  // The added byte leaves room to spare, so a right guess lets inflate reach the end of the stream
  // instead of stopping at a full buffer. Deflate expands data at most about 1032 times: a
  // 100-byte input whose last four bytes claim 1 GiB gets 103200 bytes. The 64 MiB cap bounds the
  // claims of larger inputs. A guess that is too low only costs regrowth in the loop.
  guess = std::min({guess + 1, size * 1032, kMaxGuess});
  if (!out->reserve(std::max(guess, kFirst))) {
    inflateEnd(&zs);
    return NBT_EMEM;
  }
  int rc = NBT_OK;
  for (;;) {
    if (out->size() == out->capacity() && !out->reserve(out->capacity() * 2)) {
      rc = NBT_EMEM;
      break;
    }
    // The output pointer is set anew each round because reserve may have moved the block.
    // avail_out is 32 bits wide, so a larger free space is handed over in parts.
    zs.next_out = out->data() + out->size();
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out->capacity() - out->size(), UINT_MAX));
    uInt before = zs.avail_out;
    int z = inflate(&zs, Z_NO_FLUSH);
    out->set_size(out->size() + (before - zs.avail_out));
    if (z == Z_STREAM_END) {
      // next_in now points just past the member's trailer. Another signature there starts a
      // further member; inflateReset keeps the input position, so its output is appended to what
      // is already in the buffer.
      if (!has_gzip_signature(zs.next_in, zs.avail_in)) break;
      inflateReset(&zs);
      continue;
    }
    if (z == Z_MEM_ERROR) {
      rc = NBT_EMEM;
      break;
    }
    // Z_BUF_ERROR with the output full only asks for more room, which the next round provides.
    // With room left it means inflate could make no progress because the input ran out.
    if (z != Z_OK && !(z == Z_BUF_ERROR && zs.avail_out == 0)) {
      // No system call failed here, so a stale errno must not be taken for the cause.
      errno = 0;
      rc = NBT_EGZ;  // damaged data, or the input ended inside a member
      break;
    }
  }
  inflateEnd(&zs);
  return rc;
}

// Reads exactly n bytes of the document.  The document ending early is a
// failure: a value is never used with bytes that were not there.
int read_exact(nbt_file *nbt, void *buf, size_t n) {
  // pos stays at or below size, so this subtraction cannot wrap, whereas pos + n could. On failure
  // neither pos nor buf changes.
  if (nbt->size - nbt->pos < n) return NBT_EGZ;
  if (n > 0) memcpy(buf, nbt->data + nbt->pos, n);
  nbt->pos += n;
  return NBT_OK;
}

// Reads length bytes into a new block with extra zero bytes after them.
int read_block(nbt_file *nbt, size_t length, size_t extra, unsigned char **out) {
  *out = nullptr;
  // Checked before malloc, so a false length field cannot cause a large allocation for data that
  // is not there.
  if (nbt->size - nbt->pos < length) return NBT_EGZ;
  // An empty block is a null pointer with NBT_OK. malloc(0) may itself return null, which would
  // look like running out of memory.
  if (length + extra == 0) return NBT_OK;
  auto *block = static_cast<unsigned char *>(malloc(length + extra));
  if (block == nullptr) return NBT_EMEM;
  // Cannot fail, since the remaining length was checked above.
  read_exact(nbt, block, length);
  memset(block + length, 0, extra);
  *out = block;
  return NBT_OK;
}

// The fewest bytes one list element of the type occupies.
size_t min_encoded_size(nbt_type type) {
  // Indexed by type. A byte array needs at least its 4-byte length, a string its 2-byte length, a
  // list its type byte and 4-byte count, and a compound its closing TAG_END. TAG_END itself gives
  // 0, so nbt_read_list must not divide by it.
  constexpr size_t kMin[] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1};
  return kMin[type];
}

// Reads one number into a heap block of its own, because tags and list slots hold payloads by
// pointer and nbt_free_type frees them one by one. *out is non-null only on success.
template <typename T>
int read_scalar(nbt_file *nbt, T **out) {
  *out = nullptr;
  T value;
  int rc = read_exact(nbt, &value, sizeof value);
  if (rc != NBT_OK) return rc;
  value = big_endian(value);
  auto *block = static_cast<T *>(malloc(sizeof(T)));
  if (block == nullptr) return NBT_EMEM;
  *block = value;
  *out = block;
  return NBT_OK;
}

// Reads a big-endian length field into host order.
template <typename T>
int read_length(nbt_file *nbt, T *length) {
  // Reuses read_scalar for the bounds check and byte order, then drops its temporary block.
  // *length is left unset on failure.
  T *value;
  int rc = read_scalar(nbt, &value);
  if (rc != NBT_OK) return rc;
  *length = *value;
  free(value);
  return NBT_OK;
}

// Releases the first count elements of a list's slot array and the array.
void free_slots(nbt_type type, void **slots, int32_t count) {
  // The slots of a TAG_END list are null, which nbt_free_type skips. Empty lists may pass a null
  // array.
  for (int32_t i = 0; i < count; ++i) nbt_free_type(type, slots[i]);
  free(slots);
}

void free_children(nbt_tag **tags, int32_t count) {
  // Each child goes with its whole subtree. tags may be null when count is 0.
  for (int32_t i = 0; i < count; ++i) nbt_free_tag(tags[i]);
  free(tags);
}

// Appends item to a malloc'd array of capacity *cap holding count items.
template <typename T>
bool append(T **array, int32_t count, size_t *cap, T item, size_t limit) {
  // Capacity doubles from 16 but stops at limit, so a list of 20 elements grows to 16 and then
  // exactly 20, and a list of 3 gets 3 at once. count must be below limit, or the array would not
  // grow. On failure the old array is intact and item still belongs to the caller.
  if (static_cast<size_t>(count) == *cap) {
    size_t grown_cap = std::min(limit, std::max(kFirstListSlots, *cap * 2));
    auto *grown = static_cast<T *>(realloc(*array, grown_cap * sizeof(T)));
    if (grown == nullptr) return false;
    *array = grown;
    *cap = grown_cap;
  }
  (*array)[count] = item;
  return true;
}

// Guards the nesting depth of one list or compound being read.
class NestingGuard {
 public:
  // The depth rises before the check, and the destructor lowers it on every way out, including the
  // return for being too deep. The count therefore stays right for siblings read afterwards.
  explicit NestingGuard(nbt_file *nbt) : nbt_(nbt) { ++nbt_->depth; }
  ~NestingGuard() { --nbt_->depth; }
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
  // Exactly NBT_MAX_DEPTH nested lists and compounds are accepted. The limit bounds the recursion
  // of the reader, and with it the stack it uses.
  bool too_deep() const { return nbt_->depth > NBT_MAX_DEPTH; }

 private:
  nbt_file *nbt_;
};

}  // namespace

/* ------------------------------------------------------------------ release */

nbt_status nbt_init(nbt_file **nbt) {
  *nbt = static_cast<nbt_file *>(calloc(1, sizeof(nbt_file)));
  // calloc leaves root null, which nbt_parse and nbt_parse_data require before they accept a
  // document.
  return *nbt == nullptr ? NBT_EMEM : NBT_OK;
}

// Releases the tree and the nbt_file itself, so the pointer must not be used afterwards.
int nbt_free(nbt_file *nbt) {
  if (nbt->root != nullptr) nbt_free_tag(nbt->root);
  free(nbt);
  return 0;
}

// Works on half-built tags too, since a null name or value is skipped. The tag must first be taken
// out of any parent array, or the parent would release it again.
int nbt_free_tag(nbt_tag *t) {
  free(t->name);
  nbt_free_type(t->type, t->value);
  free(t);
  return 0;
}

// Releases a payload according to its type, recursing through lists and compounds. The type must
// be the one the payload was built with, because it decides whether nested blocks are followed. A
// null payload is accepted for any type and returns 0.
int nbt_free_type(nbt_type type, void *payload) {
  if (payload == nullptr) return 0;
  switch (type) {
    // TAG_END has no payload, so a non-null one is reported with 1 and left alone.
    case TAG_END:
      return 1;
    case TAG_BYTE:
    case TAG_SHORT:
    case TAG_INT:
    case TAG_LONG:
    case TAG_FLOAT:
    case TAG_DOUBLE:
    case TAG_STRING:
      free(payload);
      return 0;
    case TAG_BYTE_ARRAY:
      return nbt_free_byte_array(static_cast<nbt_byte_array *>(payload));
    case TAG_LIST:
      return nbt_free_list(static_cast<nbt_list *>(payload));
    case TAG_COMPOUND:
      return nbt_free_compound(static_cast<nbt_compound *>(payload));
  }
  return 0;
}

int nbt_free_list(nbt_list *l) {
  free_slots(l->type, l->content, l->length);
  free(l);
  return 0;
}

int nbt_free_byte_array(nbt_byte_array *a) {
  free(a->content);
  free(a);
  return 0;
}

int nbt_free_compound(nbt_compound *c) {
  free_children(c->tags, c->length);
  free(c);
  return 0;
}

/* ------------------------------------------------------------------- access */

namespace {
// Returns null on a type mismatch instead of reinterpreting the payload. Null also comes back when
// the type matches but the tag has no value yet. The pointer still belongs to the tag.
template <typename T>
T *cast(nbt_tag *t, nbt_type type) {
  return t->type == type ? static_cast<T *>(t->value) : nullptr;
}
}  // namespace

int8_t *nbt_cast_byte(nbt_tag *t) {
  return cast<int8_t>(t, TAG_BYTE);
}
int16_t *nbt_cast_short(nbt_tag *t) {
  return cast<int16_t>(t, TAG_SHORT);
}
int32_t *nbt_cast_int(nbt_tag *t) {
  return cast<int32_t>(t, TAG_INT);
}
int64_t *nbt_cast_long(nbt_tag *t) {
  return cast<int64_t>(t, TAG_LONG);
}
float *nbt_cast_float(nbt_tag *t) {
  return cast<float>(t, TAG_FLOAT);
}
double *nbt_cast_double(nbt_tag *t) {
  return cast<double>(t, TAG_DOUBLE);
}
char *nbt_cast_string(nbt_tag *t) {
  return cast<char>(t, TAG_STRING);
}
nbt_byte_array *nbt_cast_byte_array(nbt_tag *t) {
  return cast<nbt_byte_array>(t, TAG_BYTE_ARRAY);
}
nbt_list *nbt_cast_list(nbt_tag *t) {
  return cast<nbt_list>(t, TAG_LIST);
}
nbt_compound *nbt_cast_compound(nbt_tag *t) {
  return cast<nbt_compound>(t, TAG_COMPOUND);
}

nbt_tag *nbt_find_tag_by_name(const char *needle, nbt_tag *haystack) {
  // Searches only the direct children, in document order, and returns the first match when names
  // repeat. A null haystack gives null, so lookups can be chained: the result of one call may be
  // the haystack of the next without a test between them.
  if (haystack == nullptr) return nullptr;
  nbt_compound *c = nbt_cast_compound(haystack);
  if (c == nullptr) return nullptr;
  for (int32_t i = 0; i < c->length; ++i) {
    nbt_tag *child = c->tags[i];
    if (child->name != nullptr && strcmp(child->name, needle) == 0) return child;
  }
  return nullptr;
}

/* ------------------------------------------------------------------- reader */

int nbt_parse(nbt_file *nbt, const char *filename) {
  // A loaded document is not replaced; the caller needs an nbt_file without a root.
  if (nbt->root != nullptr) return NBT_ERR;
  Buffer file;
  int rc = read_whole_file(filename, &file);
  // file lives until the parse returns, which is long enough: the tree holds copies of the bytes,
  // not pointers into the buffer.
  return rc != NBT_OK ? rc : nbt_parse_data(nbt, file.data(), file.size());
}

int nbt_parse_data(nbt_file *nbt, const void *data, size_t size) {
  if (nbt->root != nullptr) return NBT_ERR;
  const auto *bytes = static_cast<const unsigned char *>(data);
  Buffer document;
  // Data without the signature is parsed as an uncompressed document.
  if (has_gzip_signature(bytes, size)) {
    int rc = gunzip(bytes, size, &document);
    if (rc != NBT_OK) return rc;
    // From here bytes points into document, which must stay in scope until the tree has been read.
    bytes = document.data();
    size = document.size();
  }
  nbt->root = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  if (nbt->root == nullptr) return NBT_EMEM;
  // The cursor only borrows the bytes for this one read. It is cleared again right after, so
  // nbt_file keeps no pointer to memory that is about to go away.
  nbt->data = bytes;
  nbt->size = size;
  nbt->pos = 0;
  nbt->depth = 0;
  int rc = nbt_read_tag(nbt, &nbt->root);
  nbt->data = nullptr;
  nbt->size = nbt->pos = 0;
  // Statuses for failure are negative, while a successful read gives the root's type. Empty input
  // gives 0 and leaves a root of type TAG_END. Clearing root on failure lets the same nbt_file be
  // parsed into again.
  if (rc < 0) {
    free(nbt->root);  // a failed read has already released name and value
    nbt->root = nullptr;
    return rc;
  }
  return NBT_OK;
}

// Fills the zeroed tag that *parent points to, in file order: type byte, name, payload. Returns
// the type, which is 0 for TAG_END, or a negative status. After a failure name and value are both
// null, so the caller has only the tag itself to free.
int nbt_read_tag(nbt_file *nbt, nbt_tag **parent) {
  nbt_tag *tag = *parent;
  tag->name = nullptr;
  tag->value = nullptr;
  unsigned char type = 0;
  // The end of the data where a type byte is due reads as TAG_END.
  if (nbt->pos < nbt->size) read_exact(nbt, &type, 1);
  tag->type = static_cast<nbt_type>(type);
  if (type == TAG_END) return TAG_END;
  int rc = nbt_read_string(nbt, &tag->name);
  if (rc < 0) return rc;
  rc = nbt_read(nbt, tag->type, &tag->value);
  // nbt_read leaves the value null when it fails, so only the name is left to release.
  if (rc < 0) {
    free(tag->name);
    tag->name = nullptr;
    return rc;
  }
  return type;
}

// Reads a payload without a type byte or name, which is why it serves both named tags and list
// elements. *parent is set only once the payload is complete; on failure it stays null and the
// parts read so far are released. Returns the type or a negative status.
int nbt_read(nbt_file *nbt, nbt_type type, void **parent) {
  *parent = nullptr;
  int rc = NBT_OK;
  switch (type) {
    case TAG_END:
      return TAG_END;
    case TAG_BYTE:
      rc = nbt_read_byte(nbt, reinterpret_cast<int8_t **>(parent));
      break;
    case TAG_SHORT:
      rc = nbt_read_short(nbt, reinterpret_cast<int16_t **>(parent));
      break;
    case TAG_INT:
      rc = nbt_read_int(nbt, reinterpret_cast<int32_t **>(parent));
      break;
    case TAG_LONG:
      rc = nbt_read_long(nbt, reinterpret_cast<int64_t **>(parent));
      break;
    case TAG_FLOAT:
      rc = nbt_read_float(nbt, reinterpret_cast<float **>(parent));
      break;
    case TAG_DOUBLE:
      rc = nbt_read_double(nbt, reinterpret_cast<double **>(parent));
      break;
    case TAG_STRING:
      rc = nbt_read_string(nbt, reinterpret_cast<char **>(parent));
      break;
    case TAG_BYTE_ARRAY: {
      unsigned char *bytes;
      int length = nbt_read_byte_array(nbt, &bytes);
      if (length < 0) return length;
      auto *array = static_cast<nbt_byte_array *>(malloc(sizeof(nbt_byte_array)));
      if (array == nullptr) {
        // The bytes have no owner until array takes them, so they must be released here. The list
        // and compound cases do the same with their arrays.
        free(bytes);
        return NBT_EMEM;
      }
      array->length = length;
      array->content = bytes;
      *parent = array;
      break;
    }
    case TAG_LIST: {
      // Covers the whole case, so elements are read while the depth is raised.
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      unsigned char element_type;
      void **slots;
      int count = nbt_read_list(nbt, &element_type, &slots);
      if (count < 0) return count;
      auto *list = static_cast<nbt_list *>(malloc(sizeof(nbt_list)));
      if (list == nullptr) {
        free_slots(static_cast<nbt_type>(element_type), slots, count);
        return NBT_EMEM;
      }
      list->length = count;
      list->type = static_cast<nbt_type>(element_type);
      list->content = slots;
      *parent = list;
      break;
    }
    case TAG_COMPOUND: {
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      nbt_tag **tags;
      int count = nbt_read_compound(nbt, &tags);
      if (count < 0) return count;
      auto *compound = static_cast<nbt_compound *>(malloc(sizeof(nbt_compound)));
      if (compound == nullptr) {
        free_children(tags, count);
        return NBT_EMEM;
      }
      compound->length = count;
      compound->tags = tags;
      *parent = compound;
      break;
    }
    default:
      // Unknown types carry no payload; the tag keeps only its name.
      return type;
  }
  // After a string rc holds its length, so the type is returned in its place on success.
  return rc < 0 ? rc : type;
}

int nbt_read_byte(nbt_file *nbt, int8_t **out) {
  return read_scalar(nbt, out);
}
int nbt_read_short(nbt_file *nbt, int16_t **out) {
  return read_scalar(nbt, out);
}
int nbt_read_int(nbt_file *nbt, int32_t **out) {
  return read_scalar(nbt, out);
}
int nbt_read_long(nbt_file *nbt, int64_t **out) {
  return read_scalar(nbt, out);
}
int nbt_read_float(nbt_file *nbt, float **out) {
  return read_scalar(nbt, out);
}
int nbt_read_double(nbt_file *nbt, double **out) {
  return read_scalar(nbt, out);
}

// Returns the length, with *out a block of that many bytes, or null for length 0. A negative
// status means failure, so a negative length field must become NBT_ERR instead of being passed on.
int nbt_read_byte_array(nbt_file *nbt, unsigned char **out) {
  *out = nullptr;
  int32_t length;
  int rc = read_length(nbt, &length);
  if (rc != NBT_OK) return rc;
  if (length < 0) return NBT_ERR;
  rc = read_block(nbt, static_cast<size_t>(length), 0, out);
  return rc != NBT_OK ? rc : length;
}

int nbt_read_string(nbt_file *nbt, char **out) {
  *out = nullptr;
  int16_t length;
  int rc = read_length(nbt, &length);
  if (rc != NBT_OK) return rc;
  // Lengths above 32767 appear negative in the signed field and are refused.
  if (length < 0) return NBT_ERR;
  // The one extra zero byte ends the string for strlen and strcmp. Even an empty string thus gets
  // a real one-byte block, not null.
  rc = read_block(nbt, static_cast<size_t>(length), 1, reinterpret_cast<unsigned char **>(out));
  return rc != NBT_OK ? rc : length;
}

int nbt_read_list(nbt_file *nbt, unsigned char *type_out, void ***target) {
  *target = nullptr;
  *type_out = 0;
  if (read_exact(nbt, type_out, 1) != NBT_OK) return NBT_EGZ;
  // Elements carry no type of their own, so an unknown type leaves no way to tell where they end.
  // A named tag of unknown type is treated differently: it is kept without a payload.
  if (*type_out > TAG_COMPOUND) return NBT_ERR;
  auto type = static_cast<nbt_type>(*type_out);
  int32_t count;
  int rc = read_length(nbt, &count);
  if (rc != NBT_OK) return rc;
  if (count < 0) return NBT_ERR;
  // An empty list keeps its declared element type and has a null slot array.
  if (count == 0) return 0;
  // Rejects a count that the remaining bytes cannot hold before any element is allocated. With 100
  // bytes left, at most 100 / 4 = 25 ints fit, so a count of 26 fails here. Dividing avoids the
  // overflow that count times size could meet, and the TAG_END test keeps the divisor from being
  // 0.
  if (type != TAG_END &&
      static_cast<size_t>(count) > (nbt->size - nbt->pos) / min_encoded_size(type))
    return NBT_EGZ;
  if (type == TAG_END) {
    if (count > kMaxEmptyElements) return NBT_EMEM;
    *target = static_cast<void **>(calloc(static_cast<size_t>(count), sizeof(void *)));
    return *target == nullptr ? NBT_EMEM : count;
  }
  void **slots = nullptr;
  size_t cap = 0;
  // i is also the number of elements stored so far, so a failure releases exactly those.
  for (int32_t i = 0; i < count; ++i) {
    void *element;
    rc = nbt_read(nbt, type, &element);
    // The count serves as the limit, so the finished array has no unused slots. An element that
    // could not be appended is not in slots yet and is released separately.
    if (rc >= 0 && !append(&slots, i, &cap, element, static_cast<size_t>(count))) {
      nbt_free_type(type, element);
      rc = NBT_EMEM;
    }
    if (rc < 0) {
      free_slots(type, slots, i);
      return rc;
    }
  }
  *target = slots;
  return count;
}

// Collects named children until TAG_END and returns their number. Running out of data where a type
// byte is due also closes the compound, because nbt_read_tag reports that as TAG_END. A compound
// with no children gives a null array.
int nbt_read_compound(nbt_file *nbt, nbt_tag ***listptr) {
  *listptr = nullptr;
  nbt_tag **tags = nullptr;
  size_t cap = 0;
  int32_t count = 0;
  for (;;) {
    // Each child is allocated before it is known whether another one follows, so the last
    // allocation is the one that meets TAG_END and is freed below.
    auto *child = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
    int rc = child == nullptr ? NBT_EMEM : nbt_read_tag(nbt, &child);
    if (rc > 0 && count == INT32_MAX) rc = NBT_EMEM;
    if (rc > 0 && !append(&tags, count, &cap, child, SIZE_MAX / sizeof(nbt_tag *))) {
      nbt_free_tag(child);
      // nbt_free_tag has released the child, and the null keeps the free below from doing it
      // twice.
      child = nullptr;
      rc = NBT_EMEM;
    }
    if (rc <= 0) free(child);  // a TAG_END or failed read holds no name or value
    if (rc < 0) {
      free_children(tags, count);
      return rc;
    }
    if (rc == 0) break;
    ++count;
  }
  *listptr = tags;
  return count;
}

/* ------------------------------------------------------------------- writer */

namespace {

// Returns the number of uncompressed bytes accepted, and 0 on error. The writers add these counts
// up without testing each one; a failed write shows in the end as a total that differs from the
// size computed beforehand.
int put(nbt_file *nbt, const void *data, size_t n) {
  // Skips the call for empty arrays and strings, whose data pointer may be null.
  if (n == 0) return 0;
  int accepted = gzwrite(nbt->fp, data, static_cast<unsigned>(n));
  return accepted > 0 ? accepted : 0;
}

// Swaps its own copy of the value, so the tree keeps host order.
template <typename T>
int put_big_endian(nbt_file *nbt, T value) {
  value = big_endian(value);
  return put(nbt, &value, sizeof value);
}

// The encoded size of a value or tag, or -1 when the tree cannot be written:
// a name or string too long for its 16-bit length, or a value missing.
int64_t encoded_value_size(nbt_type t, const void *value);

int64_t encoded_string_size(const char *s) {
  if (s == nullptr) return -1;
  size_t length = strlen(s);
  // Two bytes for the length plus the text without its terminator: "abc" takes 5.
  return length > kMaxStringLength ? -1 : 2 + static_cast<int64_t>(length);
}

int64_t encoded_tag_size(const nbt_tag *tag) {
  if (tag == nullptr) return -1;
  // A closing tag is just its type byte, without a name.
  if (tag->type == TAG_END) return 1;
  int64_t name = encoded_string_size(tag->name);
  int64_t value = encoded_value_size(tag->type, tag->value);
  // A TAG_BYTE named "hp" takes 1 + (2 + 2) + 1 = 6 bytes.
  return name < 0 || value < 0 ? -1 : 1 + name + value;
}

int64_t encoded_value_size(nbt_type t, const void *value) {
  // Covers only the fixed-width types up to TAG_DOUBLE; the types after it have cases of their own
  // in the switch.
  constexpr int64_t kWidth[] = {0, 1, 2, 4, 8, 4, 8};
  // TAG_END and unknown types have no payload, matching the default case of nbt_write_value. This
  // test must precede the null check, since such values are normally null.
  if (t == TAG_END || t < 0 || t > TAG_COMPOUND) return 0;
  if (value == nullptr) return -1;
  switch (t) {
    case TAG_BYTE_ARRAY: {
      auto *a = static_cast<const nbt_byte_array *>(value);
      return a->length < 0 ? -1 : 4 + static_cast<int64_t>(a->length);
    }
    case TAG_STRING:
      return encoded_string_size(static_cast<const char *>(value));
    case TAG_LIST: {
      auto *l = static_cast<const nbt_list *>(value);
      if (l->length < 0) return -1;
      // One byte for the element type and four for the count. The total is kept in 64 bits so that
      // an oversized tree can be compared with INT_MAX by the caller.
      int64_t size = 5;
      for (int32_t i = 0; i < l->length; ++i) {
        int64_t element = encoded_value_size(l->type, l->content[i]);
        if (element < 0) return -1;
        size += element;
      }
      return size;
    }
    case TAG_COMPOUND: {
      auto *c = static_cast<const nbt_compound *>(value);
      if (c->length < 0) return -1;
      // The closing TAG_END byte.
      int64_t size = 1;
      for (int32_t i = 0; i < c->length; ++i) {
        int64_t child = encoded_tag_size(c->tags[i]);
        if (child < 0) return -1;
        size += child;
      }
      return size;
    }
    default:
      return kWidth[t];
  }
}

int system_create(const char *path) {
  // O_EXCL makes the call fail with EEXIST when the name is taken, which create_temporary relies
  // on to try another. The umask still applies to the mode 0666.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

constexpr nbt_file_ops kSystemFileOps = {system_create, fsync, syncfs, rename};
// Shared by all threads and changed without a lock, so the table should be swapped only while no
// write is running.
const nbt_file_ops *file_ops = &kSystemFileOps;

// Creates a new file ".nbt-XXXXXX" beside target; its name goes to *path.
int create_temporary(const char *target, std::string *path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The temporary goes in the target's own directory, because rename cannot cross file systems.
  // "world/level.dat" gives "world/", and a bare "level.dat" gives an empty prefix, meaning the
  // current directory.
  const char *slash = strrchr(target, '/');
  std::string dir = slash == nullptr ? std::string() : std::string(target, slash + 1);
  thread_local uint64_t state = 0;
  // Zero marks a generator that has not been seeded. The shifts and XORs below would also keep a
  // zero state at zero forever.
  if (state == 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The process id, the clock and the address of this thread's own state are mixed so that
    // processes and threads are likely to start at different names. A clash is still handled by
    // the EEXIST retry.
    state = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
            reinterpret_cast<uintptr_t>(&state) ^ 0x9E3779B97F4A7C15ull;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = dir + ".nbt-";
    for (int i = 0; i < 6; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      *path += kLetters[state % (sizeof kLetters - 1)];
    }
    int fd = file_ops->create(path->c_str());
    // Only a name already in use is worth another attempt. Other errors, such as a missing
    // directory, return at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes a temporary that will not be used, keeping errno for the caller.
void discard(const std::string &path, int fd) {
  int saved = errno;
  // Callers pass -1 when the descriptor is already closed.
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  errno = saved;
}

// Gives the new file fd the owner, group and permission bits of the file old
// it will replace, so that whoever could use the old file can use the new one:
// a world edited by root must stay writable for the server that runs it.
// Returns false, with errno set, when they cannot all be kept.
bool keep_identity(int fd, const struct stat &old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  // The mask keeps the permission, set-ID and sticky bits and drops the file type: 0100644 becomes
  // 0644. Setting the mode explicitly also undoes what the umask took away at creation.
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// Writes the document into a new temporary file beside filename, with the
// identity of the file it will replace, and flushes it to the disk when
// durable.  Returns the byte count, or a status with nothing left behind.
int write_temporary(nbt_file *nbt, const char *filename, bool durable, std::string *temporary) {
  if (nbt->root == nullptr) return NBT_ERR;
  // Measuring first refuses a tree that cannot be encoded before a file is created. It also gives
  // the total that the finished write is compared with. Sizes above INT_MAX are refused because
  // the byte count is returned as an int.
  int64_t size = encoded_tag_size(nbt->root);
  if (size < 0 || size > INT_MAX) return NBT_ERR;

  struct stat old;
  // Only an existing regular file passes on its owner and mode; otherwise the new file keeps those
  // it was created with.
  const bool replacing = stat(filename, &old) == 0 && S_ISREG(old.st_mode);
  // A rename needs no permission on the file it replaces, so a file that its
  // owner has protected from writing would be replaced all the same.
  if (replacing && access(filename, W_OK) != 0) return NBT_EGZ;
  int fd = create_temporary(filename, temporary);
  if (fd < 0) return NBT_EGZ;
  if (replacing && !keep_identity(fd, old)) {
    discard(*temporary, fd);
    return NBT_EGZ;
  }
  // The stream gets its own descriptor: gzclose closes it, and ours must stay
  // open for the flush to the disk.
  int stream_fd = dup(fd);
  nbt->fp = stream_fd < 0 ? nullptr : gzdopen(stream_fd, "wb");
  if (nbt->fp == nullptr) {
    if (stream_fd >= 0) close(stream_fd);
    // gzdopen may fail without setting errno, and NBT_EGZ should come with a cause.
    if (errno == 0) errno = ENOMEM;
    discard(*temporary, fd);
    return NBT_EGZ;
  }
  // Cleared so that a nonzero value after the write can be taken as the cause of a failure.
  errno = 0;
  int written = nbt_write_tag(nbt, nbt->root);
  int write_errno = errno;
  // gzclose compresses and writes what is still buffered, so a full disk may show up only here. It
  // frees the stream even when it fails, hence the null that follows.
  int closed = gzclose(nbt->fp);
  nbt->fp = nullptr;
  // Both counts are of uncompressed bytes, so any rejected write makes them differ. The error from
  // writing takes precedence over one from closing, and EIO stands in when neither set errno.
  if (written != size || closed != Z_OK) {
    if (write_errno != 0) errno = write_errno;
    if (errno == 0) errno = EIO;
    discard(*temporary, fd);
    return NBT_EGZ;
  }
  // Must come after gzclose, which hands the last compressed bytes to the kernel. The flush works
  // through fd because dup made both descriptors refer to the same open file.
  if (durable && file_ops->sync(fd) != 0) {
    discard(*temporary, fd);
    return NBT_EGZ;
  }
  // A delayed write error may be reported only at close. The descriptor is not closed a second
  // time after that, hence the -1.
  if (close(fd) != 0) {
    discard(*temporary, -1);
    return NBT_EGZ;
  }
  return written;
}

}  // namespace

// Returns the previous table so that a caller can restore it later; null selects the system
// functions. The table is kept by pointer and must outlive its use.
const nbt_file_ops *nbt_set_file_ops(const nbt_file_ops *ops) {
  const nbt_file_ops *previous = file_ops;
  file_ops = ops != nullptr ? ops : &kSystemFileOps;
  return previous;
}

// Replaces filename in one step: the new content is complete and flushed before the rename, so a
// failure before that point leaves the old file as it was. Returns the uncompressed byte count or
// a negative status.
int nbt_write(nbt_file *nbt, const char *filename) {
  std::string temporary;
  int written = write_temporary(nbt, filename, true, &temporary);
  if (written < 0) return written;
  return nbt_commit_temporary(temporary.c_str(), filename) == NBT_OK ? written : NBT_EGZ;
}

// First half of a split write, without the flush to disk. Several files can be prepared this way,
// flushed together with one nbt_sync_file_system call, and then put in place with
// nbt_commit_temporary. On success the caller owns *temporary and releases it with free.
int nbt_write_temporary(nbt_file *nbt, const char *filename, char **temporary) {
  *temporary = nullptr;
  std::string path;
  int written = write_temporary(nbt, filename, false, &path);
  if (written < 0) return written;
  *temporary = strdup(path.c_str());
  if (*temporary == nullptr) {
    // Without its name the caller could neither commit nor remove the file.
    discard(path, -1);
    return NBT_EMEM;
  }
  return written;
}

// A failed rename removes the temporary, so the commit cannot be retried with it. errno still
// tells why the rename failed.
int nbt_commit_temporary(const char *temporary, const char *filename) {
  if (file_ops->rename(temporary, filename) == 0) return NBT_OK;
  discard(temporary, -1);
  return NBT_EGZ;
}

int nbt_sync_file_system(const char *path) {
  // path may be any readable file or directory on the file system to flush; the descriptor only
  // identifies it.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NBT_EGZ;
  int rc = file_ops->sync_file_system(fd);
  int saved = errno;
  close(fd);
  errno = saved;
  return rc == 0 ? NBT_OK : NBT_EGZ;
}

// The write functions need nbt->fp to be open and do not test names or values for null.
// write_temporary meets both needs by running encoded_tag_size before it opens the stream. They
// return the number of uncompressed bytes accepted.
int nbt_write_tag(nbt_file *nbt, nbt_tag *tag) {
  unsigned char type = static_cast<unsigned char>(tag->type);
  int count = put(nbt, &type, 1);
  if (tag->type == TAG_END) return count;
  count += nbt_write_string(nbt, tag->name);
  return count + nbt_write_value(nbt, tag->type, tag->value);
}

int nbt_write_value(nbt_file *nbt, nbt_type t, void *value) {
  switch (t) {
    case TAG_BYTE:
      return nbt_write_byte(nbt, static_cast<int8_t *>(value));
    case TAG_SHORT:
      return nbt_write_short(nbt, static_cast<int16_t *>(value));
    case TAG_INT:
      return nbt_write_int(nbt, static_cast<int32_t *>(value));
    case TAG_LONG:
      return nbt_write_long(nbt, static_cast<int64_t *>(value));
    case TAG_FLOAT:
      return nbt_write_float(nbt, static_cast<float *>(value));
    case TAG_DOUBLE:
      return nbt_write_double(nbt, static_cast<double *>(value));
    case TAG_BYTE_ARRAY:
      return nbt_write_byte_array(nbt, static_cast<nbt_byte_array *>(value));
    case TAG_STRING:
      return nbt_write_string(nbt, static_cast<char *>(value));
    case TAG_LIST:
      return nbt_write_list(nbt, static_cast<nbt_list *>(value));
    case TAG_COMPOUND:
      return nbt_write_compound(nbt, static_cast<nbt_compound *>(value));
    // TAG_END and unknown types add nothing, in step with the 0 that encoded_value_size counts for
    // them.
    default:
      return 0;
  }
}

int nbt_write_byte(nbt_file *nbt, int8_t *val) {
  return put(nbt, val, 1);
}
int nbt_write_short(nbt_file *nbt, int16_t *val) {
  return put_big_endian(nbt, *val);
}
int nbt_write_int(nbt_file *nbt, int32_t *val) {
  return put_big_endian(nbt, *val);
}
int nbt_write_long(nbt_file *nbt, int64_t *val) {
  return put_big_endian(nbt, *val);
}
int nbt_write_float(nbt_file *nbt, float *val) {
  return put_big_endian(nbt, *val);
}
int nbt_write_double(nbt_file *nbt, double *val) {
  return put_big_endian(nbt, *val);
}

int nbt_write_string(nbt_file *nbt, char *val) {
  size_t length = strlen(val);
  // The cast keeps the length intact only up to 32767, the bound that encoded_string_size checks
  // beforehand.
  int count = put_big_endian(nbt, static_cast<int16_t>(length));
  return count + put(nbt, val, length);
}

int nbt_write_byte_array(nbt_file *nbt, nbt_byte_array *val) {
  int count = put_big_endian(nbt, val->length);
  return count + put(nbt, val->content, static_cast<size_t>(val->length));
}

int nbt_write_list(nbt_file *nbt, nbt_list *val) {
  unsigned char type = static_cast<unsigned char>(val->type);
  int count = put(nbt, &type, 1);
  count += put_big_endian(nbt, val->length);
  // Elements are written bare, since the single type byte above speaks for all of them.
  for (int32_t i = 0; i < val->length; ++i)
    count += nbt_write_value(nbt, val->type, val->content[i]);
  return count;
}

int nbt_write_compound(nbt_file *nbt, nbt_compound *val) {
  int count = 0;
  for (int32_t i = 0; i < val->length; ++i) count += nbt_write_tag(nbt, val->tags[i]);
  // Without this byte the reader would take the tags that follow as further children.
  const unsigned char end = TAG_END;
  return count + put(nbt, &end, 1);
}

/* ------------------------------------------------------------------ editing */

int nbt_change_value(nbt_tag *tag, void *val, size_t size) {
  // Copies size bytes of val before the old value is released, so val may point into that old
  // value. The copy is shallow: pointers inside an nbt_list or similar struct now belong to the
  // tag. On failure it returns 1 and the tag is unchanged.
  void *block = malloc(size);
  if (block == nullptr) return 1;
  memcpy(block, val, size);
  // tag->type must still describe the old value at this point, so the type must not be changed
  // before this call.
  nbt_free_type(tag->type, tag->value);
  tag->value = block;
  return 0;
}

int nbt_change_name(nbt_tag *tag, const char *newname) {
  // Copied before the old name is freed, so newname may be the tag's present name.
  char *copy = strdup(newname);
  if (copy == nullptr) return 1;
  free(tag->name);
  tag->name = copy;
  return 0;
}

namespace {

template <typename T>
int set_scalar(nbt_tag *t, nbt_type type, T v) {
  // A setter does not convert a tag to another type; it returns 1 and leaves the tag alone.
  if (t->type != type) return 1;
  return nbt_change_value(t, &v, sizeof v);
}

// Copies count references (or bytes) into a new block; null for count 0.
template <typename T>
bool copy_array(const T *source, int count, T **copy) {
  *copy = nullptr;
  // Zero succeeds with a null copy, while a negative count fails and makes the setter return 1.
  if (count <= 0) return count == 0;
  *copy = static_cast<T *>(malloc(static_cast<size_t>(count) * sizeof(T)));
  if (*copy == nullptr) return false;
  memcpy(*copy, source, static_cast<size_t>(count) * sizeof(T));
  return true;
}

}  // namespace

int nbt_set_byte(nbt_tag *t, int v) {
  // Only the low 8 bits are kept: 300 is stored as 44 and 200 as -56. nbt_set_short likewise keeps
  // 16 bits.
  return set_scalar(t, TAG_BYTE, static_cast<int8_t>(v));
}
int nbt_set_short(nbt_tag *t, int v) {
  return set_scalar(t, TAG_SHORT, static_cast<int16_t>(v));
}
int nbt_set_int(nbt_tag *t, int32_t v) {
  return set_scalar(t, TAG_INT, v);
}
int nbt_set_long(nbt_tag *t, int64_t v) {
  return set_scalar(t, TAG_LONG, v);
}
int nbt_set_float(nbt_tag *t, float v) {
  return set_scalar(t, TAG_FLOAT, v);
}
int nbt_set_double(nbt_tag *t, double v) {
  return set_scalar(t, TAG_DOUBLE, v);
}

int nbt_set_string(nbt_tag *t, const char *v) {
  if (t->type != TAG_STRING) return 1;
  // The added byte copies the terminator. The length is not limited here, but a string above 32767
  // bytes makes a later write return NBT_ERR.
  return nbt_change_value(t, const_cast<char *>(v), strlen(v) + 1);
}

int nbt_set_byte_array(nbt_tag *t, unsigned char *v, int len) {
  if (t->type != TAG_BYTE_ARRAY) return 1;
  nbt_byte_array array = {len, nullptr};
  // The bytes are copied, so v remains the caller's.
  if (!copy_array(v, len, &array.content)) return 1;
  if (nbt_change_value(t, &array, sizeof array) == 0) return 0;
  // The tag did not take over the copy, so it is released here.
  free(array.content);
  return 1;
}

// Copies the array of references but not the elements. On success the tag owns the elements and
// the caller keeps only the array v; on failure the elements remain the caller's. The old elements
// are released, so v must not contain any of them. Each element must be a heap payload that fits
// type.
int nbt_set_list(nbt_tag *t, void **v, int len, nbt_type type) {
  if (t->type != TAG_LIST) return 1;
  nbt_list list = {len, type, nullptr};
  if (!copy_array(v, len, &list.content)) return 1;
  if (nbt_change_value(t, &list, sizeof list) == 0) return 0;
  free(list.content);
  return 1;
}

// Ownership moves as in nbt_set_list: the tags become the parent's on success, the array stays
// with the caller, and the former children are released.
int nbt_set_compound(nbt_tag *t, nbt_tag **tags, int len) {
  if (t->type != TAG_COMPOUND) return 1;
  nbt_compound compound = {len, nullptr};
  if (!copy_array(tags, len, &compound.tags)) return 1;
  if (nbt_change_value(t, &compound, sizeof compound) == 0) return 0;
  free(compound.tags);
  return 1;
}

// item is a bare payload of the list's element type, not a tag, and is not checked. On success the
// list owns it. If parent is not a list or memory runs out, nothing changes and item remains the
// caller's; with no return value, only nbt_get_length shows the difference.
void nbt_add_list_item(void *item, nbt_tag *parent) {
  nbt_list *list = nbt_cast_list(parent);
  if (list == nullptr) return;
  auto *grown = static_cast<void **>(
      realloc(list->content, (static_cast<size_t>(list->length) + 1) * sizeof(void *)));
  if (grown == nullptr) return;
  list->content = grown;
  list->content[list->length++] = item;
}

// Appends without looking for an equal name, and nbt_find_tag_by_name would then return the
// earlier child. The parent owns child on success; a null result means the caller still does.
nbt_tag *nbt_add_tag(nbt_tag *child, nbt_tag *parent) {
  nbt_compound *compound = nbt_cast_compound(parent);
  if (compound == nullptr) return nullptr;
  auto *grown = static_cast<nbt_tag **>(
      realloc(compound->tags, (static_cast<size_t>(compound->length) + 1) * sizeof(nbt_tag *)));
  if (grown == nullptr) return nullptr;
  compound->tags = grown;
  compound->tags[compound->length++] = child;
  return child;
}

namespace {

// Copies the entries of array other than target into a new array; reports
// through *found whether target was there.  False when memory runs out.
template <typename T>
bool without(T *array, int32_t length, T target, T **kept, int32_t *kept_count, bool *found) {
  *kept = nullptr;
  *kept_count = 0;
  *found = false;
  // An empty array needs no block, and malloc(0) returning null would be mistaken for a failure.
  if (length > 0) {
    *kept = static_cast<T *>(malloc(static_cast<size_t>(length) * sizeof(T)));
    if (*kept == nullptr) return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Compares pointers, not names or contents. A target that occurs more than once is dropped
    // everywhere but reported once, so the caller frees it once.
    if (array[i] == target) {
      *found = true;
    } else {
      (*kept)[(*kept_count)++] = array[i];
    }
  }
  return true;
}

}  // namespace

void nbt_remove_tag(nbt_tag *target, nbt_tag *parent) {
  nbt_compound *compound = nbt_cast_compound(parent);
  if (compound == nullptr) return;
  nbt_tag **kept;
  int32_t kept_count;
  bool found;
  // The new array is made before anything is released, so running out of memory leaves the
  // compound as it was.
  if (!without(compound->tags, compound->length, target, &kept, &kept_count, &found)) return;
  // A tag that is not a child here is not freed, since it belongs elsewhere. A removed one is gone
  // with its subtree, and target must not be used afterwards.
  if (found) nbt_free_tag(target);
  free(compound->tags);
  compound->tags = kept;
  compound->length = kept_count;
}

void nbt_remove_list_item(void *target, nbt_tag *parent) {
  nbt_list *list = nbt_cast_list(parent);
  if (list == nullptr) return;
  void **kept;
  int32_t kept_count;
  bool found;
  if (!without(list->content, list->length, target, &kept, &kept_count, &found)) return;
  // The list's element type tells how to release the bare payload.
  if (found) nbt_free_type(list->type, target);
  free(list->content);
  list->content = kept;
  list->length = kept_count;
}

// Counts bytes, elements or children. Other types, strings among them, and tags without a value
// give -1, which keeps them apart from an empty container's 0.
int nbt_get_length(nbt_tag *t) {
  if (t->value == nullptr) return -1;
  switch (t->type) {
    case TAG_BYTE_ARRAY:
      return nbt_cast_byte_array(t)->length;
    case TAG_LIST:
      return nbt_cast_list(t)->length;
    case TAG_COMPOUND:
      return nbt_cast_compound(t)->length;
    default:
      return -1;
  }
}

int nbt_get_list_type(nbt_tag *t) {
  nbt_list *list = nbt_cast_list(t);
  // An empty list still reports its declared element type; -1 means the tag is no list or has no
  // value.
  return list == nullptr ? -1 : list->type;
}

int nbt_new_tag(nbt_tag **d, nbt_type t, const char *name) {
  *d = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  // Only this failure leaves *d null. If the name cannot be copied, *d holds a tag without name or
  // value that nbt_free_tag accepts.
  if (*d == nullptr) return NBT_ERR;
  (*d)->type = t;
  return nbt_change_name(*d, name) == 0 ? NBT_OK : NBT_ERR;
}

int nbt_new_byte(nbt_tag **d, const char *name) {
  // The constructors return 0 on success, -1 when the tag could not be made and 1 when its first
  // value could not be stored, so callers should test for nonzero. The value gives the tag the
  // payload that writing requires.
  return nbt_new_tag(d, TAG_BYTE, name) != NBT_OK ? -1 : nbt_set_byte(*d, 0);
}
int nbt_new_short(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_SHORT, name) != NBT_OK ? -1 : nbt_set_short(*d, 0);
}
int nbt_new_int(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_INT, name) != NBT_OK ? -1 : nbt_set_int(*d, 0);
}
int nbt_new_long(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_LONG, name) != NBT_OK ? -1 : nbt_set_long(*d, 0);
}
int nbt_new_float(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_FLOAT, name) != NBT_OK ? -1 : nbt_set_float(*d, 0.0f);
}
int nbt_new_double(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_DOUBLE, name) != NBT_OK ? -1 : nbt_set_double(*d, 0.0);
}
int nbt_new_string(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_STRING, name) != NBT_OK ? -1 : nbt_set_string(*d, "");
}
int nbt_new_byte_array(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_BYTE_ARRAY, name) != NBT_OK ? -1 : nbt_set_byte_array(*d, nullptr, 0);
}
int nbt_new_list(nbt_tag **d, const char *name, nbt_type type) {
  // The element type is fixed here; nbt_add_list_item does not change or check it.
  return nbt_new_tag(d, TAG_LIST, name) != NBT_OK ? -1 : nbt_set_list(*d, nullptr, 0, type);
}
int nbt_new_compound(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_COMPOUND, name) != NBT_OK ? -1 : nbt_set_compound(*d, nullptr, 0);
}

/* ---------------------------------------------------------------- text dump */

const char *nbt_type_to_string(nbt_type t) {
  static constexpr const char *kNames[] = {
      "TAG_END",    "TAG_BYTE",       "TAG_SHORT",  "TAG_INT",  "TAG_LONG",    "TAG_FLOAT",
      "TAG_DOUBLE", "TAG_BYTE_ARRAY", "TAG_STRING", "TAG_LIST", "TAG_COMPOUND"};
  // The range test guards the table, since a parsed tag may carry any type byte up to 255.
  return t >= TAG_END && t <= TAG_COMPOUND ? kNames[t] : "TAG_Unknown";
}

void nbt_print_indent(int lv) {
  for (int i = 0; i < lv; ++i) printf("   ");
}

void nbt_print_tag(nbt_tag *t, int indent) {
  // A TAG_END has no name or value to show and prints nothing at all.
  if (t->type == TAG_END) return;
  nbt_print_indent(indent);
  printf("%s(\"%s\"): ", nbt_type_to_string(t->type), t->name != nullptr ? t->name : "");
  nbt_print_value(t->type, t->value, indent);
}

void nbt_print_byte_array(unsigned char *ba, int len) {
  printf("(%d entries) [", len);
  // The last entry is followed by a space instead of a comma, so bytes 1 and 255 print as "(2
  // entries) [01, FF ]".
  for (int i = 0; i < len; ++i) printf("%02X%s", ba[i], i + 1 == len ? " " : ", ");
  printf("]");
}

void nbt_print_value(nbt_type t, void *v, int n) {
  // Only the low byte of the type decides, taken as signed, so type bytes of 128 and above become
  // negative and end in the default case.
  const int8_t id = static_cast<int8_t>(static_cast<unsigned>(t) & 0xFF);
  // A tag built without a value has nothing to print.
  if (v == nullptr && id >= TAG_BYTE && id <= TAG_COMPOUND) {
    printf("\n");
    return;
  }
  switch (id) {
    case TAG_BYTE: {
      int value = *static_cast<int8_t *>(v);
      // The value 5 prints as "0x05 (5)".
      printf("0x%02X (%d)", static_cast<unsigned>(value), value);
      break;
    }
    case TAG_SHORT:
      printf("%d", *static_cast<int16_t *>(v));
      break;
    case TAG_INT:
      printf("%" PRId32, *static_cast<int32_t *>(v));
      break;
    case TAG_LONG:
      printf("%" PRId64, *static_cast<int64_t *>(v));
      break;
    case TAG_FLOAT:
      printf("%f", static_cast<double>(*static_cast<float *>(v)));
      break;
    case TAG_DOUBLE:
      printf("%f", *static_cast<double *>(v));
      break;
    case TAG_BYTE_ARRAY: {
      auto *array = static_cast<nbt_byte_array *>(v);
      nbt_print_byte_array(array->content, array->length);
      break;
    }
    case TAG_STRING:
      printf("\"%s\"", static_cast<char *>(v));
      break;
    case TAG_LIST: {
      auto *list = static_cast<nbt_list *>(v);
      printf("(%d entries) { \n", list->length);
      // n is the depth of the line this value started on: elements go one level deeper and the
      // closing brace returns to n. Elements have no name, so only their type is printed before
      // the value.
      for (int32_t i = 0; i < list->length; ++i) {
        nbt_print_indent(n + 1);
        printf("%s: ", nbt_type_to_string(list->type));
        nbt_print_value(list->type, list->content[i], n + 1);
      }
      nbt_print_indent(n);
      printf("}\n");
      break;
    }
    case TAG_COMPOUND: {
      auto *compound = static_cast<nbt_compound *>(v);
      printf("(%d entries) { \n", compound->length);
      for (int32_t i = 0; i < compound->length; ++i) nbt_print_tag(compound->tags[i], n + 1);
      nbt_print_indent(n);
      printf("}\n");
      break;
    }
    default:
      // Also reached for the elements of a TAG_END list, whose null slots pass the check at the
      // top because their type is 0.
      printf("<not implemented: 0x%02X>", static_cast<unsigned>(static_cast<int>(id)));
      break;
  }
  printf("\n");
}
