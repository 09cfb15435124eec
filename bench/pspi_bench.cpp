// Phase-shift step with several reference slownesses on a padded slice of
// 128 x 128 or 256 x 256 (second argument), 4 references, one thread.  Reported with it, measured in the same
// run: the time of its 5 FFTs (one forward, one backward per reference) and
// the ratio of the two ("ratio_to_5fft", target at most 2), and the step's
// time per grid point ("ns_per_point").  First argument: the frequency in Hz (the share of propagating wavenumbers grows with it; at
// 50 Hz nearly the whole grid propagates in the slowest region).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "config/geometry.hpp"
#include "extrapolation/fft.hpp"
#include "extrapolation/lloyd.hpp"
#include "extrapolation/pspi.hpp"

namespace {

constexpr int nref = 4;
constexpr float dx = 12.5f;

using clock_type = std::chrono::steady_clock;

void BM_owpspi(benchmark::State& state) {
    const int n = static_cast<int>(state.range(1));
    mva::ow_parms_areal p;
    p.kxm = p.kym = mva::config::wavenumber_axis(n, dx, p.pi);
    p.v.z.d = 10.0f;
    p.nref = nref;
    const float ww = static_cast<float>(2.0 * std::numbers::pi * state.range(0));

    // Velocities 1500..4500 m/s: a lateral gradient with a smooth anomaly and
    // noise, so that every region holds points and the slowness varies.
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 30.0f);
    std::vector<float> vel(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float r2 = static_cast<float>((x - n / 2) * (x - n / 2) + (y - 100 * n / 256) * (y - 100 * n / 256));
            const float v = 1500.0f + 2800.0f * static_cast<float>(x) / n +
                            600.0f * std::exp(-r2 / 2000.0f) + noise(gen);
            vel[static_cast<std::size_t>(y) * n + x] = 1.0f / std::clamp(v, 1500.0f, 4500.0f);
        }
    // Table slab: centres at 1875, 2625, 3375, 4125 m/s, bounds midway.
    std::vector<float> table(2 * nref);
    const float vc[nref] = {4125.0f, 3375.0f, 2625.0f, 1875.0f};
    for (int k = 0; k < nref; ++k) table[k] = 1.0f / vc[k];
    for (int k = 0; k + 1 < nref; ++k) table[nref + k] = 0.5f * (table[k] + table[k + 1]);
    table[2 * nref - 1] = mva::lloyd_last_bound;

    mva::fft_plans plans(n, n, 1);
    mva::pspi_work work(p, 1);
    std::vector<mva::cfloat> ws0(vel.size());
    std::normal_distribution<float> d;
    for (auto& z : ws0) z = {d(gen), d(gen)};
    std::vector<mva::cfloat> ws = ws0;

    double t_pspi = 0, t_fft = 0;
    for (auto _ : state) {
        ws = ws0;
        const auto t0 = clock_type::now();
        mva::owpspi(p, plans, work, ww, 0, +1, ws, vel, table);
        const auto t1 = clock_type::now();
        benchmark::DoNotOptimize(ws.data());
        plans.owfftexes(0);
        for (int k = 0; k < nref; ++k) plans.owifftexes(0);
        const auto t2 = clock_type::now();
        benchmark::ClobberMemory();
        t_pspi += std::chrono::duration<double>(t1 - t0).count();
        t_fft += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["fft5_us"] = 1e6 * t_fft / it;
    state.counters["ratio_to_5fft"] = t_pspi / t_fft;
    state.counters["ns_per_point"] = 1e9 * t_pspi / it / static_cast<double>(vel.size());
}
BENCHMARK(BM_owpspi)
    ->ArgsProduct({{15, 50}, {128, 256}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
