// Reproducible random operands for the tests: uniform samples in [-1, 1).
#pragma once

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace support {

// n complex samples, real and imaginary parts uniform in [-1, 1).
inline std::vector<std::complex<float>> random_slice(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<std::complex<float>> v(n);
    for (auto& z : v) z = {u(gen), u(gen)};
    return v;
}

// n real samples uniform in [-1, 1).
inline std::vector<double> random_vector(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) x = u(gen);
    return v;
}

}  // namespace support
