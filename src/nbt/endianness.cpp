/*
 * Finds the host's byte order by looking at memory and reverses integers with compiler builtins;
 * floating-point numbers pass through an integer of their size.
 */
#include "nbt/endianness.h"

#include <cstring>

int get_endianness(void) {
  const uint32_t probe = 0x01020304;
  unsigned char first;
  // A little-endian host has 0x04 here.
  std::memcpy(&first, &probe, 1);
  return first == 0x01 ? 1 : 0;
}

void swaps(uint16_t *x) {
  *x = __builtin_bswap16(*x);
}
void swapi(uint32_t *x) {
  *x = __builtin_bswap32(*x);
}
void swapl(uint64_t *x) {
  *x = __builtin_bswap64(*x);
}

float swapf(float fx) {
  uint32_t bits;
  std::memcpy(&bits, &fx, sizeof bits);
  swapi(&bits);
  std::memcpy(&fx, &bits, sizeof bits);
  return fx;
}

double swapd(double dx) {
  uint64_t bits;
  std::memcpy(&bits, &dx, sizeof bits);
  swapl(&bits);
  std::memcpy(&dx, &bits, sizeof bits);
  return dx;
}
