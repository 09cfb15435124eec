#include "extrapolation/ffd_pause.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace mva {

namespace {

// The terminal belongs to the whole process: one pause at a time.
std::mutex& pause_mutex() {
    static std::mutex m;
    return m;
}

// One line from standard input, without its line break; false at end of
// input before any character.  Read byte by byte so that nothing past the
// line is taken from the descriptor.
bool read_reply_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char ch = 0;
        const ssize_t got = read(STDIN_FILENO, &ch, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return any;
        any = true;
        if (ch == '\n') return true;
        line.push_back(ch);
    }
}

[[noreturn]] void end_run_from_pause() {
    std::fflush(nullptr);
    // Other threads may still be running: leave without running static
    // destructors under their feet.
    std::_Exit(0);
}

}  // namespace

// An operator at a terminal is asked whether the run goes on.  Without a
// terminal (a batch job, a pipe, a launcher's socket) nobody can answer:
// the pivot is reported and the run goes on, the line left as it was.
void zero_pivot_pause(pivot kind) {
    std::lock_guard lock(pause_mutex());
    std::fputs(kind == pivot::first ? "ctirdag: rewrite equations" : "ctridag failed", stdout);
    if (isatty(STDIN_FILENO)) {
        std::fputs("\nPAUSE prompt> ", stdout);
        std::fflush(stdout);
        std::string reply;
        if (!read_reply_line(reply) || !pause_reply_continues(reply)) end_run_from_pause();
    } else {
        std::fputs("\n(standard input is not a terminal: no pause; the line is left as it was)\n",
                   stdout);
        std::fflush(stdout);
    }
}

bool pause_reply_continues(std::string_view reply) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
    while (!reply.empty() && blank(reply.front())) reply.remove_prefix(1);
    while (!reply.empty() && blank(reply.back())) reply.remove_suffix(1);
    constexpr std::string_view word = "CONTINUE";
    if (reply.size() > word.size()) return false;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(reply[i])) != word[i]) return false;
    }
    return true;
}

}  // namespace mva
