// One objective evaluation (every areal shot migrated, the offset-weighted
// energy summed, the weighted image written) and one gradient evaluation
// (background fields stored, adjoint fields back-propagated, summed,
// appended to "grad") of the standard problem, with 1 and 8 threads.
// Throughput is grid points x frequencies x depth steps per second; the
// gradient pass makes three sweeps (down, and up with the adjoint fields).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/steepest.hpp"
#include "standard_problem.hpp"

namespace {

constexpr int n_offsets = 5;

// The standard problem's configuration and arrays (frequency blocks of one
// frequency per thread) and an evaluation on them.
struct evaluation_run {
    explicit evaluation_run(int threads)
        : e("evaluation_bench", args(bench::write_inputs("evaluation_bench"), threads)),
          ev(e.p, e.s, e.log) {}

    static std::vector<std::string> args(const std::filesystem::path& dir, int threads) {
        return bench::engine_args(dir, threads, n_offsets, threads);
    }

    double points_freqs_steps() const {
        const mva::ow_parms_areal& p = e.p;
        return static_cast<double>(p.kxm.n) * p.kym.n * p.sou.w.n * (p.img.z.n - 1);
    }

    bench::engine_setup e;
    mva::steepest_mod ev;
};

void BM_feval(benchmark::State& state) {
    const bench::quiet_stderr quiet;  // summary and thread banners
    evaluation_run r(static_cast<int>(state.range(0)));
    r.ev.fgeval_init(r.e.vel, r.e.taper, 1, std::nullopt);
    double f = r.ev.feval(true);  // plans learnt once (FFTW keeps them in memory)
    for (auto _ : state) benchmark::DoNotOptimize(f = r.ev.feval(true));
    r.ev.fgeval_close();
    state.counters["gridpt_freq_step/s"] =
        benchmark::Counter(state.iterations() * r.points_freqs_steps(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
}

void BM_geval(benchmark::State& state) {
    const bench::quiet_stderr quiet;
    evaluation_run r(static_cast<int>(state.range(0)));
    std::vector<double> g(r.e.vel.size());
    r.ev.fgeval_init(r.e.vel, r.e.taper, 1, std::nullopt);
    r.ev.feval(true);  // "Dimage" of this model
    for (auto _ : state) r.ev.geval(g);
    r.ev.fgeval_close();
    state.counters["gridpt_freq_step/s"] = benchmark::Counter(
        state.iterations() * 3 * r.points_freqs_steps(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
}

BENCHMARK(BM_feval)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_geval)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
