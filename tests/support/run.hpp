// Runs the real `mva` binary in a directory and captures what it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

struct run_result {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;  // standard output
    std::string err;  // standard error
};

struct run_options {
    int np = 0;  // 0: the binary itself; N: under "mpirun -np N"
    // With np > 1 and words given here, the last process runs with these
    // words instead ("mpirun -np N-1 mva ARGS : -np 1 mva LAST").
    std::vector<std::string> last_process_args = {};
    std::chrono::seconds timeout{120};  // the process group is killed after it
    std::vector<std::string> env = {};  // NAME=VALUE words added to the environment
};

// Runs `mva ARGS...` with DIR as working directory.
run_result run_mva(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const run_options& opt = {});

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace support
