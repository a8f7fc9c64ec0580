/* endianness.h -- host byte order and byte reversal.

   NBT stores numbers big-endian; the tree holds them in host order.  The
   reader and the writer convert each value exactly when get_endianness()
   returns 0.  Every conversion reverses bytes only, so every bit pattern
   (NaN payloads included) survives a round trip. */
#ifndef CHUNKEDIT_NBT_ENDIANNESS_H_
#define CHUNKEDIT_NBT_ENDIANNESS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 1 on a big-endian host, 0 on a little-endian host. */
int get_endianness(void);

/* Reverse in place the bytes of the integer x points to. */
void swaps(uint16_t *x);
void swapi(uint32_t *x);
void swapl(uint64_t *x);

/* Return the number whose bytes are those of the argument, reversed. */
float swapf(float fx);
double swapd(double dx);

#ifdef __cplusplus
}
#endif

#endif /* CHUNKEDIT_NBT_ENDIANNESS_H_ */
