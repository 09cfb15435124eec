// Small iterative least-squares driver; see solver_tiny.hpp.
#include "velocity/solver_tiny.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "sep/format.hpp"

namespace mva {

void solver_tiny(std::span<float> m, std::span<const float> d, const tiny_operator& fop,
                 const tiny_stepper& stepper, int niter1, std::optional<std::span<const float>> m0,
                 std::optional<std::span<float>> resd) {
    // Both size checks precede any write, so a throw leaves m untouched.
    if (m0 && m0->size() < m.size())
        throw std::invalid_argument("solver_tiny: starting model shorter than the model");
    if (resd && resd->size() > d.size())
        throw std::invalid_argument("solver_tiny: residual output longer than the data");

    std::vector<float> rr(d.size());  // residual F m - d
    std::vector<float> g(m.size());   // gradient F' rr
    std::vector<float> gg(d.size());  // F g

    // With m at zero, F m - d is just -d, so no operator call is needed.
    std::ranges::transform(d, rr.begin(), [](float v) { return -v; });
    std::ranges::fill(m, 0.0f);
    if (m0) {
        std::copy_n(m0->begin(), m.size(), m.begin());
        // add is true here so that F m0 accumulates onto the -d already in rr.
        fop(false, true, m, rr);  // rr = F m0 - d
    }
    for (int iter = 1; iter <= niter1; ++iter) {
        fop(true, false, g, rr);
        std::cerr << fmt::free_line({"passei 00"}) << '\n';
        fop(false, false, g, gg);
        std::cerr << fmt::free_line({"passei 01"}) << '\n';
        // Only the stepper changes rr inside the loop; it is not recomputed from m, so any
        // mismatch carries into the next gradient and into resd.
        stepper(false, m, g, rr, gg);
        std::cerr << fmt::free_line({"passei 02"}) << '\n';
    }
    // With niter1 at zero or below, this is the starting residual.
    if (resd) std::copy_n(rr.begin(), resd->size(), resd->begin());
}

}  // namespace mva
