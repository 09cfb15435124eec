#include "driver/loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "sep/format.hpp"

namespace mva {

float norm(std::span<const double> x) {
    double s = 0.0;
    for (const double v : x) s += v * v;
    return static_cast<float>(std::sqrt(s));
}

namespace {

// Right-aligned in at least w columns: a wider text widens the field.
std::string widening(std::string text, int w) {
    const size_t width = static_cast<size_t>(std::max(w, 0));
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

std::string trunc_field(double v, int w) {
    if (!std::isfinite(v)) return widening(std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf", w);
    // Truncated toward zero; a value beyond the 64-bit range is written in
    // whole units all the same.
    const double t = std::trunc(v);
    if (std::abs(t) < 9.0e18) return widening(std::to_string(static_cast<long long>(t)), w);
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", t);
    return widening(digits, w);
}

namespace {

std::vector<float> to_float(std::span<const double> x) {
    std::vector<float> f(x.size());
    std::transform(x.begin(), x.end(), f.begin(), [](double v) { return static_cast<float>(v); });
    return f;
}

// x = xn + lam*dx, the 32-bit step widened to 64 bits.
void trial(const loop_arrays& a, float lam) {
    const double l64 = lam;
    for (size_t i = 0; i < a.x.size(); ++i) a.x[i] = a.xn[i] + l64 * a.dx[i];
}

// Every extrapolator divides by the slowness: a trial model with a sample
// that is zero, negative or not finite is never handed to the engine.
bool unphysical(const loop_arrays& a) {
    for (const double v : a.x) {
        if (!(v > 0.0) || !std::isfinite(v)) return true;
    }
    return false;
}

// A trial objective that is not a number counts as larger than any other.
double squared(double f) { return std::isfinite(f) ? f * f : std::numeric_limits<double>::infinity(); }

// A sample of model m on or beyond a bound counts as a violation.
bool outside_box(const loop_arrays& a, std::span<const double> m) {
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i] <= static_cast<double>(a.l[i]) || m[i] >= static_cast<double>(a.u[i])) return true;
    }
    return false;
}

double objective_at(evaluation& ev, const loop_arrays& a, int iters) {
    const std::vector<float> v = to_float(a.x);
    ev.fgeval_init(v, a.taper, iters, a.pick1);
    const double f = ev.feval(false);
    ev.fgeval_close();
    return f;
}

}  // namespace

loop_result steepest_descent(evaluation& ev, const loop_arrays& a, int max_iters, bool bounds,
                             const loop_streams& io) {
    loop_result r;
    float tolerance = 0.0f;
    while (r.iters <= max_iters) {
        const int iters = r.iters;

        // Objective, weighted image and gradient of the current model.
        {
            const std::vector<float> v = to_float(a.x);
            ev.fgeval_init(v, a.taper, iters, a.pick1);
        }
        double fn = ev.feval(true);
        ev.geval(a.g);
        ev.fgeval_close();

        // Gradient norm; the tolerance is fixed by the first iteration.
        r.err = norm(a.g);
        if (iters == 1) tolerance = 1e-8f * r.err + 1e-5f;

        // Direction scaled so that its largest entry equals the smallest model value.
        double gmax = 0.0;
        for (const double gi : a.g) gmax = std::max(gmax, std::abs(gi));
        const double xmin = *std::min_element(a.x.begin(), a.x.end());

        bool stepped = false;
        float lam3 = 0.0f;
        const double f0sq = fn * fn;
        float lam = 1.0f;             // the trial step, then the one the backtracking ends on
        double ft = 0.0, ftsq = 0.0;  // its objective and the square
        if (!std::isfinite(gmax)) {
            // A gradient that is not a number gives no direction either.
            std::fill(a.dx.begin(), a.dx.end(), 0.0);
            io.err << fmt::free_line({"gradient not finite: the model is left unchanged"}) << '\n';
        } else if (gmax == 0.0) {
            // A zero gradient gives no direction: the model stays as it is.
            std::fill(a.dx.begin(), a.dx.end(), 0.0);
            io.err << fmt::free_line({"zero gradient: the model is left unchanged"}) << '\n';
        } else if (bounds && outside_box(a, a.xn)) {
            // No step from a model on or outside the box can end strictly inside it.
            std::fill(a.dx.begin(), a.dx.end(), 0.0);
            io.err << fmt::free_line({"model lies on or outside the box bounds: no step taken"})
                   << '\n';
        } else {
            for (size_t i = 0; i < a.dx.size(); ++i) a.dx[i] = (a.g[i] / gmax) * (0.0 - xmin);
            stepped = true;
        }

        if (stepped) {
            const auto [dmin, dmax] = std::minmax_element(a.dx.begin(), a.dx.end());
            io.err << fmt::free_line({*dmin, *dmax}) << '\n';

            // Full step, halved until it lies strictly inside the box
            // (and holds a usable slowness everywhere).
            trial(a, lam);
            if (bounds) {
                while (outside_box(a, a.x)) {
                    lam *= 0.5f;
                    io.err << fmt::free_line({"1) Bound reached - recomputing lam3", lam}) << '\n';
                    trial(a, lam);
                }
            }
            while (unphysical(a) && lam > 0.0f) {
                lam *= 0.5f;
                io.err << fmt::free_line({"non-positive slowness - recomputing lam3", lam}) << '\n';
                trial(a, lam);
            }
            // Backtracking while the squared objective grows.
            ft = objective_at(ev, a, iters);
            ftsq = squared(ft);
            while (ftsq > f0sq && lam > 1.0e-5f) {
                lam *= 0.5f;
                trial(a, lam);
                if (bounds && outside_box(a, a.x)) {
                    io.err << fmt::free_line({"2) Bound reached - recomputing lam3", lam}) << '\n';
                    continue;
                }
                if (unphysical(a)) continue;
                ft = objective_at(ev, a, iters);
                ftsq = squared(ft);
                io.out << "01) fn = " << trunc_field(fn, 7) << " ft = " << trunc_field(ft, 9) << '\n';
            }

            if (!std::isfinite(ft)) {
                // Not one trial step has a finite objective: nothing is known
                // to be better than the current model.
                io.err << fmt::free_line({"objective not finite at every trial step: the model is "
                                          "left unchanged"})
                       << '\n';
                lam3 = 0.0f;
                stepped = false;
            }
        }

        if (stepped) {
            // Parabola through (0, f0^2), (lam/2, f2^2), (lam, ft^2).
            lam3 = 0.5f * lam;
            trial(a, lam3);
            double f2 = objective_at(ev, a, iters);
            const double h20 = (squared(f2) - f0sq) / lam3;
            const double h32 = (ftsq - squared(f2)) / static_cast<double>(lam - lam3);
            const double h320 = (h32 - h20) / lam;
            const float vertex = static_cast<float>(0.5 * (lam3 - h20 / h320));
            bool keep_vertex = false;
            if (std::isfinite(vertex)) {
                lam3 = vertex;
                trial(a, lam3);
                if (unphysical(a)) {
                    io.err << fmt::free_line({"vertex gives a non-positive slowness: taking the step",
                                              lam})
                           << '\n';
                } else if (bounds && outside_box(a, a.x)) {
                    // A model on or beyond a bound would leave no step from
                    // it inside the box: the step, which lies inside, is kept.
                    io.err << fmt::free_line({"vertex lies on or outside the bounds: taking the step",
                                              lam})
                           << '\n';
                } else {
                    f2 = objective_at(ev, a, iters);
                    io.out << "02) fn = " << trunc_field(fn, 7) << " ft = " << trunc_field(ft, 9)
                           << " f2 = " << trunc_field(f2, 9) << '\n';
                    // The vertex only when its squared objective is below the step's.
                    keep_vertex = ftsq > squared(f2);
                }
            } else {
                // A flat fit has no vertex: the step itself is taken.
                io.err << fmt::free_line({"parabola has no finite vertex: taking the step", lam})
                       << '\n';
            }
            if (keep_vertex) {
                fn = f2;
            } else {
                lam3 = lam;
                fn = ft;
            }
        }

        // Update of the model by the step taken.
        const double l64 = lam3;
        for (size_t i = 0; i < a.xn.size(); ++i) a.xn[i] = a.xn[i] + l64 * a.dx[i];
        std::copy(a.xn.begin(), a.xn.end(), a.x.begin());

        // Iteration lines and the new frame of the model.
        io.out << "Iteration = " << fmt::int_field(iters, 4) << " error=" << trunc_field(r.err, 11)
               << '\n';
        io.out << "03) fn = " << trunc_field(fn, 7) << '\n';
        io.out.flush();
        r.iters = iters + 1;
        io.write_frame(r.iters, to_float(a.x));

        // Stop on the gradient tolerance.
        if (!(r.err > tolerance)) break;
    }
    return r;
}

}  // namespace mva
