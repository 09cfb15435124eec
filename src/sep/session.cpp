/*
 * Carries out a run's session calls over three pieces of shared state: the parameter table, filled
 * once in the constructor, the table of open data sets keyed by tag, and the history lines on
 * standard output. Typed parameter reads go through param_reader, which parses the text, echoes
 * the value and stops the run on a bad one. Data-set calls go through session_access, which finds
 * a tag in the open table or opens it, and then pass the bytes or history lines to dataset. An
 * io_failure raised by dataset is caught here and reported through seperr. Window transfers hold a
 * lock only while the data set is found or opened, not while data move.
 */
#include <fcntl.h>
#include <omp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "sep/dataset.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"
#include "sep/words.hpp"

namespace sep {

namespace {

namespace fs = std::filesystem;
using detail::dataset;

// Also ends the recursion when a par file names itself, directly or through another file.
constexpr int max_par_depth = 10;

// Strips blanks and tabs only; a newline stays and makes a number unreadable. The result is a view
// into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// Reads a number only if the whole text is one: "12" gives 12, while "12x", or "1.5" read as int,
// gives nothing. The decimal point does not depend on the locale, because from_chars ignores it.
template <class T>
std::optional<T> parse_number(std::string_view v) {
    v = trimmed(v);
    // from_chars accepts a minus sign but no plus sign, so one leading plus is dropped here.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // Covers blank text and a lone "+" as well as a doubled sign such as "++5".
    if (v.empty() || v.front() == '+') return std::nullopt;
    T x{};
    const auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    // ec catches text that is no number or is out of range (3000000000 as a 32-bit int); the
    // pointer test catches trailing characters, which from_chars would otherwise leave unread
    // without an error.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    return x;
}

// Changes ASCII letters only, so the result is the same in every locale.
std::string lower(std::string_view v) {
    std::string s(v);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// SEPlib reads a value starting with y, Y or 1 as true; true/t and
// false/f/no/n/0 (any case) are taken too.  Anything else is refused.
std::optional<bool> parse_bool(std::string_view v) {
    if (v.empty()) return std::nullopt;
    // Here the first character alone decides, so "yes", "Y" and "10" are all true. The words below
    // must match in full: "no" is false, but "nope" is refused.
    if (v.front() == 'y' || v.front() == 'Y' || v.front() == '1') return true;
    const std::string s = lower(v);
    if (s == "true" || s == "t") return true;
    if (s == "false" || s == "f" || s == "no" || s == "n" || s == "0") return false;
    return std::nullopt;
}

// The whole of a small text file; false with errno set on failure (EFBIG
// when it holds more than max_text_bytes).
bool read_text(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1 << 14];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0) {
            // A signal interrupted the read before any data came; this is no failure, so try
            // again.
            if (errno == EINTR) continue;
            // close may change errno, and callers build their message from it, so it is saved and
            // put back.
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        if (k == 0) break;
        text.append(buf, static_cast<std::size_t>(k));
        // Tested after each chunk, so a huge file, or an endless one such as a device, is given up
        // at most one buffer (16384 bytes) past the limit.
        if (text.size() > detail::max_text_bytes) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
    }
    ::close(fd);
    return true;
}

// The directory named by the first line "datapath=DIR" of a .datapath file.
std::optional<std::string> datapath_file(const std::string& path) {
    std::string text;
    if (!read_text(path, text)) return std::nullopt;
    // Without a newline find returns npos, and substr then takes the whole text.
    const std::string first = text.substr(0, text.find('\n'));
    const auto words = detail::parse_words(first);
    // Only the first word of the line is considered, and an empty directory counts as none;
    // new_binary relies on getting a non-empty one.
    if (words.empty() || words.front().first != "datapath" || words.front().second.empty()) {
        return std::nullopt;
    }
    return words.front().second;
}

// The USER variable wins over the password entry of the effective user. The title line needs some
// name, so failure gives "unknown" instead of stopping the run.
std::string user_name() {
    if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') return u;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    return "unknown";
}

// Passing one byte less than the zeroed buffer holds keeps a final zero byte even when the system
// cuts a long name short.
std::string host_name() {
    char h[256] = {};
    if (::gethostname(h, sizeof h - 1) != 0) return "unknown";
    return h;
}

// Local time in the layout of ctime but without its newline; %e pads the day with a blank, as in
// "Thu Jan  1 00:00:00 1970".
std::string now_text() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64] = {};
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

}  // namespace

// The state behind a session. The maps compare with std::less<>, so a string_view can be looked up
// without building a string. The look-up record and its mutex are mutable because const look-ups
// write to them.
struct session::impl {
    std::string program;
    session_options opts;
    std::map<std::string, std::string, std::less<>> params;  // last occurrence wins
    // The given names the run has looked up so far (parameter reads, tag and
    // datapath look-ups), for the warning about names it never reads.
    mutable std::set<std::string, std::less<>> looked_up;
    // Tag look-ups may come from threads (a failed windowed transfer names
    // its data set's file).
    mutable std::mutex looked_up_mutex;
    // Header paths given by set_tag_file; tag_file consults them before the parameters.
    std::map<std::string, std::string, std::less<>> tag_files;
    // Owns each open data set. References handed out by session_access stay valid while other tags
    // are added, but end when auxclose or sep_end_prog removes the entry.
    std::map<std::string, std::unique_ptr<dataset>, std::less<>> open;
    // A name is added before its file is read, and nested files follow the file that names them.
    std::vector<std::string> par_files;
    // Held by a windowed transfer while it finds (or opens) its data set and
    // the binary, so that threads may move disjoint windows at once.
    std::mutex open_mutex;

    std::string title() const { return program + ":   " + user_name() + "@" + host_name() + "   " + now_text(); }

    // Ends the line without flushing; sep_end_prog and seperr flush the stream.
    void out_line(std::string_view line) const {
        if (opts.write_stdout) std::cout << line << '\n';
    }
};

// argv may be empty or start with a null pointer, so the program name falls back to "mva" and the
// argument range is formed only when argc exceeds 1.
session::session(int argc, const char* const* argv, session_options opts)
    : session(argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string("mva"),
              argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{},
              opts) {}

session::session(std::string program, std::vector<std::string> args, session_options opts)
    : p_(std::make_unique<impl>()) {
    // Program name and options are set before any word is handled, because seperr needs both if a
    // par file cannot be read.
    p_->program = std::move(program);
    p_->opts = opts;
    // A par file's words count where its par= stood.
    auto add = [this](auto& self, const detail::word& w, int depth) -> void {
        // A par word is not stored itself; its file's words are added at once, so plain
        // overwriting gives the order. If file f holds n=2, then "n=1 par=f" leaves n at 2, and
        // "n=1 par=f n=3" leaves it at 3.
        if (w.first != "par") {
            p_->params[w.first] = w.second;
            return;
        }
        if (w.second.empty()) return;
        // Command-line words have depth 0 and the words of a file they name have depth 1, so ten
        // nested files are read and a par= inside the tenth stops the run.
        if (depth >= max_par_depth) {
            seperr("par files nested more than " + std::to_string(max_par_depth) +
                   " levels deep at par=" + w.second);
        }
        std::string text;
        p_->par_files.push_back(w.second);
        if (!read_text(w.second, text)) {
            if (errno == EFBIG) {
                seperr("par file " + w.second + " is longer than " +
                       std::to_string(detail::max_text_bytes) + " bytes: not a parameter file");
            }
            seperr("cannot read par file " + w.second + ": " + std::strerror(errno));
        }
        // The lambda receives itself as self because it has no name by which to call itself.
        for (const auto& inner : detail::parse_words(text)) self(self, inner, depth + 1);
    };
    for (const auto& a : args) {
        detail::word w;
        // Arguments that split_word does not accept are skipped without a message.
        if (detail::split_word(a, w)) add(add, w, 0);
    }
}

// Defined here because unique_ptr needs the complete impl to delete it, and the header only
// declares that type.
session::~session() = default;

const std::string& session::program() const { return p_->program; }

void session::sep_begin_prog() {
    if (!p_->opts.write_stdout) return;
    std::cout << "\n\n" << p_->title() << '\n';
}

// One failed close does not keep the other data sets from being closed; the first failure is
// remembered and reported once all have been tried.
void session::sep_end_prog() {
    std::string failure;
    for (auto& [tag, ds] : p_->open) {
        try {
            ds->close();
        } catch (const detail::io_failure& e) {
            if (failure.empty()) failure = e.what();
        }
    }
    // Emptied before seperr can throw, so a second call during the error exit finds nothing left
    // to close.
    p_->open.clear();
    std::cout.flush();
    // Stream errors stay set, so this one test after the flush also catches a history line that
    // failed much earlier in the run. A data-set failure takes precedence over it.
    if (failure.empty() && p_->opts.write_stdout && !std::cout) {
        // With the error state still set, seperr's own message to this stream would be dropped
        // without an attempt to write it.
        std::cout.clear();
        failure = "cannot write the output history on standard output";
    }
    if (!failure.empty()) seperr(failure);
}

// ---- Parameters --------------------------------------------------------

std::optional<std::string> session::param_value(std::string_view name) const {
    const auto it = p_->params.find(name);
    if (it == p_->params.end()) return std::nullopt;
    {
        // Only the record of look-ups needs the lock: the parameter table does not change after
        // the constructor. Names that were not given are not recorded.
        const std::lock_guard lock(p_->looked_up_mutex);
        p_->looked_up.insert(it->first);
    }
    // "name=" with nothing after it counts as not given. Since the last occurrence wins, "n=5 n="
    // makes a read of n take its default.
    if (it->second.empty()) return std::nullopt;
    return it->second;
}

std::vector<std::string> session::unread_params() const {
    std::vector<std::string> names;
    const std::lock_guard lock(p_->looked_up_mutex);
    for (const auto& [name, value] : p_->params) {
        // Names with an empty value are left out, as they read as not given anyway.
        if (!value.empty() && !p_->looked_up.contains(name)) names.push_back(name);
    }
    return names;
}

bool session::exist_file(std::string_view name) const { return param_value(name).has_value(); }

std::optional<int> session::peek_int(std::string_view name, int def) const {
    // The default stands in only for a missing value, not for one that fails to parse.
    if (const auto v = param_value(name)) return parse_number<int>(*v);
    return def;
}

const std::vector<std::string>& session::par_files() const { return p_->par_files; }

namespace {

std::string echo_line(std::string_view name, std::string_view text) {
    std::string s = "\t\tFrom par: ";
    s += name;
    s += '=';
    s += text;
    return s;
}

}  // namespace

// A typed parameter: the value given (parsed, or the run stops naming the
// parameter and the value), else the default, else the missing-parameter
// stop; the value taken is echoed into the output history.
struct param_reader {
    // Shared by all from_param_ calls, which differ in parse, show and the wording of kind. seperr
    // does not return, so x is set on every path that reaches the echo.
    template <class T, class Parse, class Show>
    static T read(const session& s, std::string_view name, const std::optional<T>& def,
                  Parse parse, Show show, const char* kind) {
        T x{};
        if (const auto v = s.param_value(name)) {
            const std::optional<T> got = parse(*v);
            if (!got) s.seperr("parameter " + std::string(name) + "=\"" + *v + "\" is not " + kind);
            x = *got;
        } else if (def) {
            x = *def;
        } else {
            s.seperr("missing parameter value: " + std::string(name));
        }
        // Echoes the parsed value, not the text given: an integer given as "+5" appears as 5, and
        // a yes/no value given as "1" appears as yes. A refused value is not echoed.
        s.p_->out_line(echo_line(name, show(x)));
        return x;
    }
};

namespace {

std::string show_int(int x) { return std::to_string(x); }
// Shortest form that reads back to the same float, so a run repeated from its history gets the
// same value.
std::string show_real(float x) { return fmt::shortest(x); }
std::string show_bool(bool x) { return x ? "yes" : "no"; }
std::string show_text(const std::string& x) { return detail::quote_value(x); }
// Accepts any text; it exists so that text parameters fit the parse step of param_reader::read.
std::optional<std::string> as_text(const std::string& v) { return v; }

constexpr const char* not_int = "an integer";
constexpr const char* not_real = "a real number";
constexpr const char* not_bool = "a yes/no value (y, yes, 1, true, t or n, no, 0, false, f)";

}  // namespace

// The empty braces are an empty optional: no default, so a missing parameter stops the run.
int session::from_param_int(std::string_view name) {
    return param_reader::read<int>(*this, name, {}, parse_number<int>, show_int, not_int);
}

int session::from_param_int(std::string_view name, int def) {
    return param_reader::read<int>(*this, name, def, parse_number<int>, show_int, not_int);
}

float session::from_param_real(std::string_view name) {
    return param_reader::read<float>(*this, name, {}, parse_number<float>, show_real, not_real);
}

float session::from_param_real(std::string_view name, float def) {
    return param_reader::read<float>(*this, name, def, parse_number<float>, show_real, not_real);
}

bool session::from_param_bool(std::string_view name) {
    return param_reader::read<bool>(*this, name, {}, parse_bool, show_bool, not_bool);
}

bool session::from_param_bool(std::string_view name, bool def) {
    return param_reader::read<bool>(*this, name, def, parse_bool, show_bool, not_bool);
}

std::string session::from_param_char(std::string_view name) {
    return param_reader::read<std::string>(*this, name, {}, as_text, show_text, "a text");
}

// The default is copied into a string because the optional must own its text.
std::string session::from_param_char(std::string_view name, std::string_view def) {
    return param_reader::read<std::string>(*this, name, std::string(def), as_text, show_text,
                                           "a text");
}

// ---- Tags and data sets -------------------------------------------------

void session::set_tag_file(std::string_view tag, std::string path) {
    // A later call for the same tag replaces the path. It has no effect on a tag already open,
    // since the open table is searched before the path is asked for.
    p_->tag_files[std::string(tag)] = std::move(path);
}

// The path from set_tag_file comes first, then the parameter named like the tag, then the tag
// itself as file name. With in=vel.H the tag "in" means vel.H; without it, a file called "in".
std::string session::tag_file(std::string_view tag) const {
    if (const auto it = p_->tag_files.find(tag); it != p_->tag_files.end()) return it->second;
    if (auto v = param_value(tag)) return *v;
    return std::string(tag);
}

namespace {

// The binary file of a new output with header `header`: the datapath
// directory plus the header's base name plus '@', as an absolute path.
std::string new_binary(const session& s, const std::string& header) {
    // The directory comes from the first source that has one: the datapath parameter, DATAPATH,
    // .datapath in the current directory, .datapath in HOME, and last the header's own directory.
    // With datapath=/scratch, header out/vel.H gives /scratch/vel.H@.
    std::string dir;
    if (auto v = s.param_value("datapath")) {
        dir = *v;
    } else if (const char* e = std::getenv("DATAPATH"); e != nullptr && *e != '\0') {
        dir = e;
    } else if (auto f = datapath_file(".datapath")) {
        dir = *f;
    } else if (const char* home = std::getenv("HOME");
               home != nullptr && *home != '\0' && (f = datapath_file(std::string(home) + "/.datapath"))) {
        dir = *f;
    } else {
        const fs::path p = fs::path(header).parent_path();
        // A header without a directory part has an empty parent, which becomes the current
        // directory.
        dir = p.empty() ? std::string(".") : p.string();
    }
    // back() needs a non-empty string, and each branch above provides one.
    if (dir.back() != '/') dir += '/';
    std::error_code ec;
    const fs::path bin = fs::path(dir + fs::path(header).filename().string() + "@");
    const fs::path abs = fs::absolute(bin, ec);
    // If the current directory cannot be determined the relative path is kept. The normal form is
    // worked out on the text alone, without looking at the file system.
    return (ec ? bin : abs).lexically_normal().string();
}

}  // namespace

void session::auxinout(std::string_view tag) {
    const auto it = p_->open.find(tag);
    if (it != p_->open.end()) {
        // Already open for writing, so header, binary and position stay as they are. A data set
        // open for reading only is closed below and opened anew.
        if (it->second->writable()) return;
        auxclose(tag);
    }
    const std::string header = tag_file(tag);
    try {
        std::error_code ec;
        std::unique_ptr<dataset> d;
        if (fs::exists(header, ec)) {
            d = dataset::open_existing(std::string(tag), header, true, p_->title(),
                                       new_binary(*this, header));
        } else {
            d = dataset::create(std::string(tag), header, new_binary(*this, header), p_->title());
        }
        // The tag is not in the table at this point, so emplace does insert it.
        p_->open.emplace(std::string(tag), std::move(d));
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

void session::auxclose(std::string_view tag) {
    const auto it = p_->open.find(tag);
    // Closing a tag that is not open does nothing, so callers need not check first.
    if (it == p_->open.end()) return;
    // Taken out of the table before closing: if close fails and seperr throws, sep_end_prog will
    // not meet this data set again.
    std::unique_ptr<dataset> d = std::move(it->second);
    p_->open.erase(it);
    try {
        d->close();
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

// Find or open: an existing header for reading, or a new output for writing.
struct session_access {
    // A tag open as an output is returned as it is, so its history can be read back through the
    // same data set.
    static dataset& input(session& s, std::string_view tag) {
        auto& open = s.p_->open;
        if (const auto it = open.find(tag); it != open.end()) return *it->second;
        const std::string header = s.tag_file(tag);
        try {
            auto d = dataset::open_existing(std::string(tag), header, false, {}, {});
            // Entered only after the open has succeeded, so a failure leaves no entry behind.
            return *open.emplace(std::string(tag), std::move(d)).first->second;
        } catch (const detail::io_failure& e) {
            s.seperr(e.what());
        }
    }
    // Creates and truncates only when the tag is not open. An open one is returned unchanged, even
    // if it was opened for reading only.
    static dataset& output(session& s, std::string_view tag) {
        auto& open = s.p_->open;
        if (const auto it = open.find(tag); it != open.end()) return *it->second;
        const std::string header = s.tag_file(tag);
        try {
            auto d = dataset::create(std::string(tag), header, new_binary(s, header), s.p_->title());
            return *open.emplace(std::string(tag), std::move(d)).first->second;
        } catch (const detail::io_failure& e) {
            s.seperr(e.what());
        }
    }
    // The data set of a windowed read or write, found or opened with its
    // binary under the table's lock: the transfer itself then needs no lock.
    // (A write to a data set open for reading only opens nothing: it is
    // refused by the transfer.)
    static dataset& ready(session& s, std::string_view tag, bool write) {
        // Held across search, creation and opening of the binary, so two threads writing first
        // windows to one tag create it once. Resolving the tag takes looked_up_mutex inside this
        // lock; no code may take them in the opposite order. The other data-set calls use the same
        // table without this lock.
        const std::lock_guard lock(s.p_->open_mutex);
        dataset& d = write ? output(s, tag) : input(s, tag);
        if (write && !d.writable()) return d;
        try {
            // Called for its effect of opening the binary; the name it returns is not needed.
            d.binary();
        } catch (const detail::io_failure& e) {
            s.seperr(e.what());
        }
        return d;
    }
    // A history entry: a line of the output history on standard output for
    // "out", else a line appended to the header of an output.
    static void history(session& s, std::string_view tag, std::string_view key,
                        const std::string& text) {
        // For history lines "out" means standard output and opens no data set, whereas srite on
        // the tag "out" does open one.
        if (tag == "out") {
            s.p_->out_line("\t\t" + std::string(key) + "=" + text);
            return;
        }
        dataset& d = output(s, tag);
        try {
            d.append_history(key, text);
        } catch (const detail::io_failure& e) {
            s.seperr(e.what());
        }
    }
};

// For a tag already open as an output this gives that output's binary.
std::string session::data_file(std::string_view tag) {
    dataset& d = session_access::input(*this, tag);
    try {
        return d.binary();
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

long session::data_size(std::string_view tag) {
    dataset& d = session_access::input(*this, tag);
    try {
        return static_cast<long>(d.data_bytes());
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

// Opens and creates nothing, but asking for the tag and for datapath marks both as read for
// unread_params.
std::string session::output_binary(std::string_view tag) const {
    return new_binary(*this, tag_file(tag));
}

// ---- Histories ----------------------------------------------------------

std::optional<std::string> session::aux_value(std::string_view tag, std::string_view key) {
    const dataset& d = session_access::input(*this, tag);
    // Returned as a copy, so the value remains usable after the data set is closed.
    if (const std::string* v = d.key(key)) return *v;
    return std::nullopt;
}

int session::from_aux_int(std::string_view tag, std::string_view key) {
    const auto v = aux_value(tag, key);
    if (!v) seperr("missing history value: " + std::string(key) + " from file: " + std::string(tag));
    // A key that is present but is no integer, such as n1=1.5, gets its own message with the
    // header's path, so the user can tell it from a missing key.
    const auto x = parse_number<int>(*v);
    if (!x) {
        seperr("history value " + std::string(key) + "=\"" + *v + "\" of data set " +
               std::string(tag) + " (" + tag_file(tag) + ") is not an integer");
    }
    return *x;
}

float session::from_aux_real(std::string_view tag, std::string_view key) {
    const auto v = aux_value(tag, key);
    if (!v) seperr("missing history value: " + std::string(key) + " from file: " + std::string(tag));
    // A number outside the range of float, such as 1e50, is refused here too.
    const auto x = parse_number<float>(*v);
    if (!x) {
        seperr("history value " + std::string(key) + "=\"" + *v + "\" of data set " +
               std::string(tag) + " (" + tag_file(tag) + ") is not a real number");
    }
    return *x;
}

void session::to_history_int(std::string_view tag, std::string_view key, int value) {
    session_access::history(*this, tag, key, std::to_string(value));
}

void session::to_history_real(std::string_view tag, std::string_view key, float value) {
    // The shortest round-trip form lets from_aux_real get back exactly the same float.
    session_access::history(*this, tag, key, fmt::shortest(value));
}

// ---- Transfers ----------------------------------------------------------

long session::sreed(std::string_view tag, std::span<std::byte> data) {
    dataset& d = session_access::input(*this, tag);
    try {
        return static_cast<long>(d.read(data));
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

long session::srite(std::string_view tag, std::span<const std::byte> data) {
    dataset& d = session_access::output(*this, tag);
    try {
        return static_cast<long>(d.write(data));
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

// On a tag not yet open this opens an existing header for reading, so a new output must first be
// created by a write, a history entry or auxinout before it can be positioned.
long session::sseek(std::string_view tag, long offset, int whence) {
    dataset& d = session_access::input(*this, tag);
    try {
        return static_cast<long>(d.seek(offset, whence));
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
}

namespace {

// The window of a windowed transfer, or nothing (with the warning written)
// when an axis does not fit the cube.  Arguments that no call can mean (no
// axes, too few axis values, a buffer smaller than the window) stop the run.
std::optional<detail::window> checked_window(const session& s, std::string_view tag, int n_dim_cube,
                                             std::span<const int> n_cube,
                                             std::span<const int> n_wind,
                                             std::span<const int> f_wind,
                                             std::span<const int> j_wind, int esize,
                                             std::size_t buffer_bytes, std::string* why) {
    const std::string t(tag);
    if (n_dim_cube < 1) s.seperr("window of data set " + t + " with " + std::to_string(n_dim_cube) + " axes");
    const auto nd = static_cast<std::size_t>(n_dim_cube);
    if (n_cube.size() < nd || n_wind.size() < nd || f_wind.size() < nd || j_wind.size() < nd) {
        s.seperr("window of data set " + t + ": fewer than " + std::to_string(nd) +
               " axes given in n, nw, fw or jw");
    }
    // Samples are converted in units of 4 bytes, so an element must consist of whole units.
    if (esize < 4 || esize % 4 != 0) {
        s.seperr("window of data set " + t + ": element size " + std::to_string(esize) +
               " is not a whole number of 32-bit samples");
    }
    detail::window w;
    w.esize = esize;
    for (std::size_t i = 0; i < nd; ++i) {
        // Widened to 64 bits so that f + j * (nw - 1) cannot overflow for int arguments.
        const std::int64_t n = n_cube[i], nw = n_wind[i], f = f_wind[i], j = j_wind[i];
        // The last sample taken, f + j * (nw - 1), must lie below n. With n=10, f=1 and j=3, nw=3
        // ends at 7 and fits, while nw=4 would end at 10 and is refused. An empty axis (nw=0)
        // passes as long as f - j is below n.
        if (f < 0 || j < 1 || nw < 0 || f + j * (nw - 1) >= n) {
            const std::string line = "Invalid window parameters (" + t + ") iax=" +
                                     std::to_string(i + 1) + " ng=" + std::to_string(n) +
                                     " nw=" + std::to_string(nw) + " fw=" + std::to_string(f) +
                                     " jw=" + std::to_string(j);
            // Unlike the argument errors above, this is reported by status so that the caller can
            // decide. The axis number in the line counts from 1.
            s.warn(line);
            if (why != nullptr) *why = "the window does not fit the data set: " + line;
            return std::nullopt;
        }
        w.n.push_back(n);
        w.nw.push_back(nw);
        w.f.push_back(f);
        w.j.push_back(j);
    }
    // A larger buffer is accepted; only one too small for the window stops the run.
    if (static_cast<std::uint64_t>(w.bytes()) > buffer_bytes) {
        s.seperr("window of data set " + t + " moves " + std::to_string(w.bytes()) +
               " bytes but its buffer holds " + std::to_string(buffer_bytes));
    }
    return w;
}

}  // namespace

int session::sreed_window(std::string_view tag, int n_dim_cube, std::span<const int> n_cube,
                          std::span<const int> n_wind, std::span<const int> f_wind,
                          std::span<const int> j_wind, int esize, std::span<std::byte> data,
                          std::string* why) {
    // Checked before the tag is looked up, so a refused window opens no data set.
    const auto w = checked_window(*this, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize,
                                  data.size(), why);
    if (!w) return -2;
    dataset& d = session_access::ready(*this, tag, false);
    detail::window_result r;
    try {
        // Runs without the table's lock, which lets threads move separate windows at the same
        // time.
        r = d.read_window(*w, data);
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
    if (!r.ok) {
        warn("sreed error from tag " + std::string(tag));
        if (why != nullptr) *why = r.reason;
        return -1;
    }
    return 0;
}

int session::srite_window(std::string_view tag, int n_dim_cube, std::span<const int> n_cube,
                          std::span<const int> n_wind, std::span<const int> f_wind,
                          std::span<const int> j_wind, int esize, std::span<const std::byte> data,
                          std::string* why) {
    // As the check comes first, a refused window neither creates nor truncates an output.
    const auto w = checked_window(*this, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize,
                                  data.size(), why);
    if (!w) return -2;
    dataset& d = session_access::ready(*this, tag, true);
    detail::window_result r;
    try {
        r = d.write_window(*w, data);
    } catch (const detail::io_failure& e) {
        seperr(e.what());
    }
    if (!r.ok) {
        warn("srite error to tag " + std::string(tag));
        // A write also puts the reason in a warning; a read passes it on only through why.
        if (!r.reason.empty()) warn(r.reason);
        if (why != nullptr) *why = r.reason;
        return -1;
    }
    return 0;
}

// ---- Messages -----------------------------------------------------------

void session::seperr(std::string_view msg) const {
    // Pushes out buffered history lines first, so the message follows them in the output.
    std::cout.flush();
    std::string line;
    if (p_->opts.error_fd >= 0) {
        line = p_->program + " (process " + std::to_string(p_->opts.process) + "): " +
               std::string(msg);
        const std::string text = line + "\n";
        // Written as one piece straight to the descriptor, past the streams. The result is ignored
        // because there is nowhere left to report a failure.
        [[maybe_unused]] const auto n = ::write(p_->opts.error_fd, text.data(), text.size());
    } else {
        line = p_->program + ": " + std::string(msg);
        std::cerr << line << std::endl;
        if (p_->opts.write_stdout) std::cout << line << std::endl;
    }
    // omp_get_level counts enclosing regions even when they run on one thread; omp_in_parallel
    // would report false for such a team.
    if (omp_get_level() > 0) {
        // An exception cannot leave a parallel region, even one run by a
        // team of one thread: end the process here.  Data reach their files
        // with every write, so only the streams need flushing.
        std::fflush(nullptr);
        // Ends the process without running destructors or exit handlers, which could tear down
        // data that other threads are still using.
        std::_Exit(exit_status);
    }
    // The exception carries the line with the program name in front, as it was printed.
    throw fatal_error(line);
}

// Adds no program name, unlike seperr, and writes to standard error whatever write_stdout says.
void session::warn(std::string_view msg) const {
    std::cerr << msg << std::endl;
    if (p_->opts.write_stdout) std::cout << msg << std::endl;
}

float quantile(int k, std::span<const float> a) {
    // A bad k, which includes any k for an empty span, throws std::out_of_range without a message
    // on the streams; it does not go through seperr.
    if (k < 1 || static_cast<std::size_t>(k) > a.size()) {
        throw std::out_of_range("quantile: k=" + std::to_string(k) + " outside 1.." +
                                std::to_string(a.size()));
    }
    // nth_element reorders what it works on, so it gets a copy.
    std::vector<float> v(a.begin(), a.end());
    // NaN sorts above every number, so the order is total.
    const auto less = [](float x, float y) { return x < y || (!std::isnan(x) && std::isnan(y)); };
    // Places the wanted value without sorting the rest; k counts from 1, the index from 0. For {3,
    // 1, 2} and k=2, index 1 holds 2. For {1, NaN, 2} and k=3 the result is NaN.
    std::nth_element(v.begin(), v.begin() + (k - 1), v.end(), less);
    return v[static_cast<std::size_t>(k - 1)];
}

}  // namespace sep
