/*
 * Applies sine, cosine and square root to float arrays, with the instruction set picked at compile
 * time. The three preprocessor branches supply the same names for block width, load, store and
 * functions, so one loop template serves all the 32-bit routines. The cosine evaluated in 64-bit
 * has its own loop, because widening doubles the size of a block. No state is kept between calls.
 */
#include "extrapolation/vecmath.hpp"

#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mva {

namespace {

#if defined(__x86_64__) && defined(__AVX2__)
extern "C" __m256d _ZGVdN4v_cos(__m256d);
extern "C" __m256 _ZGVdN8v_sinf(__m256);
extern "C" __m256 _ZGVdN8v_cosf(__m256);

// One block of floats in a vector register.
constexpr std::size_t width = 8;
// Unaligned load, so a span may start at any float.
inline __m256 load(const float* p) { return _mm256_loadu_ps(p); }
inline void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
inline __m256 vsin(__m256 v) { return _ZGVdN8v_sinf(v); }
inline __m256 vcos(__m256 v) { return _ZGVdN8v_cosf(v); }
inline __m256 vsqrt(__m256 v) { return _mm256_sqrt_ps(v); }
#elif defined(__x86_64__)
extern "C" __m128d _ZGVbN2v_cos(__m128d);
extern "C" __m128 _ZGVbN4v_sinf(__m128);
extern "C" __m128 _ZGVbN4v_cosf(__m128);

constexpr std::size_t width = 4;
inline __m128 load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
inline __m128 vsin(__m128 v) { return _ZGVbN4v_sinf(v); }
inline __m128 vcos(__m128 v) { return _ZGVbN4v_cosf(v); }
inline __m128 vsqrt(__m128 v) { return _mm_sqrt_ps(v); }
#else
// No vector maths: blocks of one sample through the scalar functions.
constexpr std::size_t width = 1;
inline float load(const float* p) { return *p; }
inline void store(float* p, float v) { *p = v; }
inline float vsin(float v) { return std::sin(v); }
inline float vcos(float v) { return std::cos(v); }
inline float vsqrt(float v) { return std::sqrt(v); }
#endif

// y[i] = f(x[i]): whole blocks through the vector form `vf`, the tail
// through the scalar form `sf`.
template <auto vf, class SF>
void map_f32(std::span<const float> xs, std::span<float> ys, SF sf) {
    const float* x = xs.data();
    float* y = ys.data();
    // The length comes from `xs` alone; `ys` must hold at least as many samples.
    const std::size_t n = xs.size();
    std::size_t i = 0;
    // With n = 19 and width 8, blocks start at 0 and 8 and the tail takes 16 to 18. A block is
    // loaded whole before it is stored, which is what lets `ys` be `xs` itself.
    for (; i + width <= n; i += width) store(y + i, vf(load(x + i)));
    for (; i < n; ++i) y[i] = sf(x[i]);
}

}  // namespace

void sin_f32(std::span<const float> x, std::span<float> y) {
    // The lambda selects the float overload; the overloaded name std::sin alone could not be
    // deduced as `SF`.
    map_f32<vsin>(x, y, [](float v) { return std::sin(v); });
}

void cos_f32(std::span<const float> x, std::span<float> y) {
    map_f32<vcos>(x, y, [](float v) { return std::cos(v); });
}

void sqrt_f32(std::span<const float> x, std::span<float> y) {
    map_f32<vsqrt>(x, y, [](float v) { return std::sqrt(v); });
}

void cos_via_f64(std::span<const float> xs, std::span<float> ys) {
    const float* x = xs.data();
    float* y = ys.data();
    const std::size_t n = xs.size();
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__AVX2__)
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(y + i, _mm256_cvtpd_ps(_ZGVdN4v_cos(_mm256_cvtps_pd(_mm_loadu_ps(x + i)))));
    }
#elif defined(__x86_64__)
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 lo = _mm_cvtpd_ps(_ZGVbN2v_cos(_mm_cvtps_pd(v)));
        // The conversion widens only the two low floats, so the upper pair is moved down first;
        // the join below restores the order lo, hi.
        const __m128 hi = _mm_cvtpd_ps(_ZGVbN2v_cos(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
        _mm_storeu_ps(y + i, _mm_movelh_ps(lo, hi));
    }
#endif
    // Takes the last n % 4 samples, or the whole array where neither vector loop is compiled.
    for (; i < n; ++i) y[i] = static_cast<float>(std::cos(static_cast<double>(x[i])));
}

}  // namespace mva
