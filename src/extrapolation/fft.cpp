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

// The planner's effort: FFTW_PATIENT without the candidates that FFTW_MEASURE
// also leaves out, except the recursion over loops of transforms (which is
// what makes the fast plans of 256 x 256 slabs).  This finds plans as fast
// as FFTW_PATIENT's in about half its planning time (at 256 x 256: 1.6-2.1 s
// for the first pair of a process, FFTW_PATIENT 4 s); FFTW_MEASURE plans in
// 0.3 s but its plans of that size run 10-30 % slower.  The flags are the
// planner's own, declared in fftw3.h.
constexpr unsigned planner_flags = FFTW_PATIENT | FFTW_NO_RANK_SPLITS | FFTW_NO_VRANK_SPLITS |
                                   FFTW_NO_NONTHREADED | FFTW_NO_DFT_R2HC |
                                   FFTW_NO_FIXED_RADIX_LARGE_N | FFTW_BELIEVE_PCOST;

// FFTW's planner keeps process-wide tables: refuse planner calls from inside
// a parallel region instead of corrupting them.
void require_serial(const char* what) {
    if (omp_in_parallel()) {
        throw std::logic_error(std::string(what) +
                               ": FFT plans are made and destroyed outside parallel regions");
    }
}

}  // namespace

fft_plans::fft_plans(int nx, int ny, int nodes) : nx_(nx), ny_(ny) {
    if (nx < 1 || ny < 1 || nodes < 1) {
        throw std::invalid_argument("owfftws: slab sizes and slot count must be at least 1");
    }
    require_serial("owfftws");
    norm_ = std::sqrt(static_cast<float>(nx) * static_cast<float>(ny));
    const std::size_t n = size();
    slots_.resize(static_cast<std::size_t>(nodes));
    try {
        for (slot& s : slots_) {
            s.data = static_cast<cfloat*>(fftwf_malloc(n * sizeof(cfloat)));
            if (s.data == nullptr) throw std::bad_alloc();
            auto* f = reinterpret_cast<fftwf_complex*>(s.data);
            // FFTW's last dimension runs fastest: y count first, x count second.
            s.forward = fftwf_plan_dft_2d(ny, nx, f, f, FFTW_FORWARD, planner_flags);
            s.backward = fftwf_plan_dft_2d(ny, nx, f, f, FFTW_BACKWARD, planner_flags);
            if (s.forward == nullptr || s.backward == nullptr) {
                throw std::runtime_error("owfftws: FFTW returned no plan");
            }
            // Planning may have written into the slab.
            std::fill_n(s.data, n, cfloat{});
        }
    } catch (...) {
        owfftdestroy();
        throw;
    }
}

fft_plans::~fft_plans() { owfftdestroy(); }

fft_plans::fft_plans(fft_plans&& other) noexcept
    : nx_(other.nx_), ny_(other.ny_), norm_(other.norm_), slots_(std::move(other.slots_)) {
    other.slots_.clear();
}

fft_plans& fft_plans::operator=(fft_plans&& other) noexcept {
    if (this != &other) {
        owfftdestroy();
        nx_ = other.nx_;
        ny_ = other.ny_;
        norm_ = other.norm_;
        slots_ = std::move(other.slots_);
        other.slots_.clear();
    }
    return *this;
}

void fft_plans::owfftdestroy() {
    if (slots_.empty()) return;
    require_serial("owfftdestroy");
    for (slot& s : slots_) {
        if (s.forward != nullptr) fftwf_destroy_plan(as_plan(s.forward));
        if (s.backward != nullptr) fftwf_destroy_plan(as_plan(s.backward));
        if (s.data != nullptr) fftwf_free(s.data);
        s = slot{};
    }
    slots_.clear();
}

std::span<cfloat> fft_plans::slab(int inode) {
    return {slots_.at(static_cast<std::size_t>(inode)).data, size()};
}

std::span<const cfloat> fft_plans::slab(int inode) const {
    return {slots_.at(static_cast<std::size_t>(inode)).data, size()};
}

void fft_plans::owfftexes(int inode) {
    fftwf_execute(as_plan(slots_[static_cast<std::size_t>(inode)].forward));
}

void fft_plans::owifftexes(int inode) {
    fftwf_execute(as_plan(slots_[static_cast<std::size_t>(inode)].backward));
}

void fft_plans::transform(void* plan, cfloat* data, std::span<const cfloat> in,
                          std::span<cfloat> out) {
    const std::size_t n = size();
    if (in.size() != n || out.size() != n) {
        throw std::invalid_argument("fft: slice size differs from the slab size");
    }
    if (in.data() != data) std::copy(in.begin(), in.end(), data);
    fftwf_execute(as_plan(plan));
    const float r = norm_;
    for (std::size_t i = 0; i < n; ++i) out[i] = data[i] / r;
}

void fft_plans::fft_forward(int inode, std::span<const cfloat> in, std::span<cfloat> out) {
    slot& s = slots_.at(static_cast<std::size_t>(inode));
    transform(s.forward, s.data, in, out);
}

void fft_plans::fft_backward(int inode, std::span<const cfloat> in, std::span<cfloat> out) {
    slot& s = slots_.at(static_cast<std::size_t>(inode));
    transform(s.backward, s.data, in, out);
}

fft_plans owfftws(int nx, int ny, int nodes) { return fft_plans(nx, ny, nodes); }

}  // namespace mva
