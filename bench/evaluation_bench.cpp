// One objective evaluation (every areal shot migrated, the offset-weighted
// energy summed, the weighted image written) and one gradient evaluation
// (background fields stored, adjoint fields back-propagated, summed,
// appended to "grad") of the standard problem, with 1 and 8 threads.
// Throughput is grid points x frequencies x depth steps per second; the
// gradient pass makes three sweeps (down, and up with the adjoint fields).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "sep/sep.hpp"
#include "standard_problem.hpp"

namespace {

constexpr int n_offsets = 5;

struct evaluation_run {
    explicit evaluation_run(int threads)
        : dir(bench::write_inputs("evaluation_bench")),
          s("evaluation_bench", args(dir, threads), {.write_stdout = false}),
          p((quiet(), mva::owparam(s))),
          ev((mva::init_files(s), p), s, log),
          taper(static_cast<size_t>(p.kxm.n) * p.kym.n),
          vel(taper.size() * p.img.z.n) {
        mva::owtaper(p, taper);
        s.sseek("vel", 0, SEEK_SET);
        s.sreed("vel", std::as_writable_bytes(std::span<float>(vel)));
    }
    ~evaluation_run() { s.sep_end_prog(); }

    static std::vector<std::string> args(const std::filesystem::path& dir, int threads) {
        auto a = bench::input_args(dir);
        for (const std::string& w : std::vector<std::string>{"node=" + std::to_string(threads), "nhx=" + std::to_string(n_offsets),
                                    "nwblk=" + std::to_string(threads), "grad=" + (dir / "grad.H").string()}) {
            a.push_back(w);
        }
        return a;
    }
    static int quiet() { return 0; }

    double points_freqs_steps() const {
        return static_cast<double>(p.kxm.n) * p.kym.n * p.sou.w.n * (p.img.z.n - 1);
    }

    std::filesystem::path dir;
    sep::session s;
    mva::run_log log;
    mva::ow_parms_areal p;
    mva::steepest_mod ev;
    std::vector<float> taper, vel;
};

void BM_feval(benchmark::State& state) {
    const bench::quiet_stderr quiet;  // summary and thread banners
    evaluation_run r(static_cast<int>(state.range(0)));
    r.ev.fgeval_init(r.vel, r.taper, 1, std::nullopt);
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
    std::vector<double> g(r.vel.size());
    r.ev.fgeval_init(r.vel, r.taper, 1, std::nullopt);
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
