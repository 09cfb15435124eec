// One areal-shot imaging pass (owwei) on a standard problem: padded grid
// 128 x 128 (128 x 128 traces, no padding, no taper), 100 depths, 32
// frequencies, 5 x-offsets, Fourier finite differences, with 1 and with 8
// threads.  Reports the time of one pass, the throughput in grid points x
// frequencies x depth steps per second, the peak resident memory of the
// process and the engine's workspace sizes.  The speed-up is the ratio of
// the two times.  Also the objective (owdso) of that image grid with dso
// weights, "Dimage" written, with 1 and with 8 threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"
#include "standard_problem.hpp"

namespace {

constexpr int n_offsets = 5, nzblk = 25;

const std::filesystem::path& inputs() {
    static const std::filesystem::path dir = bench::write_inputs("wei-bench");
    return dir;
}

void BM_owwei(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bench::quiet_stderr quiet;  // parameter summary and thread banners
    bench::engine_setup e("wei_bench",
                          bench::engine_args(inputs(), threads, n_offsets, bench::n_freqs, nzblk));
    sep::session& s = e.s;
    const mva::ow_parms_areal& p = e.p;
    mva::ow_wei_areal& engine = e.engine;
    const std::vector<float>& taper = e.taper;
    const std::vector<float>& vel = e.vel;

    auto clear = [&] {
        s.sseek("bkgimg", 0, SEEK_SET);
        engine.image_io("bkgimg", "    ", 0, 0, {});
        engine.owwei_init(0, 0);
    };
    clear();
    engine.owwei(taper, vel);  // plans learnt once (kept in memory by FFTW)
    for (auto _ : state) {
        state.PauseTiming();
        clear();
        state.ResumeTiming();
        engine.owwei(taper, vel);
    }

    const double points = static_cast<double>(p.kxm.n) * p.kym.n;
    const double plane = points * p.img.shx.n * p.img.shy.n;
    state.counters["gridpt_freq_step/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * points * p.sou.w.n * (p.img.z.n - 1),
        benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
    // Workspaces of one pass: ws, wr (one slice per frequency of a block),
    // ggg (two depth blocks of the offset image), image (one depth plane of
    // "bkgimg" per thread), the FFT slabs, and the gathers of one frequency
    // per thread.
    const double mib = 1.0 / 1048576.0;
    state.counters["ws_wr_MiB"] = 2 * points * p.wblock.blen[0] * 8 * mib;
    state.counters["ggg_MiB"] = 2 * plane * p.zblock.blen[0] * 4 * mib;
    state.counters["image_MiB"] = plane * threads * 4 * mib;
    state.counters["tflds_MiB"] = points * threads * 8 * mib;
    state.counters["gathers_MiB"] = 2.0 * p.rec.hx.n * p.rec.hy.n * threads * 8 * mib;
}
BENCHMARK(BM_owwei)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The objective's time depends only on the sizes, not on the samples: the
// cleared image serves.
void BM_owdso(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bench::quiet_stderr quiet;
    auto args = bench::engine_args(inputs(), threads, n_offsets, bench::n_freqs, nzblk);
    args.push_back("dso=y");
    bench::engine_setup e("wei_bench", args);
    e.s.sseek("bkgimg", 0, SEEK_SET);
    e.engine.image_io("bkgimg", "    ", 0, 0, {});
    e.engine.owwei_init(0, 0);
    for (auto _ : state) {
        double fun = 0;
        e.engine.owdso(fun, true);
        benchmark::DoNotOptimize(fun);
    }
    const double image = static_cast<double>(e.p.kxm.n) * e.p.kym.n * e.p.img.shx.n *
                         e.p.img.shy.n * e.p.img.z.n;
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * image, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_owdso)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
