// internal.h -- what the NBT library's units share; not part of its API.
#ifndef CHUNKEDIT_NBT_INTERNAL_H_
#define CHUNKEDIT_NBT_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <bit>

#include "nbt/nbt.h"

namespace nbt_internal {

constexpr int32_t kMaxStringLength = 32767;

// Converts a number between host order and the file's big-endian order (the
// same reversal both ways).  Only the bytes move, so every bit pattern (NaN
// payloads included) survives a round trip.
template <typename T>
T big_endian(T value) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 2) {
      return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<uint16_t>(value)));
    } else if constexpr (sizeof(T) == 4) {
      return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
    } else {
      static_assert(sizeof(T) == 8);
      return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(value)));
    }
  }
  return value;
}

// A malloc'd byte buffer that grows on demand and is released on scope exit.
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { free(data_); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  unsigned char *data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t size) { size_ = size; }
  // Hands the block over to the caller, leaving the buffer empty.
  unsigned char *release() {
    unsigned char *block = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
  }
  // Takes over a malloc'd block of capacity bytes, size of them used.
  void adopt(unsigned char *block, size_t size, size_t capacity) {
    free(data_);
    data_ = block;
    size_ = size;
    capacity_ = capacity;
  }
  bool reserve(size_t capacity) {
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

// True when data starts with the gzip signature.
bool has_gzip_signature(const unsigned char *data, size_t size);
// Inflates the gzip or zlib data in[0..size) into a buffer the calling
// thread keeps for its next document: *out stays valid until the thread
// inflates again.  Returns NBT_OK, NBT_EGZ for damaged data or data of
// another framing, or NBT_EMEM.
int inflate_whole(const unsigned char *in, size_t size, nbt_framing framing,
                  const unsigned char **out, size_t *out_size);
// Compresses in[0..size) with the gzip or zlib framing at level 6 into a
// buffer the calling thread keeps for its next document: *out stays valid
// until the thread compresses again.  Returns NBT_OK or NBT_EMEM.
int deflate_whole(const unsigned char *in, size_t size, nbt_framing framing,
                  const unsigned char **out, size_t *out_size);
// Encodes the document with the framing, like nbt_write_data, but into
// buffers the calling thread keeps: *data stays valid until the thread
// encodes again.  Returns what nbt_write_data returns.
int encode_framed(nbt_file *nbt, nbt_framing framing, const unsigned char **data, size_t *size);
// A thread keeps a buffer between documents only up to this size, so that one
// huge document does not hold its memory for the rest of the thread's life.
constexpr size_t kMaxKeptBuffer = 16 << 20;

// Releases the first count elements of a list's slot array and the array.
void free_slots(nbt_type type, void **slots, int32_t count);
// Releases the first count tags of a compound's array and the array.
void free_children(nbt_tag **tags, int32_t count);

}  // namespace nbt_internal

#endif  // CHUNKEDIT_NBT_INTERNAL_H_
