// The standard problem of the engine benchmarks: 128 x 128 traces (the
// padded grid, no padding and no taper), 100 depths at 10 m, 32 frequencies,
// FFD by default; "sou" a dipping plane wave, "rec" a smooth scattered-like
// field, "vel" layered with a gentle lateral variation.  Inputs are written
// once per process into a scratch directory named after the benchmark.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "driver/steepest.hpp"
#include "extrapolation/taper.hpp"
#include "imaging/wei.hpp"
#include "sep/sep.hpp"

namespace bench {

constexpr int n_traces = 128, n_depths = 100, n_freqs = 32;

// Data-set words for the inputs, the work data sets and the outputs in `dir`
// (so that nothing is written beside the benchmark).
inline std::vector<std::string> input_args(const std::filesystem::path& dir) {
    std::vector<std::string> args;
    for (const char* tag : {"rec", "sou", "vel", "bkgimg", "Dimage", "bkws", "bkwr", "Velout", "grad"}) {
        args.push_back(std::string(tag) + "=" + (dir / (std::string(tag) + ".H")).string());
    }
    args.push_back("datapath=" + dir.string() + "/");
    return args;
}

// The input and work data sets in `dir` with the engine's words: `threads`
// threads, `n_offsets` x-offsets, frequency blocks of `nwblk` and depth
// blocks of `nzblk` (0: the configuration's default).
inline std::vector<std::string> engine_args(const std::filesystem::path& dir, int threads,
                                            int n_offsets, int nwblk, int nzblk = 0) {
    std::vector<std::string> args = input_args(dir);
    args.push_back("node=" + std::to_string(threads));
    args.push_back("nhx=" + std::to_string(n_offsets));
    args.push_back("nwblk=" + std::to_string(nwblk));
    if (nzblk > 0) args.push_back("nzblk=" + std::to_string(nzblk));
    return args;
}

inline void history(sep::session& s, const char* tag, int i, int n, float d, float o) {
    const std::string k = std::to_string(i);
    s.to_history_int(tag, "n" + k, n);
    s.to_history_real(tag, "d" + k, d);
    s.to_history_real(tag, "o" + k, o);
}

// A fresh scratch directory /tmp/mva-NAME holding "rec", "sou" and "vel":
// the standard problem, or the same fields on n x n traces, nz depths and
// nw frequencies.
inline std::filesystem::path write_inputs(const std::string& name, int n = n_traces,
                                          int nz = n_depths, int nw = n_freqs) {
    const auto dir = std::filesystem::temp_directory_path() / ("mva-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sep::session s(name, input_args(dir), {.write_stdout = false});
    std::vector<std::complex<float>> g(static_cast<std::size_t>(n) * n * nw);
    for (const char* tag : {"sou", "rec"}) {
        s.auxinout(tag);
        history(s, tag, 1, n, 10, 0);
        history(s, tag, 2, n, 10, 0);
        history(s, tag, 3, nw, 1.25f, 5);
        for (int axis = 4; axis <= 6; ++axis) history(s, tag, axis, 1, 1, 0);
        s.to_history_int(tag, "esize", 8);
        const bool src = tag[0] == 's';
        for (int iw = 0; iw < nw; ++iw)
            for (int iy = 0; iy < n; ++iy)
                for (int ix = 0; ix < n; ++ix) {
                    const float r = std::hypot(ix - 0.5f * n, iy - 0.5f * n) + 20.0f;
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
    history(s, "vel", 3, nz, 10, 0);
    std::vector<float> vel(static_cast<std::size_t>(n) * n * nz);
    for (int iz = 0; iz < nz; ++iz)
        for (int iy = 0; iy < n; ++iy)
            for (int ix = 0; ix < n; ++ix)
                vel[ix + static_cast<std::size_t>(n) * (iy + n * iz)] =
                    1.0f / (1800.0f + 8.0f * iz + 100.0f * std::sin(0.05f * ix + 0.03f * iy));
    s.srite("vel", std::as_bytes(std::span<const float>(vel)));
    s.auxclose("vel");
    s.sep_end_prog();
    return dir;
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

inline double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The configuration of the standard problem with extra words, the engine's
// work data sets reopened, the taper and the slowness on the image grid.
struct engine_setup {
    engine_setup(const std::string& name, const std::vector<std::string>& args)
        : s(name, args, {.write_stdout = false}),
          p(read_configuration(s)),
          engine(p, s, log),
          taper(static_cast<std::size_t>(p.kxm.n) * p.kym.n),
          vel(taper.size() * p.img.z.n) {
        mva::owtaper(p, taper);
        s.sseek("vel", 0, SEEK_SET);
        s.sreed("vel", std::as_writable_bytes(std::span<float>(vel)));
    }
    ~engine_setup() { s.sep_end_prog(); }
    engine_setup(const engine_setup&) = delete;
    engine_setup& operator=(const engine_setup&) = delete;

    static mva::ow_parms_areal read_configuration(sep::session& s) {
        mva::ow_parms_areal p = mva::owparam(s);
        mva::init_files(s);
        return p;
    }

    sep::session s;
    mva::ow_parms_areal p;
    mva::run_log log;
    mva::ow_wei_areal engine;
    std::vector<float> taper, vel;
};

}  // namespace bench
