// base/byte_order.h -- whole numbers stored little-endian in a byte buffer
// (zip archives, LZ4 block headers), read the same on every host.
// Header-only.
#ifndef CHUNKEDIT_BASE_BYTE_ORDER_H_
#define CHUNKEDIT_BASE_BYTE_ORDER_H_

#include <cstdint>

// The 16-bit number in p[0..2), least significant byte first.
inline uint16_t load_le16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The 32-bit number in p[0..4), least significant byte first.
inline uint32_t load_le32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

#endif  // CHUNKEDIT_BASE_BYTE_ORDER_H_
