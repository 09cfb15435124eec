// Cubic B-spline operators; see spline.hpp.
#include "velocity/spline.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/params.hpp"

namespace mva {

float spline(float x, float dx) {
    if (std::isnan(x)) return 0.0f;
    const float dx2 = 2.0f * dx;
    const float dx3 = dx * dx * dx;
    if (x < -dx2) return 0.0f;
    if (x < -dx) {
        const float t = x + dx2;
        return t * t * t / 6.0f / dx3;
    }
    if (x < 0.0f) {
        const float mx = -x;
        return 0.5f * (mx * mx * mx) / dx3 + 0.6666667f - x * x / (dx * dx);
    }
    if (x < dx) return 0.5f * (x * x * x) / dx3 + 0.6666667f - x * x / (dx * dx);
    if (x <= dx2) {
        const float t = dx2 - x;
        return t * t * t / 6.0f / dx3;
    }
    return 0.0f;
}

namespace {

void check_node(int node) {
    if (node != 9999 && node < 1)
        throw std::invalid_argument("spline operators: node must be 9999 or a positive count, got " +
                                    std::to_string(node));
}

}  // namespace

int spline_nodes(int node) {
    if (node != 9999) check_node(node);
    return nodes_of(node);
}

namespace {

// Kernel weights of one data axis against one knot axis, without the zeros
// outside the support: data sample i meets knots first[i] ... first[i] + len - 1
// with weights w[start[i]] ... w[start[i+1] - 1].
struct kernel_rows {
    std::vector<int> first;
    std::vector<std::size_t> start;
    std::vector<float> w;

    int size(int i) const { return static_cast<int>(start[i + 1] - start[i]); }
    const float* row(int i) const { return w.data() + start[i]; }
};

kernel_rows make_rows(const axis& ad, const axis& ak) {
    kernel_rows r;
    const int nd = ad.n, nk = ak.n;
    r.first.resize(nd);
    r.start.resize(static_cast<std::size_t>(nd) + 1, 0);
    const float dk = ak.d, dk2 = 2.0f * dk;
    // With a positive finite knot spacing and finite knot positions, x - X(k)
    // is non-increasing in k (rounding is monotone), so the knots within
    // -2dk <= x - X(k) <= 2dk, the only ones with a non-zero weight, form one
    // run found by bisection.  Anything else is scanned knot by knot.
    const bool ordered = nk > 0 && std::isfinite(dk) && dk > 0.0f && std::isfinite(ak.o) &&
                         std::isfinite(ak.value(nk - 1));
    std::vector<float> scan;
    for (int i = 0; i < nd; ++i) {
        const float x = ad.value(i);
        int k0 = 0, k1 = nk;
        if (ordered) {
            auto kbeg = [&](int k) { return x - ak.value(k) > dk2; };
            auto kend = [&](int k) { return x - ak.value(k) >= -dk2; };
            int lo = 0, hi = nk;  // first k with !kbeg(k)
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (kbeg(mid)) lo = mid + 1; else hi = mid;
            }
            k0 = lo;
            hi = nk;  // first k >= k0 with !kend(k)
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (kend(mid)) lo = mid + 1; else hi = mid;
            }
            k1 = lo;
        }
        scan.clear();
        for (int k = k0; k < k1; ++k) scan.push_back(spline(x - ak.value(k), dk));
        // Trim exact zeros at both ends (the support's end points, or every
        // knot of a degenerate axis).
        std::size_t b = 0, e = scan.size();
        while (b < e && scan[b] == 0.0f) ++b;
        while (e > b && scan[e - 1] == 0.0f) --e;
        r.first[i] = k0 + static_cast<int>(b);
        r.w.insert(r.w.end(), scan.begin() + static_cast<std::ptrdiff_t>(b),
                   scan.begin() + static_cast<std::ptrdiff_t>(e));
        r.start[i + 1] = r.w.size();
    }
    return r;
}

void check_count(const axis& a, const char* name) {
    if (a.n < 0)
        throw std::invalid_argument(std::string("spline operators: negative sample count on axis ") +
                                    name);
}

std::size_t count(const axis& a) { return static_cast<std::size_t>(a.n); }

// Size check of the operands, then the output cleared unless `add`.  The
// clearing runs on `nodes` threads (a 200^3 grid takes as long to clear on one thread
// as the smoothing itself on eight).
void prepare(bool adj, bool add, std::span<double> modl, std::size_t nmodl, std::span<double> data,
             std::size_t ndata, int nodes = 1) {
    if (modl.size() < nmodl)
        throw std::invalid_argument("spline operators: model holds " + std::to_string(modl.size()) +
                                    " values, the knot grid " + std::to_string(nmodl));
    if (data.size() < ndata)
        throw std::invalid_argument("spline operators: data holds " + std::to_string(data.size()) +
                                    " values, the data grid " + std::to_string(ndata));
    if (add) return;
    const std::span<double> out = adj ? modl : data;
    if (nodes == 1 || out.size() < 65536) {
        std::ranges::fill(out, 0.0);
        return;
    }
    const std::size_t chunk = 8192;
    const std::ptrdiff_t nchunks = static_cast<std::ptrdiff_t>((out.size() + chunk - 1) / chunk);
#pragma omp parallel for num_threads(nodes) schedule(static)
    for (std::ptrdiff_t c = 0; c < nchunks; ++c) {
        const std::size_t b = static_cast<std::size_t>(c) * chunk;
        std::ranges::fill(out.subspan(b, std::min(chunk, out.size() - b)), 0.0);
    }
}

// p(kx) += sx(ix, kx) * d(ix) over one data x line: the x part of the adjoint.
void spread_x(const kernel_rows& rx, const double* d, double* p) {
    for (std::size_t ix = 0; ix < rx.first.size(); ++ix) {
        const int i = static_cast<int>(ix);
        const float* w = rx.row(i);
        double* pk = p + rx.first[ix];
        for (int j = 0, len = rx.size(i); j < len; ++j) pk[j] += static_cast<double>(w[j]) * d[ix];
    }
}

// out(ix) += sum_kx sx(ix, kx) * p(kx) over one data x line: the x part of the
// forward operator.
void gather_x(const kernel_rows& rx, const double* p, double* out) {
    for (std::size_t ix = 0; ix < rx.first.size(); ++ix) {
        const int i = static_cast<int>(ix);
        const float* w = rx.row(i);
        const double* pk = p + rx.first[ix];
        double acc = 0.0;
        for (int j = 0, len = rx.size(i); j < len; ++j) acc += static_cast<double>(w[j]) * pk[j];
        out[ix] += acc;
    }
}

// y += x * a over n values.
void add_scaled(double* y, const double* x, double a, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) y[k] += x[k] * a;
}

// Adds the per-thread copies of the knot grid into the output, slot by slot.
void sum_copies(std::span<double> modl, const std::vector<double>& modelo, int nodes,
                std::size_t nm) {
    for (int t = 0; t < nodes; ++t) {
        const double* c = modelo.data() + static_cast<std::size_t>(t) * nm;
        for (std::size_t j = 0; j < nm; ++j) modl[j] += c[j];
    }
}

}  // namespace

spln1d_op base_spln1d_init(const axis& axd1_in, const axis& axk1_in) {
    check_count(axd1_in, "axd1");
    check_count(axk1_in, "axk1");
    return spln1d_op{axd1_in, axk1_in};
}

spln2d_op base_spln2d_init(const axis& axd1_in, const axis& ayd1_in, const axis& axk1_in,
                           const axis& ayk1_in, int node) {
    check_count(axd1_in, "axd1");
    check_count(ayd1_in, "ayd1");
    check_count(axk1_in, "axk1");
    check_count(ayk1_in, "ayk1");
    check_node(node);
    return spln2d_op{axd1_in, ayd1_in, axk1_in, ayk1_in, node};
}

spln3d_op base_spln3d_init(const axis& axd1_in, const axis& ayd1_in, const axis& azd1_in,
                           const axis& axk1_in, const axis& ayk1_in, const axis& azk1_in,
                           int node) {
    check_count(axd1_in, "axd1");
    check_count(ayd1_in, "ayd1");
    check_count(azd1_in, "azd1");
    check_count(axk1_in, "axk1");
    check_count(ayk1_in, "ayk1");
    check_count(azk1_in, "azk1");
    check_node(node);
    return spln3d_op{axd1_in, ayd1_in, azd1_in, axk1_in, ayk1_in, azk1_in, node};
}

int base_spln1d_oper(const spln1d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data) {
    prepare(adj, add, modl, count(op.axk1), data, count(op.axd1));
    const kernel_rows rx = make_rows(op.axd1, op.axk1);
    // Data sample outer, knot inner, as in the dense sum.
    for (int i = 0; i < op.axd1.n; ++i) {
        const float* w = rx.row(i);
        const int k0 = rx.first[i], len = rx.size(i);
        if (adj) {
            for (int j = 0; j < len; ++j) modl[k0 + j] += static_cast<double>(w[j]) * data[i];
        } else {
            for (int j = 0; j < len; ++j) data[i] += static_cast<double>(w[j]) * modl[k0 + j];
        }
    }
    return 0;
}

namespace {

// The 2-D core on `nodes` threads.
void spln2d_core(const spln2d_op& op, bool adj, std::span<double> modl, std::span<double> data,
                 int nodes) {
    const int ndx = op.axd1.n, ndy = op.ayd1.n;
    const std::size_t nkx = count(op.axk1), nky = count(op.ayk1);
    const std::size_t nm = nkx * nky;
    const kernel_rows rx = make_rows(op.axd1, op.axk1);
    const kernel_rows ry = make_rows(op.ayd1, op.ayk1);

    // Per-thread workspaces: one knot-x line, and for the adjoint the copies
    // of the knot grid (`modelo`).
    std::vector<double> line(static_cast<std::size_t>(nodes) * nkx);
    std::vector<double> modelo(adj ? static_cast<std::size_t>(nodes) * nm : 0);

#pragma omp parallel num_threads(nodes)
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        double* p = line.data() + t * nkx;
#pragma omp for schedule(dynamic, 1)
        for (int iy = 0; iy < ndy; ++iy) {
            const float* wy = ry.row(iy);
            const int ky0 = ry.first[iy], ly = ry.size(iy);
            if (ly == 0) continue;
            double* drow = data.data() + static_cast<std::size_t>(iy) * ndx;
            std::fill(p, p + nkx, 0.0);
            if (adj) {
                // p(kx) = sum_ix sx * data(ix, iy); copy(kx, ky) += p(kx) * sy.
                spread_x(rx, drow, p);
                double* c = modelo.data() + t * nm;
                for (int j = 0; j < ly; ++j)
                    add_scaled(c + static_cast<std::size_t>(ky0 + j) * nkx, p, wy[j], nkx);
            } else {
                // p(kx) = sum_ky sy * modl(kx, ky); data(ix, iy) += sum_kx sx * p(kx).
                for (int j = 0; j < ly; ++j)
                    add_scaled(p, modl.data() + static_cast<std::size_t>(ky0 + j) * nkx, wy[j], nkx);
                gather_x(rx, p, drow);
            }
        }
    }
    if (adj) sum_copies(modl, modelo, nodes, nm);
}

// The 3-D core on `nodes` threads.
void spln3d_core(const spln3d_op& op, bool adj, std::span<double> modl, std::span<double> data,
                 int nodes) {
    const int ndx = op.axd1.n, ndy = op.ayd1.n, ndz = op.azd1.n;
    const std::size_t nkx = count(op.axk1), nky = count(op.ayk1), nkz = count(op.azk1);
    const std::size_t nkxy = nkx * nky, nm = nkxy * nkz;
    const std::size_t ndxy = count(op.axd1) * count(op.ayd1);
    const std::size_t nline = nkx * count(op.ayd1);  // knot x by data y
    const kernel_rows rx = make_rows(op.axd1, op.axk1);
    const kernel_rows ry = make_rows(op.ayd1, op.ayk1);
    const kernel_rows rz = make_rows(op.azd1, op.azk1);

    // Per-thread workspaces: a (knot x, data y) plane and a (knot x, knot y)
    // plane, and for the adjoint the copies of the knot grid (`modelo`).
    const std::size_t nt = static_cast<std::size_t>(nodes);
    std::vector<double> pxy(nt * nline), qxy(nt * nkxy);
    std::vector<double> modelo(adj ? nt * nm : 0);

#pragma omp parallel num_threads(nodes)
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        double* p = pxy.data() + t * nline;  // p(kx, iy)
        double* q = qxy.data() + t * nkxy;   // q(kx, ky)
#pragma omp for schedule(dynamic, 1)
        for (int iz = 0; iz < ndz; ++iz) {
            const float* wz = rz.row(iz);
            const int kz0 = rz.first[iz], lz = rz.size(iz);
            if (lz == 0) continue;
            const std::size_t zoff = static_cast<std::size_t>(iz) * ndxy;
            std::fill(p, p + nline, 0.0);
            std::fill(q, q + nkxy, 0.0);
            if (adj) {
                // p(kx, iy) = sum_ix sx * data(ix, iy, iz)
                for (int iy = 0; iy < ndy; ++iy) {
                    if (ry.size(iy) == 0) continue;  // row meets no knot in y
                    spread_x(rx, data.data() + zoff + static_cast<std::size_t>(iy) * ndx,
                             p + static_cast<std::size_t>(iy) * nkx);
                }
                // q(kx, ky) = sum_iy p(kx, iy) * sy
                for (int iy = 0; iy < ndy; ++iy) {
                    const float* wy = ry.row(iy);
                    const int ky0 = ry.first[iy], ly = ry.size(iy);
                    const double* prow = p + static_cast<std::size_t>(iy) * nkx;
                    for (int j = 0; j < ly; ++j)
                        add_scaled(q + static_cast<std::size_t>(ky0 + j) * nkx, prow, wy[j], nkx);
                }
                // copy(kx, ky, kz) += q(kx, ky) * sz
                double* c = modelo.data() + t * nm;
                for (int j = 0; j < lz; ++j)
                    add_scaled(c + static_cast<std::size_t>(kz0 + j) * nkxy, q, wz[j], nkxy);
            } else {
                // q(kx, ky) = sum_kz sz * modl(kx, ky, kz)
                for (int j = 0; j < lz; ++j)
                    add_scaled(q, modl.data() + static_cast<std::size_t>(kz0 + j) * nkxy, wz[j], nkxy);
                // p(kx, iy) = sum_ky sy * q(kx, ky)
                for (int iy = 0; iy < ndy; ++iy) {
                    const float* wy = ry.row(iy);
                    const int ky0 = ry.first[iy], ly = ry.size(iy);
                    double* prow = p + static_cast<std::size_t>(iy) * nkx;
                    for (int j = 0; j < ly; ++j)
                        add_scaled(prow, q + static_cast<std::size_t>(ky0 + j) * nkx, wy[j], nkx);
                }
                // data(ix, iy, iz) += sum_kx sx * p(kx, iy)
                for (int iy = 0; iy < ndy; ++iy) {
                    if (ry.size(iy) == 0) continue;  // row meets no knot in y
                    gather_x(rx, p + static_cast<std::size_t>(iy) * nkx,
                             data.data() + zoff + static_cast<std::size_t>(iy) * ndx);
                }
            }
        }
    }
    if (adj) sum_copies(modl, modelo, nodes, nm);
}

}  // namespace

void base_spln2d(const spln2d_op& op, bool adj, std::span<double> modl, std::span<double> data) {
    spln2d_core(op, adj, modl, data, spline_nodes(op.node));
}

void base_spln3d(const spln3d_op& op, bool adj, std::span<double> modl, std::span<double> data) {
    spln3d_core(op, adj, modl, data, spline_nodes(op.node));
}

// The thread count is settled once per call: with node 9999 it takes a
// parallel region to find.
int base_spln2d_oper(const spln2d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data) {
    const int nodes = spline_nodes(op.node);
    prepare(adj, add, modl, count(op.axk1) * count(op.ayk1), data,
            count(op.axd1) * count(op.ayd1), nodes);
    spln2d_core(op, adj, modl, data, nodes);
    return 0;
}

int base_spln3d_oper(const spln3d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data) {
    const int nodes = spline_nodes(op.node);
    prepare(adj, add, modl, count(op.axk1) * count(op.ayk1) * count(op.azk1), data,
            count(op.axd1) * count(op.ayd1) * count(op.azd1), nodes);
    spln3d_core(op, adj, modl, data, nodes);
    return 0;
}

int base_spln1d_clos(const spln1d_op&) { return 0; }
int base_spln2d_clos(const spln2d_op&) { return 0; }
int base_spln3d_clos(const spln3d_op&) { return 0; }

}  // namespace mva
