/*
 * Checks, before a run creates its outputs, that they would not overwrite an input or each other,
 * that the inputs hold the bytes their headers promise, and that the disks have room. The session
 * supplies the file names; each check stops the run through its error exit at the first problem
 * found. The overwrite check needs names only, whereas the size and space checks need the grids.
 * Byte counts are capped instead of wrapping, so an absurd header cannot pass as a small one.
 */
#include "driver/run_files.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "sep/sep.hpp"

namespace mva {

namespace {

namespace fs = std::filesystem;

// One file a run reads or writes, as the messages name it.
struct file_role {
    std::string tag;   // "vel", "Velout", "list", "horv0", "par"
    std::string kind;  // "header", "data file", "run log", ...
    std::string path;
};

std::string describe(const file_role& r) {
    return "\"" + r.tag + "\" (" + r.kind + " " + r.path + ")";
}

// What makes two names one file: device and inode when the file exists,
// else the absolute path with every link of its existing part resolved.
struct file_key {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;
};

file_key key_of(const std::string& path) {
    file_key k;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    // A successful call clears `ec`, so the test below reflects this step. On failure the absolute
    // path is only tidied as text, without resolving links.
    const fs::path canon = fs::weakly_canonical(abs, ec);
    k.resolved = (ec ? abs.lexically_normal() : canon).string();
    struct stat st {};
    // stat follows symbolic links, and hard links share an inode, so either kind of link to an
    // input gets the input's own key.
    if (::stat(path.c_str(), &st) == 0) {
        k.exists = true;
        k.dev = st.st_dev;
        k.ino = st.st_ino;
    }
    return k;
}

bool same_file(const file_key& a, const file_key& b) {
    // A file that exists and one that does not cannot be the same. Two that do not exist yet
    // compare by resolved path, so "./out.H" and "out.H" match before either is created.
    if (a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.resolved == b.resolved;
}

std::vector<file_role> input_files(sep::session& s) {
    std::vector<file_role> in;
    for (const char* tag : {"vel", "rec", "sou"}) {
        const std::string header = s.tag_file(tag);
        std::error_code ec;
        if (!fs::exists(header, ec)) continue;  // reported when it is read
        in.push_back({tag, "header", header});
        // The header and the binary it names are separate files, and overwriting either would
        // destroy the input, so both are listed.
        if (const auto bin = sep::header_binary(header)) in.push_back({tag, "data file", *bin});
    }
    if (const auto picks = s.param_value("horv0")) in.push_back({"horv0", "horizon-pick file", *picks});
    for (const auto& par : s.par_files()) in.push_back({"par", "parameter file", par});
    return in;
}

std::vector<file_role> output_files(sep::session& s, const std::string& run_log) {
    std::vector<file_role> out;
    // An empty name means this process writes no run log; processes other than 0 call it that way
    // for their private files.
    if (!run_log.empty()) out.push_back({"list", "run log", run_log});
    for (const char* tag : written_tags) {
        out.push_back({tag, "header", s.tag_file(tag)});
        out.push_back({tag, "data file", s.output_binary(tag)});
    }
    return out;
}

// The product of sizes, held at the largest 64-bit count when it would not
// fit: no disk holds that many bytes, and no data file does.
std::int64_t product(std::initializer_list<std::int64_t> sizes) {
    std::int64_t r = 1;
    for (const std::int64_t k : sizes) {
        // Returns at the first overflow. The cap survives nesting: a capped product multiplied by
        // 8 overflows again and stays at the cap.
        if (__builtin_mul_overflow(r, k, &r)) return std::numeric_limits<std::int64_t>::max();
    }
    return r;
}

// A byte count as a person reads it: "3400000000 bytes (3.4 GB)".
std::string size_text(std::uintmax_t bytes) {
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes);
    int u = -1;
    // Units step by 1000, not 1024. For 3400000000 three divisions give 3.4 with u=2, "GB". Below
    // 1000 bytes u stays -1 and no bracket is added; the bound on u keeps the index inside the
    // table.
    while (v >= 1000.0 && u < 4) {
        v /= 1000.0;
        ++u;
    }
    std::string t = std::to_string(bytes) + " bytes";
    if (u >= 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " (%.1f %s)", v, units[u]);
        t += buf;
    }
    return t;
}

// The message for an input data set that holds fewer bytes than its header
// says: `what` names the kind of data set, `samples` its sample counts.
std::string shorter_than_header(sep::session& s, std::string_view what, std::string_view tag,
                                std::int64_t expected, const std::string& samples,
                                std::int64_t found) {
    return std::string(what) + " \"" + std::string(tag) + "\" (" + s.tag_file(tag) + "), data " +
           s.data_file(tag) + ", is shorter than its header says: expected " +
           std::to_string(expected) + " bytes (" + samples + " samples), found " +
           std::to_string(found);
}

}  // namespace

void refuse_overwriting(sep::session& s, const std::string& run_log) {
    const std::vector<file_role> in = input_files(s);
    const std::vector<file_role> out = output_files(s, run_log);
    // Keys are taken once per file and kept at the same index as their roles, so the pairwise
    // loops below need no further file system calls.
    std::vector<file_key> in_keys, out_keys;
    for (const auto& r : in) in_keys.push_back(key_of(r.path));
    for (const auto& r : out) out_keys.push_back(key_of(r.path));

    for (std::size_t o = 0; o < out.size(); ++o) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (!same_file(out_keys[o], in_keys[i])) continue;
            s.seperr("output " + describe(out[o]) + " is the same file as input " +
                     describe(in[i]) + ": the run would overwrite it; give \"" + out[o].tag +
                     "\" another file");
        }
        // Comparing only with earlier outputs visits each pair once and never compares an output
        // with itself.
        for (std::size_t e = 0; e < o; ++e) {
            if (!same_file(out_keys[o], out_keys[e])) continue;
            s.seperr("outputs " + describe(out[e]) + " and " + describe(out[o]) +
                     " are the same file: give one of them another file");
        }
    }
}

void check_input_sizes(sep::session& s, const ow_parms_areal& p) {
    const auto check = [&s](std::string_view what, const char* tag,
                            std::initializer_list<std::int64_t> n, std::int64_t esize,
                            const char* kind) {
        const std::int64_t expected = product({product(n), esize});
        std::string keys, samples;
        int axis = 0;
        for (const std::int64_t k : n) {
            // The first axis gets no separator, and the increment makes the names start at n1:
            // three axes of 100, 50 and 200 give "n1 x n2 x n3" and "100 x 50 x 200".
            const std::string x = axis++ == 0 ? "" : " x ";
            keys += x + "n" + std::to_string(axis);
            samples += x + std::to_string(k);
        }
        samples += kind;
        // The largest count marks a product that did not fit. It has its own message, since
        // comparing it with the file size would report a meaningless number of expected bytes.
        if (expected == std::numeric_limits<std::int64_t>::max()) {
            s.seperr(std::string(what) + " \"" + tag + "\" (" + s.tag_file(tag) + "): its header gives " +
                     keys + " = " + samples + " samples, more bytes than 64 bits can count");
        }
        const std::int64_t found = s.data_size(tag);
        // Only a shortfall stops the run; a data file longer than its header says is accepted.
        if (found < expected) s.seperr(shorter_than_header(s, what, tag, expected, samples, found));
    };
    for (const auto& [tag, g] : {std::pair{"rec", &p.rec}, std::pair{"sou", &p.sou}}) {
        // Five axes of complex samples at 8 bytes each; the slowness volume below has three axes
        // of 4-byte reals.
        check("areal data set", tag, {g->hx.n, g->hy.n, g->w.n, g->xd.n, p.nreal}, 8, " complex");
    }
    check("slowness volume", "vel", {p.v.xm.n, p.v.ym.n, p.v.z.n}, 4, "");
}

std::vector<planned_output> planned_outputs(const ow_parms_areal& p, int max_iters) {
    // A negative max_iters counts as no iterations. Held in 64 bits, so that adding 1 for the
    // starting frame cannot overflow.
    const std::int64_t iters = std::max(max_iters, 0);
    const std::int64_t model = product({p.img.xm.n, p.img.ym.n, p.img.z.n, 4});
    const std::int64_t image =
        product({p.img.xm.n, p.img.shx.n, p.img.ym.n, p.img.shy.n, p.img.z.n, 4});
    const std::int64_t slices = product({p.img.xm.n, p.img.ym.n, p.img.z.n, p.sou.w.n, 8});
    const std::int64_t evaluated = iters > 0 ? 1 : 0;  // the passes run only in iterations
    // "Velout" holds the starting model plus one frame per iteration, and "grad" one frame per
    // iteration. With a model of 100 x 100 x 50 samples (2000000 bytes) and max_iters=10, that is
    // 22000000 and 20000000 bytes. The other four are counted once, however many iterations run.
    return {{"bkgimg", evaluated * image}, {"Dimage", evaluated * image},
            {"bkws", evaluated * slices},  {"bkwr", evaluated * slices},
            {"Velout", product({iters + 1, model})}, {"grad", product({iters, model})}};
}

void check_free_space(sep::session& s, const ow_parms_areal& p, int max_iters, int processes) {
    struct file_system {
        std::string dir;          // the first directory written on it
        std::uintmax_t need = 0;  // bytes
        std::uintmax_t free = 0;
        std::string parts;        // "bkws 1.6 GB, ..."
    };
    // Keyed by device number, so outputs in different directories on one file system add up
    // against the same free space.
    std::map<dev_t, file_system> systems;
    // The processes on this host besides this one; the lower limit of 1 keeps the subtraction from
    // going below zero.
    const auto others = static_cast<std::uintmax_t>(std::max(processes, 1) - 1);
    for (const auto& [tag, bytes] : planned_outputs(p, max_iters)) {
        if (bytes <= 0) continue;
        const std::string bin = s.output_binary(tag);
        std::uintmax_t room = 0;
        struct stat st {};
        if (::stat(bin.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) continue;  // a device takes no room
            // The space an existing file already occupies is credited, because the new data takes
            // its place.
            room = static_cast<std::uintmax_t>(st.st_size);
        }
        const std::string dir = fs::path(bin).parent_path().string();
        struct stat dst {};
        struct statvfs vfs {};
        // A directory that cannot be examined fails when the file is created,
        // with its own message.
        if (::stat(dir.c_str(), &dst) != 0 || ::statvfs(dir.c_str(), &vfs) != 0) continue;
        const auto b = static_cast<std::uintmax_t>(bytes);
        file_system& f = systems[dst.st_dev];
        if (f.dir.empty()) {
            f.dir = dir;
            // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so
            // space reserved for root is not counted as free.
            f.free = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
        }
        // Held at the largest count rather than wrapping round.
        std::uintmax_t more = 0;
        // Every other process needs the full size, and this one only what exceeds its existing
        // file. With b=2000, room=500 and 4 processes: 3 x 2000 + 1500 = 7500 bytes.
        if (__builtin_mul_overflow(others, b, &more) ||
            __builtin_add_overflow(more, b > room ? b - room : 0, &more) ||
            __builtin_add_overflow(f.need, more, &f.need)) {
            // Once capped, the need stays capped: adding a later output overflows again and comes
            // back here, and adding zero changes nothing.
            f.need = std::numeric_limits<std::uintmax_t>::max();
        }
        // Lists the size for one process, whereas the total in the message covers all of them.
        f.parts += (f.parts.empty() ? "" : ", ") + tag + " " + size_text(b);
    }
    for (const auto& [dev, f] : systems) {
        // A need exactly equal to the free space passes.
        if (f.need <= f.free) continue;
        s.seperr("the run will write " + size_text(f.need) + " on the file system of " + f.dir +
                 (processes > 1 ? " for " + std::to_string(processes) + " processes" : "") +
                 " (" + f.parts + "; max_iters=" + std::to_string(max_iters) + "), which has " +
                 size_text(f.free) +
                 " free: make room, or give datapath= a directory with enough space");
    }
}

}  // namespace mva
