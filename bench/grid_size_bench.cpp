// How the cost of the imaging pass grows with the lateral grid: the fields
// of the standard problem on 128 x 128 and on 256 x 256 traces (no padding,
// no taper), 8 frequencies, 40 depths in blocks of 33 (the standard problem's
// depth block), 5 x-offsets, both extrapolators (argument 0: Fourier finite
// differences, 1: phase shift with 4 evenly spaced references), with
// frequency blocks of one frequency (the default of one thread, second
// argument 1) or of all 8, on one thread or on 8 (third argument; with
// blocks of all 8 frequencies, the default of 8 threads).  Each
// iteration migrates the shot on both grids, one after the other, so that
// the ratio of the two costs is measured in one run whatever the load of a
// shared machine does between runs; a pass is timed by the process's CPU
// time, so that the preemption of a busy machine does not count (on 8
// threads that is the sum over the threads, waits included), and the fastest
// of the iterations is kept.  Counters: "ns_128", "ns_256" the CPU time per
// grid point x frequency x depth step, "ratio" their quotient (ideally the
// log N growth of the FFTs, a few per cent); "plan_s_256/128" the wall time
// of the first FFT plans of each size in the process (256 x 256 first; later
// plans of the same size reuse what FFTW learnt), "first_pass_s_128/256" and
// "steady_s_128/256" the wall time of the first and of the fastest steady
// pass on each grid.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "extrapolation/fft.hpp"
#include "standard_problem.hpp"

namespace {

constexpr int n_offsets = 5, n_freqs = 8, n_depths = 40, nzblk = 33;

struct grid_run {
    grid_run(int n, bool pspi, int nwblk, int threads)
        : e("grid_size_bench", args(n, pspi, nwblk, threads)) {}

    static std::vector<std::string> args(int n, bool pspi, int nwblk, int threads) {
        const std::string name = "grid-" + std::to_string(n) + (pspi ? "-pspi" : "-ffd");
        auto a = bench::engine_args(bench::write_inputs(name, n, n_depths, n_freqs), threads,
                                    n_offsets, nwblk, nzblk);
        if (pspi) {
            a.push_back("extrapolator=pspi");
            a.push_back("nrefvel=4");
            a.push_back("vsal=4500");
        }
        return a;
    }

    struct seconds {
        double wall, cpu;
    };
    // One imaging pass into a cleared "bkgimg".
    seconds pass() {
        e.s.sseek("bkgimg", 0, SEEK_SET);
        e.engine.image_io("bkgimg", "    ", 0, 0, {});
        e.engine.owwei_init(0, 0);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds();
        e.engine.owwei(e.taper, e.vel);
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                cpu_seconds() - c0};
    }
    static double cpu_seconds() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    }

    double work() const {
        const mva::ow_parms_areal& p = e.p;
        return static_cast<double>(p.kxm.n) * p.kym.n * p.sou.w.n * (p.img.z.n - 1);
    }

    bench::engine_setup e;
};

// Wall seconds of the process's first plans of an n x n slab (the engine's
// planning), measured once per process.
double first_planning(int n) {
    static const auto time_it = [](int m) {
        const auto t0 = std::chrono::steady_clock::now();
        const mva::fft_plans plans(m, m, 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    static const double t256 = time_it(256), t128 = time_it(128);
    return n == 128 ? t128 : t256;
}

void BM_grid_size(benchmark::State& state) {
    const bench::quiet_stderr quiet;  // parameter summaries and thread banners
    const bool pspi = state.range(0) == 1;
    const int nwblk = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    state.counters["plan_s_256"] = first_planning(256);
    state.counters["plan_s_128"] = first_planning(128);
    grid_run small(128, pspi, nwblk, threads), large(256, pspi, nwblk, threads);
    const double first_small = small.pass().wall, first_large = large.pass().wall;
    grid_run::seconds best_small{1e30, 1e30}, best_large{1e30, 1e30};
    for (auto _ : state) {
        const auto a = small.pass(), b = large.pass();
        best_small = {std::min(best_small.wall, a.wall), std::min(best_small.cpu, a.cpu)};
        best_large = {std::min(best_large.wall, b.wall), std::min(best_large.cpu, b.cpu)};
    }
    const double ns_small = best_small.cpu / small.work() * 1e9;
    const double ns_large = best_large.cpu / large.work() * 1e9;
    state.counters["ns_128"] = ns_small;
    state.counters["ns_256"] = ns_large;
    state.counters["ratio"] = ns_large / ns_small;
    state.counters["first_pass_s_128"] = first_small;
    state.counters["first_pass_s_256"] = first_large;
    state.counters["steady_s_128"] = best_small.wall;
    state.counters["steady_s_256"] = best_large.wall;
}
// One thread with both frequency blocks; 8 threads with the block of all 8
// frequencies (the default of 8 threads), one frequency per thread.
BENCHMARK(BM_grid_size)
    ->ArgsProduct({{0, 1}, {1, n_freqs}, {1}})
    ->ArgsProduct({{0, 1}, {n_freqs}, {8}})
    ->Unit(benchmark::kSecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
