/*
 * Checks how a slice of velocities is reduced to a short table of reference velocities plus its
 * range and spacing. Both tests walk a table of cases, fill the outputs with impossible values
 * first, and compare what comes back. The two functions differ on salt, meaning samples at or
 * above vsal: owvref gives it a reference of its own, while owvref1 leaves it out of the spacing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "extrapolation/vref.hpp"

namespace {

// Eight-sample slices (a 4 x 2 lateral grid).
mva::ow_parms_areal config(int nref, float vsal) {
    mva::ow_parms_areal p;
    p.kxm.n = 4;
    p.kym.n = 2;
    p.nref = nref;
    p.vsal = vsal;
    return p;
}

const std::vector<float> sediment = {1.5f, 2.0f, 2.5f, 3.0f, 1.75f, 2.25f, 2.75f, 1.6f};
const std::vector<float> with_salt = {1.5f, 2.0f, 4.5f, 3.0f, 1.75f, 4.5f, 2.75f, 1.6f};
const std::vector<float> salt_at_vsal = {1.5f, 2.0f, 4.0f, 3.0f, 1.75f, 2.25f, 2.75f, 1.6f};
const std::vector<float> constant = std::vector<float>(8, 2.2f);
// The 4.0 sample equals the vsal used below and still counts as salt, so no sediment remains and
// both functions fall back to the largest sample, 5.0.
const std::vector<float> all_salt = {4.5f, 5.0f, 4.0f, 4.8f, 4.5f, 4.5f, 4.5f, 4.5f};

TEST(Owvref, ReferenceTables) {
    constexpr float keep = -7.0f;  // dvel is not written for one reference
    struct row {
        const char* what;
        // Held by reference, so a row must name a vector that outlives the table; a temporary
        // would be gone before the loop runs.
        const std::vector<float>& vel;
        int nref;
        float vsal;
        std::vector<float> vref;
        float minv, maxv, dvel;
    };
    const float mean_sed = (1.5f + 2.0f + 2.5f + 3.0f + 1.75f + 2.25f + 2.75f + 1.6f) / 8.0f;
    const float mean_salt = (1.5f + 2.0f + 4.5f + 3.0f + 1.75f + 4.5f + 2.75f + 1.6f) / 8.0f;
    // With salt the last reference is the largest sample and the others span the sediment: for
    // four, the step is (3.0 - 1.5) / 2 = 0.75, against 1.5 / 3 = 0.5 without salt. With two, a
    // single sediment reference is left, so dvel is 0 although maxv stays 3.0.
    const std::vector<row> rows = {
        {"evenly spaced", sediment, 4, 4.0f, {1.5f, 2.0f, 2.5f, 3.0f}, 1.5f, 3.0f, 0.5f},
        {"salt reference", with_salt, 4, 4.0f, {1.5f, 2.25f, 3.0f, 4.5f}, 1.5f, 3.0f, 0.75f},
        {"constant slice", constant, 3, 4.0f, {2.2f, 2.2f, 2.2f}, 2.2f, 2.2f, 0.0f},
        {"two, no salt", sediment, 2, 4.0f, {1.5f, 3.0f}, 1.5f, 3.0f, 1.5f},
        {"two, salt", with_salt, 2, 4.0f, {1.5f, 4.5f}, 1.5f, 3.0f, 0.0f},
        {"three, salt", with_salt, 3, 4.0f, {1.5f, 3.0f, 4.5f}, 1.5f, 3.0f, 1.5f},
        {"one is the mean, no salt", sediment, 1, 4.0f, {mean_sed}, mean_sed, mean_sed, keep},
        {"one is the mean, salt", with_salt, 1, 4.0f, {mean_salt}, mean_salt, mean_salt, keep},
        {"largest sample equals vsal", salt_at_vsal, 4, 4.0f, {1.5f, 2.25f, 3.0f, 4.0f}, 1.5f,
         3.0f, 0.75f},
        {"all salt", all_salt, 3, 4.0f, {5.0f, 5.0f, 5.0f}, 5.0f, 5.0f, 0.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto p = config(r.nref, r.vsal);
        std::vector<float> vref(static_cast<size_t>(r.nref), -99.0f);
        float minv = -1, maxv = -1, dvel = keep;
        mva::owvref(p, r.vel, vref, minv, maxv, dvel);
        // Stops the test on a size mismatch, before the loop below could index past the expected
        // list.
        ASSERT_EQ(vref.size(), r.vref.size());
        for (size_t i = 0; i < vref.size(); ++i) EXPECT_FLOAT_EQ(vref[i], r.vref[i]) << i;
        EXPECT_FLOAT_EQ(minv, r.minv);
        EXPECT_FLOAT_EQ(maxv, r.maxv);
        EXPECT_FLOAT_EQ(dvel, r.dvel);
    }
}

TEST(Owvref1, TakesCountAndLengthAndHasNoSaltReference) {
    const auto p = config(7, 4.0f);  // the configured count is not used
    struct row {
        const char* what;
        std::vector<float> vel;
        int nref;
        // Needs nref entries, since the comparison loop runs over an output of that size.
        std::vector<float> vref;
        float minv, maxv;
    };
    // The first row has five samples although the grid has eight, so 12.5 / 5 = 2.5 shows that the
    // length comes from the argument.
    const std::vector<row> rows = {
        {"mean of the whole argument", {1.0f, 2.0f, 3.0f, 4.5f, 2.0f}, 1, {2.5f}, 2.5f, 2.5f},
        {"no salt", sediment, 4, {1.5f, 2.0f, 2.5f, 3.0f}, 1.5f, 3.0f},
        {"salt: spaced up to the largest below vsal", with_salt, 4, {1.5f, 2.0f, 2.5f, 3.0f},
         1.5f, 3.0f},
        {"salt, two references", with_salt, 2, {1.5f, 3.0f}, 1.5f, 3.0f},
        {"all salt", all_salt, 2, {5.0f, 5.0f}, 5.0f, 5.0f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> vref(static_cast<size_t>(r.nref), -99.0f);
        float minv = -1, maxv = -1;
        mva::owvref1(p, r.nref, r.vel, vref, minv, maxv);
        for (size_t i = 0; i < vref.size(); ++i) EXPECT_FLOAT_EQ(vref[i], r.vref[i]) << i;
        EXPECT_FLOAT_EQ(minv, r.minv);
        EXPECT_FLOAT_EQ(maxv, r.maxv);
    }
}

}  // namespace
