/*
 * Turns text into name=value pairs in one forward pass and handles single words in both
 * directions. parse_words keeps its whole state in one index that never moves back, while
 * split_word and quote_value are independent of it. split_word leaves any quotes inside the value.
 */
#include "sep/words.hpp"

namespace sep::detail {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<word> parse_words(std::string_view t) {
    std::vector<word> words;
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        while (i < n && blank(t[i])) ++i;
        if (i >= n) break;
        if (t[i] == '#') {
            while (i < n && t[i] != '\n') ++i;
            continue;
        }
        // The name: up to '=' or a blank.
        const std::size_t start = i;
        while (i < n && !blank(t[i]) && t[i] != '=') ++i;
        // An empty name means the word starts with '='. The skip below consumes the rest of the
        // word, so the outer loop always advances.
        if (i >= n || t[i] != '=' || i == start) {
            while (i < n && !blank(t[i])) ++i;  // not a name=value word
            continue;
        }
        std::string name(t.substr(start, i - start));
        ++i;  // '='
        std::string value;
        if (i < n && (t[i] == '"' || t[i] == '\'')) {
            // A quote left open ends with its line, so that the words of the
            // following lines are still read.
            const char q = t[i++];
            while (i < n && t[i] != '\n') {
                if (t[i] == q) {
                    // Checked before closing, so 'it''s' yields it's.
                    if (i + 1 < n && t[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += t[i++];
            }
        }
        while (i < n && !blank(t[i])) value += t[i++];
        // Text touching a closing quote has been joined on: a="b c"d gives b cd. Repeated names
        // stay separate entries.
        words.emplace_back(std::move(name), std::move(value));
    }
    return words;
}

bool split_word(std::string_view w, word& out) {
    const auto eq = w.find('=');
    // Rejected before any write, so out keeps its contents.
    if (eq == std::string_view::npos || eq == 0) return false;
    out.first = std::string(w.substr(0, eq));
    out.second = std::string(w.substr(eq + 1));
    return true;
}

std::string quote_value(std::string_view value) {
    std::string s = "\"";
    for (const char c : value) {
        // For example, a"b becomes "a""b".
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

}  // namespace sep::detail
