// What a piece of code writes on standard output and standard error, and
// the message of the error exit it takes, if any.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sep/sep.hpp"

namespace support {

struct captured {
    std::string out;
    std::string err;
    std::optional<std::string> fatal;  // what() of the fatal_error thrown
};

template <class F>
captured capture(F&& f) {
    captured c;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (const sep::fatal_error& e) {
        c.fatal = e.what();
    }
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

inline bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

}  // namespace support
