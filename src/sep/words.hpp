// Reading of name=value words, as they appear in par files and in data-set
// headers.  Internal to the data-set layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sep::detail {

using word = std::pair<std::string, std::string>;  // name, value

// The longest header text or parameter file read, in bytes: a longer one (a
// binary file or a device named by mistake) is refused naming the file.
inline constexpr std::size_t max_text_bytes = std::size_t{16} << 20;

// The name=value words of a text, in order.  Words are separated by blanks;
// a value may be quoted with ' or " (a doubled quote inside stands for one
// quote, and the quoted part may hold blanks, but a quote left open ends at
// the end of its line); a word that starts with # makes
// the rest of its line a comment; words without '=' (or starting with it) are
// skipped.
std::vector<word> parse_words(std::string_view text);

// A command-line word split at its first '='; nothing when it holds none.
bool split_word(std::string_view w, word& out);

// A value written so that parse_words reads it back: double-quoted, inner
// double quotes doubled.
std::string quote_value(std::string_view value);

}  // namespace sep::detail
