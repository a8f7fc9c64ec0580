// base/fixed_format.h -- a number in fixed notation, as printf's "%.Nf"
// writes it on glibc in the C locale, made without the C library: the Windows
// runtime's printf rounds and writes some values otherwise, and the tool
// prints the same lines on every system.  Header-only, so that the NBT
// library uses it without linking base/.
#ifndef CHUNKEDIT_BASE_FIXED_FORMAT_H_
#define CHUNKEDIT_BASE_FIXED_FORMAT_H_

#include <charconv>
#include <string>

// v with precision digits after the point (0 to 30: no point then), rounded
// to nearest from v's exact binary value, ties to even; "-0.00" for a
// negative zero, "inf", "-inf", "nan" and "-nan" as glibc writes them.
inline std::string fixed_text(double v, int precision) {
  // The largest double has 309 digits before the point.
  char text[309 + 1 + 1 + 30 + 1];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, precision);
  return std::string(text, end.ptr);
}

#endif  // CHUNKEDIT_BASE_FIXED_FORMAT_H_
