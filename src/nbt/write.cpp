// write.cpp -- the writer: encoding a tree, and its size before it is written.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <climits>

#include "nbt/internal.h"

using nbt_internal::big_endian;
using nbt_internal::deflate_whole;
using nbt_internal::encoded_tag_size;
using nbt_internal::kMaxKeptBuffer;
using nbt_internal::kMaxStringLength;

/* ------------------------------------------------------------------- writer */

namespace {

// Makes room for n more bytes of output.
bool reserve(nbt_file *nbt, size_t n) {
  // out_size never exceeds out_capacity, so the subtraction cannot wrap, whereas adding n to
  // out_size could.
  if (nbt->out_capacity - nbt->out_size >= n) return true;
  // Doubling keeps repeated small writes cheap, and the other operand covers one large write. With
  // 90 of 100 bytes used, n = 20 gives max(110, 200) = 200.
  const size_t capacity = std::max(nbt->out_size + n, nbt->out_capacity * 2);
  auto *grown = static_cast<unsigned char *>(realloc(nbt->out, capacity));
  // A failed realloc leaves the old block valid, and nbt->out still points to it.
  if (grown == nullptr) return false;
  nbt->out = grown;
  nbt->out_capacity = capacity;
  return true;
}

// Appends n bytes and returns how many were added. Running out of memory also returns 0, so a
// failure shows only as a total that is too short; encode_framed detects it by comparing with the
// size computed beforehand.
int put(nbt_file *nbt, const void *data, size_t n) {
  if (n == 0 || !reserve(nbt, n)) return 0;
  memcpy(nbt->out + nbt->out_size, data, n);
  nbt->out_size += n;
  return static_cast<int>(n);
}

// value is a by-value copy, so the swap leaves the tree in host order.
template <typename T>
int put_big_endian(nbt_file *nbt, T value) {
  value = big_endian(value);
  return put(nbt, &value, sizeof value);
}

// Writes count numbers big-endian.
template <typename T>
int put_big_endian_array(nbt_file *nbt, const T *values, int32_t count) {
  const size_t n = static_cast<size_t>(count) * sizeof(T);
  // Testing count first keeps a negative count, which would make n a huge number, from reaching
  // reserve.
  if (count <= 0 || !reserve(nbt, n)) return 0;
  unsigned char *at = nbt->out + nbt->out_size;
  for (int32_t i = 0; i < count; ++i) {
    const T value = big_endian(values[i]);
    // memcpy is used because the output position need not be aligned for T. In a root int array
    // with an empty name the elements start at offset 1 + 2 + 4 = 7.
    memcpy(at + static_cast<size_t>(i) * sizeof value, &value, sizeof value);
  }
  nbt->out_size += n;
  return static_cast<int>(n);
}

// The encoded size of an array record: a 4-byte count, then its elements.
template <typename Array>
int64_t encoded_array_size(const void *value) {
  auto *a = static_cast<const Array *>(value);
  // Three 32-bit elements give 4 + 12 = 16. A negative length makes the record impossible to
  // encode.
  return a->length < 0 ? -1 : 4 + static_cast<int64_t>(a->length) * sizeof *a->content;
}

// The encoded size of a value, or -1 as for encoded_tag_size.
int64_t encoded_value_size(nbt_type t, const void *value);

// Counts a 2-byte length and the characters without their terminator, so "abc" takes 5 bytes.
int64_t encoded_string_size(const char *s) {
  if (s == nullptr) return -1;
  size_t length = strlen(s);
  return length > kMaxStringLength ? -1 : 2 + static_cast<int64_t>(length);
}

}  // namespace

// Adds the type byte, the name and the value: a TAG_INT named "hp" takes 1 + 4 + 4 = 9 bytes. The
// result is -1 when some part of the tree cannot be encoded, such as a null name.
int64_t nbt_internal::encoded_tag_size(const nbt_tag *tag) {
  if (tag == nullptr) return -1;
  if (tag->type == TAG_END) return 1;
  int64_t name = encoded_string_size(tag->name);
  int64_t value = encoded_value_size(tag->type, tag->value);
  return name < 0 || value < 0 ? -1 : 1 + name + value;
}

namespace {

// Must agree byte for byte with what nbt_write_value emits, because encode_framed treats a
// difference as a failed write.
int64_t encoded_value_size(nbt_type t, const void *value) {
  constexpr int64_t kWidth[] = {0, 1, 2, 4, 8, 4, 8};
  // These types have no payload and are written as nothing. The test precedes the null check
  // because the reader gives unknown types a null value.
  if (t == TAG_END || t < 0 || t > TAG_LONG_ARRAY) return 0;
  if (value == nullptr) return -1;
  switch (t) {
    case TAG_BYTE_ARRAY:
      return encoded_array_size<nbt_byte_array>(value);
    case TAG_INT_ARRAY:
      return encoded_array_size<nbt_int_array>(value);
    case TAG_LONG_ARRAY:
      return encoded_array_size<nbt_long_array>(value);
    case TAG_STRING:
      return encoded_string_size(static_cast<const char *>(value));
    case TAG_LIST: {
      auto *l = static_cast<const nbt_list *>(value);
      if (l->length < 0) return -1;
      // One byte of element type and a 4-byte count. Two shorts then make 5 + 2 * 2 = 9.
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
      // The closing TAG_END byte, present even in an empty compound.
      int64_t size = 1;
      for (int32_t i = 0; i < c->length; ++i) {
        int64_t child = encoded_tag_size(c->tags[i]);
        if (child < 0) return -1;
        size += child;
      }
      return size;
    }
    default:
      // Only the fixed-width types, TAG_BYTE to TAG_DOUBLE, get here, so the index stays within
      // the table.
      return kWidth[t];
  }
}
}  // namespace

namespace {

// The encoding of the document a thread wrote last, kept to encode the next
// one in.
thread_local nbt_internal::Buffer plain;

}  // namespace

// Measures the tree, writes it into the thread's kept buffer and compresses that if the framing
// asks for it. With plain framing *data points into that buffer, so the caller must not free it
// and must use it before the thread encodes again.
int nbt_internal::encode_framed(nbt_file *nbt, nbt_framing framing, const unsigned char **data,
                                size_t *size) {
  *data = nullptr;
  *size = 0;
  if (nbt->root == nullptr) return NBT_ERR;
  if (framing != NBT_FRAMING_PLAIN && framing != NBT_FRAMING_GZIP && framing != NBT_FRAMING_ZLIB)
    return NBT_ERR;
  const int64_t encoded = encoded_tag_size(nbt->root);
  // The nbt_write functions count bytes in an int, so a larger document could not be totalled.
  if (encoded < 0 || encoded > INT_MAX) return NBT_ERR;
  // The writer's steps append to nbt->out: lend them the kept buffer, unless
  // the document brought a block of its own, which is kept instead.
  if (nbt->out == nullptr) {
    // An oversized kept buffer is given up once a document comes along that fits within the limit;
    // another large document still reuses it.
    if (plain.capacity() > kMaxKeptBuffer && static_cast<size_t>(encoded) <= kMaxKeptBuffer)
      plain.adopt(nullptr, 0, 0);
    // The capacity is read while plain still holds the block it describes.
    nbt->out_capacity = plain.capacity();
    nbt->out = plain.release();
  }
  // Knowing the size, the output grows once and never moves while it fills.
  nbt->out_size = 0;
  const int written =
      reserve(nbt, static_cast<size_t>(encoded)) ? nbt_write_tag(nbt, nbt->root) : 0;
  // The block goes back to plain even after a failed write. Clearing nbt->out afterwards matters:
  // otherwise nbt_free would release a block that plain owns.
  plain.adopt(nbt->out, nbt->out_size, nbt->out_capacity);
  nbt->out = nullptr;
  nbt->out_size = nbt->out_capacity = 0;
  int rc = written == encoded ? NBT_OK : NBT_EMEM;
  if (rc == NBT_OK && framing == NBT_FRAMING_PLAIN) {
    *data = plain.data();
    *size = plain.size();
  } else if (rc == NBT_OK) {
    rc = deflate_whole(plain.data(), plain.size(), framing, data, size);
  }
  if (rc != NBT_OK) {
    // errno is set for failures from the writing step onward; the NBT_ERR returns above leave it
    // alone.
    errno = ENOMEM;
    return rc;
  }
  // The count is that of the uncompressed encoding, so under gzip or zlib framing it differs in
  // meaning from *size.
  return written;
}

// Hands out a malloc block that the caller must free. On failure *data stays null and *size zero.
int nbt_write_data(nbt_file *nbt, nbt_framing framing, unsigned char **data, size_t *size) {
  *data = nullptr;
  *size = 0;
  const unsigned char *encoded;
  size_t encoded_size;
  const int written = nbt_internal::encode_framed(nbt, framing, &encoded, &encoded_size);
  if (written < 0) return written;
  // The caller keeps the block: one of exactly the size needed.
  auto *block = static_cast<unsigned char *>(malloc(encoded_size));
  if (block == nullptr) {
    errno = ENOMEM;
    return NBT_EMEM;
  }
  memcpy(block, encoded, encoded_size);
  *data = block;
  *size = encoded_size;
  return written;
}

// Appends type, name and value in the order nbt_read_tag expects and returns the bytes added. A
// TAG_END is its type byte alone.
int nbt_write_tag(nbt_file *nbt, nbt_tag *tag) {
  unsigned char type = static_cast<unsigned char>(tag->type);
  int count = put(nbt, &type, 1);
  if (tag->type == TAG_END) return count;
  count += nbt_write_string(nbt, tag->name);
  return count + nbt_write_value(nbt, tag->type, tag->value);
}

// Does not check for null values itself; encode_framed measures the tree first and refuses one
// that has them. A direct caller must ensure the same.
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
    case TAG_INT_ARRAY:
      return nbt_write_int_array(nbt, static_cast<nbt_int_array *>(value));
    case TAG_LONG_ARRAY:
      return nbt_write_long_array(nbt, static_cast<nbt_long_array *>(value));
    case TAG_STRING:
      return nbt_write_string(nbt, static_cast<char *>(value));
    case TAG_LIST:
      return nbt_write_list(nbt, static_cast<nbt_list *>(value));
    case TAG_COMPOUND:
      return nbt_write_compound(nbt, static_cast<nbt_compound *>(value));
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

// The length must fit a positive int16_t, as the reader rejects negative ones. That limit is
// checked in encoded_string_size, not here.
int nbt_write_string(nbt_file *nbt, char *val) {
  size_t length = strlen(val);
  int count = put_big_endian(nbt, static_cast<int16_t>(length));
  return count + put(nbt, val, length);
}

int nbt_write_byte_array(nbt_file *nbt, nbt_byte_array *val) {
  int count = put_big_endian(nbt, val->length);
  // Single bytes have no byte order, so the content is copied in one piece.
  return count + put(nbt, val->content, static_cast<size_t>(val->length));
}

int nbt_write_int_array(nbt_file *nbt, nbt_int_array *val) {
  int count = put_big_endian(nbt, val->length);
  return count + put_big_endian_array(nbt, val->content, val->length);
}

int nbt_write_long_array(nbt_file *nbt, nbt_long_array *val) {
  int count = put_big_endian(nbt, val->length);
  return count + put_big_endian_array(nbt, val->content, val->length);
}

// The element type is written once for the whole list and elements carry neither type nor name, so
// each must really be of val->type.
int nbt_write_list(nbt_file *nbt, nbt_list *val) {
  unsigned char type = static_cast<unsigned char>(val->type);
  int count = put(nbt, &type, 1);
  count += put_big_endian(nbt, val->length);
  for (int32_t i = 0; i < val->length; ++i)
    count += nbt_write_value(nbt, val->type, val->content[i]);
  return count;
}

// No count is stored; the TAG_END byte after the children is what tells nbt_read_compound to stop.
int nbt_write_compound(nbt_file *nbt, nbt_compound *val) {
  int count = 0;
  for (int32_t i = 0; i < val->length; ++i) count += nbt_write_tag(nbt, val->tags[i]);
  const unsigned char end = TAG_END;
  return count + put(nbt, &end, 1);
}
