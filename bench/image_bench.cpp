// Imaging condition, forward mode: 11 x-offsets by 1 y-offset on a 256 x 256
// padded slice.  Items are image samples (x, x-offset, y) per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "config/params.hpp"
#include "imaging/image.hpp"

namespace {

// Times the imaging call alone: the axes, two random wavefields and the image buffer are set up
// before the loop, and each iteration passes the same fields and the same buffer, which is not
// cleared in between.
mva::ow_parms_areal slice_config(int n, int nhx, int nhy) {
    mva::ow_parms_areal p;
    p.kxm.n = p.kym.n = p.img.xm.n = p.img.ym.n = n;
    p.img.xm.d = p.img.ym.d = 10.0f;
    p.img.shx = {nhx, 10.0f, -static_cast<float>(nhx / 2) * 10.0f, {}};
    p.img.shy = {nhy, 10.0f, -static_cast<float>(nhy / 2) * 10.0f, {}};
    return p;
}

void BM_owimage_forward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int nhx = static_cast<int>(state.range(1));
    const auto p = slice_config(n, nhx, 1);
    std::mt19937 gen(1);
    std::normal_distribution<float> d;
    const std::size_t slice = static_cast<std::size_t>(n) * n;
    std::vector<mva::cfloat> ws(slice), wr(slice);
    for (auto& v : ws) v = {d(gen), d(gen)};
    for (auto& v : wr) v = {d(gen), d(gen)};
    // Sized without a y-offset factor because the configuration above fixes that count at 1; a
    // larger count would need a larger buffer.
    std::vector<float> image(slice * nhx, 0.0f);
    for (auto _ : state) {
        mva::owimage(p, false, 60.0f, ws, wr, image);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    // For n = 256 and nhx = 11, one iteration counts 65536 * 11 = 720896 samples; the cast keeps
    // the product in 64 bits.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(slice) * nhx);
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * slice * nhx, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_owimage_forward)->Args({256, 11})->Args({256, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
