// Bad values given to the real `mva`: every one stops the run at start-up
// with status 23 and one message, on standard error and standard output, that
// names the parameter (or the data set and key) and the value.  Built with the
// address and undefined-behaviour sanitizers, the same table shows that none
// of them reaches a crash, an overflow or an unbounded allocation first.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/datasets.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;

// Appends lines to a header or writes a text file; a header's last entry of
// a key is the one read.
void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << "\n" << text << "\n";
}

void both_areal(const fs::path& d, const std::string& text) {
    append(d / "rec.H", text);
    append(d / "sou.H", text);
}

struct row {
    std::string name;
    std::vector<std::string> args;          // beyond the three inputs
    std::vector<std::string> message;       // fragments of the one message line
    std::function<void(const fs::path&)> change = {};  // of the inputs in the directory
    std::vector<std::string> env = {};      // NAME=VALUE words for the run
};

TEST(MvaBadValues, EachStopsAtStartUpNamingParameterAndValue) {
    const std::vector<row> cases = {
        {"the inputs as written pass", {}, {}},
        // Thread count.
        {"node far above the processors", {"node=100000"},
         {"node must be at most 4 x the", "processors of this machine", "got 100000"}},
        {"default team far above the processors", {},
         {"node=9999 takes the default thread count 100000 (OMP_NUM_THREADS)"}, {},
         {"OMP_NUM_THREADS=100000"}},
        // Knot axes.
        {"no x knots", {"nxk=0"}, {"nxk must be at least 1, got 0"}},
        {"zero knot spacing", {"nxk=4", "dxk=0"},
         {"dxk must be a positive finite number, got 0"}},
        {"negative knot spacing", {"nzk=4", "dzk=-10"},
         {"dzk must be a positive finite number, got -10"}},
        {"knots that miss the grid", {"nxk=4", "dxk=25", "oxk=100000"},
         {"the x knots from 1e+05 to 100075", "oxk = 1e+05", "smooth the gradient to zero"}},
        {"knot grid beyond memory", {"nxk=1000000000", "dxk=1"},
         {"per-thread copies of the knot grid 1000000000 x 1 x 12", "bytes of memory"}},
        // Reals that are not finite, and values outside what the computation uses.
        {"expdso not a number", {"dso=y", "nhx=3", "expdso=nan"},
         {"expdso must be a finite number, got nan"}},
        {"negative expdso", {"dso=y", "nhx=3", "expdso=-1"}, {"expdso must not be negative, got -1"}},
        {"zmax not a number", {"zmax=nan"}, {"zmax must be a finite number, got nan"}},
        {"infinite offset spacing", {"nhx=3", "dhx=inf"}, {"dhx must be a finite number, got inf"}},
        {"bounds that exclude the model", {"bounds=y", "p_up=-5", "p_lo=-5"},
         {"p_up = -5", "upper factor -5", "p_lo = -5"}},
        {"infinite bound", {"bounds=y", "p_up=inf", "p_lo=5"}, {"p_up must be a finite number, got inf"}},
        {"extrapolator of neither kind", {"extrapolator=none"},
         {"extrapolator must start with ffd", "got \"none\""}},
        {"more references than slice samples", {"extrapolator=pspi", "vsal=4500", "nrefvel=100000000"},
         {"nrefvel must be at most the 4 samples of a depth slice", "got 100000000"}},
        {"Lloyd with a million references", {"extrapolator=pspi", "lloyd=y", "nrefvel=1000000"},
         {"nrefvel must be at most the 4 samples", "got 1000000"}},
        {"non-positive salt velocity", {"extrapolator=pspi", "vsal=-4500"},
         {"vsal must be a positive velocity, got -4500"}},
        {"Lloyd start at velocity zero", {"extrapolator=pspi", "lloyd=y", "vel_own=0"},
         {"vel_own must not be 0"}},
        {"offsets far beyond the grid", {"nhx=100000"},
         {"the x offsets from", "nhx = 100000", "reach beyond the padded grid"}},
        {"taper beyond 32 bits", {"traces_in_taper_x=1000000000"},
         {"traces_in_taper_x = 1000000000", "exceeds 2147483647"}},
        // Histories of the inputs.
        {"no frequencies", {}, {"history value n3=0 of data set rec", "must be at least 1"},
         [](const fs::path& d) { append(d / "rec.H", "n3=0"); }},
        {"no realizations", {}, {"history value n5=0 of data set sou", "must be at least 1"},
         [](const fs::path& d) { append(d / "sou.H", "n5=0"); }},
        {"real samples in a wavefield", {}, {"history value esize=4 of data set rec", "must be 8"},
         [](const fs::path& d) { append(d / "rec.H", "esize=4"); }},
        {"complex samples in vel", {}, {"history value esize=8 of data set vel", "must be 4"},
         [](const fs::path& d) { append(d / "vel.H", "esize=8"); }},
        {"no traces", {}, {"history value n1=0 of data set rec", "must be at least 1"},
         [](const fs::path& d) { both_areal(d, "n1=0"); }},
        {"negative trace count", {}, {"history value n1=-16 of data set rec"},
         [](const fs::path& d) { both_areal(d, "n1=-16"); }},
        {"zero trace spacing", {}, {"history value d1=0 of data set rec", "must be positive"},
         [](const fs::path& d) { both_areal(d, "d1=0"); }},
        {"largest trace count with a taper", {"traces_in_taper_x=2"},
         {"the padded x grid of rec n1 = 2147483647", "exceeds 2147483647"},
         [](const fs::path& d) {
             both_areal(d, "n1=2147483647");
             append(d / "vel.H", "n1=2147483647");
         }},
        {"zero depth step", {}, {"history value d3=0 of data set vel", "must be positive"},
         [](const fs::path& d) { append(d / "vel.H", "d3=0"); }},
        {"origin not a number", {}, {"history value o1=nan of data set vel", "finite"},
         [](const fs::path& d) { append(d / "vel.H", "o1=nan"); }},
        {"slowness volume beyond 64 bits", {"zmax=110"},
         {"\"vel\"", "4194304 x 4194304 x 4194304 samples", "more bytes than 64 bits"},
         [](const fs::path& d) { append(d / "vel.H", "n1=4194304 n2=4194304 n3=4194304"); }},
        {"slowness volume longer than its binary", {"zmax=110"},
         {"\"vel\"", "is shorter than its header says: expected 48000000000000 bytes", "found 192"},
         [](const fs::path& d) { append(d / "vel.H", "n1=1000000 n2=1000000"); }},
        {"image grid beyond memory", {},
         {"model arrays of the image grid 46000 x 46000 x 1000", "bytes of memory"},
         [](const fs::path& d) {
             both_areal(d, "n1=46000 n2=46000");
             append(d / "vel.H", "n1=46000 n2=46000 n3=1000");
         }},
        // Header, parameter and pick files that are not what they should be.
        {"pick beyond 32 bits", {"horv0=picks.txt"},
         {"picks.txt line 2: \"1e50\" lies outside the range of a 32-bit real"},
         [](const fs::path& d) { std::ofstream(d / "picks.txt") << "30\n1e50\n"; }},
        {"endless pick line", {"horv0=/dev/zero"},
         {"horizon-pick file /dev/zero line 1 is longer than 65536 bytes"}},
        {"endless header", {"rec=/dev/zero"},
         {"header /dev/zero of data set rec is longer than 16777216 bytes"}},
        {"endless par file", {"par=/dev/zero"}, {"par file /dev/zero is longer than 16777216 bytes"}},
        // A quote left open ends with its line: the next line's words count.
        {"open quote in a par file", {"par=run.par"}, {"nhx = 100000"},
         [](const fs::path& d) { std::ofstream(d / "run.par") << "title=\"open\nnhx=100000\n"; }},
        {"open quote in a header", {}, {"history value n3=0 of data set rec"},
         [](const fs::path& d) { append(d / "rec.H", "label1=\"trace x\nn3=0"); }},
    };
    const std::string program = support::mva_binary() + ": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::scratch_dir dir("bad-values");
        const fs::path d = dir.path();
        support::write_inputs(d, support::areal_geometry{}, 12, 10.0f);
        if (c.change) c.change(d);
        std::vector<std::string> args = support::input_args(d);
        args.push_back("datapath=" + d.string() + "/");
        args.push_back("max_iters=0");
        args.insert(args.end(), c.args.begin(), c.args.end());
        support::run_options o;
        o.env = c.env;
        const auto r = support::run_mva(d, args, o);

        // Nothing from a sanitizer, whatever the outcome.
        for (const char* s : {"runtime error", "AddressSanitizer", "LeakSanitizer"})
            EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 23) << r.err;
        // One message line, last on standard error, and the same on
        // standard output.
        const auto lines = support::lines_of(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(program, 0) == 0; }),
                  1)
            << r.err;
        const std::string& line = lines.back();
        EXPECT_EQ(line.rfind(program, 0), 0u) << line;
        for (const auto& m : c.message) EXPECT_NE(line.find(m), std::string::npos) << m << "\n" << line;
        const auto out = support::lines_of(r.out);
        EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << r.out;
    }
}

}  // namespace
