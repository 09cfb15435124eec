/*
 * Writes a text log line by line, holding a lock during each write and flushing it, and turns
 * stream failures into exceptions that carry the path.
 */
#include "config/run_log.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mva {

namespace {
// Reads errno, so call it straight after the failing operation.
std::runtime_error io_error(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

run_log::run_log(const std::string& path) : path_(path) {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) throw io_error("cannot open run log", path);
}

run_log::~run_log() {
    if (f_) std::fclose(f_);
}

void run_log::line(std::string_view text) {
    std::lock_guard lock(m_);
    if (!f_) return;
    if (std::fwrite(text.data(), 1, text.size(), f_) != text.size() || std::fputc('\n', f_) == EOF ||
        std::fflush(f_) != 0) {
        throw io_error("cannot write run log", path_);
    }
}

void run_log::close() {
    std::lock_guard lock(m_);
    if (!f_) return;
    std::FILE* f = f_;
    // Cleared before fclose so that a failed close cannot make the destructor close the stream
    // again.
    f_ = nullptr;
    if (std::fclose(f) != 0) throw io_error("cannot close run log", path_);
}

}  // namespace mva
