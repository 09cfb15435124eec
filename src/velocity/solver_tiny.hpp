// A small driver for iterative linear least squares: fits m so that F m
// matches d.  Each iteration computes the gradient g = F' rr of the residual
// rr = F m - d and its image gg = F g, and hands the step to the caller's
// stepper, which updates m and rr together.
#pragma once

#include <functional>
#include <optional>
#include <span>

namespace mva {

// The operator F under the contract (adj, add, model, data): add false clears
// the output first; adj false adds F model into data, adj true adds F' data
// into model.  The status is not examined.
using tiny_operator =
    std::function<int(bool adj, bool add, std::span<float> model, std::span<float> data)>;

// The step: called with the flag `forget` (always false here), then m, g, rr
// and gg.  It must move m and rr consistently (rr stays F m - d, knowing that
// gg = F g).  The status is not examined.
using tiny_stepper = std::function<int(bool forget, std::span<float> m, std::span<const float> g,
                                       std::span<float> rr, std::span<const float> gg)>;

// Runs `niter1` iterations from m = 0, or from m = m0 (which must hold at
// least m.size() values; the leading ones are used).  After each of the three
// steps of an iteration writes "passei 00", "passei 01", "passei 02" on
// standard error.  When `resd` is given (at most d.size() values), it
// receives the leading values of the final residual.  Throws
// std::invalid_argument for a short m0 or a long resd.
void solver_tiny(std::span<float> m, std::span<const float> d, const tiny_operator& fop,
                 const tiny_stepper& stepper, int niter1,
                 std::optional<std::span<const float>> m0 = std::nullopt,
                 std::optional<std::span<float>> resd = std::nullopt);

}  // namespace mva
