/*
 * Splits an axis into consecutive blocks and reads the wall clock as seconds of the local day.
 */
#include "config/types.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>

namespace mva {

// Expects ns to be set and derives the rest. With n = 10 and ns = 4 there are 3 blocks of lengths
// 4, 4, 2 starting at samples 0, 4, 8; an empty axis gives no blocks.
void base_blkcal(block& xblock, const axis& ax) {
    if (xblock.ns < 1) {
        throw std::invalid_argument("block length must be at least 1, got " +
                                    std::to_string(xblock.ns));
    }
    if (ax.n < 0) {
        throw std::invalid_argument("axis length must not be negative, got " +
                                    std::to_string(ax.n));
    }
    xblock.ds = ax.d;
    const int q = ax.n / xblock.ns;
    const int r = ax.n % xblock.ns;
    xblock.nb_res = r;
    xblock.bres = r != 0;
    xblock.nb = xblock.bres ? q + 1 : q;
    xblock.blen.assign(xblock.nb, xblock.ns);
    if (xblock.bres) xblock.blen.back() = xblock.nb_res;
    xblock.os.resize(xblock.nb);
    xblock.indx.resize(xblock.nb);
    for (int b = 0; b < xblock.nb; ++b) {
        // The integer product is converted to float before the multiplication.
        xblock.os[b] = ax.o + static_cast<float>(b * xblock.ns) * ax.d;
        xblock.indx[b] = b * xblock.ns;
    }
}

// 01:00:02.5 gives 3602.5. The value drops back to 0 at midnight, so a difference taken across it
// is negative.
float owexec_time() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const int secs = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<float>(secs) + static_cast<float>(ms) * 0.001f;
}

}  // namespace mva
