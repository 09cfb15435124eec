// Per-thread lateral Fourier transforms of a wavefield slice.
//
// Every thread slot owns one FFT work slab of nx*ny complex samples (x
// fastest, 64-byte aligned) and one pair of in-place two-dimensional FFTW
// single-precision plans made on that slab with a patient planner (see
// fft.cpp): forward with exponent sign -1, backward with +1.  The first
// plans of a size in a process cost the planner's measurements; later plans
// of that size, for the other slots and the later passes, reuse what FFTW
// keeps in memory.  Both transforms are unnormalised and
// leave the spectrum in FFTW's standard order (zero wavenumber first, then the
// positive ones up to Nyquist, then the negative ones), the order of the
// sample tables of the wavenumber axes kxm and kym.
//
// Normalisation convention of every caller: after each forward and after each
// backward transform, divide every sample by r = sqrt(float(nx)*float(ny))
// (the product and the root in 32-bit).  The forward transform is then
// unitary and a forward/backward pair returns the slice up to rounding.
// `fft_forward` and `fft_backward` do the copy, the transform and the division
// in one call; `owfftexes`/`owifftexes` are the bare transforms for callers
// that fold the division into their own loop.
//
// Thread rules.  FFTW's planner and plan destruction are not thread-safe, so
// the object is built and destroyed (or `owfftdestroy` called) in serial code,
// outside every parallel region; doing so inside one throws std::logic_error.
// Executing the plans of distinct slots at the same time from different
// threads is safe: a slot's plans touch that slot's slab only.  Slots are
// 0-based (slot = omp_get_thread_num()).
//
// Typical pass:
//     mva::fft_plans plans = mva::owfftws(kxm.n, kym.n, nodes);   // serial
//     #pragma omp parallel for ...
//         int inode = omp_get_thread_num();
//         ... plans.slab(inode) ..., plans.owfftexes(inode) ...
//     plans.owfftdestroy();   // or let the object go, in serial code
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace mva {

using cfloat = std::complex<float>;  // layout-compatible with fftwf_complex

class fft_plans {
public:
    // Allocates `nodes` zeroed slabs of nx*ny samples and makes, for slot 0,
    // 1, ... in order, the forward and then the backward plan on the slot's
    // slab.  Planning overwrites the slabs; they are zeroed again afterwards.
    // Throws std::invalid_argument for nx, ny or nodes below 1.
    fft_plans(int nx, int ny, int nodes);
    ~fft_plans();
    fft_plans(fft_plans&& other) noexcept;
    fft_plans& operator=(fft_plans&& other) noexcept;
    fft_plans(const fft_plans&) = delete;
    fft_plans& operator=(const fft_plans&) = delete;

    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int nodes() const { return static_cast<int>(slots_.size()); }
    std::size_t size() const { return static_cast<std::size_t>(nx_) * ny_; }
    // Divisor of the normalisation: sqrt(float(nx)*float(ny)) in 32-bit.
    float norm() const { return norm_; }
    // False once the plans are destroyed.
    bool alive() const { return !slots_.empty(); }

    // The slab of a slot (nx*ny samples, x fastest).  Same address for the
    // whole life of the plans.
    std::span<cfloat> slab(int inode);
    std::span<const cfloat> slab(int inode) const;

    // Slab `inode` replaced by its unnormalised forward / backward transform.
    // `inode` is not checked in these two.
    void owfftexes(int inode);
    void owifftexes(int inode);

    // Copies `in` into slab `inode`, transforms it and writes slab/norm() to
    // `out`.  `in` and `out` (nx*ny samples each) may be the same array.
    void fft_forward(int inode, std::span<const cfloat> in, std::span<cfloat> out);
    void fft_backward(int inode, std::span<const cfloat> in, std::span<cfloat> out);

    // Destroys every plan, slot 0 to nodes-1, and releases the slabs.
    // Idempotent; the destructor calls it.  Serial code only.
    void owfftdestroy();

private:
    struct slot {
        cfloat* data = nullptr;   // fftwf_malloc'ed, nx*ny samples
        void* forward = nullptr;  // fftwf_plan
        void* backward = nullptr;
    };
    void transform(void* plan, cfloat* data, std::span<const cfloat> in, std::span<cfloat> out);

    int nx_ = 0, ny_ = 0;
    float norm_ = 1.0f;
    std::vector<slot> slots_;
};

// Makes the per-slot slabs and plan pairs of one pass (see fft_plans).
fft_plans owfftws(int nx, int ny, int nodes);

}  // namespace mva
