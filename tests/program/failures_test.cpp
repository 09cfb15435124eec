// Runs of the real `mva` that must fail, as a careless user would start
// them: outputs or the run log naming an input or each other, inputs
// shorter than their headers or holding non-finite samples, a full disk, a
// run too large for the disk, a missing input on one of several processes.
// Every run ends with status 23 and a message that says what is wrong; the
// inputs are byte for byte what they were; a run that refuses to start
// leaves every file as it was and creates none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/datasets.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;
using support::areal_geometry;

// Every regular file under DIR with its contents; directories and links by
// what they are and point to.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            files[name] = "directory";
        } else if (e.is_regular_file() && ::access(e.path().c_str(), R_OK) == 0) {
            files[name] = support::read_text(e.path());
        } else {
            files[name] = "unreadable";
        }
    }
    return files;
}

const std::vector<std::string> input_files = {"rec.H", "rec.H@", "sou.H", "sou.H@", "vel.H",
                                              "vel.H@"};

// A header of a data set whose data file is a sparse file of the size it
// names, so that a large geometry costs no disk.
void write_sparse(const fs::path& dir, const std::string& tag, const std::string& axes,
                  std::uintmax_t bytes) {
    const fs::path bin = dir / (tag + ".H@");
    support::write_text(dir / (tag + ".H"), axes + " in=\"" + bin.string() + "\"\n");
    support::write_text(bin, "");
    fs::resize_file(bin, bytes);
}

struct failure_case {
    std::string name;
    std::function<void(const fs::path&)> setup;  // after the inputs are written
    std::vector<std::string> args;               // besides the inputs, datapath and max_iters=1
    int status;
    std::vector<std::string> words;  // in the message on standard error
    bool refused_at_start;           // nothing may be created or changed
};

void setup_nothing(const fs::path&) {}

// The default small geometry (4 x 1 traces, 2 frequencies, one shot), with
// one sample of "rec" or "sou" replaced.
void with_sample(const fs::path& d, const std::string& tag, std::complex<float> v) {
    support::write_areal(d, tag, areal_geometry{}, [v](int ix, int, int iw, int, int) {
        return ix == 2 && iw == 1 ? v : std::complex<float>(1.0f, 0.0f);
    });
}

TEST(MvaFailures, NoRunDestroysItsInputsAndNoFailureEndsInSuccess) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::string same = "is the same file as input ";
    const std::vector<failure_case> cases = {
        // Outputs and the run log over the inputs.
        {"Velout=vel.H", setup_nothing, {"Velout=vel.H"}, 23,
         {"output \"Velout\" (header vel.H) " + same + "\"vel\" (header ", "give \"Velout\" another file"}, true},
        {"bkgimg=vel.H", setup_nothing, {"bkgimg=vel.H"}, 23, {"output \"bkgimg\" (header vel.H) " + same + "\"vel\""}, true},
        {"grad=rec.H", setup_nothing, {"grad=rec.H"}, 23, {"output \"grad\" (header rec.H) " + same + "\"rec\""}, true},
        {"bkws=rec.H", setup_nothing, {"bkws=rec.H"}, 23, {"output \"bkws\" (header rec.H) " + same + "\"rec\""}, true},
        {"Dimage=sou.H", setup_nothing, {"Dimage=sou.H"}, 23, {"output \"Dimage\" (header sou.H) " + same + "\"sou\""}, true},
        {"Velout=rec.H@", setup_nothing, {"Velout=rec.H@"}, 23,
         {"output \"Velout\" (header rec.H@) " + same + "\"rec\" (data file "}, true},
        {"list=vel.H", setup_nothing, {"list=vel.H"}, 23, {"output \"list\" (run log vel.H) " + same + "\"vel\" (header "}, true},
        {"list=rec.H@", setup_nothing, {"list=rec.H@"}, 23, {"output \"list\" (run log rec.H@) " + same + "\"rec\" (data file "}, true},
        {"symbolic link to vel.H as Velout",
         [](const fs::path& d) { fs::create_symlink(d / "vel.H", d / "link.H"); },
         {"Velout=link.H"}, 23, {"output \"Velout\" (header link.H) " + same + "\"vel\" (header "}, true},
        {"hard link to the data of sou as grad",
         [](const fs::path& d) { fs::create_hard_link(d / "sou.H@", d / "hard.H"); },
         {"grad=hard.H"}, 23, {"output \"grad\" (header hard.H) " + same + "\"sou\" (data file "}, true},
        {"horizon picks as run log",
         [](const fs::path& d) { support::write_text(d / "picks.txt", "3\n"); },
         {"horv0=picks.txt", "list=picks.txt"}, 23,
         {"output \"list\" (run log picks.txt) " + same + "\"horv0\" (horizon-pick file picks.txt)"}, true},
        {"parameter file as Velout",
         [](const fs::path& d) { support::write_text(d / "run.par", "nhx=1\n"); },
         {"par=run.par", "Velout=run.par"}, 23,
         {"output \"Velout\" (header run.par) " + same + "\"par\" (parameter file run.par)"}, true},
        // Outputs over each other.
        {"Velout and grad one file", setup_nothing, {"Velout=same.H", "grad=same.H"}, 23,
         {"outputs \"Velout\" (header same.H) and \"grad\" (header same.H) are the same file"}, true},
        {"two headers, one data file in the datapath",
         [](const fs::path& d) {
             fs::create_directory(d / "a");
             fs::create_directory(d / "b");
         },
         {"Velout=a/x.H", "grad=b/x.H"}, 23,
         {"outputs \"Velout\" (data file ", "/x.H@) and \"grad\" (data file ", "are the same file"}, true},
        // A stale work header whose in= names an input's data: the work data
        // set is created anew, with its own data file.
        {"stale work header naming the data of rec",
         [](const fs::path& d) { support::write_text(d / "bkws", "in=\"" + (d / "rec.H@").string() + "\"\n"); },
         {}, 0, {}, false},
        // Inputs that do not hold what their headers say.
        {"rec shorter than its header",
         [](const fs::path& d) { fs::resize_file(d / "rec.H@", 56); },
         {}, 23,
         {"areal data set \"rec\" (", "is shorter than its header says: expected 64 bytes (4 x 1 x 2 x 1 x 1 complex samples), found 56"}, true},
        {"sou empty", [](const fs::path& d) { fs::resize_file(d / "sou.H@", 0); }, {}, 23,
         {"areal data set \"sou\" (", "expected 64 bytes", "found 0"}, true},
        {"rec a directory",
         [](const fs::path& d) {
             fs::remove(d / "rec.H@");
             fs::create_directory(d / "rec.H@");
         },
         {}, 23, {"cannot open data file ", "rec.H@ of data set rec", "Is a directory"}, true},
        {"rec unreadable", [](const fs::path& d) { fs::permissions(d / "rec.H@", fs::perms::none); }, {}, 23,
         {"cannot open data file ", "rec.H@ of data set rec", "Permission denied"}, true},
        {"NaN in rec", [](const fs::path& d) { with_sample(d, "rec", {nan, 0.0f}); }, {}, 23,
         {"data set \"rec\" (", "holds a sample that is not finite (nan, 0) at trace x 3, trace y 1, "
                                "frequency 2, areal shot 1, realization 1"}, false},
        {"Inf in sou", [](const fs::path& d) { with_sample(d, "sou", {0.0f, -inf}); }, {}, 23,
         {"data set \"sou\" (", "not finite (0, -inf) at trace x 3"}, false},
        // A disk that fills under the background wavefields.
        {"full disk under bkws",
         [](const fs::path& d) { fs::create_symlink("/dev/full", d / "bkws@"); },
         {}, 23, {"cannot write depth 1, frequency ", "of data set \"bkws\" (bkws)", "No space left on device"}, false},
        // A run larger than the disk: 4 traces, 10^5 frequencies and 10^6
        // depths make 3.2 TB of background wavefields each.
        {"run larger than the disk",
         [](const fs::path& d) {
             const std::string gathers =
                 "n1=4 d1=25 o1=0 n2=1 d2=25 o2=0 n3=100000 d3=1 o3=5 n4=1 d4=1 o4=0 n5=1 d5=1 "
                 "o5=0 n6=1 d6=1 o6=0 esize=8";
             write_sparse(d, "rec", gathers, 4 * 100000 * 8);
             write_sparse(d, "sou", gathers, 4 * 100000 * 8);
             write_sparse(d, "vel", "n1=4 d1=25 o1=0 n2=1 d2=25 o2=0 n3=1000000 d3=10 o3=0 esize=4",
                          4 * 1000000 * 4);
         },
         {}, 23,
         {"the run will write ", " on the file system of ",
          "bkws 3200000000000 bytes (3.2 TB), bkwr 3200000000000 bytes (3.2 TB)", "; max_iters=1), which has ",
          " free: make room, or give datapath= a directory with enough space"}, true},
    };

    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        if (t.name == "rec unreadable" && ::geteuid() == 0) continue;  // root reads it anyway
        if (t.name.find("full disk") != std::string::npos && !fs::exists("/dev/full")) continue;
        support::scratch_dir dir("failures");
        const fs::path d = dir.path();
        support::write_inputs(d, areal_geometry{}, 12, 10.0f);
        t.setup(d);
        const auto before = snapshot(d);

        std::vector<std::string> args = support::input_args(d);
        args.push_back("datapath=" + d.string() + "/");
        args.push_back("max_iters=1");
        args.insert(args.end(), t.args.begin(), t.args.end());
        const auto r = support::run_mva(d, args);

        EXPECT_EQ(r.status, t.status) << r.err;
        for (const auto& w : t.words) EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
        const auto after = snapshot(d);
        if (t.refused_at_start) {
            EXPECT_EQ(after, before) << "files created or changed by a run that refused to start";
        } else {
            for (const auto& f : input_files) {
                if (before.contains(f)) {
                    EXPECT_EQ(after.at(f), before.at(f)) << f;
                }
            }
        }
        if (t.status == 0) {
            EXPECT_NE(support::header_value(d / "bkws", "in"), (d / "rec.H@").string());
        }
        fs::permissions(d / "rec.H@", fs::perms::owner_all, fs::perm_options::add);
    }
}

// The gradient of a full disk is never used: the model keeps its first
// frame, and no gradient frame is written.
TEST(MvaFailures, AFullDiskLeavesTheModelAsItWas) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    support::scratch_dir dir("fulldisk");
    const fs::path d = dir.path();
    support::write_inputs(d, areal_geometry{}, 12, 10.0f);
    support::write_areal(d, "rec", areal_geometry{}, [](int ix, int, int, int, int) {
        return std::complex<float>(static_cast<float>(ix), 1.0f);
    });
    fs::create_symlink("/dev/full", d / "bkwr@");
    std::vector<std::string> args = support::input_args(d);
    args.push_back("datapath=" + d.string() + "/");
    const auto r = support::run_mva(d, args);
    EXPECT_EQ(r.status, 23) << r.err;
    EXPECT_NE(r.err.find("of data set \"bkwr\""), std::string::npos) << r.err;
    EXPECT_EQ(support::header_values(d / "Velout", "n4").back(), "1");
    EXPECT_EQ(fs::file_size(d / "Velout@"), 4u * 1 * 12 * 4);
    EXPECT_EQ(fs::file_size(d / "grad@"), 0u);
}

// A missing input on one process of several: that process names itself and
// the fault on its own standard error before the job ends.
TEST(MvaFailures, AFailureOnAnotherProcessIsTold) {
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir dir("np2missing");
    const fs::path d = dir.path();
    support::write_inputs(d, areal_geometry{}, 12, 10.0f);
    std::vector<std::string> args = support::input_args(d);
    args.push_back("datapath=" + d.string() + "/");
    args.push_back("max_iters=0");
    support::run_options o;
    o.np = 2;
    o.last_process_args = args;
    o.last_process_args.push_back("vel=" + (d / "missing.H").string());
    const auto r = support::run_mva(d, args, o);
    EXPECT_EQ(r.status, 23) << r.err;
    const std::string line = support::mva_binary() + " (process 1): cannot open header " +
                             (d / "missing.H").string() + " of data set vel: No such file or directory";
    const auto lines = support::lines_of(r.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << r.err;
}

// An output over an input is refused by every process, for the files of
// process 0: the job stops at once, and nothing is created or changed.
TEST(MvaFailures, EveryProcessRefusesAnOutputOverAnInput) {
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir dir("np2overwrite");
    const fs::path d = dir.path();
    support::write_inputs(d, areal_geometry{}, 12, 10.0f);
    const auto before = snapshot(d);
    std::vector<std::string> args = support::input_args(d);
    args.push_back("datapath=" + d.string() + "/");
    args.push_back("Velout=" + (d / "vel.H").string());
    support::run_options o;
    o.np = 2;
    const auto r = support::run_mva(d, args, o);
    EXPECT_EQ(r.status, 23) << r.err;
    const std::string message = ": output \"Velout\" (header " + (d / "vel.H").string() +
                                ") is the same file as input \"vel\"";
    EXPECT_NE(r.err.find(support::mva_binary() + message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(support::mva_binary() + " (process 1)" + message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Abort"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(d), before);
}

// A private header that another process left behind in an earlier run,
// naming the data of "rec": the run neither writes through it nor removes
// what it names.
TEST(MvaFailures, AStalePrivateHeaderIsNeverFollowed) {
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mpirun";
    support::scratch_dir dir("np2stale");
    const fs::path d = dir.path();
    support::write_inputs(d, areal_geometry{}, 12, 10.0f);
    const std::string stale = "in=\"" + (d / "rec.H@").string() + "\"\n";
    for (const char* h : {"grad.rank1", "bkws.rank1"}) support::write_text(d / h, stale);
    const auto rec = support::read_text(d / "rec.H@");
    std::vector<std::string> args = support::input_args(d);
    args.push_back("datapath=" + d.string() + "/");
    args.push_back("max_iters=0");
    support::run_options o;
    o.np = 2;
    const auto r = support::run_mva(d, args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(d / "rec.H@"));
    EXPECT_EQ(support::read_text(d / "rec.H@"), rec);
}

}  // namespace
