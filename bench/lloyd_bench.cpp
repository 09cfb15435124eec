// Lloyd quantisation of a 256 x 256 x 200 slowness model into 4 references
// per depth with the default tuning (30 iterations, editing in the first
// half).  Argument: the thread count (8 is the reference; 1 gives the
// speed-up).  Items are model samples per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "extrapolation/lloyd.hpp"

namespace {

constexpr int nx = 256, ny = 256, nz = 200, nref = 4;

// Velocity rising with depth, a dipping interface, a salt-like body and
// noise, as slowness.
std::vector<float> model() {
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 25.0f);
    std::vector<float> slow(static_cast<std::size_t>(nx) * ny * nz);
    for (int iz = 0; iz < nz; ++iz)
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                float v = 1500.0f + 8.0f * static_cast<float>(iz);
                if (static_cast<float>(iz) > 60.0f + 0.2f * static_cast<float>(ix)) v += 600.0f;
                const float dx = static_cast<float>(ix - 150), dy = static_cast<float>(iy - 120),
                            dz = static_cast<float>(iz - 130);
                if (dx * dx + dy * dy + 2.0f * dz * dz < 2500.0f) v = 4500.0f;
                v += noise(gen);
                slow[(static_cast<std::size_t>(iz) * ny + iy) * nx + ix] = 1.0f / v;
            }
    return slow;
}

void BM_lloyd_vel1(benchmark::State& state) {
    mva::ow_parms_areal p;
    p.img.xm.n = nx;
    p.img.ym.n = ny;
    p.img.z.n = nz;
    p.nref = nref;
    const auto slow = model();
    std::vector<float> table(static_cast<std::size_t>(nref) * 2 * nz);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        mva::lloyd_vel1(p, slow, table);
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(slow.size()));
}
BENCHMARK(BM_lloyd_vel1)->Arg(8)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
