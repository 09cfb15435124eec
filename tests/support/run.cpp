/*
 * Starts the program as a child process, directly or under mpirun, and returns its status and both
 * output streams. The streams go to temporary files, not pipes, so a child that writes much cannot
 * block while the parent merely polls for its end. The child leads a process group of its own,
 * which lets a time-out end mpirun and the processes in its group together.
 */
#include "support/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/header_reader.hpp"
#include "support/paths.hpp"

namespace support {

namespace {

// A temporary file name for one captured stream.
std::filesystem::path capture_file(const char* what) {
    std::string templ = (std::filesystem::temp_directory_path() /
                         (std::string("mva-run-") + what + "-XXXXXX"))
                            .string();
    // mkstemp writes the final name into templ and creates the file, so the child can open it
    // without O_CREAT.
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("cannot create capture file " + templ);
    ::close(fd);
    return templ;
}

}  // namespace

run_result run_mva(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const run_options& opt) {
    const auto out_file = capture_file("out");
    const auto err_file = capture_file("err");

    std::vector<std::string> words;
    // With np of 0 or 1 the separate words for the last process are ignored.
    const bool last_differs = opt.np > 1 && !opt.last_process_args.empty();
    if (opt.np > 0) {
        words = {"mpirun", "-np", std::to_string(last_differs ? opt.np - 1 : opt.np)};
    }
    words.push_back(mva_binary());
    words.insert(words.end(), args.begin(), args.end());
    if (last_differs) {
        for (const char* w : {":", "-np", "1"}) words.emplace_back(w);
        words.push_back(mva_binary());
        words.insert(words.end(), opt.last_process_args.begin(), opt.last_process_args.end());
    }
    // argv points into the strings of words, which must stay unchanged from here until the exec;
    // execvp needs the closing null.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        const int o = ::open(out_file.c_str(), O_WRONLY | O_TRUNC);
        const int e = ::open(err_file.c_str(), O_WRONLY | O_TRUNC);
        // Failed preparation ends the child with 126, a failed exec below with 127. _exit skips
        // the exit handlers and buffered output copied from the parent.
        if (o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(o);
        ::close(e);
        // putenv keeps the pointer, not a copy; opt.env stays in place until the exec.
        for (const auto& v : opt.env) ::putenv(const_cast<char*>(v.c_str()));
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }

    run_result r;
    const auto deadline = std::chrono::steady_clock::now() + opt.timeout;
    int wstatus = 0;
    bool timed_out = false;
    for (;;) {
        const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) break;
        // The negative pid addresses the whole group. The blocking waitpid then reaps the child,
        // whose status is normally 128 + 9 = 137.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.status = 128 + WTERMSIG(wstatus);
    r.out = read_text(out_file);
    r.err = read_text(err_file);
    if (timed_out) r.err += "\n[run_mva: killed after the time-out]\n";
    // The error_code overloads keep a failed removal from throwing away the result.
    std::error_code ec;
    std::filesystem::remove(out_file, ec);
    std::filesystem::remove(err_file, ec);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines inside the text are kept.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace support
