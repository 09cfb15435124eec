#include "sep/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace fmt {

namespace {

// Right-aligns s in w columns, or fills the field with asterisks when s
// needs more columns than the field has.  A width of 0 (Fortran's I0, F0.d)
// takes as many columns as the value needs.
std::string fit(std::string s, int w) {
    if (w <= 0) return s;
    const auto width = static_cast<std::size_t>(w);
    if (s.size() > width) return std::string(width, '*');
    s.insert(0, width - s.size(), ' ');
    return s;
}

template <class T>
std::string shortest_of(T v) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string int_field(long long v, int w) { return fit(std::to_string(v), w); }

std::string real_field(double v, int w, int d) {
    if (d < 0) d = 0;
    if (std::isnan(v)) return fit("NaN", w);
    if (std::isinf(v)) return fit(v < 0 ? "-Inf" : "Inf", w);
    // Enough room for any double in fixed notation with a few hundred decimals.
    std::array<char, 512> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.*f", d > 300 ? 300 : d, v);
    std::string s(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // A field with no decimals still shows the decimal point, as Fw.0 does.
    if (d == 0) s += '.';
    // The zero before the decimal point is optional: drop it when the field
    // is one column short.
    if (w > 0 && s.size() == static_cast<std::size_t>(w) + 1) {
        if (s.rfind("0.", 0) == 0) {
            s.erase(0, 1);
        } else if (s.rfind("-0.", 0) == 0) {
            s.erase(1, 1);
        }
    }
    return fit(std::move(s), w);
}

std::string text_field(std::string_view s, int w) { return fit(std::string(s), w); }

std::string shortest(float v) { return shortest_of(v); }
std::string shortest(double v) { return shortest_of(v); }

std::string free_line(std::initializer_list<item> items) {
    std::string line;
    bool first = true;
    for (const item& it : items) {
        if (!first) line += ' ';
        first = false;
        std::visit(
            [&line](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string_view>) {
                    line += v;
                } else if constexpr (std::is_same_v<T, bool>) {
                    line += v ? 'T' : 'F';
                } else if constexpr (std::is_floating_point_v<T>) {
                    line += shortest_of(v);
                } else {
                    line += std::to_string(v);
                }
            },
            it);
    }
    return line;
}

}  // namespace fmt
