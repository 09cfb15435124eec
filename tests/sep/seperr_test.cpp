// The error exit ends the real process with status 23 and the message on
// both streams.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sep/sep.hpp"
#include "support/header_reader.hpp"
#include "support/paths.hpp"
#include "support/run.hpp"

namespace {

TEST(seperr, the_program_ends_with_status_23_and_the_message_on_both_streams) {
    const support::scratch_dir dir("sep-exit");
    const std::string par = dir.file("absent.par");
    const auto r = support::run_mva(dir.path(), {"par=" + par});
    EXPECT_EQ(r.status, 23);
    const std::string line = support::mva_binary() + ": cannot read par file " + par +
                             ": No such file or directory\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// Writes standard output into OUT_FILE and stops from the last thread of a
// parallel region of `threads` threads.
[[noreturn]] void stop_in_a_thread(const std::string& out_file, int threads) {
    if (std::freopen(out_file.c_str(), "w", stdout) == nullptr) std::_Exit(1);
    const sep::session s("prog", {});
#pragma omp parallel num_threads(threads)
    {
        if (omp_get_thread_num() == threads - 1) s.seperr("stopped in a thread");
    }
    std::_Exit(0);
}

TEST(seperr, inside_a_parallel_region_it_ends_the_process_itself) {
    // The death test runs this body again in a new process; the file that
    // receives its standard output is handed over in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* given = std::getenv("SEP_TEST_OMP_STDOUT");
    const std::string out_file =
        given != nullptr ? std::string(given)
                         : (std::filesystem::temp_directory_path() /
                            ("mva-test-sep-omp-" + std::to_string(::getpid())))
                               .string();
    if (given == nullptr) ::setenv("SEP_TEST_OMP_STDOUT", out_file.c_str(), 1);
    // A team of one thread cannot be left by an exception either.
    for (const int threads : {2, 1}) {
        EXPECT_EXIT(stop_in_a_thread(out_file, threads), testing::ExitedWithCode(23),
                    "prog: stopped in a thread");
        EXPECT_EQ(support::read_text(out_file), "prog: stopped in a thread\n") << threads << " threads";
    }
    ::unsetenv("SEP_TEST_OMP_STDOUT");
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
}

}  // namespace
