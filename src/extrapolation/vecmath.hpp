// Sine, cosine and square root of whole arrays, for the phase loops of the
// depth steps.  On x86-64 they run in blocks of the vector width (AVX2 when
// the build targets it, SSE2 otherwise): sine and cosine through glibc's
// vector maths (libmvec), called directly, the square root through the vector
// instruction; the tail takes the scalar functions.  libmvec keeps within
// 4 ulp of the correctly rounded value, like the scalar functions.  `y` may be
// the same array as `x`.
#pragma once

#include <span>

namespace mva {

// y = sin(x) in 32-bit.
void sin_f32(std::span<const float> x, std::span<float> y);
// y = cos(x) in 32-bit.
void cos_f32(std::span<const float> x, std::span<float> y);
// y = sqrt(x) in 32-bit, correctly rounded (x >= 0; the vector form keeps
// the loop free of the errno branch of std::sqrt).
void sqrt_f32(std::span<const float> x, std::span<float> y);
// y = float(cos(double(x))): the cosine evaluated in 64-bit, rounded.
void cos_via_f64(std::span<const float> x, std::span<float> y);

}  // namespace mva
