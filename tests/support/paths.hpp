// Where the tests find the program under test and a scratch directory.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// The `mva` binary built with the tests.
inline std::string mva_binary() { return MVA_BINARY; }

// A fresh, empty directory for one test; removed when the object goes.
class scratch_dir {
public:
    explicit scratch_dir(const std::string& name);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace support
