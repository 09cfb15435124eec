/*
 * Carries one line of samples through one implicit step. The line's velocities become three
 * diagonals, the conjugates of those diagonals applied to the line give a right-hand side, and a
 * forward elimination with back substitution solves the unconjugated system for the new line. The
 * diagonals must therefore be formed before the step, and one set serves both sides. The solver
 * works in scratch, so the line changes only once every pivot has proved nonzero.
 */
#include "extrapolation/ffd_tridiag.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "extrapolation/ffd_arith.hpp"
#include "extrapolation/ffd_pause.hpp"

namespace mva {

using namespace ffd_detail;

namespace {

// General tridiagonal solve (no pivoting) into `u`, with `gam` as work.
MVA_NO_COMPLEX_VECTORISE pivot solve_tridiagonal(std::span<const cfloat> a,
                                                 std::span<const cfloat> b,
                                                 std::span<const cfloat> c,
                                                 std::span<const cfloat> r, std::span<cfloat> u,
                                                 std::span<cfloat> gam) {
    const std::size_t n = b.size();
    if (n == 0) return pivot::none;
    float betr = b[0].real(), beti = b[0].imag();
    if (betr == 0.0f && beti == 0.0f) return pivot::first;
    double inv = inv_modulus2(betr, beti);
    float ur, ui;
    cdiv64(r[0].real(), r[0].imag(), betr, beti, inv, ur, ui);
    u[0] = {ur, ui};
    for (std::size_t j = 1; j < n; ++j) {
        float gr, gi;
        // Still divides by the pivot of row j-1, so this must run before betr, beti and inv take
        // the values of row j.
        cdiv64(c[j - 1].real(), c[j - 1].imag(), betr, beti, inv, gr, gi);
        gam[j] = {gr, gi};
        float pr, pi;
        cmul(a[j].real(), a[j].imag(), gr, gi, pr, pi);
        betr = b[j].real() - pr;
        beti = b[j].imag() - pi;
        // Can happen with no zero on the diagonal: a = b = c = 1 gives gam[1] = 1 and a second
        // pivot of 1 - 1 * 1 = 0.
        if (betr == 0.0f && beti == 0.0f) return pivot::later;
        inv = inv_modulus2(betr, beti);
        cmul(a[j].real(), a[j].imag(), u[j - 1].real(), u[j - 1].imag(), pr, pi);
        cdiv64(r[j].real() - pr, r[j].imag() - pi, betr, beti, inv, ur, ui);
        u[j] = {ur, ui};
    }
    // The test precedes the decrement, so j runs from n-2 down to 0 without wrapping, and n = 1
    // skips the loop. gam[0] is never set or read.
    for (std::size_t j = n - 1; j-- > 0;) {
        float pr, pi;
        cmul(gam[j + 1].real(), gam[j + 1].imag(), u[j + 1].real(), u[j + 1].imag(), pr, pi);
        u[j] = {u[j].real() - pr, u[j].imag() - pi};
    }
    return pivot::none;
}

}  // namespace

MVA_NO_COMPLEX_VECTORISE void ffd_sysform(std::span<cfloat> ah, std::span<cfloat> bh,
                                          std::span<cfloat> ch, std::span<const float> velh,
                                          float vref, float ws, float dh, float dz, float alph,
                                          float beta, int opsign, float trick) {
    const std::size_t nh = velh.size();
    if (ah.size() != nh || bh.size() != nh || ch.size() != nh) {
        throw std::invalid_argument("ffd_sysform: diagonal and velocity lengths differ");
    }
    const pair_consts pc = make_pair_consts(alph, beta, dh, dz, opsign, trick);
    for (std::size_t h = 0; h < nh; ++h) {
        const float v = velh[h];
        const float wov = ws / v;
        const float rho = vref / v;
        float bb, x;
        sysform_point(wov, rho, pc, bb, x);
        // Each full row sums to 1: bb = 0.1 and x = 0.2 give 0.1 - 0.2i twice and 0.8 + 0.4i. An
        // end row lacks one neighbour, so its sum differs.
        ah[h] = {bb, -x};
        ch[h] = ah[h];
        bh[h] = {1.0f - 2.0f * bb, 2.0f * x};
    }
}

MVA_NO_COMPLEX_VECTORISE void ifd_dfrterm(std::span<cfloat> wfdh, std::span<const cfloat> ah,
                                          std::span<const cfloat> bh, std::span<const cfloat> ch,
                                          std::span<cfloat> rh) {
    const std::size_t nh = wfdh.size();
    if (ah.size() != nh || bh.size() != nh || ch.size() != nh || rh.size() != nh) {
        throw std::invalid_argument("ifd_dfrterm: line and diagonal lengths differ");
    }
    if (nh == 0) return;
    // conj(d) * w for a diagonal entry d and a line sample w.
    auto cw = [](cfloat d, cfloat w) {
        float pr, pi;
        cmul(d.real(), -d.imag(), w.real(), w.imag(), pr, pi);
        return cfloat{pr, pi};
    };
    auto add = [](cfloat p, cfloat q) { return cfloat{p.real() + q.real(), p.imag() + q.imag()}; };
    // A single sample has no neighbours; the end rows below would read wfdh[1] and wfdh[nh - 2]
    // out of range.
    if (nh == 1) {
        rh[0] = cw(bh[0], wfdh[0]);
    } else {
        rh[0] = add(cw(bh[0], wfdh[0]), cw(ch[0], wfdh[1]));
        for (std::size_t h = 1; h + 1 < nh; ++h) {
            // Summed left, centre, right; another order could round differently and break bitwise
            // agreement with the batched kernel.
            rh[h] = add(add(cw(ah[h], wfdh[h - 1]), cw(bh[h], wfdh[h])), cw(ch[h], wfdh[h + 1]));
        }
        rh[nh - 1] = add(cw(ah[nh - 1], wfdh[nh - 2]), cw(bh[nh - 1], wfdh[nh - 1]));
    }
    // Implicit side, solved into the line (left as it was at a zero pivot).
    ctridag(ah, bh, ch, rh, wfdh);
}

void ctridag(std::span<const cfloat> a, std::span<const cfloat> b, std::span<const cfloat> c,
             std::span<const cfloat> r, std::span<cfloat> u) {
    const std::size_t n = b.size();
    if (a.size() != n || c.size() != n || r.size() != n || u.size() != n) {
        throw std::invalid_argument("ctridag: lengths differ");
    }
    // The forward sweep stores values before later pivots are known, so solving straight into u
    // could leave it half overwritten.
    std::vector<cfloat> x(n), gam(n);
    const pivot p = solve_tridiagonal(a, b, c, r, x, gam);
    if (p == pivot::none) {
        std::copy(x.begin(), x.end(), u.begin());
    } else {
        zero_pivot_pause(p);
    }
}

}  // namespace mva
