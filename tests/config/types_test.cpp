/*
 * Cuts axes of several lengths into blocks and checks the counts, lengths, offsets and origins
 * that come back, then checks that a clock reading falls within one day.
 */
#include <gtest/gtest.h>

#include "config/types.hpp"

namespace {

TEST(BaseBlkcal, SplitsAxisIntoBlocks) {
    struct row { int n, ns, nb, nb_res; bool bres; std::vector<int> blen, indx; };
    // With n=10 and ns=4 the blocks start at 0, 4 and 8 and the last holds nb_res=2 samples; when
    // ns divides n, nb_res is 0 and bres false.
    const std::vector<row> cases = {
        {10, 4, 3, 2, true, {4, 4, 2}, {0, 4, 8}},
        {12, 4, 3, 0, false, {4, 4, 4}, {0, 4, 8}},
        {5, 9999, 1, 5, true, {5}, {0}},
        {3, 1, 3, 0, false, {1, 1, 1}, {0, 1, 2}},
        {0, 4, 0, 0, false, {}, {}},
    };
    for (const auto& c : cases) {
        mva::axis ax{c.n, 0.5f, 10.0f, {}};
        mva::block b;
        b.ns = c.ns;
        mva::base_blkcal(b, ax);
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " ns=" << c.ns);
        EXPECT_EQ(b.nb, c.nb);
        EXPECT_EQ(b.nb_res, c.nb_res);
        EXPECT_EQ(b.bres, c.bres);
        EXPECT_EQ(b.blen, c.blen);
        EXPECT_EQ(b.indx, c.indx);
        EXPECT_EQ(b.ds, 0.5f);
        ASSERT_EQ(b.os.size(), static_cast<size_t>(c.nb));
        for (int i = 0; i < b.nb; ++i) EXPECT_FLOAT_EQ(b.os[i], ax.value(b.indx[i]));
    }
}

TEST(BaseBlkcal, SecondCallReplacesArraysAndBadLengthIsRefused) {
    mva::axis ax{10, 1.0f, 0.0f, {}};
    mva::block b;
    b.ns = 4;
    mva::base_blkcal(b, ax);
    // Going from three blocks (4, 4, 2) to two (5, 5) shows that no entry of the first call
    // survives.
    b.ns = 5;
    mva::base_blkcal(b, ax);
    EXPECT_EQ(b.nb, 2);
    EXPECT_EQ(b.blen, (std::vector<int>{5, 5}));
    b.ns = 0;
    EXPECT_THROW(mva::base_blkcal(b, ax), std::invalid_argument);
}

TEST(OwexecTime, SecondsSinceMidnight) {
    const float t = mva::owexec_time();
    EXPECT_GE(t, 0.0f);
    EXPECT_LT(t, 86400.0f);
}

}  // namespace
