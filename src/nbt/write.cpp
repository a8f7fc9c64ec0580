// write.cpp -- the writer: encoding a tree.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/thread_cache.h"
#include "nbt/internal.h"

using nbt_internal::big_endian;
using nbt_internal::deflate_whole;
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

// Appends encodings to nbt->out.  One walk over the tree both checks what the
// format needs (every value present, names and strings of at most
// kMaxStringLength bytes, an encoding of at most INT_MAX bytes) and writes,
// so that no string is measured twice and no tag visited twice.  After a
// failure nothing more is appended.
class Encoder {
 public:
  explicit Encoder(nbt_file *nbt) : nbt_(nbt) {}
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  // NBT_OK, NBT_ERR for a tree that cannot be written, or NBT_EMEM.
  int result() const { return result_; }

  bool tag(const nbt_tag *tag) {
    if (tag == nullptr) return fail(NBT_ERR);
    const auto *raw = tag->type == NBT_TAG_RAW ? static_cast<const nbt_raw *>(tag->value) : nullptr;
    if (tag->type == NBT_TAG_RAW && raw == nullptr) return fail(NBT_ERR);
    const auto type = static_cast<unsigned char>(raw != nullptr ? raw->type : tag->type);
    if (tag->type == TAG_END) {
      if (!room(1)) return false;
      nbt_->out[nbt_->out_size++] = type;
      return true;
    }
    size_t length;
    if (!measure(tag->name, &length) || !room(3 + length)) return false;
    unsigned char *at = nbt_->out + nbt_->out_size;
    at[0] = type;
    store_length(at + 1, length);
    std::memcpy(at + 3, tag->name, length);
    nbt_->out_size += 3 + length;
    return value(tag->type, tag->value);
  }

  bool value(nbt_type t, const void *value) {
    if (t == NBT_TAG_RAW) {
      if (value == nullptr) return fail(NBT_ERR);
      const auto *raw = static_cast<const nbt_raw *>(value);
      return bytes(raw->content, raw->size);
    }
    if (t <= TAG_END || t > TAG_LONG_ARRAY) return true;  // such types carry no value
    if (value == nullptr) return fail(NBT_ERR);
    switch (t) {
      case TAG_BYTE:
        return bytes(value, 1);
      case TAG_SHORT:
        return number(*static_cast<const int16_t *>(value));
      case TAG_INT:
        return number(*static_cast<const int32_t *>(value));
      case TAG_LONG:
        return number(*static_cast<const int64_t *>(value));
      case TAG_FLOAT:
        return number(*static_cast<const float *>(value));
      case TAG_DOUBLE:
        return number(*static_cast<const double *>(value));
      case TAG_BYTE_ARRAY: {
        auto *a = static_cast<const nbt_byte_array *>(value);
        return a->length >= 0 ? number(a->length) && bytes(a->content, a->length) : fail(NBT_ERR);
      }
      case TAG_INT_ARRAY:
        return numbers(*static_cast<const nbt_int_array *>(value));
      case TAG_LONG_ARRAY:
        return numbers(*static_cast<const nbt_long_array *>(value));
      case TAG_STRING:
        return string(static_cast<const char *>(value));
      case TAG_LIST: {
        auto *l = static_cast<const nbt_list *>(value);
        if (l->length < 0) return fail(NBT_ERR);
        const auto type = static_cast<unsigned char>(l->type);
        if (!bytes(&type, 1) || !number(l->length)) return false;
        for (int32_t i = 0; i < l->length; ++i)
          if (!this->value(l->type, l->content[i])) return false;
        return true;
      }
      case TAG_COMPOUND: {
        auto *c = static_cast<const nbt_compound *>(value);
        if (c->length < 0) return fail(NBT_ERR);
        for (int32_t i = 0; i < c->length; ++i)
          if (!tag(c->tags[i])) return false;
        const unsigned char end = TAG_END;
        return bytes(&end, 1);
      }
      default:
        return true;
    }
  }

 private:
  nbt_file *nbt_;
  int result_ = NBT_OK;

  bool fail(int result) {
    result_ = result;
    return false;
  }

  // Makes room for n more bytes, within INT_MAX in all.
  bool room(size_t n) {
    if (result_ != NBT_OK) return false;
    if (nbt_->out_size > INT_MAX || n > INT_MAX - nbt_->out_size) return fail(NBT_ERR);
    return reserve(nbt_, n) || fail(NBT_EMEM);
  }

  // The length of a name or string, which must be there and fit its 16-bit
  // length field.
  bool measure(const char *text, size_t *length) {
    if (text == nullptr) return fail(NBT_ERR);
    *length = strlen(text);
    return *length <= kMaxStringLength || fail(NBT_ERR);
  }

  static void store_length(unsigned char *at, size_t length) {
    const uint16_t field = big_endian(static_cast<uint16_t>(length));
    std::memcpy(at, &field, sizeof field);
  }

  bool bytes(const void *data, size_t n) {
    if (n == 0) return result_ == NBT_OK;
    if (!room(n)) return false;
    std::memcpy(nbt_->out + nbt_->out_size, data, n);
    nbt_->out_size += n;
    return true;
  }

  template <typename T>
  bool number(T value) {
    value = big_endian(value);
    return bytes(&value, sizeof value);
  }

  template <typename Array>
  bool numbers(const Array &a) {
    if (a.length < 0) return fail(NBT_ERR);
    const size_t n = static_cast<size_t>(a.length) * sizeof *a.content;
    if (!number(a.length) || !room(n)) return false;
    unsigned char *at = nbt_->out + nbt_->out_size;
    for (int32_t i = 0; i < a.length; ++i) {
      const auto value = big_endian(a.content[i]);
      std::memcpy(at + static_cast<size_t>(i) * sizeof value, &value, sizeof value);
    }
    nbt_->out_size += n;
    return true;
  }

  bool string(const char *text) {
    size_t length;
    if (!measure(text, &length) || !room(2 + length)) return false;
    store_length(nbt_->out + nbt_->out_size, length);
    std::memcpy(nbt_->out + nbt_->out_size + 2, text, length);
    nbt_->out_size += 2 + length;
    return true;
  }
};

// Runs one of the writer's steps on nbt->out; returns the bytes it appended.
template <typename Step>
int appended(nbt_file *nbt, Step step) {
  const size_t before = nbt->out_size;
  Encoder encoder(nbt);
  step(encoder);
  return static_cast<int>(nbt->out_size - before);
}

// The encoding of the document a thread wrote last, kept to encode the next
// one in.
struct PlainEncoding : nbt_internal::Buffer {};

}  // namespace

int nbt_internal::encode_framed(nbt_file *nbt, nbt_framing framing, const unsigned char **data,
                                size_t *size) {
  *data = nullptr;
  *size = 0;
  if (nbt->root == nullptr) return NBT_ERR;
  if (framing != NBT_FRAMING_PLAIN && framing != NBT_FRAMING_GZIP && framing != NBT_FRAMING_ZLIB)
    return NBT_ERR;
  // The writer's steps append to nbt->out: lend them the kept buffer, unless
  // the document brought a block of its own, which is kept instead.  A kept
  // buffer grown past kMaxKeptBuffer is given back first: should this
  // document need as much, it grows a new one.
  nbt_internal::Buffer &plain = thread_cache<PlainEncoding>();
  if (nbt->out == nullptr) {
    if (plain.capacity() > kMaxKeptBuffer) plain.adopt(nullptr, 0, 0);
    nbt->out_capacity = plain.capacity();
    nbt->out = plain.release();
  }
  nbt->out_size = 0;
  Encoder encoder(nbt);
  encoder.tag(nbt->root);
  plain.adopt(nbt->out, nbt->out_size, nbt->out_capacity);
  nbt->out = nullptr;
  nbt->out_size = nbt->out_capacity = 0;
  int rc = encoder.result();
  if (rc == NBT_ERR) return NBT_ERR;
  if (rc == NBT_OK && framing == NBT_FRAMING_PLAIN) {
    *data = plain.data();
    *size = plain.size();
  } else if (rc == NBT_OK) {
    rc = deflate_whole(plain.data(), plain.size(), framing, data, size);
  }
  if (rc != NBT_OK) {
    errno = ENOMEM;
    return rc;
  }
  return static_cast<int>(plain.size());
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

int nbt_write_tag(nbt_file *nbt, nbt_tag *tag) {
  return appended(nbt, [&](Encoder &encoder) { encoder.tag(tag); });
}

int nbt_write_value(nbt_file *nbt, nbt_type t, void *value) {
  return appended(nbt, [&](Encoder &encoder) { encoder.value(t, value); });
}

int nbt_write_byte(nbt_file *nbt, int8_t *val) {
  return nbt_write_value(nbt, TAG_BYTE, val);
}
int nbt_write_short(nbt_file *nbt, int16_t *val) {
  return nbt_write_value(nbt, TAG_SHORT, val);
}
int nbt_write_int(nbt_file *nbt, int32_t *val) {
  return nbt_write_value(nbt, TAG_INT, val);
}
int nbt_write_long(nbt_file *nbt, int64_t *val) {
  return nbt_write_value(nbt, TAG_LONG, val);
}
int nbt_write_float(nbt_file *nbt, float *val) {
  return nbt_write_value(nbt, TAG_FLOAT, val);
}
int nbt_write_double(nbt_file *nbt, double *val) {
  return nbt_write_value(nbt, TAG_DOUBLE, val);
}
int nbt_write_string(nbt_file *nbt, char *val) {
  return nbt_write_value(nbt, TAG_STRING, val);
}
int nbt_write_byte_array(nbt_file *nbt, nbt_byte_array *val) {
  return nbt_write_value(nbt, TAG_BYTE_ARRAY, val);
}
int nbt_write_int_array(nbt_file *nbt, nbt_int_array *val) {
  return nbt_write_value(nbt, TAG_INT_ARRAY, val);
}
int nbt_write_long_array(nbt_file *nbt, nbt_long_array *val) {
  return nbt_write_value(nbt, TAG_LONG_ARRAY, val);
}
int nbt_write_list(nbt_file *nbt, nbt_list *val) {
  return nbt_write_value(nbt, TAG_LIST, val);
}
int nbt_write_compound(nbt_file *nbt, nbt_compound *val) {
  return nbt_write_value(nbt, TAG_COMPOUND, val);
}
