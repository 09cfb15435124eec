#include "velocity/grabvel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace mva {

namespace {

using std::size_t;

size_t volume_size(int n1, int n2, int n3) {
    if (n1 < 0 || n2 < 0 || n3 < 0) return static_cast<size_t>(-1);
    return static_cast<size_t>(n1) * static_cast<size_t>(n2) * static_cast<size_t>(n3);
}

void require_size(const char* routine, const char* what, size_t found, size_t expected) {
    if (found != expected)
        throw std::invalid_argument(std::string(routine) + ": " + what + " holds " +
                                    std::to_string(found) + " samples, expected " +
                                    std::to_string(expected));
}

// A 32-bit value rounded to an integer index, clamped so that far-off values
// (a window limit of 1e20, say) stay representable; NaN gives 0.
int to_index(float v) {
    if (std::isnan(v)) return 0;
    const float lim = 1.0e9f;
    return static_cast<int>(std::clamp(v, -lim, lim));
}

int floor_offset(float origin, const axis& vax) {
    // floor((origin - o) / d) in 32-bit: an origin between velocity samples
    // takes the one before it.
    const float q = (origin - vax.o) / vax.d;
    if (!std::isfinite(q))
        throw std::out_of_range("model window: the image origin " + std::to_string(origin) +
                                " does not fall on the slowness axis (origin " +
                                std::to_string(vax.o) + ", spacing " + std::to_string(vax.d) +
                                ")");
    return to_index(std::floor(q));
}

void check_lateral(const char* name, int first, int count, const axis& vax, float img_d) {
    // Window samples first .. first + count - 1 (0-based) must exist in "vel".
    if (first >= 0 && static_cast<long long>(first) + count <= vax.n) return;
    std::string msg = std::string("model window reaches outside \"vel\" along ") + name +
                      ": it needs velocity samples " + std::to_string(first + 1) + " to " +
                      std::to_string(static_cast<long long>(first) + count) + " of " +
                      std::to_string(vax.n);
    if (vax.d != img_d)
        msg += " (the slowness spacing " + std::to_string(vax.d) +
               " differs from the image spacing " + std::to_string(img_d) + ")";
    throw std::out_of_range(msg);
}

// Picks and field share one index helper: sample (i, j, k), 0-based.
struct grid3 {
    int nx, ny, nz;
    size_t at(int i, int j, int k) const {
        return static_cast<size_t>(i) +
               static_cast<size_t>(nx) * (static_cast<size_t>(j) + static_cast<size_t>(ny) * k);
    }
};

grid3 image_grid(const ow_parms_areal& p) { return {p.img.xm.n, p.img.ym.n, p.img.z.n}; }

void check_edit_args(const char* routine, const ow_parms_areal& p, size_t field, size_t picks,
                     int pick_n1) {
    const grid3 g = image_grid(p);
    require_size(routine, "field", field, volume_size(g.nx, g.ny, g.nz));
    if (pick_n1 < g.nx)
        throw std::invalid_argument(std::string(routine) + ": picks hold " +
                                    std::to_string(pick_n1) + " values along x, the image " +
                                    std::to_string(g.nx));
    const size_t need = g.ny == 0 ? 0 : static_cast<size_t>(pick_n1) * (g.ny - 1) + g.nx;
    if (picks < need)
        throw std::invalid_argument(std::string(routine) + ": picks hold " +
                                    std::to_string(picks) + " values, the image traces need " +
                                    std::to_string(need));
}

// 1-based depth number k1 lies above the horizon of a trace whose pick is
// `pick` when k1 < trunc(pick).  Compared in floating point, so that a pick
// of any size (or NaN, which zeroes nothing) is safe.
bool above_horizon(int k1, float pick) { return static_cast<float>(k1) < std::trunc(pick); }

template <class T>
void horizon_window_edit(const char* routine, const ow_parms_areal& p,
                         std::span<const float> pick1, int pick_n1, std::span<T> vel) {
    check_edit_args(routine, p, vel.size(), pick1.size(), pick_n1);
    const grid3 g = image_grid(p);
    const edit_window w = edit_window_limits(p);
    // A copy rule whose source sample (one step inside the window) does not
    // exist leaves its side unedited.
    const bool low_x = w.nx_min + 1 <= g.nx;  // source nx_min + 1 (1-based)
    const bool high_x = w.nx_max - 1 >= 1;    // source nx_max - 1
    const bool low_y = w.ny_min + 1 <= g.ny;
    const bool high_y = w.ny_max - 1 >= 1;

    // The edit is defined by a visit of x outermost, then y, then depth,
    // in place.  Every rule reads a sample at the same depth, and a rule at
    // (i, j) reads (i', j) with i' > i or (i, j') with j' > j only before that
    // sample is visited, and i' < i or j' < j only after: that holds for a
    // visit depth-slice by depth-slice with x fastest too, so the slices are
    // visited in memory order with the same result.
    for (int k = 0; k < g.nz; ++k) {
        const int k1 = k + 1;
        for (int j = 0; j < g.ny; ++j) {
            const int j1 = j + 1;
            for (int i = 0; i < g.nx; ++i) {
                const int i1 = i + 1;
                const float pick = pick1[static_cast<size_t>(i) + static_cast<size_t>(pick_n1) * j];
                T v = vel[g.at(i, j, k)];
                if (above_horizon(k1, pick)) v = T(0);
                if (low_x && i1 < w.nx_min) v = vel[g.at(w.nx_min + 1 - 1, j, k)];
                if (high_x && i1 > w.nx_max) v = vel[g.at(w.nx_max - 1 - 1, j, k)];
                if (low_y && j1 < w.ny_min) v = vel[g.at(i, w.ny_min + 1 - 1, k)];
                if (high_y && j1 > w.ny_max) v = vel[g.at(i, w.ny_max - 1 - 1, k)];
                vel[g.at(i, j, k)] = v;
            }
        }
    }
}

template <class T>
void restore_edit(const char* routine, const ow_parms_areal& p, std::span<const float> pick1,
                  int pick_n1, std::span<T> vel, std::span<const float> vel0) {
    check_edit_args(routine, p, vel.size(), pick1.size(), pick_n1);
    require_size(routine, "reference volume", vel0.size(), vel.size());
    const grid3 g = image_grid(p);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const float pick = pick1[static_cast<size_t>(i) + static_cast<size_t>(pick_n1) * j];
                if (above_horizon(k + 1, pick)) vel[g.at(i, j, k)] = static_cast<T>(vel0[g.at(i, j, k)]);
            }
}

}  // namespace

int window_offset_x(const ow_parms_areal& p) { return floor_offset(p.xmin, p.v.xm); }
int window_offset_y(const ow_parms_areal& p) { return floor_offset(p.ymin, p.v.ym); }

void owgrab_velim(const ow_parms_areal& p, std::span<const float> velint, std::span<float> vel) {
    const int wx = p.kxm.n, wy = p.kym.n, wz = p.nz;
    require_size("owgrab_velim", "slowness volume", velint.size(),
                 volume_size(p.v.xm.n, p.v.ym.n, p.v.z.n));
    require_size("owgrab_velim", "model window", vel.size(), volume_size(wx, wy, wz));

    const int nvx = window_offset_x(p);
    const int nvy = window_offset_y(p);
    check_lateral("x", nvx, wx, p.v.xm, p.img.xm.d);
    check_lateral("y", nvy, wy, p.v.ym, p.img.ym.d);

    // Velocity depth row nzmin + k goes to window row k.  nzmin, nzmax and nz
    // come from separate truncations of depth quotients, so nzmax - nzmin + 1
    // may differ from nz by one when the recording depth falls between
    // velocity samples: a row beyond the window's nz rows has no place in it
    // and is dropped, and a window row below nzmax takes the velocity row at
    // its own depth rather than staying empty.
    const int first = p.nzmin;
    const int last = p.nzmin + wz - 1;
    if (last >= first && (first < 0 || last >= p.v.z.n))
        throw std::out_of_range("model window reaches outside \"vel\" in depth: it needs depth rows " +
                                std::to_string(first + 1) + " to " + std::to_string(last + 1) +
                                " of " + std::to_string(p.v.z.n));

    std::fill(vel.begin(), vel.end(), 0.0f);
    const grid3 win{wx, wy, wz};
    const grid3 vol{p.v.xm.n, p.v.ym.n, p.v.z.n};
    for (int iz = first; iz <= last; ++iz)
        for (int j = 0; j < wy; ++j) {
            const float* src = velint.data() + vol.at(nvx, nvy + j, iz);
            std::copy(src, src + wx, vel.data() + win.at(0, j, iz - first));
        }
}

edit_window edit_window_limits(const ow_parms_areal& p) {
    const auto limit = [](float pos, const axis& a) {
        return to_index(std::trunc((pos - a.o) / a.d + 1.5f));
    };
    return {limit(p.xv_min, p.img.xm), limit(p.xv_max, p.img.xm), limit(p.yv_min, p.img.ym),
            limit(p.yv_max, p.img.ym)};
}

void oweditvel(const ow_parms_areal& p, std::span<const float> pick1, std::span<double> vel) {
    horizon_window_edit("oweditvel", p, pick1, p.img.xm.n, vel);
}

void oweditvel(const ow_parms_areal& p, std::span<const float> pick1, std::span<double> vel,
               std::span<const float> vel0) {
    restore_edit("oweditvel", p, pick1, p.img.xm.n, vel, vel0);
}

void oweditvel_sngl(const ow_parms_areal& p, std::span<const float> pick1, int pick_n1,
                    std::span<float> vel) {
    horizon_window_edit("oweditvel_sngl", p, pick1, pick_n1, vel);
}

void oweditvel_sngl(const ow_parms_areal& p, std::span<const float> pick1, int pick_n1,
                    std::span<float> vel, std::span<const float> vel0) {
    restore_edit("oweditvel_sngl", p, pick1, pick_n1, vel, vel0);
}

}  // namespace mva
