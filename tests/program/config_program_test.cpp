// Real runs of `mva` on small data sets: the defaults of a bare command line,
// the geometry checks in their order, the output histories and the parameter
// summary, the run log and the convergence message, and several processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sep/format.hpp"
#include "support/datasets.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;
using support::areal_geometry;
using support::axis_spec;

// Last line on standard error of the runs below given max_iters=0. The run with zero gathers and
// the default limit ends with the other message, about an error below 20% grad_0.
const std::string convergence_line =
    "Convergence may not have occurred; because either the error is greater than 20% grad_0 "
    "or max_iters was reached";

// Takes the first list by value, so the caller's copy stays as it was, and puts the extra words
// after it in their given order.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The inputs and the data path in DIR.
std::vector<std::string> base_args(const fs::path& dir) {
    // The datapath value ends in a slash, and a scratch directory keeps each run's data apart from
    // other runs.
    return with(support::input_args(dir), {"datapath=" + dir.string() + "/"});
}

// Compares whole lines, so text before or after the wanted words makes it false. This is why
// "nhx=1" is not satisfied by an echoed "nhx=10", as a substring search would be.
bool has_line(const std::string& text, const std::string& line) {
    const auto lines = support::lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds the form in which a parameter is echoed on standard output: two tabs, the label, then
// name=value.
std::string echo(const std::string& name_value) { return "\t\tFrom par: " + name_value; }

TEST(MvaRun, BareCommandLineGivesTheDefaults) {
    support::scratch_dir dir("defaults");
    support::write_inputs(dir.path(), areal_geometry{}, 12, 10.0f);
    const auto r = support::run_mva(dir.path(), base_args(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;

    // Text values are expected in double quotes and numbers bare. The match covers the full line,
    // so a changed number format fails here as well as a changed default.
    for (const char* e : {"list=\"listagem\"", "extrapolator=\"ffd\"", "dipop=45", "trick=0.14",
                          "nhx=1", "ohx=0", "nhy=1", "ohy=0", "traces_in_taper_x=0",
                          "padtraces_x=0", "traces_in_taper_y=0", "padtraces_y=0", "nxk=99999",
                          "nwblk=9999", "nzblk=4", "line_search=3", "max_iters=10", "gamma=1"}) {
        EXPECT_TRUE(has_line(r.out, echo(e))) << e;
    }
    // The run is not given dso, so this name must not occur anywhere on standard output, in an
    // echo line or elsewhere.
    EXPECT_EQ(r.out.find("expdso"), std::string::npos);

    // Standard error: no imgcon line, the iteration count, the depth banner,
    // the 91-line summary; the convergence message last (zero gathers give a
    // zero gradient, which ends the loop after its first iteration).
    const auto lines = support::lines_of(r.err);
    // 96 is the sum of 1 iteration line, 3 banner lines, 91 summary lines and at least 1 closing
    // message. It must be an ASSERT, because the fixed indices below, up to 94, would otherwise
    // read past the end of a short output.
    ASSERT_GE(lines.size(), 96u) << r.err;
    EXPECT_EQ(lines[0], "****** NITER  =  5");
    EXPECT_EQ(lines[1], std::string(25, '*'));
    EXPECT_EQ(lines[2], "*  12 12 1  *");
    EXPECT_EQ(lines[3], std::string(25, '*'));
    EXPECT_EQ(lines[4], "   PARM   ");
    // The summary starts at index 4 and has 91 lines, so its closing row of stars stands at 4 + 90
    // = 94.
    EXPECT_EQ(lines[94], std::string(53, '*'));
    EXPECT_EQ(lines.back(),
              "The error is less than 20% grad_0; convergence has likely been achieved");

    // Every data set written, under its default name in the working
    // directory, carries its axes although no tag was named.
    for (const char* tag : {"Dimage", "bkgimg", "bkws", "bkwr", "Velout", "grad"}) {
        // A missing file ends the test here, before its header is read. Of n3 only the presence is
        // checked, because the third axis differs between the data sets: y in the images, depth in
        // Velout.
        ASSERT_TRUE(fs::exists(dir.path() / tag)) << tag;
        EXPECT_EQ(support::header_value(dir.path() / tag, "n1"), "4") << tag;
        EXPECT_TRUE(support::header_value(dir.path() / tag, "n3")) << tag;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "listagem"));
}

// One run per geometry fault; each fixture also breaks the checks after the
// one it is about, so that only the first failure may be reported.
TEST(MvaRun, GeometryChecksInTheirOrder) {
    // 4 x 3 traces at 25 over a slowness grid that covers them exactly.
    struct inputs {
        // The members are initialised before this body runs, so only the y count of both
        // wavefields changes, to match the 3 samples of vy. Each case starts from this passing
        // state.
        inputs() { rec.hy.n = sou.hy.n = 3; }
        areal_geometry rec, sou;
        axis_spec vx{4, 25.0f, 0.0f}, vy{3, 25.0f, 0.0f}, vz{12, 10.0f, 0.0f};
    };
    // The message is stored without the program name in front, which the loop adds. The fault
    // edits an inputs object made afresh for its case.
    struct row {
        std::string message;  // empty: the run passes
        std::function<void(inputs&)> fault;
    };
    // The rows follow the order of the checks, and a fault usually includes that of the next row,
    // so swapping two checks in the program makes a row fail. Grid limits are origin + (n - 1) x
    // spacing: vx.n = 3 ends the slowness at 2 x 25 = 50 while the traces reach 3 x 25 = 75, which
    // gives the Max.x message. A new check needs a row at its place in the order, and the row
    // before it should break it too.
    const std::vector<row> cases = {
        {"", [](inputs&) {}},
        {"source and receiver recorded at different depth levels",
         [](inputs& i) { i.rec.zrec = 10.0f, i.rec.nreal = 2; }},
        {"# source realizations .ne. # receiver realizations",
         [](inputs& i) { i.sou.nreal = 2, i.sou.w.n = 3; }},
        {"# source freq. .ne. # receiver freq.", [](inputs& i) { i.sou.w.n = 3, i.sou.xd.n = 2; }},
        {"# source planes. .ne. # receiver planes",
         [](inputs& i) { i.sou.xd.n = 2, i.sou.hx.n = 5; }},
        {"# source x-traces. .ne. # receiver x-traces",
         [](inputs& i) { i.sou.hx.n = 5, i.sou.hy.n = 2; }},
        {"# source y-traces. .ne. # receiver y-traces",  // count and origin: the count
         [](inputs& i) { i.sou.hy.n = 2, i.sou.hy.o = 5.0f; }},
        {"source x-trace interval .ne. areal shot x-trace interval",
         [](inputs& i) { i.sou.hx.d = 20.0f, i.sou.hy.d = 20.0f; }},
        {"source y-trace interval .ne. areal shot y-trace interval",
         [](inputs& i) { i.sou.hy.d = 20.0f, i.sou.hx.o = 5.0f; }},
        {"source x-trace origin .ne. areal shot x-trace origin",
         [](inputs& i) { i.sou.hx.o = 5.0f, i.sou.hy.o = 5.0f; }},
        {"source y-trace origin .ne. areal shot y-trace origin",
         [](inputs& i) { i.sou.hy.o = 5.0f, i.sou.w.d = 2.0f; }},
        {"source freq.interval .ne. receiver freq.interval",
         [](inputs& i) { i.sou.w.d = 2.0f, i.sou.w.o = 6.0f; }},
        {"source freq.origin .ne. receiver freq.origin",
         [](inputs& i) { i.sou.w.o = 6.0f, i.vx.o = 10.0f; }},
        {"Min.x-image < Min.x-velocity", [](inputs& i) { i.vx.o = 10.0f, i.vx.n = 3; }},
        {"Max.x-image > Max.x-velocity", [](inputs& i) { i.vx.n = 3, i.vy.o = 10.0f; }},
        {"Min.y-image < Min.y-velocity", [](inputs& i) { i.vy.o = 10.0f, i.vy.n = 2; }},
        {"Max.y-image > Max.y-velocity", [](inputs& i) { i.vy.n = 2, i.vz.o = 10.0f; }},
        {"Min.z-image < Min.z-velocity", [](inputs& i) { i.vz.o = 10.0f, i.vz.n = 2; }},
        // A recording depth 2.5 steps down with the default bottom depth.
        {"Max.z-image > Max.z-velocity",
         [](inputs& i) { i.rec.zrec = 25.0f, i.sou.zrec = 25.0f; }},
    };
    // The passing row's empty message must stay out of this list: an empty string is found in
    // every text, so the search for other messages below would fail for each faulty case.
    std::vector<std::string> all_messages;
    for (const auto& c : cases) {
        if (!c.message.empty()) all_messages.push_back(c.message);
    }
    // Directory and inputs are built anew on each pass, so no fault or file of one case reaches
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        support::scratch_dir dir("geometry");
        inputs in;
        c.fault(in);
        // The two wavefields are written separately, since many faults make one differ from the
        // other.
        support::write_areal(dir.path(), "rec", in.rec);
        support::write_areal(dir.path(), "sou", in.sou);
        support::write_vel(dir.path(), in.vx, in.vy, in.vz);
        // With no iterations asked for, the row that passes stops after the set-up and the closing
        // message.
        const auto r = support::run_mva(dir.path(), with(base_args(dir.path()), {"max_iters=0"}));
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 23);
        // The message must form a complete line, program name included, on both streams.
        const std::string line = support::mva_binary() + ": " + c.message;
        EXPECT_TRUE(has_line(r.err, line)) << r.err;
        EXPECT_TRUE(has_line(r.out, line)) << r.out;
        // Finding any other geometry message means that the program went on checking after its
        // first failure, or checked in another order.
        for (const auto& other : all_messages) {
            if (other == c.message) continue;
            EXPECT_EQ(r.err.find(other), std::string::npos) << other;
            EXPECT_EQ(r.out.find(other), std::string::npos) << other;
        }
    }
}

// Taper and padding are added on both sides of each axis: x has 100 + 2 x (5 + 10) = 130 samples
// and y has 50 + 2 x 15 = 80. The origins move back by 15 x 25 = 375, from 1000 to 625 and from
// 2000 to 1625. The slowness grid is written with exactly these axes, so it just covers the padded
// grid.
TEST(MvaRun, HistoriesAndSummaryWithPaddingOffsetsAndHz) {
    support::scratch_dir dir("histories");
    const fs::path d = dir.path();
    areal_geometry g;
    g.hx = {100, 25.0f, 1000.0f};
    g.hy = {50, 25.0f, 2000.0f};
    g.w = {3, 0.5f, 5.0f};
    support::write_areal(d, "rec", g);
    support::write_areal(d, "sou", g);
    support::write_vel(d, {130, 25.0f, 625.0f}, {80, 25.0f, 1625.0f}, {4, 10.0f, 0.0f});
    std::vector<std::string> args = with(
        base_args(d), {"traces_in_taper_x=5", "padtraces_x=10", "traces_in_taper_y=5",
                       "padtraces_y=10", "nhx=3", "migration=y", "inversion=y", "dso=y",
                       "max_iters=0"});
    // Only these four outputs get names of their own. bkws and bkwr are not named, so they are
    // looked up below under their default names in the working directory.
    for (const char* tag : {"bkgimg", "Dimage", "grad", "Velout"}) {
        args.push_back(std::string(tag) + "=" + (d / (std::string(tag) + ".H")).string());
    }
    const auto r = support::run_mva(d, args);
    ASSERT_EQ(r.status, 0) << r.err;

    using entries = std::map<std::string, std::string>;
    // Values are compared as numbers, so "25" and "25.0" count as equal. The ASSERT leaves only
    // this lambda: a missing key ends the check of that header before the empty result is used,
    // and the test goes on with the next file.
    auto check = [](const fs::path& h, const entries& want) {
        SCOPED_TRACE(h.string());
        for (const auto& [k, v] : want) {
            const auto got = support::header_value(h, k);
            ASSERT_TRUE(got) << k;
            EXPECT_EQ(std::stof(*got), std::stof(v)) << k << "=" << *got;
        }
    };
    // The axes run x, x offset, y, y offset, depth, with 4-byte samples. Three x offsets at the
    // trace spacing of 25 are centred on zero, hence the origin -25.
    const entries image = {{"n1", "130"}, {"d1", "25"}, {"o1", "625"},  {"n2", "3"},
                           {"d2", "25"},  {"o2", "-25"}, {"n3", "80"},  {"d3", "25"},
                           {"o3", "1625"}, {"n4", "1"},  {"d4", "25"},  {"o4", "0"},
                           {"n5", "4"},   {"d5", "10"}, {"o5", "0"},   {"esize", "4"}};
    check(d / "bkgimg.H", image);
    check(d / "Dimage.H", image);
    // Where a key is repeated the last entry is the one read, so the value check above would miss
    // a duplicate. This one demands a single n2.
    EXPECT_EQ(support::header_values(d / "bkgimg.H", "n2").size(), 1u);
    // The model has no offset axes: depth moves up to axis 3 and the last two have length 1.
    const entries model = {{"n1", "130"}, {"o1", "625"}, {"n2", "80"}, {"o2", "1625"},
                           {"n3", "4"},   {"d3", "10"},  {"o3", "0"},  {"n4", "1"},
                           {"d4", "1"},   {"o4", "0"},   {"n5", "1"},  {"esize", "4"}};
    check(d / "Velout.H", model);
    EXPECT_FALSE(fs::exists(d / "grad.H"));  // no iteration, no gradient
    // The scratch wavefields hold 8-byte complex samples over x, y, depth and frequency. Axis 4
    // repeats the input's 3 frequencies from 5 in steps of 0.5.
    const entries scratch = {{"n1", "130"}, {"d1", "25"}, {"o1", "625"}, {"n2", "80"},
                             {"o2", "1625"}, {"n3", "4"}, {"d3", "10"}, {"o3", "0"},
                             {"n4", "3"},   {"d4", "0.5"}, {"o4", "5"}, {"n5", "1"},
                             {"d5", "1"},   {"o5", "0"},  {"esize", "8"}};
    check(d / "bkws", scratch);
    check(d / "bkwr", scratch);

    const auto lines = support::lines_of(r.err);
    // The summary is found by its heading, not by a fixed index, so extra lines before it do no
    // harm.
    const auto first = std::find(lines.begin(), lines.end(), "   PARM   ");
    ASSERT_NE(first, lines.end());
    // This guards the copy of 91 lines below, which would otherwise run past the end of the
    // output.
    ASSERT_GE(lines.end() - first, 91);
    // The banner's closing stars stand directly above the heading, so its middle line, with the 4
    // depths, is two lines up.
    EXPECT_EQ(*(first - 2), "*  4 4 1  *");
    const std::vector<std::string> summary(first, first + 91);
    EXPECT_EQ(summary.back(), std::string(53, '*'));
    // Maxima are those of the last sample: 625 + 129 x 25 = 3850 and 1625 + 79 x 25 = 3600. The
    // count 100 belongs to the recorded data and 130 to the padded grid. The two labels differ by
    // a single space, so the spacing in these strings matters.
    for (const char* l : {"min.x-coord         =  625", "max.x-coord         =  3850",
                          "min.y-coord         =  1625", "max.y-coord         =  3600",
                          "traces in taper x   =  5", "padded traces   y   =  10",
                          " # xlines  =  100", "xline orig =  1000", "freq spacing    =  0.5",
                          "minimum freq    =  5", " # xlines   =  130", " xline orig =  625",
                          "no.of x-offsets    =  3", "x-offset origin     =  -25",
                          "no.wavenumbers x =  130", "no.wavenumbers y =  80"}) {
        EXPECT_NE(std::find(summary.begin(), summary.end(), l), summary.end()) << l;
    }
    // Wavenumber spacing in cycles per unit length: 1 / (130 * 25).
    const std::string dk = "waveno.spacing x =  " + fmt::shortest(1.0f / (130.0f * 25.0f));
    // 1 / 3250 is about 0.000307692. The expected text goes through a shared formatter, so no
    // digits are fixed by hand here.
    EXPECT_NE(std::find(summary.begin(), summary.end(), dk), summary.end()) << dk;
}

TEST(MvaRun, RunLogIsCreatedOrReplaced) {
    support::scratch_dir dir("runlog");
    support::write_inputs(dir.path(), areal_geometry{}, 12, 10.0f);
    {
        // The inner block closes the stream, so the old text is on disk before the program starts.
        std::ofstream old(dir.path() / "listagem");
        old << "a line of an earlier run\n";
    }
    const auto r = support::run_mva(dir.path(), with(base_args(dir.path()), {"max_iters=0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Finding the old words would mean that the log was appended to and not replaced.
    EXPECT_EQ(support::read_text(dir.path() / "listagem").find("earlier run"), std::string::npos);
    EXPECT_EQ(support::lines_of(r.err).back(), convergence_line);

    const auto named =
        support::run_mva(dir.path(), with(base_args(dir.path()), {"max_iters=0", "list=run.log"}));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(dir.path() / "run.log"));

    // The directories in this path do not exist, so the log cannot be created. The run must stop
    // with status 23 and name the path.
    const auto bad = support::run_mva(
        dir.path(), with(base_args(dir.path()), {"list=" + (dir.path() / "no/such/log").string()}));
    EXPECT_EQ(bad.status, 23);
    EXPECT_NE(bad.err.find("no/such/log"), std::string::npos) << bad.err;
}

// Lines of a file or stream with the run-specific parts taken out: title
// lines (program, user@host, date) and the directory of the run.
std::string normalised(const std::string& text, const fs::path& dir) {
    // Matches a whole line made of a word ending in a colon, a user@host word and any further
    // text. It is static, so the pattern is compiled once for all calls.
    static const std::regex title(R"(^\S+:\s+\S+@\S+\s+.*$)");
    std::string out;
    for (auto l : support::lines_of(text)) {
        if (std::regex_match(l, title)) l = "TITLE";
        // The search resumes where the last replacement was made, so every occurrence of the
        // directory on a line is replaced.
        for (auto at = l.find(dir.string()); at != std::string::npos;
             at = l.find(dir.string(), at)) {
            l.replace(at, dir.string().size(), "DIR");
        }
        out += l + "\n";
    }
    return out;
}

TEST(MvaRun, TwoProcessesWriteEachFileOnce) {
    // The shell returns 0 only when it finds mpirun; without it the test is skipped, not failed.
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir one("np1"), two("np2");
    // Both runs use the same inputs and arguments, so apart from the directory only the process
    // count differs. An np of 0 is used for the single-process run.
    auto run_in = [](const fs::path& d, int np) {
        support::write_inputs(d, areal_geometry{}, 12, 10.0f);
        std::vector<std::string> args =
            with(base_args(d), {"inversion=y", "dso=y", "nhx=3", "migration=y", "max_iters=0"});
        for (const char* tag : {"bkgimg", "Dimage", "grad", "Velout"}) {
            args.push_back(std::string(tag) + "=" + (d / (std::string(tag) + ".H")).string());
        }
        support::run_options o;
        o.np = np;
        return support::run_mva(d, args, o);
    };
    const auto r1 = run_in(one.path(), 0);
    const auto r2 = run_in(two.path(), 2);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    // Standard error and standard output must agree line for line, so a message printed once per
    // process, or a number that depends on the process count, shows up here.
    EXPECT_EQ(normalised(r2.err, two.path()), normalised(r1.err, one.path()));
    EXPECT_EQ(normalised(r2.out, two.path()), normalised(r1.out, one.path()));

    auto listing = [](const fs::path& d) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
        // A directory iterator gives entries in no specified order, so the names are sorted before
        // the two lists are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto names = listing(one.path());
    // An ASSERT, because the loop below opens each name in both directories.
    ASSERT_EQ(listing(two.path()), names);  // no private copies left behind
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(normalised(support::read_text(two.path() / n), two.path()),
                  normalised(support::read_text(one.path() / n), one.path()));
    }
}

}  // namespace

namespace {

TEST(MvaRun, TwoProcessesFailingTogetherLeaveNothingBehind) {
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir dir("np2fail");
    support::write_inputs(dir.path(), areal_geometry{}, 12, 10.0f);
    support::run_options o;
    o.np = 2;
    // Fails after the work-set histories are written, on both processes.
    const auto r = support::run_mva(
        dir.path(), with(base_args(dir.path()), {"inversion=y", "dso=y", "nhx=3", "nwblk=0"}), o);
    EXPECT_EQ(r.status, 23);
    const std::string line = support::mva_binary() + ": nwblk must be at least 1, got 0";
    const auto lines = support::lines_of(r.err);
    // Both processes meet the same bad value, yet the message may appear only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << r.err;
    // The processes must end on their own with the program's status, with no abort notice on
    // standard error.
    EXPECT_EQ(r.err.find("Abort"), std::string::npos) << r.err;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".rank"), std::string::npos) << e.path();
    }
}

}  // namespace

namespace {

// The warning about given names that the run never reads: once per name,
// whether given on the command line, in a par file or both, on one process
// or several; the run goes on.  The names read only as data-set tags, as the
// datapath, late in the model input (bounds, picks), or only by the loop
// ("grad", with no iteration to write it) are not warned about, nor is a
// name given without a value.
TEST(MvaRun, NamesNeverReadAreWarnedOnceAndTheRunGoesOn) {
    // The name max_iter stands both on the command line and in the par file, to show that it is
    // warned about once. The bounds are split between the two sources, and niter_lloyd is the name
    // without a value. The correctly spelled max_iters sets the limit.
    auto run_in = [](const fs::path& d, int np) {
        support::write_inputs(d, areal_geometry{}, 12, 10.0f);
        support::write_text(d / "more.par", "max_iter=0 bounds=y p_up=5\n");
        support::write_text(d / "picks.txt", "3\n");
        const std::vector<std::string> args =
            with(base_args(d), {"max_iter=0", "par=" + (d / "more.par").string(), "p_lo=5",
                                "horv0=picks.txt", "grad=grad.H", "Velout=Velout.H",
                                "list=run.log", "max_iters=0", "vsal=4500", "niter_lloyd=",
                                "xv_min=100"});
        support::run_options o;
        o.np = np;
        return support::run_mva(d, args, o);
    };
    // Keeps the warnings in order of appearance, so comparing with the expected list checks their
    // number, text and order together.
    auto warnings = [](const std::string& text) {
        std::vector<std::string> w;
        for (const auto& l : support::lines_of(text)) {
            if (l.find(": warning: parameter ") != std::string::npos) w.push_back(l);
        }
        return w;
    };
    auto line = [](const std::string& name) {
        return support::mva_binary() + ": warning: parameter \"" + name +
               "\" is given but this run never reads it; it has no effect";
    };
    // vsal: phase-shift only; xv_min: inversion only.
    const std::vector<std::string> expected = {line("max_iter"), line("vsal"), line("xv_min")};

    support::scratch_dir one("unread1");
    const auto r1 = run_in(one.path(), 0);
    ASSERT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(warnings(r1.err), expected) << r1.err;
    // The convergence message comes at the end of a run, so its presence shows that the warnings
    // stopped nothing.
    EXPECT_TRUE(has_line(r1.err, convergence_line)) << r1.err;
    EXPECT_FALSE(fs::exists(one.path() / "grad.H"));

    // The test for mpirun comes only here, so the single-process checks above are made on machines
    // without it too.
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir two("unread2");
    const auto r2 = run_in(two.path(), 2);
    ASSERT_EQ(r2.status, 0) << r2.err;
    // The same three lines are expected from two processes, not one set from each.
    EXPECT_EQ(warnings(r2.err), expected) << r2.err;
}

}  // namespace
