#include "extrapolation/ffd.hpp"
#include "extrapolation/ffd_pause.hpp"
#include "extrapolation/ffd_tridiag.hpp"

#include "extrapolation/fft.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "support/random.hpp"

namespace {

using mva::cfloat;
using cdouble = std::complex<double>;

constexpr int all_dipops[] = {15, 45, 65, 79, 80, 87, 89, 90};

using support::random_slice;

std::vector<float> random_velocity(std::size_t n, float lo, float hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = u(gen);
    return v;
}

float max_abs_diff(std::span<const cfloat> a, std::span<const cfloat> b) {
    float m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Typical step: 20 Hz, 10 m lateral spacing, 8 m depth step.
constexpr float omega = 2.0f * 3.14159265f * 20.0f;
constexpr float dx = 10.0f, dy = 12.5f, dz = 8.0f, trick = 0.14f;

TEST(FfdCoefficients, TableRowsAndUnsupportedValues) {
    const int nsteps[] = {1, 1, 1, 1, 2, 3, 4, 5};
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(mva::ffd_dipop_supported(all_dipops[i]));
        EXPECT_EQ(mva::ifd_coeffts(all_dipops[i]).nstep, nsteps[i]) << all_dipops[i];
    }
    const auto c15 = mva::ifd_coeffts(15);
    EXPECT_EQ(c15.alph[0], 0.5f);
    EXPECT_EQ(c15.beta[0], 0.0f);
    const auto c90 = mva::ifd_coeffts(90);
    EXPECT_EQ(c90.alph[0], 0.31801382f);
    EXPECT_EQ(c90.beta[4], 0.99737024f);
    for (int bad : {0, 30, 46, 91}) {
        EXPECT_FALSE(mva::ffd_dipop_supported(bad));
        EXPECT_THROW(mva::ifd_coeffts(bad), std::invalid_argument) << bad;
    }
}

// The phase shift against a per-component evaluation: propagating components
// turn by sign*dz*sqrt(q), evanescent ones (q < 0, also a NaN q) become exactly
// zero, q = 0 keeps its value, the zero wavenumber turns by sign*dz*w/vr.
// Wavenumbers in no particular order, so that evanescent and propagating
// samples mix inside the blocks of a row.
TEST(FfdPhaseShift, EveryComponentAgainstItsOwnFormula) {
    const int nx = 45, ny = 7;
    const float ww = 150.0f, vr = 1500.0f, r = 3.0f;  // w/vr = 0.1
    std::mt19937 gen(17);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    std::vector<float> kx(nx), ky(ny);
    for (auto& k : kx) k = u(gen);
    for (auto& k : ky) k = u(gen) * 0.5f;
    kx[0] = 0.0f;
    ky[0] = 0.0f;
    kx[1] = ww / vr;     // q exactly 0 in row 0
    ky[ny - 1] = 0.15f;  // a row with no propagating component
    const auto z0 = random_slice(nx * ny, 19);
    for (int sign : {1, -1}) {
        auto z = z0;
        mva::ffd_phase_shift(z, kx, ky, ww, vr, dz, sign, r);
        int prop = 0;
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                const std::size_t i = ix + nx * iy;
                const float a = ww / vr;
                const float q = a * a - (kx[ix] * kx[ix] + ky[iy] * ky[iy]);
                if (q < 0.0f) {
                    EXPECT_EQ(z[i], cfloat(0.0f, 0.0f)) << ix << "," << iy;
                    continue;
                }
                ++prop;
                const cdouble want = cdouble(z0[i]) / double(r) *
                                     std::polar(1.0, sign * double(dz) * std::sqrt(double(q)));
                EXPECT_LT(std::abs(cdouble(z[i]) - want), 1e-6) << ix << "," << iy;
            }
        EXPECT_GT(prop, 20);
        EXPECT_LT(std::abs(cdouble(z[1]) - cdouble(z0[1]) / double(r)), 1e-7);  // q = 0
        EXPECT_LT(std::abs(cdouble(z[0]) -
                           cdouble(z0[0]) / double(r) * std::polar(1.0, sign * double(dz) * 0.1)),
                  1e-6);
    }
    // A NaN frequency leaves nothing propagating.
    auto z = z0;
    mva::ffd_phase_shift(z, kx, ky, std::nanf(""), vr, dz, 1);
    for (auto v : z) ASSERT_EQ(v, cfloat(0.0f, 0.0f));
}

// Where the local velocity equals the reference (rho = 1) the correction is
// the identity, for every coefficient set and both signs.
TEST(FfdCorrect, UnchangedWhereVelocityEqualsReference) {
    const int nx = 9, ny = 7;
    const auto w0 = random_slice(nx * ny, 3);
    const std::vector<float> vel(nx * ny, 2000.0f);
    for (int dipop : all_dipops) {
        for (int sign : {1, -1}) {
            const auto co = mva::ifd_coeffts(dipop);
            auto w = w0;
            mva::ffd_correct(w, vel, co.alph, co.beta, 2000.0f, omega, dx, dy, dz, nx, ny, co.nstep,
                             sign, trick);
            // 2*nstep implicit steps, each a few 32-bit roundings of O(1) values.
            EXPECT_LT(max_abs_diff(w, w0), 1e-5f * co.nstep)
                << "dipop " << dipop << " sign " << sign;
        }
    }
}

// opsign -1 on the conjugate slice gives the conjugate of the +1 result.
TEST(FfdCorrect, NegativeSignOnConjugateGivesConjugate) {
    const int nx = 19, ny = 11;
    const auto w0 = random_slice(nx * ny, 5);
    const auto vel = random_velocity(nx * ny, 1500.0f, 4500.0f, 6);
    const auto co = mva::ifd_coeffts(90);
    auto wp = w0;
    mva::ffd_correct(wp, vel, co.alph, co.beta, 1500.0f, omega, dx, dy, dz, nx, ny, co.nstep, 1,
                     trick);
    auto wm = w0;
    for (auto& z : wm) z = std::conj(z);
    mva::ffd_correct(wm, vel, co.alph, co.beta, 1500.0f, omega, dx, dy, dz, nx, ny, co.nstep, -1,
                     trick);
    EXPECT_GT(max_abs_diff(wp, w0), 1e-2f);  // the correction did something
    for (std::size_t i = 0; i < wp.size(); ++i) {
        ASSERT_EQ(wm[i], std::conj(wp[i])) << i;
    }
}

// The batched correction computes exactly what the one-line routines compute
// (x lines, then y lines, the cascade in table order), for slices whose line
// counts are not multiples of the batch and for the degenerate shapes.
TEST(FfdCorrect, SameAsLineByLineSysformAndDfrterm) {
    struct shape {
        int nx, ny;
    };
    for (shape sh : {shape{37, 21}, shape{2, 5}, shape{1, 6}, shape{6, 1}, shape{1, 1}}) {
        const int nx = sh.nx, ny = sh.ny;
        const auto w0 = random_slice(nx * ny, 11);
        const auto vel = random_velocity(nx * ny, 1500.0f, 4000.0f, 12);
        const auto co = mva::ifd_coeffts(87);
        const float vref = 1500.0f;
        const int sign = -1;

        auto fast = w0;
        mva::ffd_correct(fast, vel, co.alph, co.beta, vref, omega, dx, dy, dz, nx, ny, co.nstep,
                         sign, trick);

        auto ref = w0;
        auto run_line = [&](std::vector<cfloat>& line, const std::vector<float>& v, float dh) {
            const std::size_t n = line.size();
            std::vector<cfloat> a(n), b(n), c(n), r(n);
            for (int k = 0; k < co.nstep; ++k) {
                mva::ffd_sysform(a, b, c, v, vref, omega, dh, dz, co.alph[k], co.beta[k], sign,
                                 trick);
                mva::ifd_dfrterm(line, a, b, c, r);
            }
        };
        if (nx > 1) {
            for (int iy = 0; iy < ny; ++iy) {
                std::vector<cfloat> line(ref.begin() + iy * nx, ref.begin() + (iy + 1) * nx);
                std::vector<float> v(vel.begin() + iy * nx, vel.begin() + (iy + 1) * nx);
                run_line(line, v, dx);
                std::copy(line.begin(), line.end(), ref.begin() + iy * nx);
            }
        }
        if (ny > 1) {
            for (int ix = 0; ix < nx; ++ix) {
                std::vector<cfloat> line(ny);
                std::vector<float> v(ny);
                for (int iy = 0; iy < ny; ++iy) {
                    line[iy] = ref[ix + iy * nx];
                    v[iy] = vel[ix + iy * nx];
                }
                run_line(line, v, dy);
                for (int iy = 0; iy < ny; ++iy) ref[ix + iy * nx] = line[iy];
            }
        }
        if (nx == 1 && ny == 1) {
            EXPECT_EQ(fast[0], w0[0]);
        }
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i], ref[i]) << nx << "x" << ny << " sample " << i;
        }
    }
}

// Dense complex Gaussian elimination with partial pivoting, in double.
std::vector<cdouble> dense_solve(std::vector<cdouble> m, std::vector<cdouble> rhs) {
    const std::size_t n = rhs.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(m[i * n + k]) > std::abs(m[p * n + k])) p = i;
        for (std::size_t j = 0; j < n; ++j) std::swap(m[k * n + j], m[p * n + j]);
        std::swap(rhs[k], rhs[p]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const cdouble f = m[i * n + k] / m[k * n + k];
            for (std::size_t j = k; j < n; ++j) m[i * n + j] -= f * m[k * n + j];
            rhs[i] -= f * rhs[k];
        }
    }
    std::vector<cdouble> x(n);
    for (std::size_t i = n; i-- > 0;) {
        cdouble s = rhs[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= m[i * n + j] * x[j];
        x[i] = s / m[i * n + i];
    }
    return x;
}

std::vector<cdouble> tridiagonal_matrix(std::span<const cfloat> a, std::span<const cfloat> b,
                                        std::span<const cfloat> c, bool conjugate) {
    const std::size_t n = b.size();
    auto f = [conjugate](cfloat z) { return conjugate ? std::conj(cdouble(z)) : cdouble(z); };
    std::vector<cdouble> m(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i * n + i] = f(b[i]);
        if (i > 0) m[i * n + i - 1] = f(a[i]);
        if (i + 1 < n) m[i * n + i + 1] = f(c[i]);
    }
    return m;
}

// One implicit step solves (I + A D) u = (I + conj(A) D) w: compare with the
// dense solve of the same system, lines of 2, 3 and 60 samples.
TEST(FfdCorrect, ImplicitStepAgreesWithDenseSolve) {
    for (std::size_t n : {2u, 3u, 60u}) {
        const auto w0 = random_slice(n, 21);
        const auto vel = random_velocity(n, 1500.0f, 4500.0f, 22);
        std::vector<cfloat> a(n), b(n), c(n), r(n);
        mva::ffd_sysform(a, b, c, vel, 1450.0f, omega, dx, dz, 0.31801382f, 0.073588215f, 1, trick);
        auto w = w0;
        mva::ifd_dfrterm(w, a, b, c, r);

        const auto mexp = tridiagonal_matrix(a, b, c, true);
        std::vector<cdouble> rhs(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) rhs[i] += mexp[i * n + j] * cdouble(w0[j]);
        const auto x = dense_solve(tridiagonal_matrix(a, b, c, false), rhs);
        double err = 0, scale = 0;
        for (std::size_t i = 0; i < n; ++i) {
            err = std::max(err, std::abs(cdouble(w[i]) - x[i]));
            scale = std::max(scale, std::abs(x[i]));
        }
        EXPECT_LT(err / scale, 2e-5) << "n = " << n;
    }
}

TEST(FfdCorrect, CtridagAgreesWithDenseSolve) {
    const std::size_t n = 40;
    std::mt19937 gen(31);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cfloat> a(n), b(n), c(n), r(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = {u(gen), u(gen)};
        c[i] = {u(gen), u(gen)};
        b[i] = {1.5f + u(gen), u(gen)};  // not dominant everywhere, still regular
        r[i] = {u(gen), u(gen)};
    }
    mva::ctridag(a, b, c, r, x);
    std::vector<cdouble> rhs(r.begin(), r.end());
    const auto want = dense_solve(tridiagonal_matrix(a, b, c, false), rhs);
    for (std::size_t i = 0; i < n; ++i) EXPECT_LT(std::abs(cdouble(x[i]) - want[i]), 1e-4) << i;
}

// The configuration a depth step reads: nx x ny samples at dx, dy, a depth
// step dz, wavenumber tables in FFT order and the coefficient set `dipop`.
mva::ow_parms_areal step_config(int nx, int ny, int dipop) {
    mva::ow_parms_areal par;
    par.kxm.n = nx;
    par.kym.n = ny;
    std::vector<float> kx(nx), ky(ny);
    for (int i = 0; i < nx; ++i) kx[i] = 0.03f * static_cast<float>(i <= nx / 2 ? i : i - nx);
    for (int i = 0; i < ny; ++i) ky[i] = 0.04f * static_cast<float>(i <= ny / 2 ? i : i - ny);
    par.kxm.all = kx;
    par.kym.all = ky;
    par.img.xm.d = dx;
    par.img.ym.d = dy;
    par.img.z.d = par.v.z.d = dz;
    par.dipop = dipop;
    par.trick = trick;
    return par;
}

// owffd on a laterally varying slowness is its three stages in order, with
// the smallest local velocity as reference and 1/s as the correction's
// velocities (the step forms 1/s where the correction needs it).
TEST(Owffd, IsItsStagesWithTheSmallestVelocityAsReference) {
    const int nx = 20, ny = 12;
    const mva::ow_parms_areal par = step_config(nx, ny, 80);
    const std::vector<float>& kx = *par.kxm.all;
    const std::vector<float>& ky = *par.kym.all;
    const auto vel = random_velocity(nx * ny, 1800.0f, 4000.0f, 41);
    std::vector<float> slow(vel.size());
    float vmin = 99999.0f;
    for (std::size_t i = 0; i < vel.size(); ++i) {
        slow[i] = 1.0f / vel[i];
        vmin = std::min(vmin, 1.0f / slow[i]);
    }
    const auto w0 = random_slice(nx * ny, 43);

    mva::fft_plans plans(nx, ny, 2);
    mva::ffd_workspace work(par, 2);
    for (int sign : {1, -1}) {
        auto got = w0;
        mva::owffd(par, plans, work, omega, 1, sign, got, slow);

        auto want = w0;
        std::span<cfloat> slab = plans.slab(1);
        std::copy(want.begin(), want.end(), slab.begin());
        plans.owfftexes(1);
        mva::ffd_phase_shift(slab, kx, ky, omega, vmin, dz, sign, plans.norm());
        plans.owifftexes(1);
        mva::ffd_split_step(want, slab, plans.norm(), slow, omega, vmin, dz, sign);
        std::vector<float> v(slow.size());
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0f / slow[i];
        const auto co = mva::ifd_coeffts(80);
        mva::ffd_correct(want, v, co.alph, co.beta, vmin, omega, dx, dy, dz, nx, ny, co.nstep, sign,
                         trick);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << sign << " " << i;
    }
}

// Two slices stepped together with opposite signs (source and receiver side)
// come out as each stepped alone: the correction bit for bit, the whole step
// to rounding (one cosine serves both phases).  Shapes with partial batches,
// a single line and unequal spacings; one and several coefficient pairs.
TEST(Owffd, PairIsTheTwoStepsOfOppositeSign) {
    struct shape {
        int nx, ny, dipop;
    };
    for (const shape sh : {shape{20, 12, 80}, shape{37, 1, 45}, shape{1, 23, 90}, shape{33, 18, 15}}) {
        const int nx = sh.nx, ny = sh.ny;
        const mva::ow_parms_areal par = step_config(nx, ny, sh.dipop);
        const auto vel = random_velocity(nx * ny, 1800.0f, 4000.0f, 51);
        std::vector<float> slow(vel.size());
        for (std::size_t i = 0; i < vel.size(); ++i) slow[i] = 1.0f / vel[i];
        const auto a0 = random_slice(nx * ny, 53), b0 = random_slice(nx * ny, 54);
        const auto co = mva::ifd_coeffts(sh.dipop);
        mva::fft_plans plans(nx, ny, 1);
        mva::ffd_workspace work(par, 1);
        mva::ffd_line_work lw(nx, ny, co.nstep);
        for (const int sign : {1, -1}) {
            SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny) + ", sign " +
                         std::to_string(sign));
            // The correction alone.
            auto a = a0, b = b0, wa = a0, wb = b0;
            mva::ffd_correct_slowness_pair(a, b, slow, co, 1800.0f, omega, dx, dy, dz, nx, ny, sign,
                                           trick, lw);
            mva::ffd_correct_slowness(wa, slow, co, 1800.0f, omega, dx, dy, dz, nx, ny, sign, trick,
                                      lw);
            mva::ffd_correct_slowness(wb, slow, co, 1800.0f, omega, dx, dy, dz, nx, ny, -sign, trick,
                                      lw);
            EXPECT_GT(max_abs_diff(wa, a0), 1e-3f);  // the correction did something
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i], wa[i]) << i;
                ASSERT_EQ(b[i], wb[i]) << i;
            }
            // The whole step.
            a = a0, b = b0, wa = a0, wb = b0;
            mva::owffd_pair(par, plans, work, omega, 0, sign, a, b, slow,
                            mva::ffd_reference_velocity(slow));
            mva::owffd(par, plans, work, omega, 0, sign, wa, slow);
            mva::owffd(par, plans, work, omega, 0, -sign, wb, slow);
            float scale = 0.0f;
            for (const cfloat z : wa) scale = std::max(scale, std::abs(z));
            EXPECT_LE(max_abs_diff(a, wa), 1e-5f * scale);
            EXPECT_LE(max_abs_diff(b, wb), 1e-5f * scale);
        }
    }
}

TEST(FfdPause, RepliesThatLetTheRunGoOn) {
    struct row {
        const char* reply;
        bool goes_on;
    };
    for (row t : {row{"", true}, row{"   ", true}, row{"continue", true}, row{"CONTINUE", true},
                  row{"  Cont \r", true}, row{"c", true}, row{"continues", false}, row{"go", false},
                  row{"stop", false}, row{"co ntinue", false}}) {
        EXPECT_EQ(mva::pause_reply_continues(t.reply), t.goes_on) << '"' << t.reply << '"';
    }
}

// ---------------------------------------------------------------------------
// Zero pivots: run the solver in a child process whose standard input is a
// pipe, a socket (neither is a terminal) or a terminal, capture its standard
// output.

enum class input_kind { pipe, socket, terminal };

struct child_result {
    int status = -1;  // exit status, or -1 when killed
    std::string out;
};

// The two ends of the child's standard input: [0] for the child, [1] for the
// parent to write replies into.  False when the kind cannot be made here.
bool make_input(input_kind in, int ends[2]) {
    if (in == input_kind::pipe) return pipe(ends) == 0;
    if (in == input_kind::socket) return socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    const int slave = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    ends[0] = slave;
    ends[1] = master;
    return true;
}

// Runs `body` in a child; prints "resumed" and exits 42 when it returns.
// Its standard input holds `reply`, then ends when `close_input` (end of
// file; at a terminal the end-of-file character).
child_result run_child(const std::function<void()>& body, input_kind in, const std::string& reply,
                       bool close_input = false) {
    int outp[2];
    int inp[2];
    if (pipe(outp) != 0 || !make_input(in, inp)) {
        ADD_FAILURE() << "cannot make the child's streams";
        return {};
    }
    // The input is written before the child starts: a child that does not
    // read it may be gone before a later write.
    if (!reply.empty() && write(inp[1], reply.data(), reply.size()) < 0) ADD_FAILURE();
    if (close_input) {
        if (in == input_kind::terminal) {
            if (write(inp[1], "\x04", 1) < 0) ADD_FAILURE();
        } else {
            close(inp[1]);
            inp[1] = -1;
        }
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], STDOUT_FILENO);
        dup2(inp[0], STDIN_FILENO);
        close(outp[0]);
        close(outp[1]);
        close(inp[0]);
        if (inp[1] >= 0) close(inp[1]);
        body();
        std::fputs("resumed\n", stdout);
        std::fflush(stdout);
        _exit(42);
    }
    close(outp[1]);
    close(inp[0]);
    child_result res;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd pfd{outp[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) > 0) {
            char buf[256];
            const ssize_t got = read(outp[0], buf, sizeof buf);
            if (got <= 0) break;
            res.out.append(buf, static_cast<std::size_t>(got));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "child did not finish; output so far:\n" << res.out;
            break;
        }
    }
    close(outp[0]);
    if (inp[1] >= 0) close(inp[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return res;
}

// b(0) = 0: the first pivot; b(1) - a(1) c(0)/b(0) = 0: a later one.
void first_pivot_system() {
    std::vector<cfloat> a{{0, 0}, {1, 0}}, b{{0, 0}, {1, 0}}, c{{1, 0}, {0, 0}}, r{{1, 0}, {1, 0}};
    std::vector<cfloat> u{{7, 7}, {7, 7}};
    mva::ctridag(a, b, c, r, u);
    if (u[0] != cfloat{7, 7} || u[1] != cfloat{7, 7}) std::fputs("u changed\n", stdout);
}
void later_pivot_system() {
    std::vector<cfloat> a{{0, 0}, {2, 0}}, b{{2, 0}, {1, 0}}, c{{1, 0}, {0, 0}}, r{{1, 0}, {1, 0}};
    std::vector<cfloat> u{{7, 7}, {7, 7}};
    mva::ctridag(a, b, c, r, u);
    if (u[0] != cfloat{7, 7} || u[1] != cfloat{7, 7}) std::fputs("u changed\n", stdout);
}

// Without a terminal nobody can answer: the pivot is reported and the run
// goes on at once, whatever the input holds, and never waits for a signal.
TEST(FfdPause, ZeroPivotWithoutATerminalReportsAndGoesOn) {
    struct row {
        void (*body)();
        const char* text;
        input_kind in;
    };
    for (row t : {row{first_pivot_system, "ctirdag: rewrite equations", input_kind::pipe},
                  row{later_pivot_system, "ctridag failed", input_kind::pipe},
                  row{later_pivot_system, "ctridag failed", input_kind::socket}}) {
        const child_result res = run_child(t.body, t.in, "quit\n");
        EXPECT_EQ(res.status, 42) << res.out;
        EXPECT_EQ(res.out, std::string(t.text) +
                               "\n(standard input is not a terminal: no pause; the line is left "
                               "as it was)\nresumed\n");
    }
}

TEST(FfdPause, OperatorReplyAtATerminal) {
    struct row {
        const char* reply;
        bool close_input;
        int status;
    };
    for (row t : {row{"  cont \n", false, 42}, row{"\n", false, 42}, row{"quit\n", false, 0},
                  row{"", true, 0}}) {
        const child_result res =
            run_child(later_pivot_system, input_kind::terminal, t.reply, t.close_input);
        EXPECT_EQ(res.status, t.status) << '"' << t.reply << '"';
        const std::string want = t.status == 42 ? "ctridag failed\nPAUSE prompt> resumed\n"
                                                : "ctridag failed\nPAUSE prompt> ";
        EXPECT_EQ(res.out, want) << '"' << t.reply << '"';
    }
}

// In the correction, a line whose step meets a zero pivot reports once and,
// when the operator lets the run go on, is left as it was before the step.
TEST(FfdPause, CorrectionLeavesFailedLineUnchanged) {
    auto body = [] {
        // dipop 15 has beta = 0, so with rho = 1 the diagonal is 1 - 2*trick:
        // trick = 0.5 makes the first pivot exactly zero on the one x line.
        const auto co = mva::ifd_coeffts(15);
        std::vector<cfloat> w{{1, 2}, {3, 4}, {5, 6}};
        const auto w0 = w;
        const std::vector<float> vel(3, 2000.0f);
        mva::ffd_correct(w, vel, co.alph, co.beta, 2000.0f, omega, dx, dy, dz, 3, 1, co.nstep, 1,
                         0.5f);
        if (w != w0) std::fputs("line changed\n", stdout);
    };
    const child_result res = run_child(body, input_kind::terminal, "continue\n");
    EXPECT_EQ(res.status, 42);
    EXPECT_EQ(res.out, "ctirdag: rewrite equations\nPAUSE prompt> resumed\n");
}

}  // namespace
