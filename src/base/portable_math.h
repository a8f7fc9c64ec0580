// base/portable_math.h -- sine and cosine that give the same bits on every
// system: the C libraries' std::sin differ in the last bit here and there,
// and a deposit's blocks follow from these values, so that a seeded run
// would place other blocks on Windows than on Linux.  Made of additions and
// multiplications only, which IEEE arithmetic rounds alike everywhere.
// Header-only.
#ifndef CHUNKEDIT_BASE_PORTABLE_MATH_H_
#define CHUNKEDIT_BASE_PORTABLE_MATH_H_

#include <numbers>

namespace portable_math_detail {

// sin x for |x| <= pi/2 from its Taylor series to x^21, whose first term
// left out is below 2e-18 there.
inline double sin_near_zero(double x) {
  const double x2 = x * x;
  double sum = 1.0 / 51090942171709440000.0;  // 1/21!
  constexpr double kInverseFactorials[] = {
      -1.0 / 121645100408832000.0,  // 1/19!
      1.0 / 355687428096000.0,      // 1/17!
      -1.0 / 1307674368000.0,       // 1/15!
      1.0 / 6227020800.0,           // 1/13!
      -1.0 / 39916800.0,            // 1/11!
      1.0 / 362880.0,               // 1/9!
      -1.0 / 5040.0,                // 1/7!
      1.0 / 120.0,                  // 1/5!
      -1.0 / 6.0,                   // 1/3!
      1.0,
  };
  for (double c : kInverseFactorials) sum = sum * x2 + c;
  return sum * x;
}

}  // namespace portable_math_detail

// sin x for x in [-pi, pi] (the angles the deposits take), within a few units
// of the last place of the exact value.
inline double portable_sin(double x) {
  constexpr double kPi = std::numbers::pi;
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  return portable_math_detail::sin_near_zero(x);
}

// cos x for x in [-pi/2, 3 pi/2]: sin (pi/2 - x).
inline double portable_cos(double x) {
  return portable_sin(std::numbers::pi / 2 - x);
}

#endif  // CHUNKEDIT_BASE_PORTABLE_MATH_H_
