// Data sets: headers and binaries as the layer writes them, read by plain
// text reading, and headers written the way SEPlib and Madagascar write
// them, read by the layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "sep/sep.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using support::capture;
using support::has;

// Every session here is named "prog", the name that title lines and stop messages are checked
// against. Standard output is switched off, so nothing a session echoes mixes with the test
// report.
sep::session quiet(std::vector<std::string> args) {
    return sep::session("prog", std::move(args), sep::session_options{.write_stdout = false});
}

// Needs n of at least 5, since v[1] to v[4] are set without a check. Negative zero, the smallest
// denormal, infinity and the largest float are there to catch any step that handles samples as
// numbers and not as plain bit patterns.
std::vector<float> samples(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(0.37f * static_cast<float>(i)) * 1e3f;
    v[1] = -0.0f;
    v[2] = std::numeric_limits<float>::denorm_min();
    v[3] = std::numeric_limits<float>::infinity();
    v[4] = std::numeric_limits<float>::max();
    return v;
}

// Compares bytes because == on floats would accept 0.0f for -0.0f. The size test comes first and
// keeps memcmp within both arrays.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

std::vector<float> read_all(sep::session& s, const std::string& tag, std::size_t n) {
    // The filler -99 makes samples that a short read left untouched easy to spot in a failure.
    std::vector<float> v(n, -99.0f);
    const long got = s.sreed(tag, std::as_writable_bytes(std::span<float>(v)));
    // Counts are in bytes, so n=10 must give 40. EXPECT is used because ASSERT cannot return from
    // a function that has a result.
    EXPECT_EQ(got, static_cast<long>(4 * n));
    return v;
}

void write_all(sep::session& s, const std::string& tag, const std::vector<float>& v) {
    // When a test expects the write to stop, the stop leaves from inside srite and this comparison
    // is not reached.
    EXPECT_EQ(s.srite(tag, std::as_bytes(std::span<const float>(v))), static_cast<long>(4 * v.size()));
}

// The working directory for one test.
class in_dir {
public:
    // The old directory is saved in the initializer, before the body moves. Tests declare this
    // object after their scratch_dir, so it is destroyed first and the process has left the
    // directory by the time the scratch_dir object goes.
    explicit in_dir(const fs::path& d) : old_(fs::current_path()) { fs::current_path(d); }
    ~in_dir() { fs::current_path(old_); }
    // A copy would move the working directory back a second time, possibly in the middle of
    // another test step.
    in_dir(const in_dir&) = delete;
    in_dir& operator=(const in_dir&) = delete;

private:
    fs::path old_;
};

// An environment variable for one test.
class env_var {
public:
    // A null value removes the variable for the lifetime of the object. The old text is copied
    // into a string at once, because the pointer from getenv may no longer hold after setenv or
    // unsetenv.
    env_var(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~env_var() {
        // An empty old_ means the variable was not set before, so it is removed again; setting it
        // to an empty string would be a different state.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    env_var(const env_var&) = delete;
    env_var& operator=(const env_var&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Tells a variable that was unset (no value) from one that was set to an empty string.
    std::optional<std::string> old_;
};

// Writes through the layer in one session, then checks the files with the plain readers of
// support, and only then reads them through a second session. An error made alike in writing and
// reading would cancel out if the layer were its only judge.
TEST(dataset, a_new_output_reads_back_exactly_and_its_header_parses_as_text) {
    const support::scratch_dir dir("sep-newout");
    fs::create_directories(dir.path() / "data");
    const std::string header = dir.file("model.H");
    const auto v = samples(3000);
    {
        auto s = quiet({"model=" + header, "datapath=" + dir.file("data")});
        s.to_history_int("model", "n1", 1000);
        s.to_history_int("model", "n2", 3);
        s.to_history_real("model", "d1", 0.004f);
        s.to_history_real("model", "o1", -12.5f);
        write_all(s, "model", std::vector<float>(v.begin(), v.begin() + 1000));
        // The second write must go on where the first ended, at sample 1000. The two add up to
        // 1000 + 2000 = 3000 samples, which is n1 times n2.
        write_all(s, "model", std::vector<float>(v.begin() + 1000, v.end()));
        // History may still be added after samples have been written.
        s.to_history_int("model", "esize", 4);
        s.sep_end_prog();
    }
    const support::header_reader h(header);
    const fs::path bin = dir.path() / "data" / "model.H@";
    EXPECT_EQ(h.value("in"), bin.string());
    EXPECT_EQ(h.value("data_format"), "xdr_float");
    EXPECT_EQ(h.integer("n1"), 1000);
    EXPECT_EQ(h.integer("n2"), 3);
    // The text 0.004 read as a double is not equal to 0.004f widened to double, so it is narrowed
    // first. The -12.5 below is exact in binary and needs no cast.
    EXPECT_EQ(static_cast<float>(h.real("d1")), 0.004f);
    EXPECT_EQ(h.real("o1"), -12.5);
    EXPECT_EQ(h.integer("esize"), 4);
    const auto lines = h.lines();
    // Stops the test here, since the lines below index up to lines[4].
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].rfind("prog:   ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "\t\tsets next: in=\"" + bin.string() + "\"");
    EXPECT_EQ(lines[4], "\t\tn1=1000");
    // data_format ends the header even though esize was added after the data.
    EXPECT_EQ(lines.back(), "\t\tdata_format=\"xdr_float\"");
    // The flag true asks for xdr order, which is big-endian; false, used in other tests, asks for
    // the machine's own order.
    EXPECT_TRUE(same_bits(support::read_floats(bin, true), v));

    // No datapath is given this time: the in= entry of the header is enough to find the binary.
    auto r = quiet({"model=" + header});
    EXPECT_EQ(r.from_aux_int("model", "n2"), 3);
    EXPECT_EQ(r.from_aux_real("model", "o1"), -12.5f);
    EXPECT_EQ(r.data_file("model"), bin.string());
    EXPECT_TRUE(same_bits(read_all(r, "model", v.size()), v));
    std::vector<float> more(4, 7.0f);
    // Reading at the end returns 0 bytes and does not stop the run, and the buffer keeps its
    // sevens.
    EXPECT_EQ(r.sreed("model", std::as_writable_bytes(std::span<float>(more))), 0);  // end of data
    EXPECT_EQ(more, std::vector<float>(4, 7.0f));
}

TEST(dataset, a_native_float_data_set_is_written_and_read_in_its_own_order) {
    const support::scratch_dir dir("sep-native");
    support::write_text(dir.file("n.H"), "\n\nhand:   me@here   today\n\t\tn1=600 esize=4\n"
                                         "\t\tdata_format=\"native_float\" in=\"n.bin\"\n");
    // The zeros give the data set a binary of its full 2400 bytes, so the samples read back below
    // can only come from the write.
    support::write_floats(dir.file("n.bin"), std::vector<float>(600, 0.0f), false);
    const auto v = samples(600);
    {
        auto s = quiet({"n=" + dir.file("n.H")});
        s.auxinout("n");
        write_all(s, "n", v);
        // Reads and writes share one position. After writing 600 samples it stands at byte 2400,
        // so without this seek the read would find the end of data.
        s.sseek("n", 0, SEEK_SET);
        EXPECT_TRUE(same_bits(read_all(s, "n", v.size()), v));
        s.auxclose("n");
    }
    // Reading through the layer cannot prove the order on disk, as a byte swap done both ways
    // would go unseen. This plain read can.
    EXPECT_TRUE(same_bits(support::read_floats(dir.file("n.bin"), false), v));
    auto r = quiet({"n=" + dir.file("n.H")});
    EXPECT_TRUE(same_bits(read_all(r, "n", v.size()), v));
}

// The header carries the history of two programs. n4 occurs as 1, again as 1 in the "From par:"
// line, and then as 4, and the last one counts. Words without an equals sign, such as "sets
// next:", give no entry.
TEST(dataset, a_seplib_header_with_history_is_read_as_seplib_reads_it) {
    const support::scratch_dir dir("sep-seplib");
    fs::create_directories(dir.path() / "dpath");
    const fs::path bin = dir.path() / "dpath" / "spike.H@";
    support::write_text(dir.file("spike.H"),
                        "\n\nSpike:   sep@host   Mon Jan  1 00:00:00 2001\n"
                        "\t\tn1=5 n2=3 n3=2 n4=1 esize=4\n"
                        "\t\to1=0 d1=4 label1=\"depth (m)\" title='Spike''s'\n"
                        "\t\tsets next: in=\"" + bin.string() + "\"\n"
                        "\n\nWindow:   sep@host   Mon Jan  1 00:00:01 2001\n"
                        "\t\tFrom par: n4=1\n"
                        "\t\tn4=4 d4=0.5   o4=-1.5e+01\n"
                        "\t\tdata_format=\"xdr_float\"\n");
    // The size follows the final n4: 5 * 3 * 2 * 4 = 120 samples, or 480 bytes.
    const auto v = samples(5 * 3 * 2 * 4);
    support::write_floats(bin, v, true);
    auto s = quiet({"vel=" + dir.file("spike.H")});
    EXPECT_EQ(s.from_aux_int("vel", "n1"), 5);
    EXPECT_EQ(s.from_aux_int("vel", "n3"), 2);
    EXPECT_EQ(s.from_aux_int("vel", "n4"), 4);  // the later entry
    EXPECT_EQ(s.from_aux_real("vel", "d4"), 0.5f);
    EXPECT_EQ(s.from_aux_real("vel", "o4"), -15.0f);
    EXPECT_EQ(s.aux_value("vel", "label1"), "depth (m)");
    // Inside single quotes a doubled quote stands for one.
    EXPECT_EQ(s.aux_value("vel", "title"), "Spike's");
    // aux_value reports a missing name as no value, where from_aux_int without a default stops the
    // run.
    EXPECT_EQ(s.aux_value("vel", "n9"), std::nullopt);
    EXPECT_TRUE(same_bits(read_all(s, "vel", v.size()), v));
}

TEST(dataset, a_madagascar_header_with_a_relative_binary_is_read) {
    const support::scratch_dir dir("sep-rsf");
    support::write_text(dir.file("spike.rsf"),
                        "sfspike\trsf/rsf/sfspike:\tuser@host\tSat Dec 19 00:00:00 2026\n\n"
                        "\tn1=8\n\to1=0\n\td1=0.004\n\tdata_format=\"native_float\"\n"
                        "\tesize=4\n\tin=\"spike.rsf@\"\n");
    const auto v = samples(8);
    support::write_floats(dir.file("spike.rsf@"), v, false);
    // The working directory holds no spike.rsf@: the header's directory does.
    auto s = quiet({"in=" + dir.file("spike.rsf")});
    // Two different entries are called in: the one on the command line names the header for the
    // tag "in", and the one inside the header names the binary.
    EXPECT_EQ(s.from_aux_int("in", "n1"), 8);
    EXPECT_EQ(s.from_aux_real("in", "d1"), 0.004f);
    EXPECT_TRUE(same_bits(read_all(s, "in", 8), v));

    // Madagascar's complex formats hold the same pairs of 32-bit floats.
    for (const bool xdr : {false, true}) {
        const std::string h = dir.file(xdr ? "cx.rsf" : "cn.rsf");
        // With esize=8 and n1=4 the binary holds 32 bytes, which are exactly the eight floats of
        // v.
        support::write_text(h, std::string("sfcmplx\trsf/rsf/sfcmplx:\tuser@host\tnow\n\n\tn1=4\n"
                                           "\tesize=8\n\tdata_format=\"") +
                                   (xdr ? "xdr" : "native") + "_complex\"\n\tin=\"" + h + "@\"\n");
        // The byte order follows the prefix of the format: xdr_complex is swapped like xdr_float,
        // and native_complex is left in machine order.
        support::write_floats(h + "@", v, xdr);
        auto c = quiet({"cx=" + h});
        EXPECT_EQ(c.from_aux_int("cx", "esize"), 8);
        EXPECT_TRUE(same_bits(read_all(c, "cx", 8), v)) << h;
    }
}

// With in="stdin" the samples sit in the header file itself, right after the separator. Both
// separators are tried with both byte orders, which gives four files, s0.H to s3.H.
TEST(dataset, data_following_the_header_text_are_read) {
    const support::scratch_dir dir("sep-stdin");
    const auto v = samples(10);
    int k = 0;
    for (const char* separator : {"\f\f\x04", "\f"}) {
        for (const char* format : {"xdr_float", "native_float"}) {
            const std::string h = dir.file("s" + std::to_string(k++) + ".H");
            support::write_text(h, std::string("\n\nspike:   a@b   now\n\t\tn1=10\n\t\tdata_format=\"") +
                                       format + "\"\n\t\tin=\"stdin\"\n" + separator);
            // The samples go to a side file first, so that write_floats can put them in the right
            // order; their bytes are then joined to the header text.
            support::write_floats(h + ".tail", v, std::string(format) == "xdr_float");
            const auto tail = support::read_bytes(h + ".tail");
            auto text = support::read_bytes(h);
            text.insert(text.end(), tail.begin(), tail.end());
            // The string is built from iterators because the data hold zero bytes: the first
            // sample is sin(0) = 0, and a string built from a C pointer would end there.
            support::write_text(h, std::string(text.begin(), text.end()));

            auto s = quiet({"x=" + h});
            EXPECT_EQ(s.from_aux_int("x", "n1"), 10);
            EXPECT_TRUE(same_bits(read_all(s, "x", 10), v)) << h;
            // Such a data set cannot be written: its data sit in its header.
            const auto c = capture([&] { s.auxinout("x"); });
            EXPECT_TRUE(c.fatal) << h;
        }
    }
}

// The two binaries share a name but differ in content, so the values read tell which one was
// opened.
TEST(dataset, a_relative_binary_is_looked_for_in_the_working_directory_first) {
    const support::scratch_dir dir("sep-relative");
    fs::create_directories(dir.path() / "h");
    // There is no data_format here, and the samples are then read as xdr, which is why both
    // binaries are written with true.
    support::write_text(dir.file("h/a.H"), "n1=2 in=x.bin\n");
    support::write_floats(dir.file("x.bin"), {1.0f, 2.0f}, true);
    support::write_floats(dir.file("h/x.bin"), {3.0f, 4.0f}, true);
    const in_dir here(dir.path());
    {
        auto s = quiet({"a=h/a.H"});
        EXPECT_EQ(read_all(s, "a", 2), (std::vector<float>{1.0f, 2.0f}));
    }
    // With the copy in the working directory gone, the same header must lead to h/x.bin. A new
    // session is used so that the search is made afresh.
    fs::remove(dir.file("x.bin"));
    auto s = quiet({"a=h/a.H"});
    EXPECT_EQ(read_all(s, "a", 2), (std::vector<float>{3.0f, 4.0f}));
}

TEST(dataset, header_binary_names_the_file_that_opening_the_header_reads) {
    const support::scratch_dir dir("sep-header-binary");
    fs::create_directories(dir.path() / "h");
    // The last in= counts; a relative one is looked for in the working
    // directory first, then in the header's directory.
    support::write_text(dir.file("h/a.H"), "n1=2 in=old.bin\n\t\tin=\"x.bin\"\n");
    support::write_floats(dir.file("x.bin"), {1.0f, 2.0f}, true);
    const in_dir here(dir.path());
    // A binary found in the working directory is returned as an absolute path.
    EXPECT_EQ(sep::header_binary("h/a.H"), fs::absolute("x.bin").string());
    fs::remove(dir.file("x.bin"));
    // No h/x.bin was made in this test, so the name in the header's directory is returned without
    // the file having to exist. It also stays relative, like the header path given.
    EXPECT_EQ(sep::header_binary("h/a.H"), (fs::path("h") / "x.bin").string());

    support::write_text(dir.file("b.H"), "n1=2 in=" + dir.file("elsewhere/b.bin") + "\n");
    // A full path comes back as it stands in the header, although nothing exists there.
    EXPECT_EQ(sep::header_binary(dir.file("b.H")), dir.file("elsewhere/b.bin"));
    support::write_text(dir.file("c.H"), "n1=2 in=\"stdin\"\n\f");
    support::write_text(dir.file("d.H"), "n1=2\n");
    // Data inside the header, no in= entry and no header at all each give no value, and none of
    // them stops the run.
    for (const char* none : {"c.H", "d.H", "missing.H"}) {
        EXPECT_EQ(sep::header_binary(dir.file(none)), std::nullopt) << none;
    }
}

// Checks the order of precedence: the datapath= parameter, DATAPATH, .datapath in the working
// directory, .datapath in the home directory, and last the header's own directory. All sources
// exist at first, and each step takes away the one that won before, so the calls must stay in this
// order.
TEST(dataset, the_binary_of_a_new_output_follows_the_datapath_rules) {
    const support::scratch_dir dir("sep-datapath");
    for (const char* d : {"param", "env", "cwd", "home", "work"}) fs::create_directories(dir.path() / d);
    // This file has no slash at the end of its path and an unrelated second line, while the one in
    // home ends with a slash. Both must give a well-formed path.
    support::write_text(dir.file("work/.datapath"), "datapath=" + dir.file("cwd") + "\nother=1\n");
    support::write_text(dir.file("home/.datapath"), "datapath=" + dir.file("home") + "/\n");
    const in_dir here(dir.path() / "work");
    // Points home at the scratch directory, so a .datapath of the person running the tests has no
    // influence.
    const env_var home("HOME", dir.file("home").c_str());
    const std::string header = dir.file("work/o.H");

    // Writes one sample so that the binary really comes into being, then checks that the path the
    // session reports, the in= entry of the header and the file on disk agree.
    auto binary_of = [&](std::vector<std::string> args) {
        args.push_back("o=" + header);
        auto s = quiet(args);
        // The temporary vector lives until the end of this statement, so the span is valid for the
        // whole call.
        s.srite("o", std::as_bytes(std::span<const float>(std::vector<float>{1.0f})));
        const std::string b = s.data_file("o");
        s.sep_end_prog();
        EXPECT_EQ(support::header_reader(header).value("in"), b);
        EXPECT_TRUE(fs::exists(b)) << b;
        return b;
    };
    {
        const env_var dp("DATAPATH", dir.file("env").c_str());
        EXPECT_EQ(binary_of({"datapath=" + dir.file("param")}), dir.file("param/o.H@"));
        EXPECT_EQ(binary_of({}), dir.file("env/o.H@"));
    }
    // Clears a DATAPATH inherited from the shell, which would otherwise win over the .datapath
    // files.
    const env_var no_dp("DATAPATH", nullptr);
    EXPECT_EQ(binary_of({}), dir.file("cwd/o.H@"));
    fs::remove(dir.file("work/.datapath"));
    EXPECT_EQ(binary_of({}), dir.file("home/o.H@"));
    fs::remove(dir.file("home/.datapath"));
    EXPECT_EQ(binary_of({}), dir.file("work/o.H@"));
    // A relative header puts its binary beside it.
    fs::create_directories(dir.path() / "work" / "sub");
    auto s = quiet({"o=sub/r.H"});
    s.to_history_int("o", "n1", 1);
    // The path is settled once history has been written; no samples are needed. The result is
    // absolute although the header was given as relative.
    EXPECT_EQ(s.data_file("o"), dir.file("work/sub/r.H@"));
}

TEST(dataset, auxinout_appends_to_an_existing_data_set_and_creates_a_missing_one) {
    const support::scratch_dir dir("sep-inout");
    const std::string header = dir.file("img.H");
    const auto v = samples(100);
    {
        auto s = quiet({"img=" + header, "datapath=" + dir.path().string()});
        s.auxinout("img");  // missing: created
        s.to_history_int("img", "n1", 100);
        write_all(s, "img", v);
        s.sep_end_prog();
    }
    // Keeps the header as the first session left it, to show later that the second one only added
    // to it.
    const std::string before = support::header_reader(header).text();
    {
        auto s = quiet({"img=" + header});
        s.auxinout("img");
        s.to_history_int("img", "n1", 100);
        s.to_history_int("img", "n2", 1);
        // Reading and writing in place: the first ten samples negated.
        std::vector<float> head(10);
        // Reading moves the position to byte 40, so the seek below must bring it back before the
        // negated samples can replace the ones just read.
        s.sreed("img", std::as_writable_bytes(std::span<float>(head)));
        for (auto& x : head) x = -x;
        s.sseek("img", 0, SEEK_SET);
        write_all(s, "img", head);
        // An entry is visible to reads in the session that wrote it, before the data set is
        // closed.
        EXPECT_EQ(s.from_aux_int("img", "n2"), 1);
        s.auxclose("img");
        s.auxclose("img");  // closing a closed data set does nothing
    }
    const support::header_reader h(header);
    // Must be an ASSERT: substr on the next line throws if the new text is shorter than the old.
    ASSERT_EQ(h.text().rfind(before, 0), 0u);  // the old header is kept whole
    const std::string added = h.text().substr(before.size());
    // Each session that writes history starts its part with a title line of its own, after two
    // line breaks.
    EXPECT_EQ(added.rfind("\n\nprog:   ", 0), 0u) << added;
    EXPECT_TRUE(has(added, "\n\t\tn1=100\n\t\tn2=1\n")) << added;
    EXPECT_EQ(h.values("n1").size(), 2u);
    // Only the first 40 of 400 bytes may change. Negation flips the sign bit, so the special
    // values among them also differ, -0.0f turning into 0.0f.
    auto want = v;
    for (int i = 0; i < 10; ++i) want[i] = -want[i];
    EXPECT_TRUE(same_bits(support::read_floats(h.binary(), true), want));  // not truncated
}

TEST(dataset, history_writes_append_and_the_last_entry_wins) {
    const support::scratch_dir dir("sep-history");
    const std::string header = dir.file("Velout.H");
    auto s = quiet({"Velout=" + header, "datapath=" + dir.path().string()});
    // Follows a program that adds one frame at a time and raises n4 as it goes, so header and data
    // grow in turn.
    for (int frame = 1; frame <= 3; ++frame) {
        s.to_history_int("Velout", "n4", frame);
        write_all(s, "Velout", std::vector<float>(6, static_cast<float>(frame)));
        EXPECT_EQ(s.from_aux_int("Velout", "n4"), frame);
    }
    const support::header_reader h(header);  // readable while the data set is open
    // Earlier entries are not rewritten; a reader has to take the last one, as from_aux_int does
    // above.
    EXPECT_EQ(h.values("n4"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(h.lines().back(), "\t\tdata_format=\"xdr_float\"");
    // Three frames of 6 samples of 4 bytes make 72 bytes, so the history written in between did
    // not disturb the data position.
    EXPECT_EQ(fs::file_size(h.binary()), 3u * 6 * 4);
}

TEST(dataset, missing_and_unreadable_inputs_stop_with_their_messages) {
    const support::scratch_dir dir("sep-missing");
    // The binary named here is never made: the header opens and gives its values, and only reading
    // samples fails.
    support::write_text(dir.file("vel.H"), "n1=4 in=" + dir.file("vel.H@") + "\n");
    support::write_text(dir.file("odd.H"), "n1=4 data_format=native_int in=" + dir.file("vel.H@") + "\n");
    // One session serves all the rows, because capture turns each stop into a result and the
    // session can go on.
    auto s = quiet({"vel=" + dir.file("vel.H"), "odd=" + dir.file("odd.H"),
                    "none=" + dir.file("none.H")});
    struct row {
        std::function<void()> call;
        std::string message;
    };
    std::vector<float> buf(4);
    // The order matters. The two rows that write to vel expect it to be open for reading, which
    // the reads in the rows before them have brought about.
    const row rows[] = {
        {[&] { s.from_aux_int("vel", "n9"); }, "prog: missing history value: n9 from file: vel\n"},
        {[&] { s.from_aux_real("vel", "d1"); }, "prog: missing history value: d1 from file: vel\n"},
        {[&] { s.sreed("vel", std::as_writable_bytes(std::span<float>(buf))); },
         "prog: cannot open data file " + dir.file("vel.H@") + " of data set vel (" +
             dir.file("vel.H") + "): No such file or directory\n"},
        {[&] { s.from_aux_int("none", "n1"); },
         "prog: cannot open header " + dir.file("none.H") +
             " of data set none: No such file or directory\n"},
        {[&] { s.from_aux_int("odd", "n1"); },
         "prog: data set odd (" + dir.file("odd.H") +
             "): data_format=\"native_int\" is not supported; samples must be \"xdr_float\" or "
             "\"native_float\"\n"},
        // An input opened for reading is not written behind its owner's back.
        {[&] { s.srite("vel", std::as_bytes(std::span<const float>(buf))); },
         "prog: cannot write data set vel: " + dir.file("vel.H") + " is open for reading only\n"},
        {[&] { s.to_history_int("vel", "n2", 1); },
         "prog: cannot write history of data set vel: its header " + dir.file("vel.H") +
             " is open for reading only\n"},
    };
    for (const row& r : rows) {
        const auto c = capture(r.call);
        EXPECT_TRUE(c.fatal);
        // The whole text is compared, so a change to a message must be made here too.
        EXPECT_EQ(c.err, r.message);
    }
    EXPECT_FALSE(fs::exists(dir.file("none.H")));  // a read never creates a header
    // The refused writes must leave the input header exactly as it was.
    EXPECT_EQ(support::header_reader(dir.file("vel.H")).text(), "n1=4 in=" + dir.file("vel.H@") + "\n");
}

TEST(dataset, sequential_writes_that_fail_stop_the_run_naming_the_file) {
    // The device exists on Linux, where a write to it fails with ENOSPC; on systems without it the
    // test is skipped.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const support::scratch_dir dir("sep-full");
    support::write_text(dir.file("f.H"), "n1=4 in=/dev/full\n");
    auto s = quiet({"f=" + dir.file("f.H")});
    // Opens the existing header for update, so that the write goes to the in= file it names.
    s.auxinout("f");
    // The error must come from the write call itself, even for just 16 bytes, and not wait until
    // the data set is closed.
    const auto c = capture([&] { write_all(s, "f", std::vector<float>(4, 1.0f)); });
    ASSERT_TRUE(c.fatal);
    EXPECT_TRUE(has(c.err, "/dev/full")) << c.err;
    EXPECT_TRUE(has(c.err, std::strerror(ENOSPC))) << c.err;
}

// Offsets and results are bytes. Ten samples end at 40; 8 from the start and 4 further give 12; 4
// before the end gives 36, where sample 9 begins. A position before the start stops the run.
TEST(dataset, seek_positions_like_lseek) {
    const support::scratch_dir dir("sep-seek");
    auto s = quiet({"a=" + dir.file("a.H"), "datapath=" + dir.path().string()});
    write_all(s, "a", samples(10));
    EXPECT_EQ(s.sseek("a", 0, SEEK_CUR), 40);
    EXPECT_EQ(s.sseek("a", 8, SEEK_SET), 8);
    EXPECT_EQ(s.sseek("a", 4, SEEK_CUR), 12);
    EXPECT_EQ(s.sseek("a", -4, SEEK_END), 36);
    std::vector<float> last(1);
    s.sreed("a", std::as_writable_bytes(std::span<float>(last)));
    EXPECT_EQ(last[0], samples(10)[9]);
    EXPECT_TRUE(capture([&] { s.sseek("a", -1, SEEK_SET); }).fatal);
}

}  // namespace
