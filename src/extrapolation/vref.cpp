#include "extrapolation/vref.hpp"

#include <algorithm>

namespace mva {

namespace {

float slice_sum(std::span<const float> vel) {
    float sum = 0.0f;
    for (const float v : vel) sum += v;
    return sum;
}

// Velocity range of a slice with the salt velocity taken into account.
struct slice_range {
    float minv = 0;      // smallest sample
    float maxall = 0;    // largest sample
    bool salt = false;   // largest sample at or above vsal
    bool below = false;  // some sample strictly below vsal
    float maxbelow = 0;  // largest sample strictly below vsal (when `below`)
};

slice_range range_of(std::span<const float> vel, float vsal) {
    slice_range r;
    const auto [mn, mx] = std::minmax_element(vel.begin(), vel.end());
    r.minv = *mn;
    r.maxall = *mx;
    r.salt = r.maxall >= vsal;
    for (const float v : vel) {
        if (v < vsal && (!r.below || v > r.maxbelow)) {
            r.maxbelow = v;
            r.below = true;
        }
    }
    return r;
}

// vref[i] = i*dvel + minv for i = 0..count-1.
void spaced(std::span<float> vref, int count, float dvel, float minv) {
    for (int i = 0; i < count; ++i) vref[i] = static_cast<float>(i) * dvel + minv;
}

// One reference: the mean stands for the whole slice.
void one_reference(float mean, std::span<float> vref, float& minv, float& maxv) {
    vref[0] = mean;
    minv = mean;
    maxv = mean;
}

// Range of several references: minv is the smallest sample, maxv the largest
// one below vsal under the salt rule, else the largest.  An all-salt slice
// has no range below vsal; every reference is then its largest sample and
// false is returned.
bool spaced_range(const slice_range& r, std::span<float> vref, float& minv, float& maxv) {
    if (!r.below) {
        std::fill(vref.begin(), vref.end(), r.maxall);
        minv = r.maxall;
        maxv = r.maxall;
        return false;
    }
    minv = r.minv;
    maxv = r.salt ? r.maxbelow : r.maxall;
    return true;
}

}  // namespace

void owvref(const ow_parms_areal& p, std::span<const float> vel, std::span<float> vref,
            float& minv, float& maxv, float& dvel) {
    const int nref = p.nref;
    const auto refs = vref.first(static_cast<std::size_t>(nref));
    std::fill(refs.begin(), refs.end(), 0.0f);
    if (nref == 1) {
        one_reference(slice_sum(vel) / static_cast<float>(p.kxm.n) / static_cast<float>(p.kym.n),
                      refs, minv, maxv);
        return;
    }
    const slice_range r = range_of(vel, p.vsal);
    if (!spaced_range(r, refs, minv, maxv)) {
        dvel = 0.0f;
    } else if (r.salt) {
        // nref-1 references below the salt velocity, the last one for the
        // salt; with two references the evenly spaced part is minv alone.
        dvel = nref == 2 ? 0.0f : (maxv - minv) / static_cast<float>(nref - 2);
        spaced(refs, nref - 1, dvel, minv);
        refs[nref - 1] = r.maxall;
    } else {
        dvel = (maxv - minv) / static_cast<float>(nref - 1);
        spaced(refs, nref, dvel, minv);
    }
}

void owvref1(const ow_parms_areal& p, int nref, std::span<const float> vel,
             std::span<float> vref, float& minv, float& maxv) {
    const auto refs = vref.first(static_cast<std::size_t>(nref));
    std::fill(refs.begin(), refs.end(), 0.0f);
    if (nref == 1) {
        one_reference(slice_sum(vel) / static_cast<float>(vel.size()), refs, minv, maxv);
        return;
    }
    if (spaced_range(range_of(vel, p.vsal), refs, minv, maxv)) {
        const float dvel = (maxv - minv) / static_cast<float>(nref - 1);
        spaced(refs, nref, dvel, minv);
    }
}

}  // namespace mva
