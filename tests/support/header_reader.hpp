// A plain reading of a data-set header, written apart from the data-set
// layer so that tests do not let the layer agree with itself on a wrong
// format: the text up to the first form feed is scanned for KEY=value words
// (values optionally in single or double quotes, a doubled quote standing
// for one), and the last occurrence of a key wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

class header_reader {
public:
    explicit header_reader(const std::filesystem::path& header);

    // The last value of KEY, or nothing.
    std::optional<std::string> value(const std::string& key) const;
    // Every value of KEY in order of appearance.
    std::vector<std::string> values(const std::string& key) const;
    // The last value as a number; throws when missing or malformed.
    long long integer(const std::string& key) const;
    double real(const std::string& key) const;
    // The header text (before any form feed) and its lines.
    const std::string& text() const { return text_; }
    std::vector<std::string> lines() const;
    // The binary file the header names (in=, relative to the header's
    // directory when relative).
    std::filesystem::path binary() const;

private:
    std::filesystem::path header_;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> words_;
};

// The samples of a binary file of 32-bit floats, decoded from big-endian
// (xdr) or little-endian bytes without the layer.
std::vector<float> read_floats(const std::filesystem::path& file, bool big_endian);
// The whole of a file as text.
std::string read_text(const std::filesystem::path& file);
// The raw bytes of a file.
std::vector<unsigned char> read_bytes(const std::filesystem::path& file);
// Writes a text file.
void write_text(const std::filesystem::path& file, const std::string& text);
// Writes floats as big-endian or little-endian 32-bit words.
void write_floats(const std::filesystem::path& file, const std::vector<float>& v, bool big_endian);

}  // namespace support
