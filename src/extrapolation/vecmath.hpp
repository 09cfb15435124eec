// Sine and cosine of whole arrays, for the phase loops of the depth steps.
// On x86-64 glibc's vector maths (libmvec) is called directly in blocks (AVX2
// when the build targets it, SSE2 otherwise), the tail with the scalar
// functions; libmvec keeps within 4 ulp of the correctly rounded value, like
// the scalar functions.  `y` may be the same array as `x`.
#pragma once

#include <span>

namespace mva {

// y = sin(x) in 32-bit.
void sin_f32(std::span<const float> x, std::span<float> y);
// y = cos(x) in 32-bit.
void cos_f32(std::span<const float> x, std::span<float> y);
// y = float(cos(double(x))): the cosine evaluated in 64-bit, rounded.
void cos_via_f64(std::span<const float> x, std::span<float> y);

}  // namespace mva
