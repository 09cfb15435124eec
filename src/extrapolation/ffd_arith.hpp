// Arithmetic shared by the implicit correction's batched kernel and its
// one-line routines (internal to the Fourier finite-difference step): complex
// products and 64-bit quotients on split parts, and the row formula of the
// implicit system.  Each formula keeps the precision and order its comment
// names, so that the two solvers compute the same numbers.
#pragma once

// GCC 12 turns the two halves of a complex product or quotient, when it
// vectorises them as one pair, into fused multiply-adds (vfmaddsub) even
// under -ffp-contract=off.  The one-line routines keep std::complex values
// side by side, so they are compiled without vectorisation to keep every
// product and sum rounded on its own; the batched kernel keeps real and imaginary parts in
// separate lanes and is not affected (the tests compare the two bit for bit).
#if defined(__GNUC__) && !defined(__clang__)
#define MVA_NO_COMPLEX_VECTORISE __attribute__((optimize("no-tree-vectorize")))
#else
#define MVA_NO_COMPLEX_VECTORISE
#endif

namespace mva::ffd_detail {

// Samples per block of the stage loops (stack buffers; no allocation).
inline constexpr int chunk = 256;

// ---------------------------------------------------------------------------
// Complex arithmetic on split parts, each formula in the precision its
// comment names.  Written out so that the compiler vectorises it
// (std::complex multiplication carries a NaN-recovery call that blocks
// vectorisation; for finite values it gives the same numbers as these
// formulas).

// (ar + i ai)(br + i bi) in 32-bit.
inline void cmul(float ar, float ai, float br, float bi, float& pr, float& pi) {
    pr = ar * br - ai * bi;
    pi = ar * bi + ai * br;
}

// 1 / |w|^2 in 64-bit.
inline double inv_modulus2(float wr, float wi) {
    const double dr = wr, di = wi;
    return 1.0 / (dr * dr + di * di);
}

// z / w in 64-bit: z times conj(w), times 1/|w|^2 (`inv`), rounded to 32-bit.
inline void cdiv64(float zr, float zi, float wr, float wi, double inv, float& qr, float& qi) {
    const double nr = static_cast<double>(zr) * wr + static_cast<double>(zi) * wi;
    const double ni = static_cast<double>(zi) * wr - static_cast<double>(zr) * wi;
    qr = static_cast<float>(nr * inv);
    qi = static_cast<float>(ni * inv);
}

// ---------------------------------------------------------------------------
// One row of the implicit system.  With qb = (beta/dh)/dh and t05 =
// (opsign*alph*dz)*0.5 formed once per line and pair:
//   bb = (((beta/dh)/dh)/wov)/wov * ((rho*rho + 1) + rho) + trick
//   X  = (((t*0.5)/wov)/dh)/dh * (1 - rho)
// and ah = ch = bb - i X, bh = (1 - 2 bb) + i 2X.
struct pair_consts {
    float qb, t05, dh, trick;
};

inline pair_consts make_pair_consts(float alph, float beta, float dh, float dz, int opsign, float trick) {
    const float t = static_cast<float>(opsign) * alph * dz;
    // The factor 0.5 in 64-bit, as 2.0 and then 0.25, rounded back.
    const float t05 = static_cast<float>(static_cast<double>(t) * 2.0 * 0.25);
    return {(beta / dh) / dh, t05, dh, trick};
}

inline void sysform_point(float wov, float rho, const pair_consts& pc, float& bb, float& x) {
    bb = ((pc.qb / wov) / wov) * ((rho * rho + 1.0f) + rho) + pc.trick;
    x = (((pc.t05 / wov) / pc.dh) / pc.dh) * (1.0f - rho);
}

}  // namespace mva::ffd_detail
