// Per-thread lateral Fourier transforms of a wavefield slice.
//
// Every thread slot owns one FFT work slab of nx*ny complex samples (x
// fastest, 64-byte aligned).  The two-dimensional transform of a slab is a
// pass of one-dimensional transforms along x over blocks of rows, then one
// along y over panels of adjacent columns (see fft.cpp); the FFTW
// single-precision plans of these passes are made once per object, forward
// with exponent sign -1 and backward with +1, and every slot executes the
// same plans on its own slab.  The first plans of a size in a process cost
// the planner's measurements; later objects of that size, for the later
// passes, reuse what FFTW keeps in memory.  Both transforms are unnormalised and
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
// Transforming the slabs of distinct slots at the same time from different
// threads is safe: FFTW's plans are read-only while they execute, and a
// slot's transforms touch that slot's slab only.  Slots are 0-based
// (slot = omp_get_thread_num()).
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
    // Allocates `nodes` zeroed slabs of nx*ny samples and makes the forward
    // and then the backward plans on slot 0's slab.  Planning overwrites that
    // slab; it is zeroed again afterwards.  Throws std::invalid_argument for
    // nx, ny or nodes below 1.
    fft_plans(int nx, int ny, int nodes);
    ~fft_plans();
    fft_plans(fft_plans&& other) noexcept;
    fft_plans& operator=(fft_plans&& other) noexcept;
    fft_plans(const fft_plans&) = delete;
    fft_plans& operator=(const fft_plans&) = delete;

    int nx() const { return nx_; }
    int ny() const { return ny_; }
    int nodes() const { return static_cast<int>(slabs_.size()); }
    std::size_t size() const { return static_cast<std::size_t>(nx_) * ny_; }
    // Divisor of the normalisation: sqrt(float(nx)*float(ny)) in 32-bit.
    float norm() const { return norm_; }
    // False once the plans are destroyed.
    bool alive() const { return !slabs_.empty(); }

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

    // Destroys every plan and releases the slabs.
    // Idempotent; the destructor calls it.  Serial code only.
    void owfftdestroy();

private:
    // One-dimensional transforms over equal blocks of a slab: `count` blocks
    // `step` samples apart by plan `full`, then the `rest` block (fewer
    // transforms, at `rest_at`) when the block size does not divide the
    // number of transforms.  The plans are fftwf_plan.
    struct batch {
        void* full = nullptr;
        void* rest = nullptr;
        int count = 0;
        std::ptrdiff_t step = 0, rest_at = 0;
    };
    // The x pass over the rows, then the y pass over the columns.
    struct direction {
        batch rows, columns;
    };
    static batch plan_batch(cfloat* data, int n, int stride, int howmany, int dist, int sign,
                            unsigned flags);
    static direction plan_direction(cfloat* data, int nx, int ny, int sign);
    static void destroy(batch& b);
    static void execute(const batch& b, cfloat* data);
    static void execute(const direction& d, cfloat* data);
    void transform(const direction& d, int inode, std::span<const cfloat> in,
                   std::span<cfloat> out);

    int nx_ = 0, ny_ = 0;
    float norm_ = 1.0f;
    std::vector<cfloat*> slabs_;  // fftwf_malloc'ed, nx*ny samples each
    direction forward_, backward_;
};

// Makes the per-slot slabs and the plans of one pass (see fft_plans).
fft_plans owfftws(int nx, int ny, int nodes);

}  // namespace mva
