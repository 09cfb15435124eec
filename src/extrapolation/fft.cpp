#include "extrapolation/fft.hpp"

#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace mva {

namespace {

static_assert(sizeof(cfloat) == sizeof(fftwf_complex));

fftwf_plan as_plan(void* p) { return static_cast<fftwf_plan>(p); }

// Two one-dimensional passes instead of one two-dimensional plan: FFTW
// plans a batch of one-dimensional transforms of a few rows or columns in a
// fraction of the time its planner takes over the two-dimensional transform
// of the whole slab (at 256 x 256 about 0.4 s for both directions, against
// 1.6-2.8 s for the two-dimensional pair), and its plans of such batches run
// as fast as the two-dimensional ones.  A block of 16 rows or a panel of 16
// columns is 16 lines of nx or ny samples (32 kB at 256 x 256, a core's
// first-level cache); a panel is read at the row stride, and the planner may
// copy it into a contiguous buffer first, which is what it finds fastest
// for the panels of large slabs.
constexpr int block = 16;

// The planner's effort: FFTW_PATIENT less the candidates that FFTW_MEASURE
// also leaves out, except the recursion over loops of transforms, and less
// the transposing copies (indirect plans), which cost planning time and win
// nothing on lines this short.  Over the column panels the planner also
// tries the large fixed radices and measures every candidate instead of
// trusting operation counts.  The flags are the planner's own, declared in
// fftw3.h.
constexpr unsigned row_flags = FFTW_PATIENT | FFTW_NO_RANK_SPLITS | FFTW_NO_VRANK_SPLITS |
                               FFTW_NO_NONTHREADED | FFTW_NO_DFT_R2HC |
                               FFTW_NO_FIXED_RADIX_LARGE_N | FFTW_BELIEVE_PCOST |
                               FFTW_NO_INDIRECT_OP;
constexpr unsigned column_flags = FFTW_PATIENT | FFTW_NO_RANK_SPLITS | FFTW_NO_VRANK_SPLITS |
                                  FFTW_NO_NONTHREADED | FFTW_NO_DFT_R2HC | FFTW_NO_INDIRECT_OP;

fftwf_complex* as_fftw(cfloat* p) { return reinterpret_cast<fftwf_complex*>(p); }

// FFTW's planner keeps process-wide tables: refuse planner calls from inside
// a parallel region instead of corrupting them.
void require_serial(const char* what) {
    if (omp_in_parallel()) {
        throw std::logic_error(std::string(what) +
                               ": FFT plans are made and destroyed outside parallel regions");
    }
}

}  // namespace

fft_plans::batch fft_plans::plan_batch(cfloat* data, int n, int stride, int howmany, int dist,
                                       int sign, unsigned flags) {
    batch b;
    const int size = std::min(block, howmany), rest = howmany % size;
    b.count = howmany / size;
    b.step = static_cast<std::ptrdiff_t>(size) * dist;
    b.rest_at = b.step * b.count;
    const auto plan = [&](int m, cfloat* at) {
        fftwf_complex* f = as_fftw(at);
        void* pl = fftwf_plan_many_dft(1, &n, m, f, nullptr, stride, dist, f, nullptr, stride,
                                       dist, sign, flags);
        if (pl == nullptr) throw std::runtime_error("owfftws: FFTW returned no plan");
        return pl;
    };
    try {
        // FFTW runs a plan on another array of the same alignment.  The full
        // blocks start 16 samples (128 bytes) or a multiple of that apart, and
        // the rest block is planned where it lies, so every block of every
        // slab (all aligned alike by fftwf_malloc) has its plan's alignment.
        b.full = plan(size, data);
        if (rest > 0) b.rest = plan(rest, data + b.rest_at);
    } catch (...) {
        destroy(b);
        throw;
    }
    return b;
}

fft_plans::direction fft_plans::plan_direction(cfloat* data, int nx, int ny, int sign) {
    direction d;
    try {
        d.rows = plan_batch(data, nx, 1, ny, nx, sign, row_flags);
        d.columns = plan_batch(data, ny, nx, nx, 1, sign, column_flags);
    } catch (...) {
        destroy(d.rows);
        throw;
    }
    return d;
}

void fft_plans::destroy(batch& b) {
    if (b.full != nullptr) fftwf_destroy_plan(as_plan(b.full));
    if (b.rest != nullptr) fftwf_destroy_plan(as_plan(b.rest));
    b = batch{};
}

void fft_plans::execute(const batch& b, cfloat* data) {
    for (int i = 0; i < b.count; ++i) {
        fftwf_complex* f = as_fftw(data + b.step * i);
        fftwf_execute_dft(as_plan(b.full), f, f);
    }
    if (b.rest != nullptr) {
        fftwf_complex* f = as_fftw(data + b.rest_at);
        fftwf_execute_dft(as_plan(b.rest), f, f);
    }
}

void fft_plans::execute(const direction& d, cfloat* data) {
    execute(d.rows, data);
    execute(d.columns, data);
}

fft_plans::fft_plans(int nx, int ny, int nodes) : nx_(nx), ny_(ny) {
    if (nx < 1 || ny < 1 || nodes < 1) {
        throw std::invalid_argument("owfftws: slab sizes and slot count must be at least 1");
    }
    require_serial("owfftws");
    norm_ = std::sqrt(static_cast<float>(nx) * static_cast<float>(ny));
    const std::size_t n = size();
    slabs_.reserve(static_cast<std::size_t>(nodes));
    try {
        for (int i = 0; i < nodes; ++i) {
            auto* data = static_cast<cfloat*>(fftwf_malloc(n * sizeof(cfloat)));
            if (data == nullptr) throw std::bad_alloc();
            slabs_.push_back(data);
            std::fill_n(data, n, cfloat{});
        }
        forward_ = plan_direction(slabs_[0], nx, ny, FFTW_FORWARD);
        backward_ = plan_direction(slabs_[0], nx, ny, FFTW_BACKWARD);
        // Planning may have written into the slab.
        std::fill_n(slabs_[0], n, cfloat{});
    } catch (...) {
        owfftdestroy();
        throw;
    }
}

fft_plans::~fft_plans() { owfftdestroy(); }

fft_plans::fft_plans(fft_plans&& other) noexcept
    : nx_(other.nx_),
      ny_(other.ny_),
      norm_(other.norm_),
      slabs_(std::move(other.slabs_)),
      forward_(std::exchange(other.forward_, {})),
      backward_(std::exchange(other.backward_, {})) {
    other.slabs_.clear();
}

fft_plans& fft_plans::operator=(fft_plans&& other) noexcept {
    if (this != &other) {
        owfftdestroy();
        nx_ = other.nx_;
        ny_ = other.ny_;
        norm_ = other.norm_;
        slabs_ = std::move(other.slabs_);
        other.slabs_.clear();
        forward_ = std::exchange(other.forward_, {});
        backward_ = std::exchange(other.backward_, {});
    }
    return *this;
}

void fft_plans::owfftdestroy() {
    if (slabs_.empty()) return;
    require_serial("owfftdestroy");
    for (direction* d : {&forward_, &backward_}) {
        destroy(d->rows);
        destroy(d->columns);
    }
    for (cfloat* data : slabs_) fftwf_free(data);
    slabs_.clear();
}

std::span<cfloat> fft_plans::slab(int inode) {
    return {slabs_.at(static_cast<std::size_t>(inode)), size()};
}

std::span<const cfloat> fft_plans::slab(int inode) const {
    return {slabs_.at(static_cast<std::size_t>(inode)), size()};
}

void fft_plans::owfftexes(int inode) {
    execute(forward_, slabs_[static_cast<std::size_t>(inode)]);
}

void fft_plans::owifftexes(int inode) {
    execute(backward_, slabs_[static_cast<std::size_t>(inode)]);
}

void fft_plans::transform(const direction& d, int inode, std::span<const cfloat> in,
                          std::span<cfloat> out) {
    cfloat* data = slabs_.at(static_cast<std::size_t>(inode));
    const std::size_t n = size();
    if (in.size() != n || out.size() != n) {
        throw std::invalid_argument("fft: slice size differs from the slab size");
    }
    if (in.data() != data) std::copy(in.begin(), in.end(), data);
    execute(d, data);
    const float r = norm_;
    for (std::size_t i = 0; i < n; ++i) out[i] = data[i] / r;
}

void fft_plans::fft_forward(int inode, std::span<const cfloat> in, std::span<cfloat> out) {
    transform(forward_, inode, in, out);
}

void fft_plans::fft_backward(int inode, std::span<const cfloat> in, std::span<cfloat> out) {
    transform(backward_, inode, in, out);
}

fft_plans owfftws(int nx, int ny, int nodes) { return fft_plans(nx, ny, nodes); }

}  // namespace mva
