#include "extrapolation/ffd_correct.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "extrapolation/ffd_arith.hpp"
#include "extrapolation/ffd_pause.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mva {

using namespace ffd_detail;

namespace {

// Coefficient table: (alph, beta) pairs per dipop, in step order.
struct coefficient_row {
    int dipop;
    int nstep;
    float alph[5];
    float beta[5];
};

// clang-format off
constexpr coefficient_row coefficient_table[] = {
    {15, 1, {0.5f}, {0.0f}},
    {45, 1, {0.5f}, {0.25f}},
    {65, 1, {0.47824207f}, {0.37636954f}},
    {79, 1, {0.4575f}, {0.4575f}},
    {80, 2, {0.45728958f, 0.04031516f}, {0.22269198f, 0.87398165f}},
    {87, 3, {0.4142366f, 0.08131288f, 0.00421042f}, {0.15084392f, 0.7444181f, 0.97292614f}},
    {89, 4, {0.36701325f, 0.11759201f, 0.01485351f, 0.000523275f},
            {0.105756626f, 0.61452067f, 0.91943264f, 0.9940651f}},
    {90, 5, {0.31801382f, 0.14379808f, 0.033860918f, 0.004172967f, 0.000153427f},
            {0.073588215f, 0.48334077f, 0.82491857f, 0.964828f, 0.99737024f}},
};
// clang-format on

// ---------------------------------------------------------------------------
// Moving lines between a slice and the lane-fastest buffers of the batched
// solver: buffer[h*16 + l] = slice[h*hstride + l*lstride] for h < len, l < cnt.
// For x lines (hstride 1) this is a transposition, done in 8 x 8 (float) or
// 4 x 4 (complex) tiles with AVX; for y lines (lstride 1) a copy of 16
// contiguous values per sample.  Pure data movement: no arithmetic.
constexpr int batch_lanes = 16;

#if defined(__x86_64__) && defined(__AVX__)
// 8 x 8 floats: out row c = in column c.  in(r, c) at in[r*is + c], out at
// out[c*os + r].
inline void transpose8(const float* in, std::size_t is, float* out, std::size_t os) {
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(in + i * is);
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(out + i * os, _mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
        _mm256_storeu_ps(out + (i + 4) * os, _mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
    }
}

// 4 x 4 complex values moved as 64-bit units.
inline void transpose4(const cfloat* in, std::size_t is, cfloat* out, std::size_t os) {
    auto ld = [&](int i) { return _mm256_loadu_pd(reinterpret_cast<const double*>(in + i * is)); };
    const __m256d r0 = ld(0), r1 = ld(1), r2 = ld(2), r3 = ld(3);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    auto st = [&](int i, __m256d v) {
        _mm256_storeu_pd(reinterpret_cast<double*>(out + i * os), v);
    };
    st(0, _mm256_permute2f128_pd(t0, t2, 0x20));
    st(1, _mm256_permute2f128_pd(t1, t3, 0x20));
    st(2, _mm256_permute2f128_pd(t0, t2, 0x31));
    st(3, _mm256_permute2f128_pd(t1, t3, 0x31));
}

inline void transpose_tile(const float* in, std::size_t is, float* out, std::size_t os) {
    transpose8(in, is, out, os);
}
inline void transpose_tile(const cfloat* in, std::size_t is, cfloat* out, std::size_t os) {
    transpose4(in, is, out, os);
}
template <class T>
constexpr int tile = sizeof(T) == 4 ? 8 : 4;
#endif

// Lanes cnt..15 of a partial batch repeat lane cnt-1, so that the solver
// always runs full batches; their results are never stored.
template <class T>
void pad_lanes(int len, int cnt, T* buf) {
    for (int h = 0; h < len; ++h) {
        T* d = buf + static_cast<std::size_t>(h) * batch_lanes;
        std::fill(d + cnt, d + batch_lanes, d[cnt - 1]);
    }
}

// into: slice -> lane buffer (padding a partial batch); otherwise back.
template <bool into, class T>
void move_lanes(T* slice, std::size_t hstride, std::size_t lstride, int len, int cnt, T* buf) {
    auto at = [&](int h, int l) -> T& {
        return slice[static_cast<std::size_t>(h) * hstride + static_cast<std::size_t>(l) * lstride];
    };
    auto lane = [&](int h, int l) -> T& {
        return buf[static_cast<std::size_t>(h) * batch_lanes + l];
    };
    auto move = [&](int h, int l) {
        if constexpr (into) {
            lane(h, l) = at(h, l);
        } else {
            at(h, l) = lane(h, l);
        }
    };
    int h0 = 0;
    if (cnt == batch_lanes && lstride == 1) {  // y lines: 16 contiguous values per sample
        for (int h = 0; h < len; ++h)
            for (int l = 0; l < batch_lanes; ++l) move(h, l);
        return;
    }
#if defined(__x86_64__) && defined(__AVX__)
    if (cnt == batch_lanes && hstride == 1) {  // x lines: tiles
        constexpr int t = tile<T>;
        for (; h0 + t <= len; h0 += t)
            for (int l = 0; l < batch_lanes; l += t) {
                if constexpr (into) {
                    transpose_tile(&at(h0, l), lstride, &lane(h0, l), batch_lanes);
                } else {
                    transpose_tile(&lane(h0, l), batch_lanes, &at(h0, l), lstride);
                }
            }
    }
#endif
    for (int h = h0; h < len; ++h)
        for (int l = 0; l < cnt; ++l) move(h, l);
    if constexpr (into) {
        if (cnt < batch_lanes) pad_lanes(len, cnt, buf);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Batched implicit steps.  On AVX-512 machines the solver runs on 512-bit
// vectors (one batch of 16 lanes per float vector): fewer instructions for
// the 64-bit divisions, same arithmetic.
#if defined(__AVX512F__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("prefer-vector-width=512")
#define MVA_WIDE_KERNEL 1
#endif
//
// Lines are solved `lanes` at a time: element h of lane l sits at index
// h*16 + l of the lane buffers, so every loop over the lanes runs over
// contiguous memory and vectorises.  Batches of lines are moved into the
// buffers (a transposition for x lines, a copy for y lines) and back.  Each
// lane computes exactly what the one-line solver computes.
struct ffd_correct_kernel {
    static constexpr int lanes = batch_lanes;

    // Row h >= 1 of the elimination for every lane; `has_next` is false on
    // the last row, whose explicit side has no w(h+1) term.  `vbb` and `vx`
    // hold bb and X of every sample (same layout as the line).
    //
    // With `pair`, a second field (w2, u2) is solved with the opposite sign
    // of the step.  X changes sign with the step, so that field's system is
    // the complex conjugate of the first one: its elimination factors are
    // the conjugates of the first field's, taken here by changing the sign of
    // their imaginary parts (exact), and every operation on its samples is
    // the one a separate solve with the opposite sign would make, bit for
    // bit.  Only the factors (the 64-bit divisions among them) are shared.
    // Inlined into the row loop of `eliminate`, whose state then stays in
    // registers from row to row; the restrict-qualified parameters tell the
    // vectoriser that none of these rows overlap.
    struct rows {
        const float* __restrict wm;  // field rows h-1, h, h+1
        const float* __restrict wh;
        const float* __restrict wp;
        const float* __restrict urm;  // solution row h-1
        const float* __restrict uim;
        float* __restrict urh;  // solution row h
        float* __restrict uih;
    };
    template <bool has_next, bool pair>
    [[gnu::always_inline]] static inline void row_lanes(rows f1, rows f2, const float* __restrict bbh,
                                            const float* __restrict xh, float* __restrict grh,
                                            float* __restrict gih, float* __restrict pbb,
                                            float* __restrict px, float* __restrict betr,
                                            float* __restrict beti, double* __restrict inv,
                                            int* __restrict bad2) {
        for (int l = 0; l < lanes; ++l) {
            const float bb = bbh[l], x = xh[l];
            const float br = 1.0f - 2.0f * bb, bi = 2.0f * x;
            // Explicit side: conj(ah) w(h-1) + conj(bh) w(h) [+ conj(ch) w(h+1)].
            float rr, ri, rr2 = 0.0f, ri2 = 0.0f;
            {
                float p0r, p0i, p1r, p1i;
                cmul(bb, x, f1.wm[2 * l], f1.wm[2 * l + 1], p0r, p0i);
                cmul(br, -bi, f1.wh[2 * l], f1.wh[2 * l + 1], p1r, p1i);
                rr = p0r + p1r;
                ri = p0i + p1i;
                if constexpr (has_next) {
                    float p2r, p2i;
                    cmul(bb, x, f1.wp[2 * l], f1.wp[2 * l + 1], p2r, p2i);
                    rr = rr + p2r;
                    ri = ri + p2i;
                }
            }
            if constexpr (pair) {
                float p0r, p0i, p1r, p1i;
                cmul(bb, -x, f2.wm[2 * l], f2.wm[2 * l + 1], p0r, p0i);
                cmul(br, bi, f2.wh[2 * l], f2.wh[2 * l + 1], p1r, p1i);
                rr2 = p0r + p1r;
                ri2 = p0i + p1i;
                if constexpr (has_next) {
                    float p2r, p2i;
                    cmul(bb, -x, f2.wp[2 * l], f2.wp[2 * l + 1], p2r, p2i);
                    rr2 = rr2 + p2r;
                    ri2 = ri2 + p2i;
                }
            }
            // gam(h) = ch(h-1)/bet; bet = bh(h) - ah(h) gam(h).
            float g_r, g_i;
            cdiv64(pbb[l], -px[l], betr[l], beti[l], inv[l], g_r, g_i);
            float pr, pi;
            cmul(bb, -x, g_r, g_i, pr, pi);
            const float nbr = br - pr, nbi = bi - pi;
            bad2[l] |= (nbr == 0.0f) & (nbi == 0.0f);
            const double iv = inv_modulus2(nbr, nbi);
            // u(h) = (rh(h) - ah(h) u(h-1)) / bet.
            {
                float ar, ai;
                cmul(bb, -x, f1.urm[l], f1.uim[l], ar, ai);
                float u_r, u_i;
                cdiv64(rr - ar, ri - ai, nbr, nbi, iv, u_r, u_i);
                f1.urh[l] = u_r;
                f1.uih[l] = u_i;
            }
            if constexpr (pair) {
                float ar, ai;
                cmul(bb, x, f2.urm[l], f2.uim[l], ar, ai);
                float u_r, u_i;
                cdiv64(rr2 - ar, ri2 - ai, nbr, -nbi, iv, u_r, u_i);
                f2.urh[l] = u_r;
                f2.uih[l] = u_i;
            }
            grh[l] = g_r;
            gih[l] = g_i;
            pbb[l] = bb;
            px[l] = x;
            betr[l] = nbr;
            beti[l] = nbi;
            inv[l] = iv;
        }
    }

    // Field rows h-1, h, h+1 and solution rows h-1, h of one field's lane
    // buffers.
    template <bool has_next>
    static rows rows_at(float* w, float* ur, float* ui, int h) {
        const std::size_t r = static_cast<std::size_t>(h) * lanes;
        return {w + 2 * (r - lanes), w + 2 * r, w + 2 * (r + (has_next ? lanes : 0)),
                ur + r - lanes, ui + r - lanes, ur + r, ui + r};
    }

    template <bool has_next, bool pair>
    [[gnu::always_inline]] static inline void row(float* w, float* w2, const float* vbb, const float* vx, int h,
                    ffd_line_work& wk, float* pbb, float* px, float* betr, float* beti,
                    double* inv, int* bad2) {
        const std::size_t r = static_cast<std::size_t>(h) * lanes;
        const rows f1 = rows_at<has_next>(w, wk.ur_.data(), wk.ui_.data(), h);
        const rows f2 = pair ? rows_at<has_next>(w2, wk.ur2_.data(), wk.ui2_.data(), h) : rows{};
        row_lanes<has_next, pair>(f1, f2, vbb + r, vx + r, wk.gr_.data() + r, wk.gi_.data() + r,
                                  pbb, px, betr, beti, inv, bad2);
    }

    // Rows 1 to n-1 of the elimination, with the state carried from row to
    // row (the previous row's bb, X, pivot and its inverse modulus) held in
    // local arrays; `bad1`/`bad2` receive the zero-pivot flags of row 0 and
    // of the later rows.  Out of line, one call per step.
    template <bool pair>
    [[gnu::noinline]] static void eliminate(float* w, float* w2, const float* vbb, const float* vx,
                                            int n, ffd_line_work& wk, int* bad1, int* bad2) {
        float pbb[lanes], px[lanes], betr[lanes], beti[lanes];
        double inv[lanes];
        int b2[lanes];
        for (int l = 0; l < lanes; ++l) {
            const float bb = vbb[l], x = vx[l];
            const float br = 1.0f - 2.0f * bb, bi = 2.0f * x;
            bad1[l] = (br == 0.0f) & (bi == 0.0f);
            b2[l] = 0;
            pbb[l] = bb;
            px[l] = x;
            betr[l] = br;
            beti[l] = bi;
            inv[l] = inv_modulus2(br, bi);
        }
        for (int h = 1; h + 1 < n; ++h) {
            row<true, pair>(w, w2, vbb, vx, h, wk, pbb, px, betr, beti, inv, b2);
        }
        row<false, pair>(w, w2, vbb, vx, n - 1, wk, pbb, px, betr, beti, inv, b2);
        for (int l = 0; l < lanes; ++l) bad2[l] = b2[l];
    }

    // Row 0 of one field: rh = conj(bh) w(0) + conj(ch) w(1); u = rh/bh(0).
    // `s` is +1 for the first field, -1 for the second (the conjugate
    // system); it only flips signs, which is exact.
    static void first_row(const float* __restrict w, const float* __restrict vbb,
                          const float* __restrict vx, float s, float* __restrict ur,
                          float* __restrict ui) {
        const float* w0 = w;
        const float* w1 = w + 2 * lanes;
        for (int l = 0; l < lanes; ++l) {
            const float bb = vbb[l], x = s * vx[l];
            const float br = 1.0f - 2.0f * bb, bi = 2.0f * x;
            float p0r, p0i, p1r, p1i;
            cmul(br, -bi, w0[2 * l], w0[2 * l + 1], p0r, p0i);
            cmul(bb, x, w1[2 * l], w1[2 * l + 1], p1r, p1i);
            const float rr = p0r + p1r, ri = p0i + p1i;
            const double iv = inv_modulus2(br, bi);
            float u_r, u_i;
            cdiv64(rr, ri, br, bi, iv, u_r, u_i);
            ur[l] = u_r;
            ui[l] = u_i;
        }
    }

    // Back substitution: u(h) = u(h) - gam(h+1) u(h+1), with gam conjugated
    // for the second field of a pair.  The two fields' recursions run in one
    // loop: each is a chain of dependent rows, and two chains side by side
    // keep the multipliers busy.
    template <bool pair>
    static void back_substitute(int n, const float* __restrict gr, const float* __restrict gi,
                                float* __restrict ur, float* __restrict ui,
                                float* __restrict ur2, float* __restrict ui2) {
        for (int h = n - 2; h >= 0; --h) {
            const std::size_t o = static_cast<std::size_t>(h) * lanes;
            const float* grp = gr + o + lanes;
            const float* gip = gi + o + lanes;
            for (int l = 0; l < lanes; ++l) {
                float pr, pi;
                cmul(grp[l], gip[l], ur[o + lanes + l], ui[o + lanes + l], pr, pi);
                ur[o + l] = ur[o + l] - pr;
                ui[o + l] = ui[o + l] - pi;
                if constexpr (pair) {
                    cmul(grp[l], -gip[l], ur2[o + lanes + l], ui2[o + lanes + l], pr, pi);
                    ur2[o + l] = ur2[o + l] - pr;
                    ui2[o + l] = ui2[o + l] - pi;
                }
            }
        }
    }

    // The lines of one field that met no zero pivot written back.
    static void write_back(float* __restrict w, const float* __restrict ur,
                           const float* __restrict ui, int n, bool all_ok, const pivot* fail) {
        for (int h = 0; h < n; ++h) {
            float* wh = w + 2 * static_cast<std::size_t>(h) * lanes;
            const float* urh = ur + static_cast<std::size_t>(h) * lanes;
            const float* uih = ui + static_cast<std::size_t>(h) * lanes;
            if (all_ok) {
                for (int l = 0; l < lanes; ++l) {
                    wh[2 * l] = urh[l];
                    wh[2 * l + 1] = uih[l];
                }
            } else {
                for (int l = 0; l < lanes; ++l) {
                    if (fail[l] != pivot::none) continue;
                    wh[2 * l] = urh[l];
                    wh[2 * l + 1] = uih[l];
                }
            }
        }
    }

    // One implicit step on the `lanes` lines of the lane buffers, of length
    // n >= 2 (a partial batch is padded with copies of its last line), and
    // with `pair` on the second field's lines with the opposite sign.  Lines
    // whose step meets a zero pivot are left unchanged and flagged in `fail`
    // (the two systems of a pair meet the same pivots).
    template <bool pair>
    static void step(cfloat* wc, cfloat* wc2, const float* __restrict vbb,
                     const float* __restrict vx, int n, ffd_line_work& wk, pivot* fail) {
        float* w = reinterpret_cast<float*>(wc);  // re/im pairs
        float* w2 = reinterpret_cast<float*>(wc2);
        int bad1[lanes], bad2[lanes];

        // Row 0: bet = bh(0).
        first_row(w, vbb, vx, 1.0f, wk.ur_.data(), wk.ui_.data());
        if constexpr (pair) first_row(w2, vbb, vx, -1.0f, wk.ur2_.data(), wk.ui2_.data());
        eliminate<pair>(w, w2, vbb, vx, n, wk, bad1, bad2);
        back_substitute<pair>(n, wk.gr_.data(), wk.gi_.data(), wk.ur_.data(), wk.ui_.data(),
                              wk.ur2_.data(), wk.ui2_.data());
        // Write back the lines that met no zero pivot.
        bool all_ok = true;
        for (int l = 0; l < lanes; ++l) {
            fail[l] = bad1[l] ? pivot::first : (bad2[l] ? pivot::later : pivot::none);
            all_ok = all_ok && fail[l] == pivot::none;
        }
        write_back(w, wk.ur_.data(), wk.ui_.data(), n, all_ok, fail);
        if constexpr (pair) write_back(w2, wk.ur2_.data(), wk.ui2_.data(), n, all_ok, fail);
    }

    static void report(const pivot* fail, int cnt) {
        for (int l = 0; l < cnt; ++l) {
            if (fail[l] != pivot::none) zero_pivot_pause(fail[l]);
        }
    }

    // bb and X of every sample for every coefficient pair, x fastest: pair k
    // at offset k*nx*ny.  They depend on the sample's velocity and the
    // spacing along the line only, so one table serves every line (and both
    // directions when dx equals dy).
    // `model` holds velocities, or slownesses when `slowness` is true (the
    // velocity 1/s is then formed here, sample by sample).
    template <bool slowness>
    static void diagonals(std::span<const float> model, std::span<const float> alph,
                          std::span<const float> beta, float vref, float ws, float dh, float dz,
                          int nstep, int opsign, float trick, ffd_line_work& wk) {
        const std::size_t n = model.size();
        float wov[chunk], rho[chunk];
        for (std::size_t i0 = 0; i0 < n; i0 += chunk) {
            const int m = static_cast<int>(std::min<std::size_t>(chunk, n - i0));
            const float* mv = model.data() + i0;
            for (int i = 0; i < m; ++i) {
                const float v = slowness ? 1.0f / mv[i] : mv[i];
                wov[i] = ws / v;
                rho[i] = vref / v;
            }
            for (int k = 0; k < nstep; ++k) {
                const pair_consts pc = make_pair_consts(alph[k], beta[k], dh, dz, opsign, trick);
                float* bb = wk.bb_.data() + k * n + i0;
                float* x = wk.x_.data() + k * n + i0;
                for (int i = 0; i < m; ++i) sysform_point(wov[i], rho[i], pc, bb[i], x[i]);
            }
        }
    }

    // Lines [first, first + cnt) of one direction into the lane buffers:
    // the line samples (of both fields of a pair when `slice2` is given) and,
    // for every pair, their bb and X.  Element h of line l is read at
    // h*hstride + l*lstride.
    static void load_batch(cfloat* slice, cfloat* slice2, std::size_t n, std::size_t hstride,
                           std::size_t lstride, int len, int cnt, int nstep, ffd_line_work& wk,
                           std::size_t first) {
        const std::size_t seg = static_cast<std::size_t>(len) * lanes;
        const std::size_t o = first * lstride;
        move_lanes<true>(slice + o, hstride, lstride, len, cnt, wk.line_.data());
        if (slice2 != nullptr) move_lanes<true>(slice2 + o, hstride, lstride, len, cnt, wk.line2_.data());
        for (int k = 0; k < nstep; ++k) {
            move_lanes<true>(wk.bb_.data() + k * n + o, hstride, lstride, len, cnt,
                             wk.linebb_.data() + k * seg);
            move_lanes<true>(wk.x_.data() + k * n + o, hstride, lstride, len, cnt,
                             wk.linex_.data() + k * seg);
        }
    }

    // The correction of `slice` with sign `opsign` and, with `pair`, of
    // `slice2` with the opposite sign, on the same medium: the diagonals and
    // the elimination factors of each batch serve both fields.
    template <bool slowness, bool pair>
    static void run(std::span<cfloat> slice, std::span<cfloat> slice2, std::span<const float> vmod,
                    std::span<const float> alph, std::span<const float> beta, float vref, float ws,
                    float dx, float dy, float dz, int nx, int ny, int nstep, int opsign,
                    float trick, ffd_line_work& wk) {
        const std::size_t n = static_cast<std::size_t>(nx) * ny;
        pivot fail[lanes];
        cfloat* const second = pair ? slice2.data() : nullptr;
        // One direction: `lines` lines of `len` samples, sample h of line i at
        // h*hstride + i*lstride.  Each batch is moved to the lane buffers, run
        // through every pair of the cascade, and moved back.
        auto sweep = [&](int lines, int len, std::size_t hstride, std::size_t lstride) {
            const std::size_t seg = static_cast<std::size_t>(len) * lanes;
            for (int first = 0; first < lines; first += lanes) {
                const int cnt = std::min(lanes, lines - first);
                load_batch(slice.data(), second, n, hstride, lstride, len, cnt, nstep, wk,
                           static_cast<std::size_t>(first));
                for (int k = 0; k < nstep; ++k) {
                    step<pair>(wk.line_.data(), wk.line2_.data(), wk.linebb_.data() + k * seg,
                               wk.linex_.data() + k * seg, len, wk, fail);
                    // Each field reports its own zero pivots, as a step of
                    // that field alone would.
                    report(fail, cnt);
                    if constexpr (pair) report(fail, cnt);
                }
                const std::size_t o = static_cast<std::size_t>(first) * lstride;
                move_lanes<false>(slice.data() + o, hstride, lstride, len, cnt, wk.line_.data());
                if constexpr (pair) {
                    move_lanes<false>(second + o, hstride, lstride, len, cnt, wk.line2_.data());
                }
            }
        };
        // x lines: sample ix of line iy at ix + iy*nx.
        if (nx > 1) {
            diagonals<slowness>(vmod, alph, beta, vref, ws, dx, dz, nstep, opsign, trick, wk);
            sweep(ny, nx, 1, static_cast<std::size_t>(nx));
        }
        // y lines: sample iy of line ix at iy*nx + ix; the x diagonals serve
        // again when dy equals dx.
        if (ny > 1) {
            if (nx == 1 || dy != dx) {
                diagonals<slowness>(vmod, alph, beta, vref, ws, dy, dz, nstep, opsign, trick, wk);
            }
            sweep(nx, ny, static_cast<std::size_t>(nx), 1);
        }
    }
};

#if defined(MVA_WIDE_KERNEL)
#pragma GCC pop_options
#endif

bool ffd_dipop_supported(int dipop) {
    return std::any_of(std::begin(coefficient_table), std::end(coefficient_table),
                       [dipop](const coefficient_row& r) { return r.dipop == dipop; });
}

ffd_coefficients ifd_coeffts(int dipop) {
    for (const coefficient_row& r : coefficient_table) {
        if (r.dipop != dipop) continue;
        ffd_coefficients c;
        c.nstep = r.nstep;
        for (int k = 0; k < r.nstep; ++k) {
            c.alph[k] = r.alph[k];
            c.beta[k] = r.beta[k];
        }
        return c;
    }
    throw std::invalid_argument("dipop = " + std::to_string(dipop) +
                                ": the finite-difference correction has coefficients for "
                                "dipop 15, 45, 65, 79, 80, 87, 89 and 90 only");
}

ffd_line_work::ffd_line_work(int nx, int ny, int nstep) : nx_(nx), ny_(ny), nstep_(nstep) {
    if (nx < 1 || ny < 1 || nstep < 1 || nstep > 5) {
        throw std::invalid_argument("ffd_line_work: sizes must be at least 1, pairs 1 to 5");
    }
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    const std::size_t ns = static_cast<std::size_t>(nstep);
    const std::size_t lane_rows =
        static_cast<std::size_t>(std::max(nx, ny)) * ffd_correct_kernel::lanes;
    bb_.resize(ns * n);
    x_.resize(ns * n);
    line_.resize(lane_rows);
    linebb_.resize(ns * lane_rows);
    linex_.resize(ns * lane_rows);
    line2_.resize(lane_rows);
    ur_.resize(lane_rows);
    ui_.resize(lane_rows);
    ur2_.resize(lane_rows);
    ui2_.resize(lane_rows);
    gr_.resize(lane_rows);
    gi_.resize(lane_rows);
}

void ffd_correct(std::span<cfloat> wfld_slice, std::span<const float> vmod_slice,
                 std::span<const float> alph, std::span<const float> beta, float vref, float ws,
                 float dx, float dy, float dz, int nx, int ny, int nstep, int opsign, float trick,
                 ffd_line_work& work) {
    const std::size_t n = static_cast<std::size_t>(nx) * ny;
    if (nx < 1 || ny < 1 || wfld_slice.size() != n || vmod_slice.size() != n || work.nx() != nx ||
        work.ny() != ny || nstep < 0 || nstep > work.nstep() ||
        alph.size() < static_cast<std::size_t>(nstep) ||
        beta.size() < static_cast<std::size_t>(nstep)) {
        throw std::invalid_argument(
            "ffd_correct: slice, velocity, work or coefficient sizes disagree");
    }
    ffd_correct_kernel::run<false, false>(wfld_slice, {}, vmod_slice, alph, beta, vref, ws, dx, dy,
                                          dz, nx, ny, nstep, opsign, trick, work);
}

void ffd_correct(std::span<cfloat> wfld_slice, std::span<const float> vmod_slice,
                 std::span<const float> alph, std::span<const float> beta, float vref, float ws,
                 float dx, float dy, float dz, int nx, int ny, int nstep, int opsign, float trick) {
    ffd_line_work work(std::max(nx, 1), std::max(ny, 1), std::clamp(nstep, 1, 5));
    ffd_correct(wfld_slice, vmod_slice, alph, beta, vref, ws, dx, dy, dz, nx, ny, nstep, opsign,
                trick, work);
}

void ffd_correct_slowness(std::span<cfloat> wfld_slice, std::span<const float> slow_slice,
                          const ffd_coefficients& co, float vref, float ws, float dx, float dy,
                          float dz, int nx, int ny, int opsign, float trick, ffd_line_work& work) {
    ffd_correct_kernel::run<true, false>(wfld_slice, {}, slow_slice, co.alph, co.beta, vref, ws, dx,
                                         dy, dz, nx, ny, co.nstep, opsign, trick, work);
}

void ffd_correct_slowness_pair(std::span<cfloat> first, std::span<cfloat> second,
                               std::span<const float> slow_slice, const ffd_coefficients& co,
                               float vref, float ws, float dx, float dy, float dz, int nx, int ny,
                               int opsign, float trick, ffd_line_work& work) {
    ffd_correct_kernel::run<true, true>(first, second, slow_slice, co.alph, co.beta, vref, ws, dx,
                                        dy, dz, nx, ny, co.nstep, opsign, trick, work);
}

}  // namespace mva
