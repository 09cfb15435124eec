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
// trace, q = sqrt(s^2 - px^2).
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "driver/config/params.hpp"

namespace sep {
class session;
}

namespace support {

using cfloat = std::complex<float>;

// Geometry of a small areal-shot problem.  Frequencies in Hz.
struct areal_geometry {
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
mva::ow_parms_areal hand_config(const areal_geometry& g);

// Ricker wavelet spectrum of peak frequency fp (Hz) at angular frequency w.
float ricker_spectrum(float w, float fp);

struct point_diffractor {
    float x0 = 0, y0 = 0, z0 = 0;  // scatterer position
    float slowness = 1.0f / 2000;  // of the homogeneous medium
    float amplitude = 1;           // scattering strength
    float fpeak = 25;              // Ricker peak frequency, Hz
    std::vector<float> px;         // ray parameter of each shot; empty: all 0
};

// Gathers (rec.hx.n, rec.hy.n, sou.w.n, shots, realizations), x fastest.
std::vector<cfloat> plane_wave_source(const mva::ow_parms_areal& p, const point_diffractor& d);
std::vector<cfloat> scattered_receiver(const mva::ow_parms_areal& p, const point_diffractor& d);

// Slowness on the image grid (kxm.n x kym.n x img.z.n): constant, or layered
// with slowness layer_s[k] from depth index layer_top[k] (0-based) down.
std::vector<float> constant_slowness(const mva::ow_parms_areal& p, float s);
std::vector<float> layered_slowness(const mva::ow_parms_areal& p,
                                    const std::vector<int>& layer_top,
                                    const std::vector<float>& layer_s);

// Writes "sou" and "rec" (complex, six axes, the sixth of one sample at the
// recording depth) and "vel" through the session, with their histories.
void write_gathers(sep::session& s, const std::string& tag, const mva::ow_parms_areal& p,
                   const std::vector<cfloat>& data);
void write_slowness(sep::session& s, const mva::ow_parms_areal& p, const std::vector<float>& vel);

// Opens the four work data sets of the engine for reading and writing and
// clears "bkgimg" to the zero image.
void open_work_sets(sep::session& s, const mva::ow_parms_areal& p);

}  // namespace support
