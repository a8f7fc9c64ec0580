// read.cpp -- the reader: a whole uncompressed document in memory into a tree.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/thread_cache.h"
#include "nbt/internal.h"

using nbt_internal::big_endian;
using nbt_internal::free_children;
using nbt_internal::free_slots;
using nbt_internal::has_gzip_signature;
using nbt_internal::inflate_whole;

namespace {

// A list of TAG_END elements carries no data per element, so its declared
// count alone would decide how many null slots to reserve (up to 16 GiB from
// five bytes).  No real document holds such a list with elements at all.
constexpr int32_t kMaxEmptyElements = 1 << 16;

// A list's slots are made for its declared count, up to this many before its
// elements are read: the count is bounded only by the bytes left, and lists
// nest, so a hostile document could otherwise make every level reserve far
// more than the document holds.  Longer lists grow as their elements arrive.
constexpr size_t kSlotsAtOnce = 4096;

// Reads exactly n bytes of the document.  The document ending early is a
// failure: a value is never used with bytes that were not there.
int read_exact(nbt_file *nbt, void *buf, size_t n) {
  if (nbt->size - nbt->pos < n) return NBT_EGZ;
  if (n > 0) memcpy(buf, nbt->data + nbt->pos, n);
  nbt->pos += n;
  return NBT_OK;
}

// Reads length bytes into a new block, followed by a zero byte when
// terminated (for strings).
int read_block(nbt_file *nbt, size_t length, bool terminated, unsigned char **out) {
  *out = nullptr;
  if (nbt->size - nbt->pos < length) return NBT_EGZ;
  if (length + terminated == 0) return NBT_OK;
  auto *block = static_cast<unsigned char *>(malloc(length + terminated));
  if (block == nullptr) return NBT_EMEM;
  read_exact(nbt, block, length);
  if (terminated) block[length] = 0;
  *out = block;
  return NBT_OK;
}

// The fewest bytes one list element of the type occupies.
size_t min_encoded_size(nbt_type type) {
  constexpr size_t kMin[] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
  return kMin[type];
}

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
  int rc = read_exact(nbt, length, sizeof *length);
  if (rc == NBT_OK) *length = big_endian(*length);
  return rc;
}

// The children of the compounds being read, innermost last.  A compound's
// children gather here until its TAG_END, so that its array is made once, of
// exactly the size needed, rather than grown (most compounds of a chunk are
// small palette entries).  Each thread keeps the stack for its next document
// while it stays within kMaxKeptBuffer.
class OpenChildren {
 public:
  OpenChildren() = default;
  ~OpenChildren() { free(tags_); }
  OpenChildren(const OpenChildren &) = delete;
  OpenChildren &operator=(const OpenChildren &) = delete;

  size_t size() const { return size_; }
  bool push(nbt_tag *tag) {
    if (size_ == cap_) {
      const size_t grown_cap = std::max<size_t>(64, cap_ * 2);
      auto *grown = static_cast<nbt_tag **>(realloc(tags_, grown_cap * sizeof *tags_));
      if (grown == nullptr) return false;
      tags_ = grown;
      cap_ = grown_cap;
    }
    tags_[size_++] = tag;
    return true;
  }
  // Releases the tags above base.
  void release_above(size_t base) {
    for (size_t i = base; i < size_; ++i) nbt_free_tag(tags_[i]);
    pop_to(base);
  }
  // Moves the tags above base into a new array of exactly their number (null
  // for none).  False when memory ran out: the tags are then released.
  bool move_above(size_t base, nbt_tag ***array) {
    const size_t count = size_ - base;
    *array = nullptr;
    if (count > 0) {
      *array = static_cast<nbt_tag **>(malloc(count * sizeof **array));
      if (*array == nullptr) {
        release_above(base);
        return false;
      }
      memcpy(*array, tags_ + base, count * sizeof **array);
    }
    pop_to(base);
    return true;
  }

 private:
  nbt_tag **tags_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;

  void pop_to(size_t base) {
    size_ = base;
    if (size_ == 0 && cap_ * sizeof *tags_ > nbt_internal::kMaxKeptBuffer) {
      free(tags_);
      tags_ = nullptr;
      cap_ = 0;
    }
  }
};

// Reads a 4-byte count, then count big-endian numbers into a new block in
// host order.  Returns the count.
template <typename T>
int read_numbers(nbt_file *nbt, T **out) {
  *out = nullptr;
  int32_t count;
  int rc = read_length(nbt, &count);
  if (rc != NBT_OK) return rc;
  if (count < 0) return NBT_ERR;
  unsigned char *block;
  rc = read_block(nbt, static_cast<size_t>(count) * sizeof(T), false, &block);
  if (rc != NBT_OK) return rc;
  T *numbers = reinterpret_cast<T *>(block);
  for (int32_t i = 0; i < count; ++i) numbers[i] = big_endian(numbers[i]);
  *out = numbers;
  return count;
}

// Reads an array value with read_content and puts it in a new record.
template <typename Array, typename Element>
int read_array(nbt_file *nbt, int (*read_content)(nbt_file *, Element **), void **parent) {
  Element *content;
  int length = read_content(nbt, &content);
  if (length < 0) return length;
  auto *array = static_cast<Array *>(malloc(sizeof(Array)));
  if (array == nullptr) {
    free(content);
    return NBT_EMEM;
  }
  array->length = length;
  array->content = content;
  *parent = array;
  return NBT_OK;
}

// Puts the list read (count elements of element_type in slots) in a new
// record at *out; returns type, or NBT_EMEM with the slots freed.
int new_list(unsigned char element_type, void **slots, int count, void **out) {
  auto *list = static_cast<nbt_list *>(malloc(sizeof(nbt_list)));
  if (list == nullptr) {
    free_slots(static_cast<nbt_type>(element_type), slots, count);
    return NBT_EMEM;
  }
  list->length = count;
  list->type = static_cast<nbt_type>(element_type);
  list->content = slots;
  *out = list;
  return TAG_LIST;
}

// Puts the compound read (count children in tags) in a new record at *out;
// returns its type, or NBT_EMEM with the children freed.
int new_compound(nbt_tag **tags, int count, void **out) {
  auto *compound = static_cast<nbt_compound *>(malloc(sizeof(nbt_compound)));
  if (compound == nullptr) {
    free_children(tags, count);
    return NBT_EMEM;
  }
  compound->length = count;
  compound->tags = tags;
  *out = compound;
  return TAG_COMPOUND;
}

// Guards the nesting depth of one list or compound being read.
class NestingGuard {
 public:
  explicit NestingGuard(nbt_file *nbt) : nbt_(nbt) { ++nbt_->depth; }
  ~NestingGuard() { --nbt_->depth; }
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
  bool too_deep() const { return nbt_->depth > NBT_MAX_DEPTH; }

 private:
  nbt_file *nbt_;
};

}  // namespace

/* ------------------------------------------------------------------- reader */

namespace {

// Reads the tree from the whole uncompressed document bytes[0..size), its
// root tag by read_root(nbt, root), which returns what nbt_read_tag returns.
template <typename ReadRoot>
int parse_document(nbt_file *nbt, const unsigned char *bytes, size_t size, ReadRoot read_root) {
  nbt->root = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  if (nbt->root == nullptr) return NBT_EMEM;
  nbt->data = bytes;
  nbt->size = size;
  nbt->pos = 0;
  nbt->depth = 0;
  int rc = read_root(nbt, nbt->root);
  nbt->data = nullptr;
  nbt->size = nbt->pos = 0;
  if (rc < 0) {
    free(nbt->root);  // a failed read has already released name and value
    nbt->root = nullptr;
    return rc;
  }
  return NBT_OK;
}

// Inflates data with the framing and reads the document with read_root.
template <typename ReadRoot>
int parse_framed_with(nbt_file *nbt, const void *data, size_t size, nbt_framing framing,
                      ReadRoot read_root) {
  if (nbt->root != nullptr) return NBT_ERR;
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (framing == NBT_FRAMING_PLAIN) return parse_document(nbt, bytes, size, read_root);
  if (framing != NBT_FRAMING_GZIP && framing != NBT_FRAMING_ZLIB) return NBT_ERR;
  const unsigned char *document;
  size_t document_size;
  int rc = inflate_whole(bytes, size, framing, &document, &document_size);
  if (rc != NBT_OK) return rc;
  return parse_document(nbt, document, document_size, read_root);
}

// Reads one tag into tag, its value by read_value(tag), which returns what
// nbt_read returns.  Returns the tag's type, or the failure with tag left
// without name or value.
template <typename ReadValue>
int read_tag_with(nbt_file *nbt, nbt_tag *tag, ReadValue read_value) {
  tag->name = nullptr;
  tag->value = nullptr;
  unsigned char type = 0;
  // The end of the data where a type byte is due reads as TAG_END.
  if (nbt->pos < nbt->size) read_exact(nbt, &type, 1);
  tag->type = static_cast<nbt_type>(type);
  if (type == TAG_END) return TAG_END;
  int rc = nbt_read_string(nbt, &tag->name);
  if (rc < 0) return rc;
  rc = read_value(tag);
  if (rc < 0) {
    free(tag->name);
    tag->name = nullptr;
    tag->type = static_cast<nbt_type>(type);
    return rc;
  }
  return type;
}

}  // namespace

int nbt_parse_framed(nbt_file *nbt, const void *data, size_t size, nbt_framing framing) {
  return parse_framed_with(nbt, data, size, framing,
                           [](nbt_file *n, nbt_tag *root) { return nbt_read_tag(n, &root); });
}

int nbt_parse_data(nbt_file *nbt, const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  return nbt_parse_framed(nbt, data, size,
                          has_gzip_signature(bytes, size) ? NBT_FRAMING_GZIP : NBT_FRAMING_PLAIN);
}

int nbt_read_tag(nbt_file *nbt, nbt_tag **parent) {
  return read_tag_with(nbt, *parent,
                       [nbt](nbt_tag *tag) { return nbt_read(nbt, tag->type, &tag->value); });
}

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
    case TAG_BYTE_ARRAY:
      rc = read_array<nbt_byte_array>(nbt, nbt_read_byte_array, parent);
      break;
    case TAG_INT_ARRAY:
      rc = read_array<nbt_int_array>(nbt, nbt_read_int_array, parent);
      break;
    case TAG_LONG_ARRAY:
      rc = read_array<nbt_long_array>(nbt, nbt_read_long_array, parent);
      break;
    case TAG_LIST: {
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      unsigned char element_type;
      void **slots;
      int count = nbt_read_list(nbt, &element_type, &slots);
      if (count < 0) return count;
      return new_list(element_type, slots, count, parent);
    }
    case TAG_COMPOUND: {
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      nbt_tag **tags;
      int count = nbt_read_compound(nbt, &tags);
      if (count < 0) return count;
      return new_compound(tags, count, parent);
    }
    default:
      // Unknown types carry no payload; the tag keeps only its name.
      return type;
  }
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

int nbt_read_byte_array(nbt_file *nbt, unsigned char **out) {
  *out = nullptr;
  int32_t length;
  int rc = read_length(nbt, &length);
  if (rc != NBT_OK) return rc;
  if (length < 0) return NBT_ERR;
  rc = read_block(nbt, static_cast<size_t>(length), false, out);
  return rc != NBT_OK ? rc : length;
}

int nbt_read_int_array(nbt_file *nbt, int32_t **out) {
  return read_numbers(nbt, out);
}
int nbt_read_long_array(nbt_file *nbt, int64_t **out) {
  return read_numbers(nbt, out);
}

int nbt_read_string(nbt_file *nbt, char **out) {
  *out = nullptr;
  int16_t length;
  int rc = read_length(nbt, &length);
  if (rc != NBT_OK) return rc;
  if (length < 0) return NBT_ERR;
  rc = read_block(nbt, static_cast<size_t>(length), true, reinterpret_cast<unsigned char **>(out));
  return rc != NBT_OK ? rc : length;
}

namespace {

// Reads a list's element type into *type_out and its length into *count,
// and checks them: NBT_ERR for an unknown element type or a negative length,
// NBT_EGZ for more elements than the bytes left could hold, NBT_EMEM for more
// than kMaxEmptyElements of TAG_END.  NBT_OK otherwise.
int read_list_header(nbt_file *nbt, unsigned char *type_out, int32_t *count) {
  if (read_exact(nbt, type_out, 1) != NBT_OK) return NBT_EGZ;
  if (*type_out > TAG_LONG_ARRAY) return NBT_ERR;
  const auto type = static_cast<nbt_type>(*type_out);
  const int rc = read_length(nbt, count);
  if (rc != NBT_OK) return rc;
  if (*count < 0) return NBT_ERR;
  if (*count == 0) return NBT_OK;
  if (type == TAG_END) return *count > kMaxEmptyElements ? NBT_EMEM : NBT_OK;
  if (static_cast<size_t>(*count) > (nbt->size - nbt->pos) / min_encoded_size(type)) return NBT_EGZ;
  return NBT_OK;
}

// The list reader, each element read by read_element(nbt, type, &slot).
template <typename ReadElement>
int read_list_with(nbt_file *nbt, unsigned char *type_out, void ***target,
                   ReadElement read_element) {
  *target = nullptr;
  *type_out = 0;
  int32_t count;
  int rc = read_list_header(nbt, type_out, &count);
  if (rc != NBT_OK) return rc;
  if (count == 0) return 0;
  const auto type = static_cast<nbt_type>(*type_out);
  if (type == TAG_END) {
    *target = static_cast<void **>(calloc(static_cast<size_t>(count), sizeof(void *)));
    return *target == nullptr ? NBT_EMEM : count;
  }
  size_t cap = std::min(static_cast<size_t>(count), kSlotsAtOnce);
  auto *slots = static_cast<void **>(malloc(cap * sizeof(void *)));
  if (slots == nullptr) return NBT_EMEM;
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) == cap) {
      cap = std::min(static_cast<size_t>(count), cap * 2);
      auto *grown = static_cast<void **>(realloc(slots, cap * sizeof(void *)));
      if (grown == nullptr) {
        free_slots(type, slots, i);
        return NBT_EMEM;
      }
      slots = grown;
    }
    rc = read_element(nbt, type, &slots[i]);
    if (rc < 0) {
      free_slots(type, slots, i);
      return rc;
    }
  }
  *target = slots;
  return count;
}

// The compound reader, each child read by read_child(nbt, &child), which
// leaves a child it failed to read without name or value.
template <typename ReadChild>
int read_compound_with(nbt_file *nbt, nbt_tag ***listptr, ReadChild read_child) {
  *listptr = nullptr;
  OpenChildren &open_children = thread_cache<OpenChildren>();
  const size_t base = open_children.size();
  int rc = NBT_OK;
  // The end of the data where a type byte is due reads as TAG_END, as in
  // nbt_read_tag; the closing TAG_END needs no record.
  while (nbt->pos < nbt->size && nbt->data[nbt->pos] != TAG_END) {
    if (open_children.size() - base == INT32_MAX) {
      rc = NBT_EMEM;
      break;
    }
    auto *child = static_cast<nbt_tag *>(malloc(sizeof(nbt_tag)));
    if (child == nullptr) {
      rc = NBT_EMEM;
      break;
    }
    rc = read_child(nbt, &child);
    if (rc < 0) {
      free(child);  // a failed read holds no name or value
      break;
    }
    if (!open_children.push(child)) {
      nbt_free_tag(child);
      rc = NBT_EMEM;
      break;
    }
  }
  if (rc < 0) {
    open_children.release_above(base);
    return rc;
  }
  if (nbt->pos < nbt->size) ++nbt->pos;
  const auto count = static_cast<int32_t>(open_children.size() - base);
  return open_children.move_above(base, listptr) ? count : NBT_EMEM;
}

}  // namespace

int nbt_read_list(nbt_file *nbt, unsigned char *type_out, void ***target) {
  return read_list_with(nbt, type_out, target, [](nbt_file *n, nbt_type type, void **slot) {
    return nbt_read(n, type, slot);
  });
}

int nbt_read_compound(nbt_file *nbt, nbt_tag ***listptr) {
  return read_compound_with(nbt, listptr,
                            [](nbt_file *n, nbt_tag **child) { return nbt_read_tag(n, child); });
}

/* ------------------------------------------------------------ parts reader */

// One step of the paths of a parts set: the lists and compounds under it
// that are built (children, by index into the set), or all of it (whole).
struct PartStep {
  std::string name;
  bool whole = false;
  std::vector<size_t> children;
};

struct nbt_parts {
  std::vector<PartStep> steps;  // steps[0] is the root
};

namespace {

// The child of step named name, or null when that value is kept raw.
const PartStep *child_step(const nbt_parts &parts, const PartStep &step, const char *name) {
  for (size_t i : step.children)
    if (parts.steps[i].name == name) return &parts.steps[i];
  return nullptr;
}

// The skipper's answer for a value that a whole reading would not write back
// as the bytes it was read from; the caller reads such a value whole.
constexpr int kNotVerbatim = 1;

int skip_bytes(nbt_file *nbt, size_t n) {
  if (nbt->size - nbt->pos < n) return NBT_EGZ;
  nbt->pos += n;
  return NBT_OK;
}

int skip_string(nbt_file *nbt) {
  int16_t length;
  int rc = read_length(nbt, &length);
  if (rc != NBT_OK) return rc;
  if (length < 0) return NBT_ERR;
  const auto n = static_cast<size_t>(length);
  if (nbt->size - nbt->pos < n) return NBT_EGZ;
  // The tree holds strings zero-terminated: a zero byte inside one cuts it.
  if (memchr(nbt->data + nbt->pos, 0, n) != nullptr) return kNotVerbatim;
  nbt->pos += n;
  return NBT_OK;
}

template <typename T>
int skip_numbers(nbt_file *nbt) {
  int32_t count;
  int rc = read_length(nbt, &count);
  if (rc != NBT_OK) return rc;
  if (count < 0) return NBT_ERR;
  return skip_bytes(nbt, static_cast<size_t>(count) * sizeof(T));
}

// Moves past one value of the type, checking it exactly as nbt_read would,
// in the same order, so that it fails with nbt_read's result.  Returns
// NBT_OK, a negative nbt_status or kNotVerbatim.
int skip_value(nbt_file *nbt, unsigned type) {
  switch (type) {
    case TAG_BYTE:
      return skip_bytes(nbt, 1);
    case TAG_SHORT:
      return skip_bytes(nbt, 2);
    case TAG_INT:
    case TAG_FLOAT:
      return skip_bytes(nbt, 4);
    case TAG_LONG:
    case TAG_DOUBLE:
      return skip_bytes(nbt, 8);
    case TAG_BYTE_ARRAY:
      return skip_numbers<int8_t>(nbt);
    case TAG_INT_ARRAY:
      return skip_numbers<int32_t>(nbt);
    case TAG_LONG_ARRAY:
      return skip_numbers<int64_t>(nbt);
    case TAG_STRING:
      return skip_string(nbt);
    case TAG_LIST: {
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      unsigned char element_type;
      int32_t count;
      int rc = read_list_header(nbt, &element_type, &count);
      if (rc != NBT_OK) return rc;
      if (element_type == TAG_END) return NBT_OK;
      for (int32_t i = 0; i < count; ++i) {
        rc = skip_value(nbt, element_type);
        if (rc != NBT_OK) return rc;
      }
      return NBT_OK;
    }
    case TAG_COMPOUND: {
      NestingGuard nesting(nbt);
      if (nesting.too_deep()) return NBT_ERR;
      for (;;) {
        // A whole reading ends a compound cut short here and writes its end.
        if (nbt->pos == nbt->size) return kNotVerbatim;
        const unsigned char child_type = nbt->data[nbt->pos++];
        if (child_type == TAG_END) return NBT_OK;
        int rc = skip_string(nbt);
        if (rc == NBT_OK) rc = skip_value(nbt, child_type);
        if (rc != NBT_OK) return rc;
      }
    }
    default:
      return NBT_OK;  // TAG_END and unknown types carry no value
  }
}

// Reads the list or compound of the given type into tag as a raw tag, or
// whole where its bytes would not be written back as they are.
int read_raw(nbt_file *nbt, nbt_type type, nbt_tag *tag) {
  const size_t start = nbt->pos;
  const int rc = skip_value(nbt, type);
  if (rc == kNotVerbatim) {
    nbt->pos = start;
    return nbt_read(nbt, type, &tag->value);
  }
  if (rc < 0) return rc;
  const size_t size = nbt->pos - start;
  auto *raw = static_cast<nbt_raw *>(malloc(sizeof(nbt_raw) + size));
  if (raw == nullptr) return NBT_EMEM;
  raw->type = type;
  raw->size = size;
  raw->content = reinterpret_cast<unsigned char *>(raw + 1);
  memcpy(raw->content, nbt->data + start, size);
  tag->type = NBT_TAG_RAW;
  tag->value = raw;
  return type;
}

int read_part(nbt_file *nbt, nbt_type type, const nbt_parts &parts, const PartStep &step,
              void **out);

// Reads one tag of a compound at step, its lists and compounds by the set.
int read_part_tag(nbt_file *nbt, nbt_tag *tag, const nbt_parts &parts, const PartStep &step) {
  return read_tag_with(nbt, tag, [nbt, &parts, &step](nbt_tag *t) {
    if (t->type != TAG_LIST && t->type != TAG_COMPOUND) return nbt_read(nbt, t->type, &t->value);
    const PartStep *child = child_step(parts, step, t->name);
    return child != nullptr ? read_part(nbt, t->type, parts, *child, &t->value)
                            : read_raw(nbt, t->type, t);
  });
}

// Reads one value of the type at step: whole, or (a list or compound on the
// way to the parts) with only the parts built.
int read_part(nbt_file *nbt, nbt_type type, const nbt_parts &parts, const PartStep &step,
              void **out) {
  if (step.whole || (type != TAG_LIST && type != TAG_COMPOUND)) return nbt_read(nbt, type, out);
  *out = nullptr;
  NestingGuard nesting(nbt);
  if (nesting.too_deep()) return NBT_ERR;
  if (type == TAG_LIST) {
    unsigned char element_type;
    void **slots;
    const int count = read_list_with(nbt, &element_type, &slots,
                                     [&parts, &step](nbt_file *n, nbt_type t, void **slot) {
                                       return read_part(n, t, parts, step, slot);
                                     });
    if (count < 0) return count;
    return new_list(element_type, slots, count, out);
  }
  nbt_tag **tags;
  const int count = read_compound_with(nbt, &tags, [&parts, &step](nbt_file *n, nbt_tag **child) {
    return read_part_tag(n, *child, parts, step);
  });
  if (count < 0) return count;
  return new_compound(tags, count, out);
}

// Reads the root tag as nbt_read_tag does, its value by the parts set.
int read_part_root(nbt_file *nbt, nbt_tag *root, const nbt_parts &parts) {
  return read_tag_with(nbt, root, [nbt, &parts](nbt_tag *t) {
    return read_part(nbt, t->type, parts, parts.steps[0], &t->value);
  });
}

// Adds the path to the set: false for an empty step.
bool add_path(nbt_parts *parts, const char *path) {
  size_t at = 0;
  const std::string text = path;
  size_t begin = 0;
  for (;;) {
    const size_t slash = text.find('/', begin);
    const bool last = slash == std::string::npos;
    const std::string name = text.substr(begin, last ? std::string::npos : slash - begin);
    // "a/" names a's own lists and compounds as kept raw: no step follows.
    if (name.empty() && !(last && begin > 0)) return false;
    if (name.empty()) return true;
    const PartStep *found = child_step(*parts, parts->steps[at], name.c_str());
    size_t next;
    if (found != nullptr) {
      next = static_cast<size_t>(found - parts->steps.data());
    } else {
      next = parts->steps.size();
      parts->steps.push_back(PartStep{name, false, {}});
      parts->steps[at].children.push_back(next);
    }
    at = next;
    if (last) {
      parts->steps[at].whole = true;
      return true;
    }
    begin = slash + 1;
  }
}

}  // namespace

nbt_parts *nbt_parts_new(const char *const *paths, size_t count) {
  try {
    auto parts = std::make_unique<nbt_parts>();
    parts->steps.emplace_back();
    for (size_t i = 0; i < count; ++i)
      if (!add_path(parts.get(), paths[i])) return nullptr;
    return parts.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void nbt_parts_free(nbt_parts *parts) {
  delete parts;
}

int nbt_parse_parts(nbt_file *nbt, const void *data, size_t size, nbt_framing framing,
                    const nbt_parts *parts) {
  if (parts == nullptr) return nbt_parse_framed(nbt, data, size, framing);
  return parse_framed_with(nbt, data, size, framing, [parts](nbt_file *n, nbt_tag *root) {
    return read_part_root(n, root, *parts);
  });
}
