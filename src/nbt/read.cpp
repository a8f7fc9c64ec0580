// read.cpp -- the reader: a whole uncompressed document in memory into a tree.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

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

// Reads the tree from the whole uncompressed document bytes[0..size).
int parse_document(nbt_file *nbt, const unsigned char *bytes, size_t size) {
  nbt->root = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  if (nbt->root == nullptr) return NBT_EMEM;
  nbt->data = bytes;
  nbt->size = size;
  nbt->pos = 0;
  nbt->depth = 0;
  int rc = nbt_read_tag(nbt, &nbt->root);
  nbt->data = nullptr;
  nbt->size = nbt->pos = 0;
  if (rc < 0) {
    free(nbt->root);  // a failed read has already released name and value
    nbt->root = nullptr;
    return rc;
  }
  return NBT_OK;
}

}  // namespace

int nbt_parse_framed(nbt_file *nbt, const void *data, size_t size, nbt_framing framing) {
  if (nbt->root != nullptr) return NBT_ERR;
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (framing == NBT_FRAMING_PLAIN) return parse_document(nbt, bytes, size);
  if (framing != NBT_FRAMING_GZIP && framing != NBT_FRAMING_ZLIB) return NBT_ERR;
  const unsigned char *document;
  size_t document_size;
  int rc = inflate_whole(bytes, size, framing, &document, &document_size);
  if (rc != NBT_OK) return rc;
  return parse_document(nbt, document, document_size);
}

int nbt_parse_data(nbt_file *nbt, const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  return nbt_parse_framed(nbt, data, size,
                          has_gzip_signature(bytes, size) ? NBT_FRAMING_GZIP : NBT_FRAMING_PLAIN);
}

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
  if (rc < 0) {
    free(tag->name);
    tag->name = nullptr;
    return rc;
  }
  return type;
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

int nbt_read_list(nbt_file *nbt, unsigned char *type_out, void ***target) {
  *target = nullptr;
  *type_out = 0;
  if (read_exact(nbt, type_out, 1) != NBT_OK) return NBT_EGZ;
  if (*type_out > TAG_LONG_ARRAY) return NBT_ERR;
  auto type = static_cast<nbt_type>(*type_out);
  int32_t count;
  int rc = read_length(nbt, &count);
  if (rc != NBT_OK) return rc;
  if (count < 0) return NBT_ERR;
  if (count == 0) return 0;
  if (type != TAG_END &&
      static_cast<size_t>(count) > (nbt->size - nbt->pos) / min_encoded_size(type))
    return NBT_EGZ;
  if (type == TAG_END) {
    if (count > kMaxEmptyElements) return NBT_EMEM;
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
    rc = nbt_read(nbt, type, &slots[i]);
    if (rc < 0) {
      free_slots(type, slots, i);
      return rc;
    }
  }
  *target = slots;
  return count;
}

int nbt_read_compound(nbt_file *nbt, nbt_tag ***listptr) {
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
    rc = nbt_read_tag(nbt, &child);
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
