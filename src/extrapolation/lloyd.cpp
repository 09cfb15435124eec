#include "extrapolation/lloyd.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sep/sep.hpp"

namespace mva {

namespace {

constexpr float two_thirds = 0.6666667f;  // 32-bit floats nearest to 2/3 and 1/3
constexpr float one_third = 0.33333334f;

}  // namespace

lloyd_tuning lloyd_tuning_of(const ow_parms_areal& p) {
    return {p.min_r_pct, p.min_s_pct, p.perc_start, p.slow_own, p.niter_over};
}

void lloyd_mod::init_lloyd(sep::session& s) {
    lloyd_tuning t;
    t.min_r_pct = s.from_param_real("min_region_pct", 1.0f) / 100.0f;
    t.min_s_pct = s.from_param_real("min_slow_dev", 9.0f) / 100.0f;
    t.perc_start = s.from_param_bool("perc_start", false);
    t.slow_own = 1.0f / s.from_param_real("vel_own", -1.0f);
    t.niter_over = s.from_param_int("niter_lloyd", -1);
    st_.tune = t;
}

void find_bound(const lloyd_state& st, std::span<const float> near, std::span<float> bound) {
    for (int k = 0; k + 1 < st.ndiv; ++k) bound[k] = near[k] + near[k + 1];
    for (float& b : bound) b *= 0.5f;
    bound[st.ndiv - 1] = lloyd_last_bound;
}

void partition_space(const lloyd_state& st, std::span<const float> array,
                     std::span<const float> bound, std::span<int> block) {
    // Every slowness lies below the last bound (1.0e6); a sample that does not
    // (outside the model's domain) is kept in the last region rather than
    // searched past it.
    const int last = st.ndiv - 1;
    if (std::is_sorted(bound.begin(), bound.begin() + last)) {
        // With bounds that do not decrease, the first k with s < bound[k] is
        // the number of bounds at or below s.
        for (std::size_t i = 0; i < array.size(); ++i) {
            const float s = array[i];
            int k = 0;
            for (int m = 0; m < last; ++m) k += s < bound[m] ? 0 : 1;
            block[i] = k;
        }
        return;
    }
    for (std::size_t i = 0; i < array.size(); ++i) {
        const float s = array[i];
        int k = 0;
        while (k < last && !(s < bound[k])) ++k;
        block[i] = k;
    }
}

void compute_center(const lloyd_state& st, std::span<const float> array,
                    std::span<const int> block, std::span<float> near, std::span<int> ncount) {
    std::fill(ncount.begin(), ncount.end(), 0);
    std::fill(near.begin(), near.end(), 0.0f);
    // Each region's sum is accumulated in sample order; a run of samples of
    // one region is summed in a register.
    if (!array.empty()) {
        int cur = block[0];
        float sum = 0.0f;
        int cnt = 0;
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (block[i] != cur) {
                near[cur] = sum;
                ncount[cur] = cnt;
                cur = block[i];
                sum = near[cur];
                cnt = ncount[cur];
            }
            sum += array[i];
            ++cnt;
        }
        near[cur] = sum;
        ncount[cur] = cnt;
    }
    for (std::size_t k = 0; k < near.size(); ++k) {
        if (ncount[k] > 0) near[k] /= static_cast<float>(ncount[k]);
    }
    // Empty regions, in ascending order, so that the lower neighbour of a
    // middle region always holds a centre already.
    const int ndiv = st.ndiv;
    for (int k = 0; k < ndiv; ++k) {
        if (ncount[k] != 0) continue;
        if (k == 0) {
            for (int j = 1; j < ndiv; ++j) {
                if (near[j] != 0.0f) {
                    near[0] = near[j];
                    break;
                }
            }
        } else if (k == ndiv - 1) {
            for (int j = ndiv - 2; j >= 0; --j) {
                if (near[j] != 0.0f) {
                    near[k] = near[j];
                    break;
                }
            }
        } else {
            const float low = near[k - 1];
            int j = k + 1;
            while (j < ndiv - 1 && near[j] == 0.0f) ++j;
            float high;
            if (j < ndiv - 1) {
                high = near[j];
            } else {
                high = near[ndiv - 1] != 0.0f ? near[ndiv - 1] : low;
            }
            near[k] = (low + high) * 0.5f;
        }
    }
}

float compute_distort(std::span<const float> array, std::span<const int> block,
                      std::span<const float> near, std::span<float> distort_local,
                      std::span<const int> nn) {
    std::fill(distort_local.begin(), distort_local.end(), 0.0f);
    // Accumulated in sample order per region, a run of one region in a
    // register.
    if (!array.empty()) {
        int cur = block[0];
        float sum = 0.0f;
        for (std::size_t i = 0; i < array.size(); ++i) {
            const int b = block[i];
            if (b != cur) {
                distort_local[cur] = sum;
                cur = b;
                sum = distort_local[cur];
            }
            const float dev = array[i] - near[b];
            sum += dev * dev;
        }
        distort_local[cur] = sum;
    }
    float total = 0.0f;
    for (const float d : distort_local) total += d;
    const float result = total / static_cast<float>(array.size());
    for (std::size_t k = 0; k < distort_local.size(); ++k) {
        if (nn[k] > 1) distort_local[k] /= static_cast<float>(nn[k]);
    }
    return result;
}

void mean_init(const lloyd_state& st, int nar, std::span<const float> array, int nn,
               std::span<float> near) {
    const auto samples = array.first(static_cast<std::size_t>(nar));
    const float mymax = *std::max_element(samples.begin(), samples.end());
    int ifirst = 0;
    float mymin;
    if (st.tune.slow_own > 0.0f) {
        near[0] = st.tune.slow_own;
        ifirst = 1;
        mymin = mymax;
        for (const float s : samples) {
            if (s > st.tune.slow_own && s < mymax && s < mymin) mymin = s;
        }
    } else {
        mymin = *std::min_element(samples.begin(), samples.end());
    }
    // 1-based: delta = (mymax - mymin) / (nn - ifirst + 1) with ifirst = 1 or 2.
    const float delta = (mymax - mymin) / static_cast<float>(nn - ifirst);
    for (int i = ifirst; i < nn; ++i) {
        near[i] = (static_cast<float>(i + 1) - 0.5f) * delta + mymin;
    }
}

void median_init(std::span<const float> array, int nn, std::span<float> near) {
    const int nsamp = static_cast<int>(array.size());
    for (int i = 0; i < nn; ++i) {
        const float rank = static_cast<float>(i + 1) * static_cast<float>(nsamp) /
                           static_cast<float>(nn + 1);
        // A slice of no more samples than regions would give rank 0; the
        // smallest sample stands in for it.
        const int k = std::clamp(static_cast<int>(rank), 1, nsamp);
        near[i] = sep::quantile(k, array);
    }
}

void delete_region(const lloyd_state& st, std::span<float> near, std::span<float> bound,
                   int ireg_del) {
    // Positions ireg_del+1..ndiv-1 move one down; a position at or above ndiv
    // moves nothing.
    for (int k = ireg_del + 1; k < st.ndiv; ++k) {
        near[k - 1] = near[k];
        bound[k - 1] = bound[k];
    }
}

void add_region(lloyd_state& st, std::span<const float> array, std::span<int> block,
                std::span<float> near, std::span<float> bound, std::span<float> distort_local,
                std::span<int> region_count, int ireg_del, int ireg_split) {
    const int ndiv = st.ndiv;
    // Position of the split region after the deletion.
    const int s = ireg_split > ireg_del ? ireg_split - 1 : ireg_split;
    // near[s+1..ndiv-2] moves up by one to near[s+2..ndiv-1].
    if (s + 1 <= ndiv - 2) {
        std::copy_backward(near.begin() + s + 1, near.begin() + ndiv - 1, near.begin() + ndiv);
    }
    const float minr = s == 0 ? st.minme : bound[s - 1];
    const float maxr = s == ndiv - 2 ? st.maxme : bound[s];
    near[s] = minr * two_thirds + maxr * one_third;
    // When the split region lies at the top (s = ndiv-1, after a deletion
    // above the live regions), the second centre lands above ndiv where no
    // region reads it.
    if (static_cast<std::size_t>(s + 1) < near.size()) {
        near[s + 1] = minr * one_third + maxr * two_thirds;
    }
    find_bound(st, near, bound);
    partition_space(st, array, bound, block);
    compute_center(st, array, block, near, region_count);
    compute_distort(array, block, near, distort_local, region_count);
}

void replace_region(lloyd_state& st, std::span<const float> array, std::span<int> block,
                    std::span<float> near, std::span<float> bound,
                    std::span<float> distort_local, std::span<int> region_count, int ireg_del) {
    const float min_s_pct = st.tune.min_s_pct;
    float maxd = 0.0f;
    int ireg_split = -1;
    for (int i = 0; i < st.ndiv; ++i) {
        // Spacing of region i: the larger of its gaps to its neighbours, each
        // measured against the upper centre of the pair.
        float spacing = 1000.0f;
        if (i > 0) spacing = (near[i] - near[i - 1]) / near[i];
        if (i < st.ndiv - 1) spacing = std::max(spacing, (near[i + 1] - near[i]) / near[i + 1]);
        if (spacing > min_s_pct && distort_local[i] > maxd && i != ireg_del &&
            static_cast<float>(region_count[i]) > st.min_r_count) {
            maxd = distort_local[i];
            ireg_split = i;
        }
    }
    if (std::sqrt(maxd) / near[0] < 0.25f * min_s_pct) ireg_split = -1;

    // Without a split the deletion lowers the region count; the last region
    // is kept, so that every slice keeps at least one reference (this can be
    // reached only when min_r_pct exceeds 1/nref).
    if (ireg_split < 0 && st.ndiv <= 1) return;

    delete_region(st, near, bound, ireg_del);
    if (ireg_split >= 0) {
        add_region(st, array, block, near, bound, distort_local, region_count, ireg_del,
                   ireg_split);
    } else {
        st.ndiv -= 1;
    }
}

void rid_small(lloyd_state& st, std::span<const float> array, std::span<int> block,
               std::span<float> near, std::span<float> bound, std::span<float> distort_local,
               std::span<int> region_count) {
    // The loop runs over the regions present at the start of the pass, even
    // when deletions lower ndiv meanwhile; the counts are not shifted after a
    // deletion, so later positions test the counts that stood there.
    const int nstart = st.ndiv;
    for (int i = 0; i < nstart; ++i) {
        if (static_cast<float>(region_count[i]) < st.min_r_count) {
            replace_region(st, array, block, near, bound, distort_local, region_count, i);
        }
    }
}

void rid_close(lloyd_state& st, std::span<const float> array, std::span<int> block,
               std::span<float> near, std::span<float> bound, std::span<float> distort_local,
               std::span<int> region_count) {
    float smallest = 1000.0f;
    int ireg = -1;
    for (int i = 0; i + 1 < st.ndiv; ++i) {
        // Relative gap measured against the lower centre.
        const float gap = (near[i + 1] - near[i]) / near[i];
        if (gap < st.tune.min_s_pct && gap < smallest) {
            ireg = distort_local[i] > distort_local[i + 1] ? i + 1 : i;
            smallest = gap;
        }
    }
    if (ireg != -1) {
        replace_region(st, array, block, near, bound, distort_local, region_count, ireg);
    }
}

void change_regions(lloyd_state& st, std::span<const float> array, std::span<int> block,
                    std::span<float> near, std::span<float> bound,
                    std::span<float> distort_local, std::span<int> region_count) {
    rid_small(st, array, block, near, bound, distort_local, region_count);
    rid_close(st, array, block, near, bound, distort_local, region_count);
}

int lloyd_go(lloyd_state& st, std::span<const float> array, std::span<float> near, int nn,
             std::span<float> bound) {
    const auto [mn, mx] = std::minmax_element(array.begin(), array.end());
    st.minme = *mn;
    st.maxme = *mx;
    const auto nsamp = static_cast<float>(array.size());
    st.min_r_count = st.tune.min_r_pct * nsamp;

    const auto near_n = near.first(static_cast<std::size_t>(nn));
    const auto bound_n = bound.first(static_cast<std::size_t>(nn));
    if (st.tune.perc_start) {
        median_init(array, nn, near_n);
    } else {
        mean_init(st, static_cast<int>(array.size()), array, nn, near_n);
    }

    const int niter = st.tune.niter_over != -1 ? st.tune.niter_over : 30;
    st.ndiv = nn;
    st.block.resize(array.size());
    st.region_count.assign(static_cast<std::size_t>(nn), 0);
    st.distort_local.assign(static_cast<std::size_t>(nn), 0.0f);
    const std::span<int> block(st.block);
    const std::span<int> region_count(st.region_count);
    const std::span<float> distort_local(st.distort_local);

    if (niter < 1) {
        find_bound(st, near_n, bound_n);
    } else {
        for (int it = 1; it <= niter; ++it) {
            find_bound(st, near_n, bound_n);
            partition_space(st, array, bound_n, block);
            compute_center(st, array, block, near_n, region_count);
            compute_distort(array, block, near_n, distort_local, region_count);
            // Editing only in the first half, so ndiv is final when the last
            // iteration starts.
            if (static_cast<float>(it) < 0.5f * static_cast<float>(niter)) {
                change_regions(st, array, block, near_n, bound_n, distort_local, region_count);
            }
        }
    }
    // The returned bounds are those of the start of the last iteration.
    return st.ndiv;
}

void lloyd_vel1(const ow_parms_areal& p, std::span<const float> slow, std::span<float> junk) {
    const std::size_t ntot = static_cast<std::size_t>(p.img.xm.n) * p.img.ym.n;
    const int nz = p.img.z.n;
    const int nref = p.nref;
    const lloyd_tuning tune = lloyd_tuning_of(p);
    const std::size_t slab = 2 * static_cast<std::size_t>(nref);

    // Each thread keeps one state and one pair of centre and bound arrays for
    // the depths it takes; every slice starts them afresh (lloyd_go sets the
    // state and the starting centres), so the depths are independent and the
    // table does not depend on the thread count.
#pragma omp parallel
    {
        lloyd_state st;
        st.tune = tune;
        std::vector<float> near(static_cast<std::size_t>(nref));
        std::vector<float> bound(static_cast<std::size_t>(nref));
#pragma omp for schedule(dynamic, 1)
        for (int iz = 0; iz < nz; ++iz) {
            const auto slice = slow.subspan(static_cast<std::size_t>(iz) * ntot, ntot);
            const int n = lloyd_go(st, slice, near, nref, bound);
            const auto tab = junk.subspan(static_cast<std::size_t>(iz) * slab, slab);
            std::fill(tab.begin(), tab.end(), vref_unused);
            for (int k = 0; k < n; ++k) {
                tab[k] = near[k];
                tab[nref + k] = bound[k];
            }
        }
    }
}

}  // namespace mva
