// Lloyd quantisation of the slowness model: every depth slice is reduced to at
// most `nref` reference slownesses and the slowness regions they stand for
// (one-dimensional Lloyd-Max iteration, i.e. k-means on the real line, with
// region editing during the first half of the iterations).
//
// The operations are written once, on an explicit `lloyd_state` that carries
// the tuning and the state of one quantisation.  Two faces use them:
//  - the free functions with `lloyd_vel1`, the per-depth driver that fills the
//    reference-slowness table from the run configuration;
//  - `lloyd_mod`, which keeps its own tuning (read by `init_lloyd`) and state.
//
// Index convention: regions are 0-based; `block` holds 0-based region numbers,
// `ireg_del` and `ireg_split` are 0-based positions and -1 means "none".
//
// Reference-slowness table `vref` (shape nref x 2 x depth, row fastest): for
// depth iz, rows 0..n-1 of column 0 hold the centres (non-decreasing), column 1
// the upper slowness bound of each region, the last used bound being 1.0e6;
// unused rows hold -1.0 in both columns.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "config/params.hpp"

namespace sep {
class session;
}

namespace mva {

// Tuning of the quantiser, as configured (fractions, not counts).
struct lloyd_tuning {
    float min_r_pct = 0.01f;  // smallest share of a slice's samples a region may hold
    float min_s_pct = 0.09f;  // smallest relative gap between consecutive centres
    bool perc_start = false;  // quantile starting centres instead of evenly spaced ones
    float slow_own = -1.0f;   // when positive, a fixed first starting centre
    int niter_over = -1;      // iterations per slice; -1 means 30
};

lloyd_tuning lloyd_tuning_of(const ow_parms_areal& p);

// Upper bound of the last region.
inline constexpr float lloyd_last_bound = 1.0e6f;
// Marker of an unused row of the reference-slowness table.
inline constexpr float vref_unused = -1.0f;

// The slab of depth iz (0-based) of a reference-slowness table: nref rows by
// 2 columns, row fastest, as the phase-shift step takes it.
inline std::span<const float> vref_slab(std::span<const float> table, int nref, int iz) {
    const std::size_t len = 2 * static_cast<std::size_t>(nref);
    return table.subspan(static_cast<std::size_t>(iz) * len, len);
}

// State of one quantisation.  `lloyd_go` sets `min_r_count`, `ndiv`, `minme`
// and `maxme` before use; the tuning itself is never changed.
struct lloyd_state {
    lloyd_tuning tune;
    float min_r_count = 0;  // min_r_pct scaled to the slice's sample count
    int ndiv = 0;           // current number of regions
    float minme = 0;        // smallest sample of the slice
    float maxme = 0;        // largest sample of the slice
    // Working arrays of `lloyd_go`, kept so that a state reused for many
    // slices allocates once.
    std::vector<int> block;
    std::vector<int> region_count;
    std::vector<float> distort_local;
};

// Quantises one slice, starting from `nn` regions.  `near` and `bound` (at
// least `nn` entries) receive the centres and upper bounds.  Returns the final
// number of regions.
int lloyd_go(lloyd_state& st, std::span<const float> array, std::span<float> near, int nn,
             std::span<float> bound);

// Bounds midway between consecutive centres; bound[ndiv-1] = 1.0e6.
void find_bound(const lloyd_state& st, std::span<const float> near, std::span<float> bound);
// Region of every sample: the first k with s < bound[k] (a sample on a bound
// goes to the region above it).
void partition_space(const lloyd_state& st, std::span<const float> array,
                     std::span<const float> bound, std::span<int> block);
// Region means and counts; empty regions take a centre from their neighbours.
void compute_center(const lloyd_state& st, std::span<const float> array,
                    std::span<const int> block, std::span<float> near, std::span<int> ncount);
// Per-region distortion (mean squared deviation where the count exceeds 1).
// Returns the mean squared deviation over all samples.
float compute_distort(std::span<const float> array, std::span<const int> block,
                      std::span<const float> near, std::span<float> distort_local,
                      std::span<const int> nn);
// Evenly spaced starting centres (the first fixed at slow_own when positive).
void mean_init(const lloyd_state& st, int nar, std::span<const float> array, int nn,
               std::span<float> near);
// Quantile starting centres.
void median_init(std::span<const float> array, int nn, std::span<float> near);

// Region editing: one pass is `rid_small` then `rid_close`.
void change_regions(lloyd_state& st, std::span<const float> array, std::span<int> block,
                    std::span<float> near, std::span<float> bound,
                    std::span<float> distort_local, std::span<int> region_count);
// Replaces every region holding fewer than min_r_count samples.
void rid_small(lloyd_state& st, std::span<const float> array, std::span<int> block,
               std::span<float> near, std::span<float> bound, std::span<float> distort_local,
               std::span<int> region_count);
// Replaces one member of the closest pair of consecutive centres whose
// relative gap is below min_s_pct.
void rid_close(lloyd_state& st, std::span<const float> array, std::span<int> block,
               std::span<float> near, std::span<float> bound, std::span<float> distort_local,
               std::span<int> region_count);
// Deletes region `ireg_del`, then splits the most distorted eligible region
// or lowers ndiv.
void replace_region(lloyd_state& st, std::span<const float> array, std::span<int> block,
                    std::span<float> near, std::span<float> bound,
                    std::span<float> distort_local, std::span<int> region_count, int ireg_del);
// Removes centre and bound of region `ireg_del` (ndiv is left unchanged).
void delete_region(const lloyd_state& st, std::span<float> near, std::span<float> bound,
                   int ireg_del);
// Puts two centres in place of region `ireg_split` (position before the
// deletion of `ireg_del`) and brings bounds, partition, centres, counts and
// distortions up to date.
void add_region(lloyd_state& st, std::span<const float> array, std::span<int> block,
                std::span<float> near, std::span<float> bound, std::span<float> distort_local,
                std::span<int> region_count, int ireg_del, int ireg_split);

// Fills the reference-slowness table `junk` (p.nref x 2 x p.img.z.n) from the
// slowness model `slow` (img.xm.n x img.ym.n x img.z.n, x fastest).  Depths
// are quantised in parallel; the table equals that of a serial run.
void lloyd_vel1(const ow_parms_areal& p, std::span<const float> slow, std::span<float> junk);

// The second face of the quantiser: tuning and state of its own.  It has no
// per-depth driver.
class lloyd_mod {
public:
    lloyd_mod() = default;
    explicit lloyd_mod(const lloyd_tuning& t) { st_.tune = t; }

    // Reads "min_region_pct", "min_slow_dev", "perc_start", "vel_own" and
    // "niter_lloyd" with the configuration's defaults and conversions.
    void init_lloyd(sep::session& s);

    const lloyd_tuning& tuning() const { return st_.tune; }
    lloyd_state& state() { return st_; }
    const lloyd_state& state() const { return st_; }

    int lloyd_go(std::span<const float> array, std::span<float> near, int nn,
                 std::span<float> bound) {
        return mva::lloyd_go(st_, array, near, nn, bound);
    }
    void find_bound(std::span<const float> near, std::span<float> bound) const {
        mva::find_bound(st_, near, bound);
    }
    void partition_space(std::span<const float> array, std::span<const float> bound,
                         std::span<int> block) const {
        mva::partition_space(st_, array, bound, block);
    }
    void compute_center(std::span<const float> array, std::span<const int> block,
                        std::span<float> near, std::span<int> ncount) const {
        mva::compute_center(st_, array, block, near, ncount);
    }
    float compute_distort(std::span<const float> array, std::span<const int> block,
                          std::span<const float> near, std::span<float> distort_local,
                          std::span<const int> nn) const {
        return mva::compute_distort(array, block, near, distort_local, nn);
    }
    void mean_init(int nar, std::span<const float> array, int nn, std::span<float> near) const {
        mva::mean_init(st_, nar, array, nn, near);
    }
    void median_init(std::span<const float> array, int nn, std::span<float> near) const {
        mva::median_init(array, nn, near);
    }
    void change_regions(std::span<const float> array, std::span<int> block,
                        std::span<float> near, std::span<float> bound,
                        std::span<float> distort_local, std::span<int> region_count) {
        mva::change_regions(st_, array, block, near, bound, distort_local, region_count);
    }
    void rid_small(std::span<const float> array, std::span<int> block, std::span<float> near,
                   std::span<float> bound, std::span<float> distort_local,
                   std::span<int> region_count) {
        mva::rid_small(st_, array, block, near, bound, distort_local, region_count);
    }
    void rid_close(std::span<const float> array, std::span<int> block, std::span<float> near,
                   std::span<float> bound, std::span<float> distort_local,
                   std::span<int> region_count) {
        mva::rid_close(st_, array, block, near, bound, distort_local, region_count);
    }
    void replace_region(std::span<const float> array, std::span<int> block,
                        std::span<float> near, std::span<float> bound,
                        std::span<float> distort_local, std::span<int> region_count,
                        int ireg_del) {
        mva::replace_region(st_, array, block, near, bound, distort_local, region_count,
                            ireg_del);
    }
    void delete_region(std::span<float> near, std::span<float> bound, int ireg_del) const {
        mva::delete_region(st_, near, bound, ireg_del);
    }
    void add_region(std::span<const float> array, std::span<int> block, std::span<float> near,
                    std::span<float> bound, std::span<float> distort_local,
                    std::span<int> region_count, int ireg_del, int ireg_split) {
        mva::add_region(st_, array, block, near, bound, distort_local, region_count, ireg_del,
                        ireg_split);
    }

private:
    lloyd_state st_;
};

}  // namespace mva
