// One open data set: its header (read, and appended to when it is written)
// and its binary file.  Internal to the data-set layer; the session maps
// tags to these objects and turns their failures into error exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sep::detail {

// A failed file operation; the message names the file and the system's
// reason.
class io_failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One window of a regular cube, checked by the caller: per axis i the
// window takes nw[i] samples from f[i] in steps of j[i] of n[i].
struct window {
    std::vector<std::int64_t> n, nw, f, j;
    std::int64_t esize = 4;
    std::int64_t bytes() const;
};

// Outcome of a windowed transfer.
struct window_result {
    bool ok = true;
    std::string reason;  // why it failed: the system's reason, or where the data end
};

class dataset {
public:
    // An existing header.  `writable`: the binary is reopened for reading
    // and writing without truncation (created when missing) and a new title
    // block is appended to the header; `new_binary` is the binary to create
    // when the header names none.
    static std::unique_ptr<dataset> open_existing(std::string tag, std::string header,
                                                  bool writable, std::string_view title,
                                                  const std::string& new_binary);
    // A new output: header written (truncated) with its title block and
    // `sets next: in=` line, binary created (truncated).
    static std::unique_ptr<dataset> create(std::string tag, std::string header,
                                           const std::string& binary, std::string_view title);

    ~dataset();
    dataset(const dataset&) = delete;
    dataset& operator=(const dataset&) = delete;

    const std::string& tag() const { return tag_; }
    const std::string& header() const { return header_; }
    bool writable() const { return writable_; }
    // The binary file; resolved (and for inputs opened) on first need.
    const std::string& binary();
    // The bytes of data: the binary's size less the offset of the data.
    std::int64_t data_bytes();

    // The value of a header key (last occurrence), or null.
    const std::string* key(std::string_view k) const;
    // Appends "\t\tKEY=TEXT" to the header.
    void append_history(std::string_view k, std::string_view text);

    // Sequential transfers at the current position, converting samples
    // between the file's format and native floats.  read returns the bytes
    // read (fewer at the end of the data); write moves everything or throws.
    std::int64_t read(std::span<std::byte> data);
    std::int64_t write(std::span<const std::byte> data);
    std::int64_t seek(std::int64_t offset, int whence);

    // Windowed transfers, placed from the start of the data.  A short read
    // leaves the part of `data` beyond what was read as it was.  Once the
    // binary is open (`binary()`), several threads may run these at once:
    // they use positioned reads and writes and no state of the object.
    window_result read_window(const window& w, std::span<std::byte> data);
    window_result write_window(const window& w, std::span<const std::byte> data);

    // Closes both files, reporting any failure.
    void close();

private:
    dataset() = default;
    void open_binary();
    void check_aligned(std::int64_t pos, std::size_t bytes, const char* what) const;
    // Raw transfers at a byte offset of the data, with conversion.
    std::int64_t pread_converted(std::int64_t at, std::span<std::byte> data, int& err);
    bool pwrite_converted(std::int64_t at, std::span<const std::byte> data, int& err);
    template <class F>
    bool for_each_run(const window& w, F&& f) const;

    std::string tag_;
    std::string header_;
    std::string header_dir_;
    std::map<std::string, std::string, std::less<>> keys_;
    std::string in_;                 // in= as written in the header
    std::string binary_;             // resolved binary path
    std::int64_t data_offset_ = 0;   // start of the data in the binary
    bool swap_ = false;              // the file's byte order is not native
    bool writable_ = false;
    int fd_ = -1;                    // binary
    int header_fd_ = -1;             // header, when writable
    std::int64_t entries_end_ = 0;   // where the next history line goes
    std::string trailer_;            // written after the history lines
    std::int64_t pos_ = 0;           // current position in the data
};

}  // namespace sep::detail
