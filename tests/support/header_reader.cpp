/*
 * Parses a header once, in the constructor, into a list of key and value pairs in file order, and
 * answers the lookups from that list. The number readers and binary() build on value(), so they
 * too see the last occurrence of a key. The free functions read and write whole files, converting
 * floats by explicit byte order, and throw when a file cannot be opened.
 */
#include "support/header_reader.hpp"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace support {

header_reader::header_reader(const std::filesystem::path& header) : header_(header) {
    std::ifstream in(header, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read header " + header.string());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without a form feed find gives npos, and substr then keeps the whole file.
    text_ = all.substr(0, all.find('\f'));

    // Scan character by character: a word begins after white space; KEY=
    // followed by a quoted or plain value.
    const std::string& t = text_;
    std::size_t i = 0;
    while (i < t.size()) {
        if (std::isspace(static_cast<unsigned char>(t[i]))) {
            ++i;
            continue;
        }
        std::size_t eq = i;
        while (eq < t.size() && t[eq] != '=' && !std::isspace(static_cast<unsigned char>(t[eq]))) ++eq;
        // A word without '=', or with nothing before it, gives no pair. In "=5 n1=4" the scan
        // steps past the '=', drops "5" as a bare word and then finds n1.
        if (eq >= t.size() || t[eq] != '=' || eq == i) {
            i = eq + 1;
            continue;
        }
        const std::string key = t.substr(i, eq - i);
        std::size_t j = eq + 1;
        std::string v;
        if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
            const char q = t[j++];
            for (; j < t.size(); ++j) {
                // The doubled quote must be tested before the closing one: 'it''s' gives it's,
                // where the single test would stop at "it". A quote that is never closed takes the
                // rest of the text.
                if (t[j] == q && j + 1 < t.size() && t[j + 1] == q) {
                    v += q;
                    ++j;
                } else if (t[j] == q) {
                    ++j;
                    break;
                } else {
                    v += t[j];
                }
            }
        } else {
            while (j < t.size() && !std::isspace(static_cast<unsigned char>(t[j]))) v += t[j++];
        }
        // Duplicates stay in the list for values(). An empty plain value is kept as well, and a
        // new word may follow a closing quote directly.
        words_.emplace_back(key, v);
        i = j;
    }
}

std::optional<std::string> header_reader::value(const std::string& key) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : words_) {
        if (k == key) found = v;
    }
    return found;
}

std::vector<std::string> header_reader::values(const std::string& key) const {
    std::vector<std::string> all;
    for (const auto& [k, v] : words_) {
        if (k == key) all.push_back(v);
    }
    return all;
}

long long header_reader::integer(const std::string& key) const {
    const auto v = value(key);
    if (!v) throw std::runtime_error("no " + key + " in " + header_.string());
    std::size_t used = 0;
    // stoll stops at the first character it cannot use, so "12x" gives 12 with used at 2 of 3 and
    // is refused below. Text without leading digits makes stoll itself throw.
    const long long x = std::stoll(*v, &used);
    if (used != v->size()) throw std::runtime_error(key + "=" + *v + " is not an integer");
    return x;
}

double header_reader::real(const std::string& key) const {
    const auto v = value(key);
    if (!v) throw std::runtime_error("no " + key + " in " + header_.string());
    std::size_t used = 0;
    const double x = std::stod(*v, &used);
    if (used != v->size()) throw std::runtime_error(key + "=" + *v + " is not a number");
    return x;
}

std::vector<std::string> header_reader::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text_);
    // Blank lines are kept, but a final newline adds no empty line.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::filesystem::path header_reader::binary() const {
    const auto in = value("in");
    if (!in) throw std::runtime_error("no in= in " + header_.string());
    std::filesystem::path p(*in);
    return p.is_absolute() ? p : header_.parent_path() / p;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

std::vector<float> read_floats(const std::filesystem::path& file, bool big_endian) {
    const auto b = read_bytes(file);
    // Bytes beyond the last whole word are dropped: 10 bytes give 2 floats.
    std::vector<float> v(b.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char* p = &b[4 * i];
        // Shifts make the result independent of the host's byte order; big-endian bytes 3f 80 00
        // 00 give 1.0.
        const std::uint32_t w =
            big_endian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                          std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]})
                       : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                          std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]});
        std::memcpy(&v[i], &w, 4);
    }
    return v;
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out a failed buffered write, which the stream's destructor would not
    // report. A failed open ends here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

void write_floats(const std::filesystem::path& file, const std::vector<float>& v, bool big_endian) {
    std::string bytes(4 * v.size(), '\0');
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint32_t w;
        std::memcpy(&w, &v[i], 4);
        for (int k = 0; k < 4; ++k) {
            // For k from 0 to 3 the shift is 24, 16, 8, 0 in big-endian order and 0, 8, 16, 24 in
            // little-endian.
            const int shift = big_endian ? 24 - 8 * k : 8 * k;
            bytes[4 * i + k] = static_cast<char>((w >> shift) & 0xff);
        }
    }
    write_text(file, bytes);
}

}  // namespace support
