/*
 * Makes synthetic problems with known answers and hands them to the engine as real data sets.
 * hand_config() turns a short geometry into the full configuration p; the wavefield and slowness
 * functions compute arrays on its axes, and write_gathers() and write_slowness() store them.
 * engine_session joins these steps: it writes the inputs, opens the session and work sets, and
 * gives tests access to images and log. Gathers run x fastest, then y, frequency, shot and
 * realization, and writer and generators must agree on that. Frequencies are angular in a finished
 * p and in Hz in the files.
 */
#include "support/wavefields.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>

#include "config/geometry.hpp"
#include "sep/sep.hpp"
#include "support/datasets.hpp"

namespace support {

namespace {

mva::axis regular(int n, float d, float o) { return mva::axis{n, d, o, {}}; }

}  // namespace

mva::ow_parms_areal hand_config(const problem_geometry& g) {
    mva::ow_parms_areal p;
    for (mva::dat_grid* d : {&p.rec, &p.sou}) {
        d->hx = regular(g.nhx, g.dx, g.ox);
        d->hy = regular(g.nhy, g.dy, g.oy);
        d->xd = regular(g.nshots, 1, 0);
        d->w = regular(g.nw, g.df, g.f0);  // Hz, as in the histories
    }
    p.nreal = g.nreal;
    p.tapertrx = g.taper_x;
    p.padtracesx = g.pad_x;
    p.tapertry = g.taper_y;
    p.padtracesy = g.pad_y;
    // Taper and padding are added on both sides, and the origin moves out by the same distance so
    // that the recorded traces keep their positions. For 128 traces at 10 m with a taper of 8 and
    // no padding, the image axis has 144 samples and starts 80 m before the first trace.
    const int ex = g.taper_x + g.pad_x, ey = g.taper_y + g.pad_y;
    p.img.xm = regular(g.nhx + 2 * ex, g.dx, g.ox - static_cast<float>(ex) * g.dx);
    p.img.ym = regular(g.nhy + 2 * ey, g.dy, g.oy - static_cast<float>(ey) * g.dy);
    p.nx = p.img.xm.n;
    p.ny = p.img.ym.n;
    p.xmin = p.img.xm.o;
    p.ymin = p.img.ym.o;
    p.xmax = p.img.xm.value(p.img.xm.n - 1);
    p.ymax = p.img.ym.value(p.img.ym.n - 1);

    p.zmin = g.zmin;
    p.nz = g.nz;
    p.v.xm = p.img.xm;
    p.v.ym = p.img.ym;
    p.v.z = regular(g.nz, g.dz, g.zmin);
    p.nzmin = 0;
    p.nzmax = g.nz - 1;
    // zmax below is read from p.img.z, which no earlier line here sets, so it has to follow this
    // call.
    mva::config::set_depth_axis(p);
    p.zmax = p.img.z.value(g.nz - 1);

    const float dhx = g.dhx != 0 ? g.dhx : g.dx;
    const float dhy = g.dhy != 0 ? g.dhy : g.dy;
    // The integer division centres an odd count on zero: 9 offsets run from -4 to +4 steps. An
    // even count has one more on the negative side: 4 offsets run from -2 to +1.
    p.img.shx = regular(g.noffx, dhx, -static_cast<float>(g.noffx / 2) * dhx);
    p.img.shy = regular(g.noffy, dhy, -static_cast<float>(g.noffy / 2) * dhy);

    // Depth table, lateral wavenumbers, offset copies; frequencies angular.
    mva::config::fill_tables(p);

    p.node = g.node;
    p.extrap = g.extrap;
    p.dso = g.dso;
    p.expdso = g.dso ? g.expdso : 0.0f;

    p.wblock.ns = g.nwblk;
    mva::base_blkcal(p.wblock, p.sou.w);
    p.zblock.ns = g.nzblk > 0 ? g.nzblk : g.nz / 3;
    mva::base_blkcal(p.zblock, p.img.z);
    return p;
}

// With r = w / wp the shape is r * r * exp(-r * r), which is zero at w = 0 and largest at r = 1,
// that is at w = 2 pi fp. For fp = 25 Hz the peak lies near 157 rad/s.
float ricker_spectrum(float w, float fp) {
    const float wp = 2.0f * 3.1415927f * fp;
    const float r = w / wp;
    return 2.0f / std::sqrt(3.1415927f) * r * r / wp * std::exp(-r * r);
}

namespace {

// An empty list means vertical incidence for every shot; a list shorter than the shot count makes
// at() throw.
float shot_px(const point_diffractor& d, int shot) {
    return d.px.empty() ? 0.0f : d.px.at(shot);
}

// Calls value(x, y, w, shot) for every sample, in storage order. The realization index is not
// passed on, so all realizations hold equal data. The frequency axis is that of p.sou for both
// source and receiver gathers.
template <class F>
std::vector<cfloat> gathers(const mva::ow_parms_areal& p, F&& value) {
    const int nx = p.rec.hx.n, ny = p.rec.hy.n, nw = p.sou.w.n, ns = p.rec.xd.n;
    std::vector<cfloat> g(static_cast<std::size_t>(nx) * ny * nw * ns * p.nreal);
    std::size_t i = 0;
    for (int ir = 0; ir < p.nreal; ++ir)
        for (int is = 0; is < ns; ++is)
            for (int iw = 0; iw < nw; ++iw)
                for (int iy = 0; iy < ny; ++iy)
                    for (int ix = 0; ix < nx; ++ix, ++i)
                        g[i] = value(p.rec.hx.value(ix), p.rec.hy.value(iy), p.sou.w.value(iw), is);
    return g;
}

}  // namespace

std::vector<cfloat> plane_wave_source(const mva::ow_parms_areal& p, const point_diffractor& d) {
    return gathers(p, [&](float x, float, float w, int shot) {
        // The phase is zero at the first recorded trace, the reference that the receiver functions
        // use too. It is computed in double because it can span many cycles, and only the finished
        // sample is narrowed to float.
        const double phase = static_cast<double>(w) * shot_px(d, shot) * (x - p.rec.hx.o);
        return static_cast<cfloat>(std::polar<double>(ricker_spectrum(w, d.fpeak), phase));
    });
}

std::vector<cfloat> scattered_receiver(const mva::ow_parms_areal& p, const point_diffractor& d) {
    return gathers(p, [&](float x, float y, float w, int shot) {
        const double s = d.slowness, px = shot_px(d, shot);
        // q is the vertical slowness of the incident wave, real only while |px| <= s. For s =
        // 1/2000 and px = 0.00025 (30 degrees) it is about 0.000433.
        const double q = std::sqrt(s * s - px * px);
        const double dx = x - d.x0, dy = y - d.y0, dz = d.z0 - p.zmin;
        // The amplitude below divides by r, so the scatterer must not coincide with a recorded
        // trace.
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Incident plane wave at the scatterer, then out to the trace.
        const double phase = w * (px * (d.x0 - p.rec.hx.o) + q * dz) + w * s * r;
        const double amp = d.amplitude * ricker_spectrum(w, d.fpeak) / (4.0 * 3.14159265358979 * r);
        // -2 i w s undoes the i / (2 kz) of the point source's plane-wave
        // expansion at vertical incidence, so that the field continued down
        // to the scatterer focuses in phase with the source side.
        const std::complex<double> obliquity(0.0, -2.0 * w * s);
        return static_cast<cfloat>(obliquity * std::polar(amp, phase));
    });
}

std::vector<cfloat> reflected_receiver(const mva::ow_parms_areal& p, const flat_reflector& r) {
    return gathers(p, [&](float x, float, float w, int shot) {
        const double s = r.slowness, px = r.px.empty() ? 0.0 : r.px.at(shot);
        const double q = std::sqrt(s * s - px * px);
        // A flat reflector leaves the horizontal slowness px unchanged, so only the vertical path
        // down and back adds delay. At px = 0, 300 m below the recording depth with s = 1/2000,
        // the delay is 2 * 300 / 2000 = 0.3 s. A plane wave does not spread, hence no division by
        // distance.
        const double phase = w * (px * (x - p.rec.hx.o) + 2.0 * q * (r.z - p.zmin));
        return static_cast<cfloat>(std::polar<double>(r.reflectivity * ricker_spectrum(w, r.fpeak), phase));
    });
}

std::vector<float> dipping_plane_waves(float s, const std::vector<float>& degrees) {
    std::vector<float> px;
    // An angle's sign becomes the sign of px: -30 degrees at s = 1/2000 gives -0.00025. Angles
    // within 90 degrees keep |px| below s, as the square roots for q require.
    for (const float d : degrees) px.push_back(s * std::sin(d * 3.14159265f / 180.0f));
    return px;
}

std::vector<cfloat> random_gathers(const mva::ow_parms_areal& p, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<cfloat> g(static_cast<std::size_t>(p.rec.hx.n) * p.rec.hy.n * p.sou.w.n *
                          p.rec.xd.n * p.nreal);
    // Braces fix the order of the two draws, real part first, so a seed gives the same pairs
    // whatever the compiler.
    for (auto& v : g) v = {d(gen), d(gen)};
    return g;
}

std::vector<float> constant_slowness(const mva::ow_parms_areal& p, float s) {
    return std::vector<float>(static_cast<std::size_t>(p.kxm.n) * p.kym.n * p.img.z.n, s);
}

std::vector<float> layered_slowness(const mva::ow_parms_areal& p,
                                    const std::vector<int>& layer_top,
                                    const std::vector<float>& layer_s) {
    if (layer_top.size() != layer_s.size() || layer_top.empty() || layer_top[0] != 0) {
        throw std::invalid_argument("layered_slowness: one slowness per layer, the first at depth 0");
    }
    const std::size_t slice = static_cast<std::size_t>(p.kxm.n) * p.kym.n;
    std::vector<float> v(slice * p.img.z.n);
    std::size_t k = 0;
    // k only moves forward, so layer_top has to ascend. With tops {0, 4} rows 0 to 3 take
    // layer_s[0] and the rest layer_s[1]; when two layers share a top, the later one wins.
    for (int iz = 0; iz < p.img.z.n; ++iz) {
        while (k + 1 < layer_top.size() && iz >= layer_top[k + 1]) ++k;
        std::fill_n(v.begin() + slice * iz, slice, layer_s[k]);
    }
    return v;
}

namespace {

axis_spec axis_of(const mva::axis& a) { return {a.n, a.d, a.o}; }

}  // namespace

std::string write_gathers(const std::filesystem::path& dir, const std::string& tag,
                          const mva::ow_parms_areal& p, const std::vector<cfloat>& data) {
    const float two_pi = 3.1415927f + 3.1415927f;
    areal_geometry g;
    g.hx = axis_of(p.rec.hx);
    g.hy = axis_of(p.rec.hy);
    g.w = {p.sou.w.n, p.sou.w.d / two_pi, p.sou.w.o / two_pi};  // Hz in the history
    g.xd = axis_of(p.rec.xd);
    g.nreal = p.nreal;
    g.zrec = p.zmin;
    const int nx = g.hx.n, ny = g.hy.n, nw = g.w.n, ns = g.xd.n;
    // The lambda below indexes data without a bounds check, so the size has to be settled before
    // writing starts.
    if (data.size() != static_cast<std::size_t>(nx) * ny * nw * ns * p.nreal) {
        throw std::invalid_argument("write_gathers: data do not fit the geometry");
    }
    return write_areal(dir, tag, g, [&](int ix, int iy, int iw, int is, int ir) {
        return data[ix + static_cast<std::size_t>(nx) * (iy + ny * (iw + nw * (is + ns * ir)))];
    });
}

std::string write_slowness(const std::filesystem::path& dir, const mva::ow_parms_areal& p,
                           const std::vector<float>& vel) {
    const int nx = p.kxm.n, ny = p.kym.n;
    // The axes come from img.xm, img.ym and v.z, but the index strides from kxm and kym, so the
    // lateral counts must agree. at() throws if vel has too few samples.
    return write_vel(dir, axis_of(p.img.xm), axis_of(p.img.ym), axis_of(p.v.z), [&](int ix, int iy, int iz) {
        return vel.at(ix + static_cast<std::size_t>(nx) * (iy + static_cast<std::size_t>(ny) * iz));
    });
}

std::vector<std::string> work_set_args(const std::filesystem::path& dir) {
    std::vector<std::string> args;
    for (const char* tag : {"bkgimg", "Dimage", "bkws", "bkwr"}) {
        args.push_back(std::string(tag) + "=" + (dir / (std::string(tag) + ".H")).string());
    }
    return args;
}

void open_work_sets(sep::session& s, const mva::ow_parms_areal& p, bool clear_image) {
    // Samples of one depth: x, x-offset, y, y-offset. Clearing depth by depth needs only this much
    // memory, not a whole image.
    const std::size_t plane =
        static_cast<std::size_t>(p.kxm.n) * p.img.shx.n * p.kym.n * p.img.shy.n;
    // The session must have been created with the words of work_set_args(), which name these same
    // four tags.
    for (const char* tag : {"bkgimg", "Dimage", "bkws", "bkwr"}) s.auxinout(tag);
    if (!clear_image) return;
    const std::vector<float> zeros(plane, 0.0f);
    s.sseek("bkgimg", 0, SEEK_SET);
    for (int iz = 0; iz < p.img.z.n; ++iz) {
        s.srite("bkgimg", std::as_bytes(std::span<const float>(zeros)));
    }
}

// Only a reference to p is kept, so the caller's configuration must outlive this object. The
// scratch directory is made first, the inputs are written into it next, and the session is opened
// last because its words carry the header paths. An empty vel leaves the "vel" word out.
engine_session::engine_session(const std::string& name, const mva::ow_parms_areal& p,
                               const std::vector<cfloat>& sou, const std::vector<cfloat>& rec,
                               const std::vector<float>& vel, bool clear_image)
    : p_(p), dir_(name) {
    std::vector<std::string> args = {"sou=" + write_gathers(dir(), "sou", p, sou),
                                     "rec=" + write_gathers(dir(), "rec", p, rec)};
    if (!vel.empty()) args.push_back("vel=" + write_slowness(dir(), p, vel));
    for (auto& a : work_set_args(dir())) args.push_back(std::move(a));
    args.push_back("datapath=" + dir().string() + "/");
    session_ = std::make_unique<sep::session>("mva", std::move(args),
                                              sep::session_options{.write_stdout = false});
    open_work_sets(*session_, p, clear_image);
    log_ = std::make_unique<mva::run_log>((dir() / "log").string());
}

void engine_session::send_to_full_device(const std::string& tag) {
    session_->auxclose(tag);
    // The temporary stream replaces the old header and closes at the end of the statement, so the
    // new text is in the file before the data set is reopened.
    std::ofstream(session_->tag_file(tag)) << "in=\"/dev/full\"\n";
    session_->auxinout(tag);
}

// The log and the session are finished here, while the directory still exists; dir_ is destroyed
// after this body. An exception leaving a destructor would end the test program, so errors from
// closing the data sets are dropped.
engine_session::~engine_session() {
    log_.reset();
    try {
        if (session_) session_->sep_end_prog();
    } catch (...) {
    }
}

std::vector<float> engine_session::read_image(const std::string& tag) {
    std::vector<float> image(static_cast<std::size_t>(p_.kxm.n) * p_.img.shx.n * p_.kym.n *
                             p_.img.shy.n * p_.img.z.n);
    // Earlier reads or writes may have moved the position in the data set, so each whole-image
    // access starts by seeking to the beginning.
    session_->sseek(tag, 0, SEEK_SET);
    session_->sreed(tag, std::as_writable_bytes(std::span<float>(image)));
    return image;
}

// Writes as many samples as image holds, from the start; a full replacement needs the size and
// order that read_image() returns.
void engine_session::write_image(const std::string& tag, const std::vector<float>& image) {
    session_->sseek(tag, 0, SEEK_SET);
    session_->srite(tag, std::as_bytes(std::span<const float>(image)));
}

std::vector<std::string> engine_session::log_lines() const {
    std::vector<std::string> lines;
    // Reads through a stream of its own, so it sees only what the log has already passed on to the
    // file.
    std::ifstream in(dir() / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace support
