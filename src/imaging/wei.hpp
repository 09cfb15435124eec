// The wave-equation engine: areal-shot imaging into the background image,
// the differential-semblance objective, and the windowed transfers of the
// engine's data sets.  (The gradient pass joins this object: its members
// `owwemva_init`, `owwemva` and their helpers live in their own source file.)
//
// The engine holds the configuration (read only), the data-set session and
// the run log, and its own per-shot state: the thread count `nodes` of its
// loops, the current areal shot `idip` and the current realization `ireal`.
//
// Index convention: every index taken or returned here is 0-based: frequency
// block iwb, frequency iwa inside its block, depth block izb, image depth iz,
// areal shot idip, realization ireal, thread slot inode.
//
// Engine data sets (axis 1 fastest; complex = two floats, real part first):
//   "rec", "sou"       complex (rec.hx.n, rec.hy.n, sou.w.n, rec.xd.n, nreal)
//   "bkgimg", "Dimage" real    (kxm.n, img.shx.n, kym.n, img.shy.n, img.z.n)
//   "bkws", "bkwr"     complex (kxm.n, kym.n, img.z.n, sou.w.n)
// Every window takes its leading axes whole, one axis in part and size 1 on
// the later axes, so it is one contiguous run of the data.
//
// Operation texts: "reed" reads, "rite" writes, compared exactly; any other
// text writes in gathers_io / wavefield_io / wavefield_io1, clears in
// image_io and does nothing in image_io1.  A transfer that the data-set
// layer refuses, or that moves less than its window, stops the run: it
// throws std::runtime_error naming the data set, the window's place on its
// axes, the bytes and the reason (from inside a parallel loop the failure is
// carried out like any other).  The gathers read from "rec" and "sou" must
// be finite: the first sample that is not stops the run the same way, with
// its indices.
// Every transfer but the clearing of image_io is one positioned window, so
// threads may run them at once on windows that do not overlap a window
// another thread writes; the clearing writes at the data set's current
// position and runs alone.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"

namespace sep {
class session;
}

namespace mva {

using cfloat = std::complex<float>;

struct wemva_work;  // workspaces of the gradient pass (imaging/wemva_work.hpp)

// One windowed transfer in the data-set layer's terms.
struct io_window {
    int n_dim_cube = 0;
    std::array<int, 5> n_cube{1, 1, 1, 1, 1};
    std::array<int, 5> n_wind{1, 1, 1, 1, 1};
    std::array<int, 5> f_wind{0, 0, 0, 0, 0};
    std::array<int, 5> j_wind{1, 1, 1, 1, 1};
    int esize = 0;
    // Names of the axes, for messages.
    std::array<const char*, 5> axis{"", "", "", "", ""};

    // 0-based index of the window's first element in the data (axis 1
    // fastest) and the number of elements it moves.
    std::int64_t first_element() const;
    std::int64_t element_count() const;
};

// Frequency block iwb of areal shot idip and realization ireal in "rec"/"sou".
io_window gathers_window(const ow_parms_areal& par, int iwb, int idip, int ireal);
// Frequency iwa of that block alone.
io_window gathers_window1(const ow_parms_areal& par, int iwb, int iwa, int idip, int ireal);
// The same on the first four axes only (realization 0).
io_window wavefield_window(const ow_parms_areal& par, int iwb, int idip);
// One slice of "bkws"/"bkwr": depth iz, frequency iwa of block iwb.
io_window wavefield_window1(const ow_parms_areal& par, int iwb, int iwa, int iz);
// Depth block izb of "bkgimg"/"Dimage", whose first depth is finz.
io_window image_window(const ow_parms_areal& par, int izb, int finz);
// One depth iz of "bkgimg"/"Dimage".
io_window image_window1(const ow_parms_areal& par, int iz);

// Number of image depths before depth block izb: izb times the length of the
// blocks before it (only the last block can be shorter).
int block_first_depth(const block& zblock, int izb);

// The progress line of the imaging pass for frequency iwa (0-based) on thread
// slot inode (0-based): 61 characters.
std::string progress_line(const ow_parms_areal& par, int iwa, int inode);

// The thread banner of a pass: "* NUM.THREADS = " and the thread count
// between two rows of stars.
std::array<std::string, 3> thread_banner(int nodes);

// Differential-semblance weight of every subsurface offset, (ihx, ihy) with
// ihx fastest: (|h| / largest |h|)^(2 expdso); 1 everywhere when expdso is 0.
std::vector<float> offset_weights(const ow_parms_areal& par);

// Multiplies every sample of `image` (whole depth planes of the image
// layout, x, x-offset, y, y-offset) by the weight of its offset.
void weight_offsets(const ow_parms_areal& par, std::span<const float> weight,
                    std::span<float> image);

class ow_wei_areal {
public:
    ow_wei_areal(const ow_parms_areal& par, sep::session& session, run_log& log);

    // Per-shot set-up of the imaging pass: sets `nodes` (the run parameter
    // `node`, or the default team size of a parallel region when it is 9999),
    // writes the thread banner on standard error, stores the shot and the
    // realization.
    void owwei_init(int idip_in, int ireal_in);

    // Migrates the current areal shot and adds its image into "bkgimg".
    //   taper: kxm.n x kym.n lateral edge mask;
    //   vel:   kxm.n x kym.n x img.z.n slowness on the image grid;
    //   sref:  reference-slowness table (nref, 2, img.z.n), empty when absent
    //          (used only by the phase-shift step).
    // With `store_background`, the pass also writes every frequency's source
    // and receiver slices at every image depth (the surface slices at depth
    // 0) into "bkws" and "bkwr", as the gradient pass's downward sweep of the
    // same shot and model would, so that a gradient pass that follows can
    // skip that sweep (owwemva's `background_stored`).
    // With `replace_image`, the shot's image replaces what "bkgimg" holds
    // (the first shot of an evaluation, into an image that would otherwise
    // be cleared first): every depth plane is written, zero where nothing
    // is imaged, and none is read.
    // Stops the run with a message when a workspace cannot be allocated.
    void owwei(std::span<const float> taper, std::span<const float> vel,
               std::span<const float> sref = {}, bool store_background = false,
               bool replace_image = false);

    // Adds the weighted, muted energy of "bkgimg" to `fun` and, when `rited`,
    // writes the weighted, muted image to "Dimage".  `pick1` holds one
    // horizon depth per image trace (img.xm.n x img.ym.n) or is empty.
    // Runs on `nodes` threads, one depth plane each; the energy is summed in
    // 64-bit plane by plane and the planes' sums added in depth order, so
    // the value does not depend on the number of threads.
    void owdso(double& fun, bool rited, std::span<const float> pick1 = {});

    // Per-shot set-up of the gradient pass: sets `nodes` as owwei_init does,
    // writes the thread banner to the run log and stores the shot and the
    // realization.
    void owwemva_init(int idip_in, int ireal_in);

    // Adds the slowness gradient of the current areal shot into `deltas`
    // (kxm.n x kym.n x img.z.n, x fastest) at the depths from max(nzmin, 1)
    // down; shallower depths keep their values.  Continues the background
    // wavefields down (storing every slice in "bkws"/"bkwr"), then the
    // adjoint fields of "Dimage" up, and correlates them through the
    // linearised scattering operator.  `taper`, `vel` and `sref` as in owwei.
    // The derivative with respect to the slowness of the step from depth
    // iz - 1 to iz lands on depth iz.  "Dimage" holds the image weighted by
    // w (1 without dso); the pass weights each slice it reads by w once more,
    // so that the adjoint source is w^2 I and the result is
    // +(1/2) d(sum (w I)^2)/ds, half the derivative of the objective, up to
    // the linearisation of the one-way operator: the gradient itself, not
    // its negative.
    // With `background_stored`, "bkws" and "bkwr" already hold the
    // background slices of this shot and model (written by owwei with
    // `store_background`): the downward sweep is skipped.
    // Stops the run with a message when a workspace cannot be allocated.
    void owwemva(std::span<float> deltas, std::span<const float> taper,
                 std::span<const float> vel, std::span<const float> sref = {},
                 bool background_stored = false);

    // Windowed I/O.
    void gathers_io(int iwb, std::span<cfloat> gg, std::string_view tag, std::string_view op);
    // Frequency iwa of block iwb of the gathers read into `gg`.
    void gathers_reed1(int iwb, int iwa, std::span<cfloat> gg, std::string_view tag);
    void wavefield_io(int iwb, int izb, std::span<cfloat> gg, std::string_view tag,
                      std::string_view op);
    void wavefield_io1(int iwb, int iwa, int iz, std::span<cfloat> gg, std::string_view tag,
                       std::string_view op);
    // "reed" adds the stored block into the first zblock.blen(izb) depth
    // planes of `image`; "rite" stores those planes; any other text writes
    // the whole zero image sequentially at the data set's current position.
    void image_io(std::string_view tag, std::string_view op, int izb, int finz,
                  std::span<float> image);
    // "reed" overwrites `image` with depth iz, "rite" stores it.
    void image_io1(std::string_view tag, std::string_view op, int iz, std::span<float> image);

    int nodes() const { return nodes_; }
    int idip() const { return idip_; }
    int ireal() const { return ireal_; }
    const ow_parms_areal& par() const { return par_; }
    sep::session& session() { return session_; }
    run_log& log() { return log_; }

private:
    // Frequency iwa of block iwb of the current shot and realization: reads
    // "rec" into `recv` and "sou" into `source` (recorded traces only, one
    // frequency each, with a window of its own so that threads may read
    // their frequencies side by side), then places them at the recorded
    // traces of the padded slices `wr` and `ws`, zero elsewhere.
    void surface_frequency(int iwb, int iwa, std::span<cfloat> recv, std::span<cfloat> source,
                           std::span<cfloat> wr, std::span<cfloat> ws);
    // Places `nw` frequencies of gathers at the recorded traces of the
    // padded slices, zero elsewhere.
    void place_surface(int nw, std::span<const cfloat> recv, std::span<const cfloat> source,
                       std::span<cfloat> wr, std::span<cfloat> ws) const;

    // Refuses, naming the pass `who`, a taper, slowness or reference table
    // smaller than the grid.
    void check_inputs(const char* who, std::span<const float> taper, std::span<const float> vel,
                      std::span<const float> sref) const;

    // The two sweeps of one frequency of the gradient pass (frequency iwa of
    // block iwb, on the calling thread's slot).
    void owwemva_down(wemva_work& w, int iwb, int iwa, int inode);
    void owwemva_up(wemva_work& w, int iwb, int iwa, int inode);

    const ow_parms_areal& par_;
    sep::session& session_;
    run_log& log_;
    int nodes_ = 1;
    int idip_ = 0;
    int ireal_ = 0;
};

}  // namespace mva
