// Data sets and parameters in SEPlib's conventions.
//
// A `session` holds the parameter table built from the command line (and the
// par files it names), the table of open data sets, and the output history
// written on standard output.  `mva_main` owns the one session of a run and
// hands it to whoever reads parameters or reads and writes data sets.  A
// session is not thread-safe, with one exception: windowed transfers
// (sreed_window, srite_window) may run on several threads at once, as long
// as no window written by one thread overlaps a window that another moves
// at the same time.  Callers inside parallel regions serialise every other
// data-set call.
//
// A tag is opened on its first use and stays open until auxclose or
// sep_end_prog:
//   - a history read, sreed, sreed_window, sseek or data_file opens the
//     existing header for reading (a missing header stops the run naming the
//     tag and the file); the binary is opened on the first transfer;
//   - srite, srite_window or to_history_* on a tag not yet open creates a
//     new output (header and binary truncated);
//   - auxinout opens for reading and writing (existing header appended to,
//     binary kept; a missing one created).
// Every failed open, read, write or close stops the run through seperr with
// the file name and the system's reason; only the windowed transfers report
// by status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sep {

// Thrown by `seperr` after the message has been written; `mva_main` catches
// it, closes every data set and ends the process with `exit_status`.
class fatal_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int exit_status = 23;

struct session_options {
    // When false, nothing is written on standard output (the history echo,
    // warnings) and the title/echo lines are dropped.  Used on MPI ranks
    // other than 0.
    bool write_stdout = true;
    // An MPI process other than 0, whose standard streams go nowhere, tells
    // its error exit on its own standard error all the same: when
    // `error_fd` is a descriptor, seperr writes "PROGRAM (process N): MSG"
    // there (N = `process`) instead of on the standard streams.
    int process = 0;
    int error_fd = -1;
};

struct session_access;
struct param_reader;

class session {
public:
    // sep_init: the parameter table from argv[1..]; argv[0] is the program
    // name used by seperr.
    session(int argc, const char* const* argv, session_options opts = {});
    session(std::string program, std::vector<std::string> args, session_options opts = {});
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    const std::string& program() const;

    // sep_begin_prog: opens the output history on standard output (two
    // newlines and the title line).
    void sep_begin_prog();
    // sep_end_prog: flushes and closes every open data set.
    void sep_end_prog();

    // Parameters.  Every value read, found or defaulted, is echoed into the
    // output history.  Without a default a missing parameter stops the run
    // with "missing parameter value: NAME".
    int from_param_int(std::string_view name);
    int from_param_int(std::string_view name, int def);
    float from_param_real(std::string_view name);
    float from_param_real(std::string_view name, float def);
    bool from_param_bool(std::string_view name);
    bool from_param_bool(std::string_view name, bool def);
    std::string from_param_char(std::string_view name);
    std::string from_param_char(std::string_view name, std::string_view def);
    // True exactly when NAME= was given (command line or par file).
    bool exist_file(std::string_view name) const;
    // The raw value of a parameter, without echo; empty when not given.
    // Every look-up of a name, by these functions or as a tag or datapath,
    // counts as a read of it.
    std::optional<std::string> param_value(std::string_view name) const;
    // The names given a value (command line or par file) that no look-up
    // has asked for so far, in alphabetical order.
    std::vector<std::string> unread_params() const;
    // The value from_param_int(NAME, DEF) will read, without echo; nothing
    // when the value given is not an integer (that read then stops the run).
    std::optional<int> peek_int(std::string_view name, int def) const;
    // The parameter files that par= words named, in the order read.
    const std::vector<std::string>& par_files() const;

    // History reads of a tag's header; a missing key stops the run with
    // "missing history value: KEY from file: TAG".
    int from_aux_int(std::string_view tag, std::string_view key);
    float from_aux_real(std::string_view tag, std::string_view key);
    // The raw value of a history key, or nothing.
    std::optional<std::string> aux_value(std::string_view tag, std::string_view key);

    // History writes: append name=value lines to an output header ("out" is
    // the output history on standard output).
    void to_history_int(std::string_view tag, std::string_view key, int value);
    void to_history_real(std::string_view tag, std::string_view key, float value);

    // Sequential transfers at the current position; return the bytes moved
    // (sreed: fewer at the end of the data; srite: all, or the run stops).
    // Samples are 32-bit floats in the file's format, converted to native;
    // in an xdr_float data set the position and count must be multiples of 4.
    long sreed(std::string_view tag, std::span<std::byte> data);
    long srite(std::string_view tag, std::span<const std::byte> data);
    // Like lseek; returns the new position.
    long sseek(std::string_view tag, long offset, int whence);

    // Windowed transfers placed absolutely from the start of the data; the
    // current position is neither used nor moved.  Return 0 on success, -2
    // for a refused window (warning "Invalid window parameters ...", nothing
    // moved), -1 for a short read (the rest of the buffer keeps its content)
    // or a failed write.  esize must be a multiple of 4; a buffer smaller
    // than the window stops the run.  When the transfer fails and `why` is
    // given, it receives the reason: the refused axis, the system's reason,
    // or where the data end.
    int sreed_window(std::string_view tag, int n_dim_cube, std::span<const int> n_cube,
                     std::span<const int> n_wind, std::span<const int> f_wind,
                     std::span<const int> j_wind, int esize, std::span<std::byte> data,
                     std::string* why = nullptr);
    int srite_window(std::string_view tag, int n_dim_cube, std::span<const int> n_cube,
                     std::span<const int> n_wind, std::span<const int> f_wind,
                     std::span<const int> j_wind, int esize, std::span<const std::byte> data,
                     std::string* why = nullptr);

    // Opens a data set for reading and writing; an existing header is kept
    // and appended to, a missing one is created.
    void auxinout(std::string_view tag);
    // Flushes and closes the data set and forgets the tag.
    void auxclose(std::string_view tag);

    // Makes TAG name the header file PATH instead of the one its command-line
    // parameter (or its own name) gives.  Must be called before first use.
    void set_tag_file(std::string_view tag, std::string path);
    // The header file a tag names.
    std::string tag_file(std::string_view tag) const;
    // The binary file of a data set (opened for reading when not yet open).
    std::string data_file(std::string_view tag);
    // The bytes of data a data set holds: its binary's size, less the header
    // text in front of data held in the header itself (opened for reading
    // when not yet open; a binary that cannot be opened, or is a directory,
    // stops the run).
    long data_size(std::string_view tag);
    // The binary file that TAG gets when it is created as a new output: the
    // datapath directory plus its header's base name plus '@', absolute.
    std::string output_binary(std::string_view tag) const;

    // Writes "PROGRAM: MSG" on standard error and standard output (or the
    // process's line on `error_fd`, see session_options), then throws
    // fatal_error.  Inside a parallel region (even of one thread),
    // where an exception cannot pass, it flushes and exits the
    // process with status 23 instead.
    [[noreturn]] void seperr(std::string_view msg) const;
    // A warning line on standard error and standard output.
    void warn(std::string_view msg) const;

private:
    friend struct session_access;
    friend struct param_reader;
    struct impl;
    std::unique_ptr<impl> p_;
};

// The binary file that the header file HEADER names by its last in=,
// resolved as it is when the data set is opened; nothing when the header
// cannot be read, names none, or holds its data itself (in="stdin").
std::optional<std::string> header_binary(const std::string& header);

// The k-th smallest value of a (k from 1); a is left unchanged.
float quantile(int k, std::span<const float> a);

}  // namespace sep
