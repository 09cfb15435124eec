// One gradient pass (owwemva) of one areal shot on the standard problem:
// padded grid 128 x 128, 100 depths, 32 frequencies (one block), 5
// x-offsets, Fourier finite differences, with 1 and with 8 threads.  The
// weighted image "Dimage" comes from one imaging pass and the objective,
// made once before timing.  Reports the time of one pass, the throughput in
// grid points x frequencies x depth steps per second (each depth step of the
// pass steps four fields: two down, two up), the peak resident memory and
// the workspace sizes.  The speed-up is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "extrapolation/fft.hpp"
#include "imaging/scatter.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "standard_problem.hpp"

namespace {

constexpr int n_offsets = 5;

const std::filesystem::path& inputs() {
    static const std::filesystem::path dir = bench::write_inputs("wemva-bench");
    return dir;
}

void BM_owwemva(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bench::quiet_stderr quiet;  // parameter summary and thread banners
    bench::engine_setup e("wemva_bench",
                          bench::engine_args(inputs(), threads, n_offsets, bench::n_freqs, 25));
    sep::session& s = e.s;
    const mva::ow_parms_areal& p = e.p;
    mva::ow_wei_areal& engine = e.engine;
    const std::vector<float>& taper = e.taper;
    const std::vector<float>& vel = e.vel;

    // The weighted image of the model, as the objective evaluation leaves it.
    s.sseek("bkgimg", 0, SEEK_SET);
    engine.image_io("bkgimg", "    ", 0, 0, {});
    engine.owwei_init(0, 0);
    engine.owwei(taper, vel);
    double fun = 0;
    engine.owdso(fun, true);

    std::vector<float> deltas(vel.size());
    auto pass = [&] {
        std::fill(deltas.begin(), deltas.end(), 0.0f);
        engine.owwemva_init(0, 0);
        engine.owwemva(deltas, taper, vel);
    };
    pass();  // plans learnt once (kept in memory by FFTW)
    for (auto _ : state) pass();

    const double points = static_cast<double>(p.kxm.n) * p.kym.n;
    state.counters["gridpt_freq_step/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * points * p.sou.w.n * (p.img.z.n - 1),
        benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    const double mib = 1.0 / 1048576.0;
    state.counters["ws_wr_MiB"] = 2 * points * p.wblock.blen[0] * 8 * mib;
    state.counters["ggg_MiB"] = points * p.img.z.n * threads * 4 * mib;
    state.counters["slot_slices_MiB"] =
        (6 * points * 8 + points * p.img.shx.n * p.img.shy.n * 4) * threads * mib;
    state.counters["scratch_sets_MiB"] = 2 * points * p.img.z.n * p.sou.w.n * 8 * mib;
}
BENCHMARK(BM_owwemva)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The scattering operator on a 256 x 256 slice, against the forward and
// backward FFT of the same slice (the unit of the depth steps' cost).
mva::ow_parms_areal slice_grid(int n) {
    mva::ow_parms_areal p;
    p.kxm.n = p.kym.n = n;
    p.img.xm.d = p.img.ym.d = 10;
    p.img.z.d = 10;
    return p;
}

void BM_owscctrx(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto p = slice_grid(n);
    const std::size_t slice = static_cast<std::size_t>(n) * n;
    std::mt19937 gen(1);
    std::normal_distribution<float> d;
    std::vector<mva::cfloat> wv(slice), ddws(slice);
    for (auto& v : wv) v = {d(gen), d(gen)};
    const std::vector<float> vel(slice, 1 / 2000.0f);
    for (auto _ : state) {
        mva::owscctrx(p, 60.0f, +1, ddws, wv, vel);
        benchmark::DoNotOptimize(ddws.data());
    }
    state.counters["points/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(slice), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_owscctrx)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_fft_pair(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    mva::fft_plans plans = mva::owfftws(n, n, 1);
    for (auto _ : state) {
        plans.owfftexes(0);
        plans.owifftexes(0);
        benchmark::DoNotOptimize(plans.slab(0).data());
    }
}
BENCHMARK(BM_fft_pair)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
