// The run configuration: every run parameter but the main program's own, the
// grids and axes derived from the input data sets, and the frequency and depth
// blocks.  `owparam` fills it once at start-up; afterwards every module
// receives it by const reference.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/types.hpp"

namespace sep {
class session;
}

namespace mva {

struct ow_parms_areal {
    // Grids and axes.
    mod_grid img;        // image grid
    velo v;              // grid of "vel"
    dat_grid rec, sou;   // geometry of "rec" and "sou"
    axis kxm, kym;       // lateral wavenumbers; `all` angular, FFT storage order
    axis axk, ayk, azk;  // knot axes of the gradient smoothing (all zero when unset)
    int axkn = 99999, aykn = 99999, azkn = 99999;  // raw knot parameters
    float axkd = 1, aykd = 1, azkd = 1;
    float axko = 0, ayko = 0, azko = 0;
    block wblock, zblock;  // frequency blocks over sou.w, depth blocks over img.z

    // Derived geometry.
    int nreal = 1;  // realizations (axis 5 of "sou")
    float zmin = 0, zmax = 0;  // recording depth, bottom depth of the image
    int nz = 0;                // image depth samples
    // Slowness-grid depth indices of zmin and zmax, 0-based here (the depth
    // banner prints them 1-based).
    int nzmin = 0, nzmax = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int nx = 0, ny = 0;
    int nsecdimx = 0, nsecdimy = 0;
    float dsecdimx = 0, osecdimx = 0, dsecdimy = 0, osecdimy = 0;
    float pi = 3.1415927f;

    // Extrapolator.
    int node = 9999;            // thread count; 9999: default team size
    std::string extrap = "ffd"; // "ffd..." or "pspi..."
    int dipop = 45;             // coefficient set of the implicit correction
    float trick = 0.14f;        // constant of the implicit correction
    int nref = 1;               // reference slownesses per depth
    bool lloyd = false;         // references by Lloyd quantisation
    float min_r_pct = 0.01f;    // smallest region as a fraction of the samples
    float min_s_pct = 0.09f;    // smallest relative gap between neighbouring centres
    bool perc_start = false;    // quantile starting centres
    float slow_own = -1.0f;     // fixed first starting centre when positive
    int niter_over = -1;        // Lloyd iteration count; -1: the quantiser's own
    float vsal = 0;             // salt velocity of the evenly spaced references

    // Objective and inversion.
    bool dso = false;
    float expdso = 0;           // 0 unless dso
    bool renorm = false;
    bool inversion = false;
    bool resmig = false, resmig_lin = false;

    // Padding and taper.
    int tapertrx = 0, padtracesx = 0, tapertry = 0, padtracesy = 0;

    // Lateral window of the gradient edit.
    float xv_min = 0, xv_max = 0, yv_min = 0, yv_max = 0;

    int jhx = 1, jhy = 1;  // factors in the default offset spacings

    // MPI process number.  Process 0 alone writes the output data sets, the
    // run log and the lines on standard output and standard error.  The others
    // compute the same inversion; mva_main gives them private copies of every
    // data set they write and sends their standard output and standard error
    // to /dev/null, so a module may skip such writes on them but need not.
    int mpi_rank = 0;

    // Frequency-block counter of the gradient pass (kept as a loop variable
    // there; present for completeness).
    int iwb = 0;

    bool is_ffd() const { return extrap.compare(0, 3, "ffd") == 0; }
    bool is_pspi() const { return extrap.compare(0, 4, "pspi") == 0; }
    bool primary() const { return mpi_rank == 0; }
    // The gradient is smoothed on the knot grid when nxk or nzk was given.
    bool knots_set() const { return axkn != 99999 || azkn != 99999; }
};

// Reads and checks the whole configuration; stops the run through the
// data-set layer's error exit on a missing parameter or a failed check.
// With `mpi_rank` other than 0 no line is written on standard error.
// `before_outputs`, when given, is called once the grids are known and
// before the first output data set is created (the run's own checks of its
// files go there).
ow_parms_areal owparam(sep::session& s, int mpi_rank = 0,
                       const std::function<void(const ow_parms_areal&)>& before_outputs = {});

// A real parameter that the computation uses (with or without a default):
// a value that is not a finite number stops the run naming it.
float finite_param(sep::session& s, std::string_view name, float def);
float finite_param(sep::session& s, std::string_view name);

// The thread count of the engine and spline loops: `node`, or the default
// team size of a parallel region when `node` is 9999.
int nodes_of(int node);

// Broadcasts the knot spacing axk.d from process 0 (does nothing when MPI is
// not running, as in the unit tests).
void owparm_bcast(ow_parms_areal& p);

}  // namespace mva
