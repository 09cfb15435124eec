// Parameters: command line and par files, typed reads, the echo into the
// output history, and the stops on missing or malformed values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "sep/sep.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"

namespace {

using support::capture;
using support::has;

// The sessions read their arguments, including par files, while they are being built, so a bad par
// file stops here and not at the first read.
sep::session quiet(std::vector<std::string> args) {
    return sep::session("prog", std::move(args), sep::session_options{.write_stdout = false});
}

// A par= entry is replaced in place by the content of its file, and the last occurrence of a name
// wins. For a the order is 0, 1, 3, giving 3; for d it is inner, outer; for e it is 5, 7.
TEST(params, par_files_nest_quote_and_the_last_occurrence_wins) {
    const support::scratch_dir dir("sep-parfiles");
    const std::string inner = dir.file("inner.par");
    support::write_text(inner, "d=inner e=5\na=3\n");
    // Within a quoted value a doubled quote stands for one, for both kinds of quote.
    support::write_text(dir.file("outer.par"),
                        "# x=99 is a comment, and so is the rest of this line\n"
                        "a=1 b='two words' c=\"say \"\"hi\"\"\"   q='it''s'\n"
                        "par=" + inner + "\n"
                        "d=outer  # trailing comment g=1\n");
    auto s = quiet({"a=0", "par=" + dir.file("outer.par"), "e=7", "f=", "g=x=y", "plain"});
    EXPECT_EQ(s.from_param_int("a"), 3);  // the inner file stood after a=1
    EXPECT_EQ(s.from_param_char("b"), "two words");
    EXPECT_EQ(s.from_param_char("c"), "say \"hi\"");
    EXPECT_EQ(s.from_param_char("q"), "it's");
    EXPECT_EQ(s.from_param_char("d"), "outer");  // after par=inner
    EXPECT_EQ(s.from_param_int("e"), 7);         // the command line after par=
    EXPECT_EQ(s.from_param_char("g"), "x=y");    // split at the first '='
    // An empty value is not given; comments give nothing.
    EXPECT_FALSE(s.exist_file("f"));
    // f= counts as absent, so the default 4 is returned and nothing stops.
    EXPECT_EQ(s.from_param_int("f", 4), 4);
    EXPECT_FALSE(s.exist_file("x"));
    EXPECT_FALSE(s.exist_file("plain"));
    EXPECT_TRUE(s.exist_file("b"));
}

TEST(params, par_files_nest_ten_levels_and_no_more) {
    const support::scratch_dir dir("sep-parnest");
    // Writes 1.par to levels.par, each naming the next except the last, and returns the argument
    // that opens the first. A longer chain overwrites the files of a shorter one, so a session
    // must be built before the next call.
    auto chain = [&](int levels) {
        for (int k = 1; k <= levels; ++k) {
            std::string text = "level" + std::to_string(k) + "=1\n";
            if (k < levels) text += "par=" + dir.file(std::to_string(k + 1) + ".par") + "\n";
            support::write_text(dir.file(std::to_string(k) + ".par"), text);
        }
        return std::vector<std::string>{"par=" + dir.file("1.par")};
    };
    const auto ten = chain(10);
    auto s = quiet(ten);
    // level10 is set only in 10.par, so finding it proves the tenth file was read.
    EXPECT_TRUE(s.exist_file("level10"));

    const auto eleven = chain(11);
    // The session is built inside capture because the stop comes from its constructor.
    const auto c = capture([&] { quiet(eleven); });
    ASSERT_TRUE(c.fatal);
    EXPECT_TRUE(has(c.err, "nested more than 10")) << c.err;
    EXPECT_TRUE(has(c.err, "11.par")) << c.err;

    const auto missing = capture([&] { quiet({"par=" + dir.file("none.par")}); });
    ASSERT_TRUE(missing.fatal);
    EXPECT_TRUE(has(missing.err, "prog: cannot read par file " + dir.file("none.par") +
                                     ": No such file or directory"))
        << missing.err;
}

// Uses an ordinary session, whose output history goes to standard output, where capture collects
// it. Defaults that were used are echoed like given values, so the history records what the run
// really worked with.
TEST(params, values_read_are_echoed_into_the_output_history_and_read_back) {
    // Over 300 characters long, to catch a value cut to a fixed length.
    const std::string long_path = "/data/" + std::string(300, 'p') + "/model.H";
    auto s = sep::session("prog", {"n=12", "r=0.1", "t=two \"words\"", "flag=Yes", "path=" + long_path});
    const auto c = capture([&] {
        s.sep_begin_prog();
        EXPECT_EQ(s.from_param_int("n"), 12);
        EXPECT_EQ(s.from_param_int("m", -7), -7);
        EXPECT_EQ(s.from_param_real("r"), 0.1f);
        EXPECT_EQ(s.from_param_real("q", 2.5e-4f), 2.5e-4f);
        EXPECT_EQ(s.from_param_char("t"), "two \"words\"");
        EXPECT_EQ(s.from_param_char("u", "dflt"), "dflt");
        EXPECT_TRUE(s.from_param_bool("flag"));
        EXPECT_FALSE(s.from_param_bool("g", false));
        EXPECT_EQ(s.from_param_char("path"), long_path);  // never cut
        s.to_history_int("out", "n1", 5);
        s.to_history_real("out", "d1", 0.004f);
    });
    ASSERT_FALSE(c.fatal);
    // The search starts at 2 to pass the two line breaks in front of the title.
    const auto title_end = c.out.find('\n', 2);
    ASSERT_EQ(c.out.substr(0, 2), "\n\n");
    const std::string title = c.out.substr(2, title_end - 2);
    EXPECT_EQ(title.rfind("prog:   ", 0), 0u) << title;
    EXPECT_TRUE(has(title, "@")) << title;
    // The title is checked only in part, but everything after it must match exactly: text is
    // quoted with inner quotes doubled, and booleans are normalized, so Yes becomes yes.
    EXPECT_EQ(c.out.substr(title_end + 1),
              "\t\tFrom par: n=12\n"
              "\t\tFrom par: m=-7\n"
              "\t\tFrom par: r=0.1\n"
              "\t\tFrom par: q=0.00025\n"
              "\t\tFrom par: t=\"two \"\"words\"\"\"\n"
              "\t\tFrom par: u=\"dflt\"\n"
              "\t\tFrom par: flag=yes\n"
              "\t\tFrom par: g=no\n"
              "\t\tFrom par: path=\"" + long_path + "\"\n"
              "\t\tn1=5\n"
              "\t\td1=0.004\n");

    // The history read back as a par file gives the same values.
    const support::scratch_dir dir("sep-echo");
    // The complete output is used, title included; the title and the words "From par:" hold no
    // entry and are passed over.
    support::write_text(dir.file("history.par"), c.out);
    auto back = quiet({"par=" + dir.file("history.par")});
    EXPECT_EQ(back.from_param_int("m"), -7);
    EXPECT_EQ(back.from_param_real("q"), 2.5e-4f);
    EXPECT_EQ(back.from_param_char("t"), "two \"words\"");
    EXPECT_TRUE(back.from_param_bool("flag"));
    EXPECT_FALSE(back.from_param_bool("g"));
    EXPECT_EQ(back.from_param_char("path"), long_path);
    // Plain history entries can be read back as parameters too, not only the echoed ones.
    EXPECT_EQ(back.from_param_real("d1"), 0.004f);
}

// The table shows that the first letter does not decide alone: Yup is true but nope is refused,
// and 10 is true while 00 and 2 are refused.
TEST(params, booleans_and_numbers_that_are_refused_stop_with_name_and_value) {
    struct row {
        const char* value;
        int want;  // 1 true, 0 false, -1 refused
    };
    const row rows[] = {{"y", 1},     {"Y", 1},   {"yes", 1},  {"Yup", 1},   {"1", 1},
                        {"10", 1},    {"true", 1}, {"TRUE", 1}, {"t", 1},     {"T", 1},
                        {"false", 0}, {"F", 0},   {"f", 0},    {"no", 0},    {"NO", 0},
                        {"n", 0},     {"N", 0},   {"0", 0},    {"maybe", -1}, {"off", -1},
                        {"2", -1},    {"00", -1}, {"nope", -1}};
    for (const row& r : rows) {
        auto s = quiet({std::string("b=") + r.value});
        bool got = false;
        // The default is true, so a false result must come from the text itself, and a refused
        // value shows that a default does not rescue a malformed one.
        const auto c = capture([&] { got = s.from_param_bool("b", true); });
        if (r.want < 0) {
            ASSERT_TRUE(c.fatal) << r.value;
            EXPECT_TRUE(has(c.err, std::string("prog: parameter b=\"") + r.value + "\""))
                << c.err;
        } else {
            ASSERT_FALSE(c.fatal) << r.value;
            EXPECT_EQ(got, r.want == 1) << r.value;
        }
    }

    // A leading plus sign is accepted. 99999999999 is beyond a 32-bit int, and 3e2 is a valid real
    // but not an integer, although its value, 300, is whole.
    auto s = quiet({"i=+5", "big=99999999999", "frac=1.5", "sci=3e2", "junk=12x", "x=1e-3",
                    "bad=1.5.2", "blank=' '"});
    EXPECT_EQ(s.from_param_int("i"), 5);
    EXPECT_EQ(s.from_param_real("x"), 1e-3f);
    EXPECT_EQ(s.from_param_real("sci"), 300.0f);
    for (const char* name : {"big", "frac", "sci", "junk"}) {
        const auto c = capture([&] { s.from_param_int(name, 0); });
        ASSERT_TRUE(c.fatal) << name;
        EXPECT_TRUE(has(c.err, std::string("parameter ") + name + "=\"")) << c.err;
        EXPECT_TRUE(has(c.err, "is not an integer")) << c.err;
    }
    // A quoted blank is a given value, unlike an empty one, so it stops the run and the default 0
    // is not used.
    for (const char* name : {"bad", "junk", "blank"}) {
        const auto c = capture([&] { s.from_param_real(name, 0.0f); });
        ASSERT_TRUE(c.fatal) << name;
        EXPECT_TRUE(has(c.err, std::string("parameter ") + name + "=\"")) << c.err;
    }
}

// An ordinary session repeats the message on standard output as well. The four typed reads must
// give the same text, and one session serves them all since capture takes each stop.
TEST(params, a_missing_required_parameter_stops_on_both_streams) {
    auto s = sep::session("prog", {"other=1"});
    const std::function<void()> reads[] = {
        [&] { s.from_param_int("nx"); }, [&] { s.from_param_real("nx"); },
        [&] { s.from_param_bool("nx"); }, [&] { s.from_param_char("nx"); }};
    for (const auto& read : reads) {
        const auto c = capture(read);
        ASSERT_TRUE(c.fatal);
        EXPECT_EQ(c.err, "prog: missing parameter value: nx\n");
        EXPECT_EQ(c.out, "prog: missing parameter value: nx\n");
    }
}

// Goes through each kind of output: title, echo, history, warning and stop. The last two still
// reach standard error. A warning is printed as given, while a stop gets the program name in
// front.
TEST(params, a_quiet_session_writes_nothing_on_standard_output) {
    auto s = quiet({"n=1"});
    const auto c = capture([&] {
        s.sep_begin_prog();
        s.from_param_int("n");
        s.to_history_int("out", "n1", 3);
        s.warn("a warning");
        s.seperr("stop");
    });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "a warning\nprog: stop\n");
    // The captured stop text has no line break at its end, unlike the line on standard error.
    EXPECT_EQ(c.fatal, "prog: stop");
}

// k counts from 1, and equal values each take a rank: sorted, the array is -1, 0.5, 3, 3, 5, 9, so
// k=3 and k=4 both give 3. A k outside 1 to 6 throws.
TEST(quantile, kth_smallest_leaves_the_array_unchanged) {
    const std::vector<float> a{5.0f, -1.0f, 3.0f, 3.0f, 9.0f, 0.5f};
    const std::vector<float> copy = a;
    const float want[] = {-1.0f, 0.5f, 3.0f, 3.0f, 5.0f, 9.0f};
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(sep::quantile(k, a), want[k - 1]) << k;
    EXPECT_EQ(a, copy);
    EXPECT_THROW(sep::quantile(0, a), std::out_of_range);
    EXPECT_THROW(sep::quantile(7, a), std::out_of_range);
}

}  // namespace
