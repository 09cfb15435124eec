// One areal-shot imaging pass (owwei) on a standard problem: padded grid
// 128 x 128 (128 x 128 traces, no padding, no taper), 100 depths, 32
// frequencies, 5 x-offsets, Fourier finite differences, with 1 and with 8
// threads.  Reports the time of one pass, the throughput in grid points x
// frequencies x depth steps per second, the peak resident memory of the
// process and the engine's workspace sizes.  The speed-up is the ratio of
// the two times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "driver/config/params.hpp"
#include "driver/config/run_log.hpp"
#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"

namespace {

constexpr int n_traces = 128, n_depths = 100, n_freqs = 32, n_offsets = 5, nzblk = 25;

std::filesystem::path bench_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "mva-wei-bench";
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void history(sep::session& s, const char* tag, int i, int n, float d, float o) {
    const std::string k = std::to_string(i);
    s.to_history_int(tag, "n" + k, n);
    s.to_history_real(tag, "d" + k, d);
    s.to_history_real(tag, "o" + k, o);
}

std::vector<std::string> input_args() {
    const auto dir = bench_dir();
    std::vector<std::string> args;
    for (const char* tag : {"rec", "sou", "vel", "bkgimg", "Dimage", "bkws", "bkwr"}) {
        args.push_back(std::string(tag) + "=" + (dir / (std::string(tag) + ".H")).string());
    }
    args.push_back("datapath=" + dir.string() + "/");
    return args;
}

// Writes "rec", "sou" (a dipping plane wave and a smooth scattered-like
// field) and a layered "vel" once.
void write_inputs() {
    static bool done = false;
    if (done) return;
    done = true;
    sep::session s("wei_bench", input_args(), {.write_stdout = false});
    const int n = n_traces;
    std::vector<std::complex<float>> g(static_cast<std::size_t>(n) * n * n_freqs);
    for (const char* tag : {"sou", "rec"}) {
        s.auxinout(tag);
        history(s, tag, 1, n, 10, 0);
        history(s, tag, 2, n, 10, 0);
        history(s, tag, 3, n_freqs, 1.25f, 5);
        history(s, tag, 4, 1, 1, 0);
        history(s, tag, 5, 1, 1, 0);
        history(s, tag, 6, 1, 1, 0);
        s.to_history_int(tag, "esize", 8);
        const bool src = tag[0] == 's';
        for (int iw = 0; iw < n_freqs; ++iw)
            for (int iy = 0; iy < n; ++iy)
                for (int ix = 0; ix < n; ++ix) {
                    const float r = std::hypot(ix - 64.0f, iy - 64.0f) + 20.0f;
                    const float phase = src ? 0.01f * ix * iw : 0.05f * r * (iw + 4);
                    g[ix + static_cast<std::size_t>(n) * (iy + n * iw)] =
                        std::polar(src ? 1.0f : 20.0f / r, phase);
                }
        s.srite(tag, std::as_bytes(std::span<const std::complex<float>>(g)));
        s.auxclose(tag);
    }
    s.auxinout("vel");
    history(s, "vel", 1, n, 10, 0);
    history(s, "vel", 2, n, 10, 0);
    history(s, "vel", 3, n_depths, 10, 0);
    std::vector<float> vel(static_cast<std::size_t>(n) * n * n_depths);
    for (int iz = 0; iz < n_depths; ++iz)
        for (int iy = 0; iy < n; ++iy)
            for (int ix = 0; ix < n; ++ix)
                vel[ix + static_cast<std::size_t>(n) * (iy + n * iz)] =
                    1.0f / (1800.0f + 8.0f * iz + 100.0f * std::sin(0.05f * ix + 0.03f * iy));
    s.srite("vel", std::as_bytes(std::span<const float>(vel)));
    s.auxclose("vel");
    s.sep_end_prog();
}

// Sends standard error to /dev/null for its lifetime.
class quiet_stderr {
public:
    quiet_stderr() : saved_(::dup(2)) {
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~quiet_stderr() {
        std::cerr.flush();
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    quiet_stderr(const quiet_stderr&) = delete;
    quiet_stderr& operator=(const quiet_stderr&) = delete;

private:
    int saved_;
};

double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_owwei(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    write_inputs();
    auto args = input_args();
    args.push_back("node=" + std::to_string(threads));
    args.push_back("nhx=" + std::to_string(n_offsets));
    args.push_back("nwblk=" + std::to_string(n_freqs));
    args.push_back("nzblk=" + std::to_string(nzblk));
    sep::session s("wei_bench", args, {.write_stdout = false});

    const quiet_stderr quiet;  // parameter summary and thread banners
    const mva::ow_parms_areal p = mva::owparam(s);
    mva::init_files(s);
    mva::run_log log;
    mva::ow_wei_areal engine(p, s, log);
    std::vector<float> taper(static_cast<std::size_t>(p.kxm.n) * p.kym.n);
    mva::owtaper(p, taper);
    std::vector<float> vel(taper.size() * p.img.z.n);
    s.sseek("vel", 0, SEEK_SET);
    s.sreed("vel", std::as_writable_bytes(std::span<float>(vel)));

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
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    // Workspaces of one pass: ws, wr (one slice per frequency of a block),
    // ggg (one depth block of the offset image per thread), image, the FFT
    // slabs, and the gathers of one frequency block.
    const double mib = 1.0 / 1048576.0;
    state.counters["ws_wr_MiB"] = 2 * points * p.wblock.blen[0] * 8 * mib;
    state.counters["ggg_MiB"] = plane * p.zblock.blen[0] * threads * 4 * mib;
    state.counters["image_MiB"] = plane * p.zblock.blen[0] * 4 * mib;
    state.counters["tflds_MiB"] = points * threads * 8 * mib;
    state.counters["gathers_MiB"] = 2.0 * p.rec.hx.n * p.rec.hy.n * p.wblock.blen[0] * 8 * mib;
    s.sep_end_prog();
}
BENCHMARK(BM_owwei)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
