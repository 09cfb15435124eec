/*
 * Creates an empty temporary directory named after the test and process, clearing any leftover
 * first, and removes it on destruction without throwing.
 */
#include "support/paths.hpp"

#include <unistd.h>

namespace support {

scratch_dir::scratch_dir(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() /
            ("mva-test-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace support
