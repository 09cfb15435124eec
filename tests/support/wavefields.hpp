// Synthetic areal wavefields for a point diffractor in a homogeneous medium,
// and a configuration built by hand for their geometry.
//
// Sign conventions are those of the extrapolators: a slice is the inverse
// spatial transform of its spectrum, u(x) = sum_k U(k) exp(+i k x), and time
// enters as exp(-i w t).  A downgoing wave then carries exp(+i kz z) (the
// source side, stepped with sign +1), an upgoing wave exp(-i kz z) (the
// receiver side, stepped with sign -1).
//
// Source side: a plane wave per areal shot, W(w) exp(i w px (x - x_first))
// at every recorded trace (px = 0: the wavelet's spectrum at every trace).
// Receiver side: the field scattered by a point at (x0, y0, z0) lit by that
// plane wave, W(w) exp(i w (px (x0 - x_first) + q (z0 - zmin))) times the
// outgoing Green's function exp(i w s r) / (4 pi r) from the scatterer to the
// trace, q = sqrt(s^2 - px^2), and times -2 i w s: a point scatterer's field
// is the superposition of upgoing plane waves of amplitude i / (2 kz), and
// this factor makes their sum focus in phase (a positive zero-offset image)
// when it is continued down to the scatterer.
//
// One plane wave lights the scatterer from one direction only, so its
// subsurface-offset gathers do not focus in offset; several areal shots with
// ray parameters over a range synthesise a point source and do.
#pragma once

#include <complex>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "support/paths.hpp"

namespace sep {
class session;
}

namespace support {

using cfloat = std::complex<float>;

// Geometry of a small areal-shot problem.  Frequencies in Hz.
struct problem_geometry {
    int nhx = 16, nhy = 16;       // recorded traces
    float dx = 10, dy = 10;       // trace spacing
    float ox = 0, oy = 0;         // first trace
    int nw = 4;                   // frequencies
    float f0 = 10, df = 5;        // first frequency and spacing, Hz
    int nshots = 1, nreal = 1;    // areal shots, realizations
    int nz = 10;                  // image depths, recording depth first
    float dz = 10, zmin = 0;      // depth step, recording depth
    int noffx = 1, noffy = 1;     // subsurface offsets (centred on zero)
    float dhx = 0, dhy = 0;       // offset spacing; 0: the trace spacing
    int taper_x = 0, pad_x = 0, taper_y = 0, pad_y = 0;
    int nwblk = 9999, nzblk = 0;  // 0: a third of the depths
    int node = 1;
    std::string extrap = "ffd";
    bool dso = false;
    float expdso = 1;             // used when dso
};

// The configuration that the parameters and histories of `g` give, with the
// slowness grid equal to the image grid.
mva::ow_parms_areal hand_config(const problem_geometry& g);

// Ricker wavelet spectrum of peak frequency fp (Hz) at angular frequency w.
float ricker_spectrum(float w, float fp);

struct point_diffractor {
    float x0 = 0, y0 = 0, z0 = 0;  // scatterer position
    float slowness = 1.0f / 2000;  // of the homogeneous medium
    float amplitude = 1;           // scattering strength
    float fpeak = 25;              // Ricker peak frequency, Hz
    std::vector<float> px = {};    // ray parameter of each shot; empty: all 0
};

// Gathers (rec.hx.n, rec.hy.n, sou.w.n, shots, realizations), x fastest.
std::vector<cfloat> plane_wave_source(const mva::ow_parms_areal& p, const point_diffractor& d);
std::vector<cfloat> scattered_receiver(const mva::ow_parms_areal& p, const point_diffractor& d);

// A flat reflector at depth z in a homogeneous
// medium, lit by the plane waves of `px`: the receiver side is the reflected
// plane wave R W(w) exp(i w (px (x - x_first) + 2 q (z - zmin))),
// q = sqrt(s^2 - px^2), which images in phase with the source side at the
// reflector.
struct flat_reflector {
    float z = 0;                   // reflector depth
    float slowness = 1.0f / 2000;  // of the medium above it
    float reflectivity = 1;
    float fpeak = 25;              // Ricker peak frequency, Hz
    std::vector<float> px = {};    // ray parameter of each shot; empty: all 0
};
std::vector<cfloat> reflected_receiver(const mva::ow_parms_areal& p, const flat_reflector& r);

// Ray parameters of plane waves dipping by the given angles (degrees) in a
// medium of slowness s.
std::vector<float> dipping_plane_waves(float s, const std::vector<float>& degrees);

// Gathers of independent normal samples (real and imaginary parts), the
// same for the same seed.
std::vector<cfloat> random_gathers(const mva::ow_parms_areal& p, unsigned seed);

// Slowness on the image grid (kxm.n x kym.n x img.z.n): constant, or layered
// with slowness layer_s[k] from depth index layer_top[k] (0-based) down.
std::vector<float> constant_slowness(const mva::ow_parms_areal& p, float s);
std::vector<float> layered_slowness(const mva::ow_parms_areal& p,
                                    const std::vector<int>& layer_top,
                                    const std::vector<float>& layer_s);

// Writes DIR/TAG.H ("sou" or "rec"; complex, six axes, the sixth of one
// sample at the recording depth) and DIR/vel.H, through the data-set fixture
// writer.  Return the header paths.
std::string write_gathers(const std::filesystem::path& dir, const std::string& tag,
                          const mva::ow_parms_areal& p, const std::vector<cfloat>& data);
std::string write_slowness(const std::filesystem::path& dir, const mva::ow_parms_areal& p,
                           const std::vector<float>& vel);

// Command-line words naming the engine's four work data sets in DIR.
std::vector<std::string> work_set_args(const std::filesystem::path& dir);

// Opens the four work data sets of the engine for reading and writing and
// clears "bkgimg" to the zero image.
void open_work_sets(sep::session& s, const mva::ow_parms_areal& p, bool clear_image = true);

// A data-set session on a synthetic problem in a scratch directory: "sou",
// "rec" (and "vel" when given) written as inputs, the four work data sets
// opened and "bkgimg" cleared (unless `clear_image` is false, for images
// too large to write), and a run log in the directory.
class engine_session {
public:
    engine_session(const std::string& name, const mva::ow_parms_areal& p,
                   const std::vector<cfloat>& sou, const std::vector<cfloat>& rec,
                   const std::vector<float>& vel = {}, bool clear_image = true);
    ~engine_session();
    engine_session(const engine_session&) = delete;
    engine_session& operator=(const engine_session&) = delete;

    sep::session& session() { return *session_; }
    mva::run_log& log() { return *log_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The whole offset image of "bkgimg" or "Dimage"; stored and cleared.
    std::vector<float> read_image(const std::string& tag);
    void write_image(const std::string& tag, const std::vector<float>& image);
    // The lines of the run log so far.
    std::vector<std::string> log_lines() const;
    // Reopens work data set TAG with /dev/full as its binary: every write
    // fails as on a full disk.
    void send_to_full_device(const std::string& tag);

private:
    const mva::ow_parms_areal& p_;
    scratch_dir dir_;
    std::unique_ptr<sep::session> session_;
    std::unique_ptr<mva::run_log> log_;
};

}  // namespace support
