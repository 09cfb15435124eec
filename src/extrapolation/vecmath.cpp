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
#elif defined(__x86_64__)
extern "C" __m128d _ZGVbN2v_cos(__m128d);
extern "C" __m128 _ZGVbN4v_sinf(__m128);
extern "C" __m128 _ZGVbN4v_cosf(__m128);
#endif

}  // namespace

void sin_f32(std::span<const float> xs, std::span<float> ys) {
    const float* x = xs.data();
    float* y = ys.data();
    const std::size_t n = xs.size();
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__AVX2__)
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _ZGVdN8v_sinf(_mm256_loadu_ps(x + i)));
#elif defined(__x86_64__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _ZGVbN4v_sinf(_mm_loadu_ps(x + i)));
#endif
    for (; i < n; ++i) y[i] = std::sin(x[i]);
}

void cos_f32(std::span<const float> xs, std::span<float> ys) {
    const float* x = xs.data();
    float* y = ys.data();
    const std::size_t n = xs.size();
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__AVX2__)
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _ZGVdN8v_cosf(_mm256_loadu_ps(x + i)));
#elif defined(__x86_64__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _ZGVbN4v_cosf(_mm_loadu_ps(x + i)));
#endif
    for (; i < n; ++i) y[i] = std::cos(x[i]);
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
        const __m128 hi = _mm_cvtpd_ps(_ZGVbN2v_cos(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
        _mm_storeu_ps(y + i, _mm_movelh_ps(lo, hi));
    }
#endif
    for (; i < n; ++i) y[i] = static_cast<float>(std::cos(static_cast<double>(x[i])));
}

}  // namespace mva
