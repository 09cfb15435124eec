// One Fourier finite-difference depth step on a padded slice of 128 x 128 or
// 256 x 256 (second argument), one thread, against the two FFTs it contains
// (same plans, same slab).  Counters of BM_owffd: "fft2_us" the two FFTs,
// "ratio" step time / fft2 (both timed in every iteration), "ns_per_point"
// the step's time per grid point.  The stage benchmarks show where the rest
// of the time goes, per grid point too, so that the two sizes compare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "config/geometry.hpp"
#include "extrapolation/ffd.hpp"
#include "extrapolation/fft.hpp"

namespace {

using mva::cfloat;
constexpr float dx = 12.5f, dy = 12.5f, dz = 10.0f;
const float ww = static_cast<float>(2 * std::numbers::pi * 30);  // 30 Hz

// Grid, plans, a smooth slowness slice (1500 to 4500 m/s) and a random slice.
struct setup {
    int nx, ny;
    mva::ow_parms_areal par;
    mva::fft_plans plans;
    std::vector<float> slow;
    std::vector<cfloat> field;

    explicit setup(int n)
        : nx(n), ny(n), plans(n, n, 1), slow(static_cast<std::size_t>(n) * n), field(slow.size()) {
        par.kxm = mva::config::wavenumber_axis(nx, dx, par.pi);
        par.kym = mva::config::wavenumber_axis(ny, dy, par.pi);
        par.img.xm.n = nx;
        par.img.ym.n = ny;
        par.img.xm.d = dx;
        par.img.ym.d = dy;
        par.img.z.d = par.v.z.d = dz;
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const double v = 3000 + 1500 * std::sin(ix * 0.05) * std::cos(iy * 0.03);
                slow[ix + static_cast<std::size_t>(nx) * iy] = static_cast<float>(1 / v);
            }
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> u(-1, 1);
        for (auto& z : field) z = {u(gen), u(gen)};
    }
};

setup& shared(int n) {
    static setup s128(128), s256(256);
    return n == 128 ? s128 : s256;
}

// The time of one iteration per grid point, in ns (from the CPU time: one
// thread).
void per_point(benchmark::State& state, const setup& s) {
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(s.slow.size()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The two FFTs alone, on warm caches, from a fresh copy of the slice each
// time (the copy is not timed).
void BM_two_ffts(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    setup& s = shared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::copy(s.field.begin(), s.field.end(), s.plans.slab(0).begin());
        const auto t0 = clock::now();
        s.plans.owfftexes(0);
        s.plans.owifftexes(0);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
    }
}
BENCHMARK(BM_two_ffts)->Arg(128)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Each iteration times the two FFTs and then the step, back to back, so that
// the ratio is not thrown off by the load of a shared machine drifting
// between separate measurements.
void BM_owffd(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    setup& s = shared(static_cast<int>(state.range(1)));
    mva::ow_parms_areal par = s.par;
    par.dipop = static_cast<int>(state.range(0));
    mva::ffd_workspace work(par, 1);
    std::vector<cfloat> w = s.field;
    double fft2 = 0, step = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        s.plans.owfftexes(0);
        s.plans.owifftexes(0);
        const auto t1 = clock::now();
        mva::owffd(par, s.plans, work, ww, 0, 1, w, s.slow);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double dt = std::chrono::duration<double>(t2 - t1).count();
        fft2 += std::chrono::duration<double>(t1 - t0).count();
        step += dt;
        state.SetIterationTime(dt);
    }
    state.counters["fft2_us"] = fft2 / static_cast<double>(state.iterations()) * 1e6;
    state.counters["ratio"] = step / fft2;
    state.counters["ns_per_point"] =
        step / static_cast<double>(state.iterations()) / static_cast<double>(s.slow.size()) * 1e9;
}
BENCHMARK(BM_owffd)
    ->ArgsProduct({{45, 90}, {128, 256}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Stages on their own.
void BM_phase_shift(benchmark::State& state) {
    setup& s = shared(static_cast<int>(state.range(0)));
    std::vector<cfloat> w = s.field;
    for (auto _ : state) {
        mva::ffd_phase_shift(w, *s.par.kxm.all, *s.par.kym.all, ww, 1500.0f, dz, 1);
        benchmark::ClobberMemory();
    }
    per_point(state, s);
}
BENCHMARK(BM_phase_shift)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_split_step(benchmark::State& state) {
    setup& s = shared(static_cast<int>(state.range(0)));
    std::vector<cfloat> w = s.field;
    const std::vector<cfloat> t = s.field;
    for (auto _ : state) {
        mva::ffd_split_step(w, t, static_cast<float>(s.nx), s.slow, ww, 1500.0f, dz, 1);
        benchmark::ClobberMemory();
    }
    per_point(state, s);
}
BENCHMARK(BM_split_step)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_correct(benchmark::State& state) {
    setup& s = shared(static_cast<int>(state.range(1)));
    const int nx = s.nx, ny = s.ny;
    const auto co = mva::ifd_coeffts(static_cast<int>(state.range(0)));
    std::vector<float> vel(s.slow.size());
    for (std::size_t i = 0; i < vel.size(); ++i) vel[i] = 1.0f / s.slow[i];
    mva::ffd_line_work work(nx, ny);
    std::vector<cfloat> w = s.field;
    for (auto _ : state) {
        mva::ffd_correct(w, vel, co.alph, co.beta, 1500.0f, ww, dx, dy, dz, nx, ny, co.nstep, 1,
                         0.14f, work);
        benchmark::ClobberMemory();
    }
    per_point(state, s);
}
BENCHMARK(BM_correct)->ArgsProduct({{45, 90}, {128, 256}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
