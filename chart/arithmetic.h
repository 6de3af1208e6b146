// The module's arithmetic rules: IEEE doubles rounded at every step,
// multiplication by the nearest doubles of 1/3600, 1/60 and 1/(2^32 - 1),
// truncation toward zero, wrapping 32-bit words.
#pragma once

#include <cstdint>

namespace tilechart {

inline constexpr double kOneOver3600 = 1.0 / 3600.0;
inline constexpr double kOneOver60 = 1.0 / 60.0;
inline constexpr double kOneOverFractionUnit = 1.0 / 4294967295.0;

// A double truncated toward zero and taken as a 32-bit word: the low 32
// bits of the truncated value as a 64-bit signed integer. A value that no
// 64-bit signed integer holds (including NaN) gives what the processor's
// own truncation gives, the "integer indefinite" 0x8000000000000000, whose
// low word is 0; no conversion with undefined behaviour is made.
inline uint32_t TruncateToWord(double value) {
  // 2^63 is exact as a double; every double strictly inside (-2^63, 2^63)
  // truncates to a value int64_t holds.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(value > -kLimit && value < kLimit)) return 0u;
  const int64_t truncated = static_cast<int64_t>(value);
  return static_cast<uint32_t>(static_cast<uint64_t>(truncated));
}

}  // namespace tilechart
