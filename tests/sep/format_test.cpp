/*
 * Pins down the exact text that the formatting functions of fmt produce. The fixed-width functions
 * align to the right and fill the field with asterisks when the value does not fit, while a width
 * of 0 means as wide as needed. The free-form functions give the shortest number that reads back
 * as the same value, and lines joined from such items. The tests share no state, and most are
 * tables of input and expected text.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "sep/format.hpp"

namespace {

// The sign takes a column: -12 fits in 3, -123 does not.
TEST(format, integer_fields_fill_with_asterisks_when_too_narrow) {
    struct row {
        long long v;
        int w;
        const char* want;
    };
    for (const row& r : {row{42, 5, "   42"}, row{12345, 5, "12345"}, row{123456, 5, "*****"},
                         row{-12, 3, "-12"}, row{-123, 3, "***"}, row{0, 1, "0"},
                         row{-4567, 0, "-4567"}}) {
        EXPECT_EQ(fmt::int_field(r.v, r.w), r.want) << r.v << " in " << r.w;
    }
}

// The point is kept even with no decimals, as in "3.". Only a leading zero may be dropped to save
// a column, so -1.0 does not fit in 4.
TEST(format, real_fields_round_and_fill_with_asterisks) {
    struct row {
        double v;
        int w, d;
        const char* want;
    };
    const row rows[] = {
        {3.14159, 8, 2, "    3.14"},
        {0.125, 6, 2, "  0.12"},      // exact binary tie, rounded to even as printf does
        {0.126, 6, 2, "  0.13"},
        {12.5, 5, 2, "12.50"},
        {123.456, 5, 2, "*****"},     // needs 6 columns
        {99.999, 5, 2, "*****"},      // rounds up to 100.00
        {0.5, 3, 2, ".50"},           // the optional leading zero goes first
        {-0.5, 4, 2, "-.50"},
        {-1.0, 5, 2, "-1.00"},
        {-1.0, 4, 2, "****"},
        {3.0, 4, 0, "  3."},
        {0.25, 0, 2, "0.25"},
        {std::nan(""), 5, 2, "  NaN"},
        {std::numeric_limits<double>::infinity(), 2, 2, "**"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fmt::real_field(r.v, r.w, r.d), r.want) << r.v << " in F" << r.w << "." << r.d;
    }
}

TEST(format, text_fields_are_right_aligned) {
    EXPECT_EQ(fmt::text_field("ab", 4), "  ab");
    EXPECT_EQ(fmt::text_field("abcd", 4), "abcd");
    EXPECT_EQ(fmt::text_field("abcdef", 4), "****");
}

TEST(format, shortest_reals_read_back_exactly) {
    EXPECT_EQ(fmt::shortest(0.1f), "0.1");
    EXPECT_EQ(fmt::shortest(2000.0f), "2000");
    EXPECT_EQ(fmt::shortest(1.0f / 2000.0f), "5e-04");  // the shorter of the two notations
    EXPECT_EQ(fmt::shortest(0.1), "0.1");
    for (const float v : {1.0f / 3.0f, 1e-7f, -2.5e-3f, 3.4028235e38f, 1.4e-45f, 16777217.0f,
                          0.30000001f}) {
        const std::string s = fmt::shortest(v);
        float back = 0.0f;
        // from_chars stops at the first character it cannot use, so the pointer check proves the
        // whole text is a number.
        const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
        ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
        EXPECT_EQ(back, v) << s;
        EXPECT_LE(s.size(), 15u) << s;
    }
}

TEST(format, free_lines_separate_items_by_single_blanks) {
    EXPECT_EQ(fmt::free_line({std::string_view("dmin ="), 0.1f, 3, 2.5, true, false}),
              "dmin = 0.1 3 2.5 T F");
    EXPECT_EQ(fmt::free_line({std::string_view("alone")}), "alone");
    // No items give an empty line, without a blank.
    EXPECT_EQ(fmt::free_line({}), "");
}

}  // namespace
