// The run log: a text file of whole lines (per-shot timings, per-frequency
// progress).  Created or rewritten at start-up; every write is one complete
// line, under a lock, so threads may write to it.  A log that is not open
// (a process other than 0, or a test) swallows its lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace mva {

class run_log {
public:
    run_log() = default;  // a log that writes nowhere
    // Creates the file or rewrites it from its start; throws
    // std::runtime_error naming the file and the system's reason.
    explicit run_log(const std::string& path);
    ~run_log();
    run_log(const run_log&) = delete;
    run_log& operator=(const run_log&) = delete;

    // Writes `text` and a newline as one line and flushes it.
    void line(std::string_view text);
    // Flushes and closes; throws on a failed close.
    void close();
    bool is_open() const { return f_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* f_ = nullptr;
    std::mutex m_;
};

}  // namespace mva
