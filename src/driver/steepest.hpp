// The objective and gradient evaluations of the steepest-descent loop, and
// the start-up step that prepares their work data sets.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "driver/loop.hpp"
#include "imaging/wei.hpp"

namespace sep {
class session;
}

namespace mva {

// Closes and reopens "Dimage", "bkgimg", "bkws" and "bkwr", in this order,
// for reading and writing: an existing header is kept and appended to, a
// missing one is created.  The engine's windowed transfers of these data sets
// may start after it.
void init_files(sep::session& s);

// The bridge between the optimiser and the imaging engine.  It holds copies
// of the model under evaluation, the taper and the picks between
// fgeval_init and fgeval_close.
class steepest_mod : public evaluation {
public:
    steepest_mod(const ow_parms_areal& par, sep::session& s, run_log& log);

    void fgeval_init(std::span<const float> vel0_in, std::span<const float> taper_in, int iter_in,
                     std::optional<std::span<const float>> pick1_in) override;
    void fgeval_close() override;
    // Images every areal shot of every realization into an emptied "bkgimg"
    // and returns the offset-weighted energy; with `rited` the weighted image
    // goes to "Dimage", and the first shot's background slices to "bkws" and
    // "bkwr" for the gradient evaluation that follows at the same model.
    double feval(bool rited) override;
    // Back-projects the weighted image of every areal shot of the last
    // realization, moves the sum up one depth onto the slowness samples it
    // belongs to, smooths it on the knot grid when knot axes are set, edits
    // it above the horizon and outside the lateral window, and appends it to
    // "grad".  The result is the gradient itself, not its negative.
    void geval(std::span<double> g) override;

    bool holds_model() const { return held_; }

private:
    // The reference-slowness table of the model held, when the phase shift
    // with Lloyd quantisation is in use; empty otherwise.
    std::vector<float> reference_table() const;

    const ow_parms_areal& par_;
    sep::session& s_;
    run_log& log_;
    ow_wei_areal engine_;
    bool held_ = false;
    std::vector<float> vel0_, taper_;
    std::vector<float> vref_;  // reference_table() of the model held
    std::optional<std::vector<float>> pick1_;
    int iter_ = 0;
    // "bkws" and "bkwr" hold the background slices of the first shot of the
    // first realization for the model held (stored by feval(true)).
    bool background_ = false;
};

}  // namespace mva
