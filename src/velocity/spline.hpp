// Cubic B-spline parameterisation of a field on a regular grid.
//
// The model is a set of coefficients on a coarse regular grid of knots, the
// data is the field on the sample grid.  The forward operator B evaluates the
// spline sum at every data sample,
//     data(i) = sum_k spline(x(i) - X(k), dX) * modl(k),
// with x(i) = o + i*d on the data axis and X(k) = o + k*d on the knot axis
// (both in 32-bit), the kernel scaled by the knot spacing of its axis.  In two
// and three dimensions the basis is the product of one kernel per axis.  The
// adjoint B' spreads every data sample back onto the knots with the same
// weights, so <B m, d> = <m, B' d> up to rounding.
//
// Operator contract (adj, add, modl, data), returning status 0:
//   - add false clears the whole output span first (modl for the adjoint,
//     data for the forward operator); add true accumulates into it;
//   - the operator reads and writes only the leading elements of each span
//     (the knot grid and the data grid, x fastest), whatever the span length;
//   - spans shorter than their grid are refused with std::invalid_argument.
//
// The sums skip the exact zeros outside the kernel's support (two knot
// spacings each side) and the 2-D and 3-D operators contract one axis at a
// time, which gives the dense sum up to rounding at a small fraction of its
// cost.  One consequence: a non-finite operand value spreads only over the
// samples (or knots) within the kernel's reach, not over the whole output.
//
// The 2-D and 3-D operators run `nodes` OpenMP threads over the data's slowest
// axis (rows handed out one at a time).  In the adjoint each thread
// accumulates into its own copy of the knot grid, and the copies are added
// into the output in slot order after the loop.  In the forward operator each
// data row is computed whole by the thread that takes it, so it is written in
// place.
#pragma once

#include <span>

#include "config/types.hpp"

namespace mva {

// Uniform cubic B-spline scaled to knot spacing dx: support -2dx..2dx, value
// 2/3 at 0, 0 outside the support and for a NaN offset.  32-bit throughout.
float spline(float x, float dx);

// Thread count of the spline operators: `node`, or the team size of a parallel
// region started without a requested size when `node` is 9999.  Throws
// std::invalid_argument for any other value below 1.
int spline_nodes(int node);

// One-dimensional operator: data axis and knot axis.
struct spln1d_op {
    axis axd1;  // data axis
    axis axk1;  // knot axis
};

// Two-dimensional operator: data grid (axd1, ayd1), knot grid (axk1, ayk1).
struct spln2d_op {
    axis axd1, ayd1;
    axis axk1, ayk1;
    int node = 9999;  // run parameter `node`
};

// Three-dimensional operator: data grid (axd1, ayd1, azd1), knot grid
// (axk1, ayk1, azk1), both x fastest, then y, then z.
struct spln3d_op {
    axis axd1, ayd1, azd1;
    axis axk1, ayk1, azk1;
    int node = 9999;  // run parameter `node`
};

// The init routines copy the axes (deep copies).  They throw
// std::invalid_argument for a negative sample count or an invalid `node`.
spln1d_op base_spln1d_init(const axis& axd1_in, const axis& axk1_in);
spln2d_op base_spln2d_init(const axis& axd1_in, const axis& ayd1_in, const axis& axk1_in,
                           const axis& ayk1_in, int node);
spln3d_op base_spln3d_init(const axis& axd1_in, const axis& ayd1_in, const axis& azd1_in,
                           const axis& axk1_in, const axis& ayk1_in, const axis& azk1_in,
                           int node);

// The operators, on the calling thread (1-D) or on `nodes` threads (2-D, 3-D).
int base_spln1d_oper(const spln1d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data);
int base_spln2d_oper(const spln2d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data);
int base_spln3d_oper(const spln3d_op& op, bool adj, bool add, std::span<double> modl,
                     std::span<double> data);

// Cores of the 2-D and 3-D operators: add B modl into data (adj false) or
// B' data into modl (adj true).  The spans must hold their grids.
void base_spln2d(const spln2d_op& op, bool adj, std::span<double> modl, std::span<double> data);
void base_spln3d(const spln3d_op& op, bool adj, std::span<double> modl, std::span<double> data);

// Nothing to release (the operator objects own only their axis copies);
// kept so that every operator has its init, oper and close.  Return 0.
int base_spln1d_clos(const spln1d_op& op);
int base_spln2d_clos(const spln2d_op& op);
int base_spln3d_clos(const spln3d_op& op);

}  // namespace mva
