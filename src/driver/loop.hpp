// Steepest descent with a backtracking line search, optional box bounds and
// a parabolic refinement of the step.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace mva {

// What the optimiser needs of the evaluation module.  Every evaluation is
// bracketed by fgeval_init and fgeval_close.
class evaluation {
public:
    virtual ~evaluation() = default;
    virtual void fgeval_init(std::span<const float> vel0, std::span<const float> taper, int iter,
                             std::optional<std::span<const float>> pick1) = 0;
    virtual void fgeval_close() = 0;
    // Objective of the model held; with `rited` the weighted image is stored.
    virtual double feval(bool rited) = 0;
    // Smoothed and edited gradient of the model held, the gradient itself
    // (the loop steps against it).
    virtual void geval(std::span<double> g) = 0;
};

// Euclidean norm, summed and rooted in 64 bits, rounded to 32.
float norm(std::span<const double> x);

// The model arrays the loop works on (all model volumes).
struct loop_arrays {
    std::span<double> x, xn, dx, g;
    std::span<const float> l, u;  // box bounds; empty without bounds
    std::span<const float> taper;
    std::optional<std::span<const float>> pick1;
};

struct loop_streams {
    std::ostream& out;  // iteration lines
    std::ostream& err;  // direction range and bound messages
    // Appends a model frame: "n4" = iters, then the 32-bit frame.
    std::function<void(int iters, std::span<const float> frame)> write_frame;
};

struct loop_result {
    float err = 1.0f;  // norm of the last gradient
    int iters = 1;     // frames written (1 for the starting model)
};

loop_result steepest_descent(evaluation& ev, const loop_arrays& a, int max_iters, bool bounds,
                             const loop_streams& io);

// An objective or a norm truncated toward zero and right-aligned in w
// columns; a value that needs more columns widens the field (the objective
// of a real survey has far more digits than the field), and a value that
// is not finite is written NaN, Inf or -Inf.
std::string trunc_field(double v, int w);

}  // namespace mva
