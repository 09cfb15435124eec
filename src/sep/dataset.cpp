/*
 * Serves data sets made of a text header and a binary of 32-bit samples, turning the header's
 * words into a key map that settles where the samples lie and whether their bytes need swapping.
 * Opening parses the header first; the binary of an input is opened only when something needs it.
 * Sequential and windowed transfers meet in the same positioned, converting helpers, but only the
 * sequential ones use and move the current position. History lines go to the header at a tracked
 * end offset. Failures throw io_failure, except in windowed transfers, which return their reason,
 * and in header_binary, which returns nothing.
 */
#include "sep/dataset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sep/sep.hpp"
#include "sep/words.hpp"

namespace sep::detail {

namespace {

namespace fs = std::filesystem;

// Must stay a multiple of 4, as must write_chunk: conversion starts afresh at each chunk, so a
// sample straddling two chunks would not be swapped.
constexpr std::size_t chunk_bytes = std::size_t{4} << 20;  // reads converted in place
// Writes convert into a buffer small enough to stay in cache while the
// kernel copies it.
constexpr std::size_t write_chunk = std::size_t{256} << 10;

std::string reason(int err) { return std::strerror(err); }

// Copies the complete 32-bit words of `from` into `to` with their byte
// order reversed, in one pass; `to` may be `from` itself.
void swap_copy(std::byte* to, const std::byte* from, std::size_t bytes) {
    const std::size_t n = bytes / 4;
    for (std::size_t i = 0; i < n; ++i, to += 4, from += 4) {
        // Going through w with memcpy allows buffers that are not aligned to 4 bytes, and loading
        // the whole word before storing it is what makes the in-place case work. One to three
        // bytes left after the last whole word are not touched.
        std::uint32_t w;
        std::memcpy(&w, from, 4);
        w = __builtin_bswap32(w);
        std::memcpy(to, &w, 4);
    }
}

// Reverses the byte order of every complete 32-bit word of `b` in place.
void swap_words(std::span<std::byte> b) { swap_copy(b.data(), b.data(), b.size()); }

// Writes all of `b` at `at`; false with errno set on failure.
bool pwrite_all(int fd, const std::byte* b, std::size_t n, std::int64_t at) {
    while (n > 0) {
        const ssize_t k = ::pwrite(fd, b, n, static_cast<off_t>(at));
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A return of 0 does not set errno, and retrying could loop for ever, so it is turned into
        // an I/O error that the caller can report.
        if (k == 0) {
            errno = EIO;
            return false;
        }
        b += k;
        n -= static_cast<std::size_t>(k);
        at += k;
    }
    return true;
}

// Reads up to n bytes at `at`; the count read (short at end of file), or -1
// with errno set.
std::int64_t pread_all(int fd, std::byte* b, std::size_t n, std::int64_t at) {
    std::int64_t done = 0;
    while (n > 0) {
        const ssize_t k = ::pread(fd, b, n, static_cast<off_t>(at));
        if (k < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file is not an error: the loop ends and the caller sees a count below n.
        if (k == 0) break;
        b += k;
        n -= static_cast<std::size_t>(k);
        at += k;
        done += k;
    }
    return done;
}

// The header text of a file (everything before its first form feed) and the
// offset where data held in the header start (after the form feeds and an
// optional Ctrl-D byte), or the file size when it holds no data.
struct header_text {
    std::string text;
    std::int64_t data_offset = 0;
};

// Reads in blocks of 64 KiB up to the first form feed, so samples held behind the text are not
// taken as header words. Open, read and close failures all throw, and so does a text that grows
// too long.
header_text read_header(const std::string& path, const std::string& tag) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw io_failure("cannot open header " + path + " of data set " + tag + ": " +
                         reason(errno));
    }
    header_text h;
    std::string buf(std::size_t{1} << 16, '\0');
    // File offset of the first byte in buf; it advances only past blocks that held no form feed.
    std::int64_t at = 0;
    bool found = false;
    for (;;) {
        const ssize_t k = ::read(fd, buf.data(), buf.size());
        if (k < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may change errno.
            const int e = errno;
            ::close(fd);
            throw io_failure("cannot read header " + path + " of data set " + tag + ": " +
                             reason(e));
        }
        if (k == 0) break;
        const std::string_view piece(buf.data(), static_cast<std::size_t>(k));
        const auto ff = piece.find('\f');
        if (ff == std::string_view::npos) {
            h.text.append(piece);
            at += k;
            // Bounds the memory used when a large binary without form feeds is given as a header.
            // The test follows the append, so the text can exceed the limit by at most one block
            // before this throws.
            if (h.text.size() > max_text_bytes) {
                ::close(fd);
                throw io_failure("header " + path + " of data set " + tag + " is longer than " +
                                 std::to_string(max_text_bytes) + " bytes: not a header");
            }
            continue;
        }
        h.text.append(piece.substr(0, ff));
        // Data follow the form feed(s) and an optional Ctrl-D.  Read a few
        // more bytes in case they straddle the buffer end.
        std::string tail(piece.substr(ff));
        char extra[8];
        // The block may end right after the form feed, with the Ctrl-D still unread. A positioned
        // read fetches up to 8 bytes that follow the block; getting none is fine, since the header
        // may end there.
        const ssize_t more = ::pread(fd, extra, sizeof extra, at + k);
        if (more > 0) tail.append(extra, static_cast<std::size_t>(more));
        std::size_t i = 0;
        while (i < tail.size() && tail[i] == '\f') ++i;
        if (i < tail.size() && tail[i] == '\x04') ++i;
        // For 1000 bytes of text followed by two form feeds and a Ctrl-D, ff is 1000 and i is 3,
        // so the data start at byte 1003.
        h.data_offset = at + static_cast<std::int64_t>(ff + i);
        found = true;
        break;
    }
    // Without a form feed every byte was text, so at equals the number of bytes read and no data
    // follow.
    if (!found) h.data_offset = at;
    if (::close(fd) != 0) {
        throw io_failure("cannot close header " + path + ": " + reason(errno));
    }
    return h;
}

// Tells whether the samples in the file are big-endian. A header without data_format counts as
// XDR, which is big-endian; a format outside the four known names throws rather than being read
// with a guessed byte order.
bool big_endian_format(const std::string& tag, const std::string& header,
                       const std::string* format) {
    if (format == nullptr || *format == "xdr_float" || *format == "xdr_complex") return true;
    if (*format == "native_float" || *format == "native_complex") {
        // Native samples have the machine's own order, so the comparison in open_existing finds no
        // difference and swapping stays off on either kind of machine.
        return std::endian::native == std::endian::big;
    }
    throw io_failure("data set " + tag + " (" + header + "): data_format=\"" + *format +
                     "\" is not supported; samples must be \"xdr_float\" or \"native_float\"");
}

std::string dir_of(const std::string& path) {
    const fs::path p = fs::path(path).parent_path();
    // A bare file name has an empty parent; "." keeps later joins relative to the working
    // directory.
    return p.empty() ? std::string(".") : p.string();
}

// The binary that a header's in= value names (neither empty nor "stdin"):
// an absolute path as it stands; a relative one from the working directory
// when it exists there, else from the header's directory.
std::string binary_path(const std::string& in, const std::string& header_dir) {
    const fs::path p(in);
    if (p.is_absolute()) return p.string();
    // With an error code, exists does not throw: a path that cannot be examined counts as absent
    // and the header's directory is used instead.
    std::error_code ec;
    if (fs::exists(p, ec)) return fs::absolute(p, ec).string();
    return (fs::path(header_dir) / p).string();
}

}  // namespace

// Size of the buffer that the window fills, in bytes: 0 if some axis takes no samples, and a
// single sample if there are no axes.
std::int64_t window::bytes() const {
    std::int64_t b = esize;
    for (const auto k : nw) b *= k;
    return b;
}

// Reads and checks the header before changing anything, so an unreadable header or an unsupported
// format throws with the file untouched. When reading only, the binary stays closed, and a missing
// in= is reported once the data are asked for.
std::unique_ptr<dataset> dataset::open_existing(std::string tag, std::string header,
                                                bool writable, std::string_view title,
                                                const std::string& new_binary) {
    std::unique_ptr<dataset> d(new dataset());
    d->tag_ = std::move(tag);
    d->header_ = std::move(header);
    d->header_dir_ = dir_of(d->header_);
    d->writable_ = writable;
    const header_text h = read_header(d->header_, d->tag_);
    // Later words overwrite earlier ones, so the last value of a key wins. This is what lets
    // appended history override older entries.
    for (auto& [k, v] : parse_words(h.text)) d->keys_[k] = std::move(v);
    // Swap exactly when file and machine differ: XDR samples on a little-endian machine give true
    // != false, hence swapping; native ones give false != false, hence none.
    d->swap_ = big_endian_format(d->tag_, d->header_, d->key("data_format")) !=
               (std::endian::native == std::endian::big);
    if (const std::string* in = d->key("in")) d->in_ = *in;

    // The samples follow the header text in the same file, so the header doubles as the binary and
    // transfers are shifted by data_offset_. Writing is refused because new history is appended at
    // the end of the header file, which here would put it behind the samples.
    if (d->in_ == "stdin") {
        d->binary_ = d->header_;
        d->data_offset_ = h.data_offset;
        if (writable) {
            throw io_failure("cannot open data set " + d->tag_ + " for writing: its data are held in its header " + d->header_);
        }
    } else if (!d->in_.empty()) {
        d->binary_ = binary_path(d->in_, d->header_dir_);
    }

    if (writable) {
        d->header_fd_ = ::open(d->header_.c_str(), O_WRONLY | O_CLOEXEC);
        if (d->header_fd_ < 0) {
            throw io_failure("cannot open header " + d->header_ + " of data set " + d->tag_ +
                             " for writing: " + reason(errno));
        }
        struct stat st {};
        if (::fstat(d->header_fd_, &st) != 0) {
            throw io_failure("cannot examine header " + d->header_ + ": " + reason(errno));
        }
        // New text starts at the current end of the file, so the earlier history is kept.
        d->entries_end_ = st.st_size;
        const std::string block = "\n\n" + std::string(title) + "\n";
        if (!pwrite_all(d->header_fd_, reinterpret_cast<const std::byte*>(block.data()),
                        block.size(), d->entries_end_)) {
            throw io_failure("cannot write header " + d->header_ + ": " + reason(errno));
        }
        // Must advance before append_history runs, or the in= line would overwrite the title block
        // just written. trailer_ stays empty here, so later lines simply extend the file.
        d->entries_end_ += static_cast<std::int64_t>(block.size());
        if (d->in_.empty()) {
            d->binary_ = new_binary;
            d->append_history("in", quote_value(d->binary_));
        }
        d->open_binary();
    }
    return d;
}

// Writes the header first and then creates the binary. If the binary cannot be created, the
// descriptor is closed with the object but the new header stays on disk.
std::unique_ptr<dataset> dataset::create(std::string tag, std::string header,
                                         const std::string& binary, std::string_view title) {
    std::unique_ptr<dataset> d(new dataset());
    d->tag_ = std::move(tag);
    d->header_ = std::move(header);
    d->header_dir_ = dir_of(d->header_);
    d->writable_ = true;
    d->binary_ = binary;
    d->in_ = binary;
    // The new header is not parsed back, so the two keys it contains are entered by hand.
    d->keys_["in"] = binary;
    d->keys_["data_format"] = "xdr_float";
    d->swap_ = std::endian::native != std::endian::big;

    d->header_fd_ = ::open(d->header_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d->header_fd_ < 0) {
        throw io_failure("cannot create header " + d->header_ + " of data set " + d->tag_ +
                         ": " + reason(errno));
    }
    const std::string head =
        "\n\n" + std::string(title) + "\n\t\tsets next: in=" + quote_value(binary) + "\n";
    // Kept as the last line of the header: append_history writes over it and puts it back after
    // each new line.
    d->trailer_ = "\t\tdata_format=\"xdr_float\"\n";
    const std::string all = head + d->trailer_;
    if (!pwrite_all(d->header_fd_, reinterpret_cast<const std::byte*>(all.data()), all.size(),
                    0)) {
        throw io_failure("cannot write header " + d->header_ + ": " + reason(errno));
    }
    // Ends before the trailer, not at the end of the file, so the first history line lands where
    // the trailer now stands.
    d->entries_end_ = static_cast<std::int64_t>(head.size());

    d->fd_ = ::open(binary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d->fd_ < 0) {
        throw io_failure("cannot create data file " + binary + " of data set " + d->tag_ + ": " +
                         reason(errno));
    }
    return d;
}

// Closes without reporting, since a destructor should not throw; call close() to learn of a
// failure. Descriptors that close() released are -1 and are skipped.
dataset::~dataset() {
    if (fd_ >= 0) ::close(fd_);
    if (header_fd_ >= 0) ::close(header_fd_);
}

// Does nothing once the binary is open, so callers may invoke it freely. It sets fd_, so threads
// that share the object need it done before they start.
void dataset::open_binary() {
    if (fd_ >= 0) return;
    if (binary_.empty()) {
        throw io_failure("data set " + tag_ + " (" + header_ + ") names no data file (in=)");
    }
    // A writable binary is also opened for reading and is not truncated, so existing samples
    // survive and windows can be updated in place.
    const int flags = writable_ ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    fd_ = ::open(binary_.c_str(), flags, 0666);
    if (fd_ < 0) {
        throw io_failure("cannot open data file " + binary_ + " of data set " + tag_ + " (" +
                         header_ + "): " + reason(errno));
    }
    // Opening a directory for reading succeeds on POSIX systems and only the later read fails, so
    // it is turned down here with a clear reason.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw io_failure("cannot open data file " + binary_ + " of data set " + tag_ + " (" +
                         header_ + "): " + reason(EISDIR));
    }
}

const std::string& dataset::binary() {
    open_binary();
    return binary_;
}

std::int64_t dataset::data_bytes() {
    open_binary();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        throw io_failure("cannot examine data file " + binary_ + ": " + reason(errno));
    }
    // A file shorter than the data offset counts as holding no data instead of a negative amount.
    return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_size) - data_offset_, 0);
}

const std::string* dataset::key(std::string_view k) const {
    const auto it = keys_.find(k);
    return it == keys_.end() ? nullptr : &it->second;
}

// Text goes in as given, so a value that needs quotes must arrive quoted, as open_existing does
// with quote_value.
void dataset::append_history(std::string_view k, std::string_view text) {
    if (header_fd_ < 0) {
        throw io_failure("cannot write history of data set " + tag_ + ": its header " + header_ +
                         " is open for reading only");
    }
    const std::string line = "\t\t" + std::string(k) + "=" + std::string(text) + "\n";
    // Line and trailer go out in one buffer that is longer than the old trailer and so covers it
    // completely. With entries_end_ at 60 and the 26-byte trailer, a 12-byte line writes 38 bytes
    // at 60; the file grows from 86 to 98 bytes and entries_end_ becomes 72.
    const std::string buf = line + trailer_;
    if (!pwrite_all(header_fd_, reinterpret_cast<const std::byte*>(buf.data()), buf.size(),
                    entries_end_)) {
        throw io_failure("cannot write header " + header_ + ": " + reason(errno));
    }
    entries_end_ += static_cast<std::int64_t>(line.size());
    // Parsing the line just written gives key() the same value that a later reading of the header
    // would find.
    for (auto& [name, value] : parse_words(line)) keys_[name] = std::move(value);
}

// Positions count from the start of the data, not of the file. Without swapping any position and
// length pass, because the bytes move unchanged.
void dataset::check_aligned(std::int64_t pos, std::size_t bytes, const char* what) const {
    if (swap_ && (pos % 4 != 0 || bytes % 4 != 0)) {
        throw io_failure(std::string("cannot ") + what + " " + std::to_string(bytes) +
                         " bytes at byte " + std::to_string(pos) + " of data set " + tag_ +
                         ": its 32-bit samples would be cut");
    }
}

// Returns the bytes obtained and leaves the rest of data alone; err is nonzero only for a system
// error, so a short count with err 0 means the data ended.
std::int64_t dataset::pread_converted(std::int64_t at, std::span<std::byte> data, int& err) {
    err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t want = std::min(chunk_bytes, data.size() - done);
        const std::int64_t got = pread_all(fd_, data.data() + done, want, data_offset_ + at +
                                                                        static_cast<std::int64_t>(done));
        if (got < 0) {
            err = errno;
            break;
        }
        // Only the bytes that arrived are converted. A short chunk ends the loop, so a cut sample
        // can occur only at the very end, where its bytes stay raw.
        if (swap_) swap_words(data.subspan(done, static_cast<std::size_t>(got)));
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < want) break;
    }
    return static_cast<std::int64_t>(done);
}

bool dataset::pwrite_converted(std::int64_t at, std::span<const std::byte> data, int& err) {
    err = 0;
    const std::int64_t base = data_offset_ + at;
    // Samples already in file order go straight from the caller's memory, without a buffer.
    if (!swap_) {
        if (pwrite_all(fd_, data.data(), data.size(), base)) return true;
        err = errno;
        return false;
    }
    // The conversion buffer belongs to the call, so that threads may write
    // disjoint windows of one data set at once.
    const auto buf = std::make_unique_for_overwrite<std::byte[]>(std::min(write_chunk, data.size()));
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min(write_chunk, data.size() - done);
        // The caller's data are const, so they are swapped into buf. Lengths must be whole 32-bit
        // words here, which write() ensures through check_aligned.
        swap_copy(buf.get(), data.data() + done, n);
        if (!pwrite_all(fd_, buf.get(), n, base + static_cast<std::int64_t>(done))) {
            err = errno;
            return false;
        }
        done += n;
    }
    return true;
}

std::int64_t dataset::read(std::span<std::byte> data) {
    open_binary();
    check_aligned(pos_, data.size(), "read");
    int err = 0;
    const std::int64_t got = pread_converted(pos_, data, err);
    if (err != 0) {
        throw io_failure("cannot read data file " + binary_ + " of data set " + tag_ + ": " +
                         reason(err));
    }
    // Moves by what was read, so at the end of the data further calls return 0. After a failure
    // the throw comes first and the position stays put.
    pos_ += got;
    return got;
}

std::int64_t dataset::write(std::span<const std::byte> data) {
    if (!writable_) {
        throw io_failure("cannot write data set " + tag_ + ": " + header_ +
                         " is open for reading only");
    }
    open_binary();
    check_aligned(pos_, data.size(), "write");
    int err = 0;
    if (!pwrite_converted(pos_, data, err)) {
        throw io_failure("cannot write data file " + binary_ + " of data set " + tag_ + ": " +
                         reason(err));
    }
    pos_ += static_cast<std::int64_t>(data.size());
    return static_cast<std::int64_t>(data.size());
}

// Only changes pos_; the transfers pass explicit offsets, so the descriptor's own position plays
// no part. Going beyond the end is allowed, going before the start throws.
std::int64_t dataset::seek(std::int64_t offset, int whence) {
    std::int64_t to = 0;
    if (whence == SEEK_SET) {
        to = offset;
    } else if (whence == SEEK_CUR) {
        to = pos_ + offset;
    } else if (whence == SEEK_END) {
        open_binary();
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            throw io_failure("cannot examine data file " + binary_ + ": " + reason(errno));
        }
        // Measured from the end of the data: with a 1000-byte file whose data start at 200, an
        // offset of -100 gives position 700.
        to = static_cast<std::int64_t>(st.st_size) - data_offset_ + offset;
    } else {
        throw io_failure("seek on data set " + tag_ + " with unknown origin " +
                         std::to_string(whence));
    }
    if (to < 0) {
        throw io_failure("seek to byte " + std::to_string(to) + " of data set " + tag_ +
                         ", before the start of its data");
    }
    pos_ = to;
    return pos_;
}

// Calls f(file offset, buffer offset, length) for every contiguous run of
// the window, in window order; stops early when f returns false.  The
// leading axes taken whole (or in one sample) merge into one run, so a window
// whose fast axes are contiguous moves in a few large transfers.
template <class F>
bool dataset::for_each_run(const window& w, F&& f) const {
    const std::size_t nd = w.n.size();
    std::vector<std::int64_t> stride(nd);
    std::int64_t s = w.esize;
    std::int64_t base = 0;
    for (std::size_t i = 0; i < nd; ++i) {
        // Bytes between neighbouring samples of axis i in the file; base collects the offset of
        // the window's first sample.
        stride[i] = s;
        base += w.f[i] * s;
        s *= w.n[i];
    }
    std::int64_t run = w.esize;
    std::size_t k = 0;
    // Grows the run while the next axis continues it without a gap. For n = {100, 50, 10}, nw =
    // {100, 20, 3}, f = {0, 5, 2}, steps of 1 and 4-byte samples, the strides are 4, 400 and
    // 20000. The run grows from 4 to 400 to 8000 and stops, as 8000 is not 20000. With base 42000,
    // f gets offsets 42000, 62000 and 82000 and buffer offsets 0, 8000 and 16000.
    while (k < nd) {
        if (w.nw[k] == 1) {
            ++k;
        } else if (w.j[k] == 1 && run == stride[k]) {
            run *= w.nw[k];
            ++k;
        } else {
            break;
        }
    }
    std::vector<std::int64_t> count, step;
    for (std::size_t i = k; i < nd; ++i) {
        // An axis without samples empties the window, which counts as success with no transfer.
        // Axes of one sample are left out, since base already holds their offset.
        if (w.nw[i] == 0) return true;
        if (w.nw[i] > 1) {
            count.push_back(w.nw[i]);
            step.push_back(w.j[i] * stride[i]);
        }
    }
    std::vector<std::int64_t> idx(count.size(), 0);
    std::int64_t off = base;
    std::int64_t mem = 0;
    for (;;) {
        if (!f(off, mem, run)) return false;
        mem += run;
        // Counts like an odometer, fastest axis first: an axis that is used up goes back to its
        // start and carries into the next. When the carry passes the last axis, all runs are done.
        std::size_t a = 0;
        for (; a < count.size(); ++a) {
            off += step[a];
            if (++idx[a] < count[a]) break;
            off -= step[a] * count[a];
            idx[a] = 0;
        }
        if (a == count.size()) return true;
    }
}

// Collects runs into group and reads each group when the next run does not fit. The first failure
// ends the walk and its reason is returned in r.
window_result dataset::read_window(const window& w, std::span<std::byte> data) {
    open_binary();
    window_result r;
    // Short runs close to each other (a strided fast axis, narrow windows)
    // are read as one extent and picked out, instead of one call each.
    constexpr std::int64_t short_run = std::int64_t{64} << 10;
    constexpr std::int64_t max_extent = std::int64_t{1} << 20;
    struct piece {
        std::int64_t off, mem, len;
    };
    std::vector<piece> group;
    // A failed read names the system's reason; a short one, where the data
    // end and how far the window reaches.
    auto fail = [&](int err, const piece& p) {
        r.ok = false;
        if (err != 0) {
            r.reason = binary_ + ": " + reason(err);
            return false;
        }
        struct stat st {};
        const std::string held =
            ::fstat(fd_, &st) == 0
                ? std::to_string(std::max<std::int64_t>(st.st_size - data_offset_, 0)) + " bytes"
                : std::string("fewer bytes");
        r.reason = "data file " + binary_ + " holds " + held + " of data; the window reaches byte " +
                   std::to_string(p.off + p.len);
        return false;
    };
    auto flush = [&]() -> bool {
        if (group.empty()) return true;
        const piece first = group.front();
        // From the start of the first run to the end of the last, gaps included. Taking every
        // second 4-byte sample, 1000 in all, gives 999 * 8 + 4 = 7996 bytes in one read instead of
        // 1000 reads.
        const std::int64_t extent = group.back().off + group.back().len - first.off;
        bool ok = true;
        int err = 0;
        if (group.size() == 1) {
            const auto dest = data.subspan(static_cast<std::size_t>(first.mem),
                                           static_cast<std::size_t>(first.len));
            // A lone run is read straight into the caller's buffer, with no copy in between.
            if (pread_converted(first.off, dest, err) != first.len) ok = fail(err, first);
        } else {
            const auto extent_buf = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(extent));
            std::int64_t got = pread_all(fd_, extent_buf.get(), static_cast<std::size_t>(extent),
                                         data_offset_ + first.off);
            if (got < 0) {
                err = errno;
                // Treated as nothing read, so the first piece below comes up short and reports the
                // error.
                got = 0;
            }
            for (const piece& p : group) {
                // The part of this piece that the read reached. If 100 bytes arrived and a 40-byte
                // piece starts 80 bytes into the extent, 20 are copied and the piece fails; pieces
                // before it are complete.
                const std::int64_t avail = std::clamp<std::int64_t>(got - (p.off - first.off), 0, p.len);
                const auto dest = data.subspan(static_cast<std::size_t>(p.mem), static_cast<std::size_t>(avail));
                const std::byte* from = extent_buf.get() + (p.off - first.off);
                if (swap_) {
                    swap_copy(dest.data(), from, dest.size());
                    const std::size_t whole = dest.size() / 4 * 4;  // a cut sample stays raw
                    std::memcpy(dest.data() + whole, from + whole, dest.size() - whole);
                } else {
                    std::memcpy(dest.data(), from, dest.size());
                }
                if (avail < p.len) {
                    ok = fail(err, p);
                    break;
                }
            }
        }
        group.clear();
        return ok;
    };
    const bool all = for_each_run(w, [&](std::int64_t off, std::int64_t mem, std::int64_t len) {
        if (!group.empty()) {
            const piece& last = group.back();
            // Both runs and the gap between them must be small and the extent at most 1 MiB, which
            // bounds the temporary buffer and the bytes read only to be dropped.
            const bool joins = last.len < short_run && len < short_run &&
                               off - (last.off + last.len) <= short_run &&
                               off + len - group.front().off <= max_extent;
            if (!joins && !flush()) return false;
        }
        group.push_back({off, mem, len});
        return true;
    });
    // The last group is still pending when the walk ends. If the walk stopped early, a flush has
    // already failed and filled in r.
    if (all) flush();
    return r;
}

window_result dataset::write_window(const window& w, std::span<const std::byte> data) {
    window_result r;
    if (!writable_) {
        r.ok = false;
        r.reason = header_ + " is open for reading only";
        return r;
    }
    open_binary();
    // Runs are not grouped as in read_window, because writing a whole extent would also overwrite
    // the samples between the runs. A failure stops the walk, and runs written before it stay in
    // the file.
    for_each_run(w, [&](std::int64_t off, std::int64_t mem, std::int64_t len) {
        int err = 0;
        if (pwrite_converted(off, data.subspan(static_cast<std::size_t>(mem), static_cast<std::size_t>(len)), err)) {
            return true;
        }
        r.ok = false;
        r.reason = binary_ + ": " + reason(err);
        return false;
    });
    return r;
}

// Tries both files even if the first fails, and throws only at the end with the first failure.
// Each descriptor is set to -1 whatever the outcome, so the destructor does not close it again.
void dataset::close() {
    std::string failure;
    if (fd_ >= 0) {
        if (::close(fd_) != 0) failure = "cannot close data file " + binary_ + ": " + reason(errno);
        fd_ = -1;
    }
    if (header_fd_ >= 0) {
        if (::close(header_fd_) != 0 && failure.empty()) {
            failure = "cannot close header " + header_ + ": " + reason(errno);
        }
        header_fd_ = -1;
    }
    if (!failure.empty()) throw io_failure(failure);
}

}  // namespace sep::detail

namespace sep {

// Finds the binary a header names without opening it. No value comes back when the header cannot
// be read, names no binary, or holds the data itself; as in open_existing, the last in= counts.
std::optional<std::string> header_binary(const std::string& header) {
    using namespace detail;
    try {
        std::string in;
        for (auto& [k, v] : parse_words(read_header(header, header).text)) {
            if (k == "in") in = std::move(v);
        }
        if (in.empty() || in == "stdin") return std::nullopt;
        return binary_path(in, dir_of(header));
    } catch (const io_failure&) {
        return std::nullopt;
    }
}

}  // namespace sep
