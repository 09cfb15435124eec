// Start-up and shutdown of a run.
//
// Every MPI process runs the whole inversion, but only process 0 writes the
// output data sets, the run log and the lines on standard output and standard
// error.  Every other process keeps its own copies of the data sets it writes
// (the work data sets "bkgimg", "Dimage", "bkws", "bkwr", and "Velout" and
// "grad") under private names next to the shared ones and removes them at
// shutdown; its standard output and standard error go to /dev/null, so no
// module needs to ask which process it runs on.  Its error exit is told all
// the same, "PROGRAM (process N): MSG" on its own original standard error.
#include "driver/mva_main.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/params.hpp"
#include "config/run_log.hpp"
#include "driver/loop.hpp"
#include "driver/model_input.hpp"
#include "driver/run_files.hpp"
#include "driver/steepest.hpp"
#include "sep/format.hpp"
#include "sep/sep.hpp"

namespace mva {

namespace {

// The data sets written by a process other than 0: private header names,
// removed with their binaries at shutdown.  Every process takes the header
// names of all the data sets it writes at start-up, "grad" among them,
// although the loop writes it first.
class private_work_sets {
public:
    private_work_sets(sep::session& s, int rank) {
        for (const char* tag : written_tags) {
            const std::string header = s.tag_file(tag);
            if (rank == 0) continue;
            std::string path = header + ".rank" + std::to_string(rank);
            s.set_tag_file(tag, path);
            headers_.push_back(std::move(path));
        }
    }
    private_work_sets(const private_work_sets&) = delete;
    private_work_sets& operator=(const private_work_sets&) = delete;

    // From the moment the run's checks have passed, the files under the
    // private names are this process's own; before it, whatever lies there
    // is left alone.  A header left there by an earlier run is removed now,
    // but not the binary it names, which need not be this run's (the run
    // makes its own headers anew, each naming its own binary).
    void own() {
        for (const auto& h : headers_) {
            std::error_code ec;
            std::filesystem::remove(h, ec);
        }
        owned_ = true;
    }

    // After the data sets are closed.
    void remove() noexcept {
        if (!owned_) return;
        for (const auto& h : headers_) {
            std::error_code ec;
            if (const auto bin = sep::header_binary(h)) std::filesystem::remove(*bin, ec);
            std::filesystem::remove(h, ec);
        }
        headers_.clear();
    }

private:
    std::vector<std::string> headers_;
    bool owned_ = false;
};

// What the loop leaves for the shutdown: the norm of the last gradient (1
// when no iteration ran) and the iteration counter (1 for the starting model,
// one more after each iteration).
struct loop_outcome {
    float err = 1.0f;
    int iters = 1;
};

// A line on standard error (and in the history) for every name given a
// value on the command line or in a par file that the run has not read.
// Called once the model input has read the last parameters: the loop reads
// none.  A name that other programs of a processing flow use is no fault,
// so the run goes on; a misspelt one (max_iter for max_iters) is caught
// before hours of iterations run with its default.  The line holds no
// name=value word, so a history read back as a par file does not give the
// name again.
void warn_unread_params(const sep::session& s) {
    for (const std::string& name : s.unread_params()) {
        s.warn(s.program() + ": warning: parameter \"" + name +
               "\" is given but this run never reads it; it has no effect");
    }
}

// ---- Model input and the steepest-descent loop -------------------------
// The starting model (taper, knot-spacing broadcast, "vel", bounds, picks,
// frame 1 of "Velout"), then the loop over the evaluations.
loop_outcome model_and_loop(sep::session& s, ow_parms_areal& par, run_log& log, int max_iters) {
    model_arrays m = model_input(s, par);
    warn_unread_params(s);
    steepest_mod ev(par, s, log);
    std::optional<std::span<const float>> pick1;
    if (m.pick1) pick1 = std::span<const float>(*m.pick1);
    const loop_arrays a{m.x, m.xn, m.dx, m.g, m.l, m.u, m.taper, pick1};
    const loop_streams io{std::cout, std::cerr, [&s](int iters, std::span<const float> frame) {
                              write_model_frame(s, iters, frame);
                          }};
    const loop_result r = steepest_descent(ev, a, max_iters, m.bounds, io);
    return {r.err, r.iters};
}

void convergence_message(const loop_outcome& r, int max_iters) {
    constexpr float tiny = std::numeric_limits<float>::min();  // 1.17549435e-38
    if (r.err > tiny || r.iters > max_iters) {
        std::cerr << fmt::free_line({"Convergence may not have occurred; because either the error "
                                     "is greater than 20% grad_0 or max_iters was reached"})
                  << '\n';
    } else if (r.err < tiny) {
        std::cerr << fmt::free_line(
                         {"The error is less than 20% grad_0; convergence has likely been achieved"})
                  << '\n';
    }
}

// Standard output and standard error of a process other than 0 go to
// /dev/null; a failure of that process alone is still told on the original
// standard error.
class quiet_streams {
public:
    explicit quiet_streams(int rank) {
        if (rank == 0) return;
        std::cout.flush();
        std::cerr.flush();
        saved_err_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(null);
        }
    }
    ~quiet_streams() {
        if (saved_err_ >= 0) ::close(saved_err_);
    }
    quiet_streams(const quiet_streams&) = delete;
    quiet_streams& operator=(const quiet_streams&) = delete;
    // -1 on process 0.
    int saved_err() const { return saved_err_; }

private:
    int saved_err_ = -1;
};

// A failure that the data-set layer has not reported yet: "PROGRAM: WHAT" on
// both streams of process 0; another process names itself on its original
// standard error.
void report_failure(const std::string& program, const char* what, int rank,
                    const quiet_streams& q) {
    if (rank == 0) {
        const std::string line = program + ": " + what;
        std::cout << line << std::endl;
        std::cerr << line << std::endl;
    } else if (q.saved_err() >= 0) {
        const std::string line =
            program + " (process " + std::to_string(rank) + "): " + what + "\n";
        [[maybe_unused]] const auto n = ::write(q.saved_err(), line.data(), line.size());
    }
}

// A failed process among several, its own data sets closed and removed.
// The processes read the same inputs, so a failure usually strikes all of
// them at the same point: they meet in a barrier and finalise normally.  When
// the others do not come within a grace period, the failure is this
// process's alone and the job is aborted (the others may be waiting for it).
void end_failed_job(MPI_Comm failures, int status) {
    using clock = std::chrono::steady_clock;
    MPI_Request all_failed = MPI_REQUEST_NULL;
    MPI_Ibarrier(failures, &all_failed);
    const auto deadline = clock::now() + std::chrono::seconds(5);
    int done = 0;
    for (;;) {
        MPI_Test(&all_failed, &done, MPI_STATUS_IGNORE);
        if (done || clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done) MPI_Abort(MPI_COMM_WORLD, status);
}

// The run of one process (`host_processes` of the job on this host); returns
// its exit status.
int run(int argc, char** argv, int rank, int host_processes) {
    const quiet_streams quiet(rank);
    std::string program = argc > 0 ? argv[0] : "mva";
    std::optional<sep::session> s;
    std::optional<private_work_sets> work;
    try {
        s.emplace(argc, argv,
                  sep::session_options{
                      .write_stdout = rank == 0, .process = rank, .error_fd = quiet.saved_err()});
        program = s->program();
        s->sep_begin_prog();

        const std::string list = s->from_param_char("list", "listagem");
        // Nothing is created before the run's files are checked: no output
        // and no run log may overwrite an input or another output.  Every
        // process checks the files of process 0, so that all stop together,
        // and then its own private ones.
        refuse_overwriting(*s, list);
        work.emplace(*s, rank);
        if (rank != 0) refuse_overwriting(*s, std::string());

        // Once the grids are known, before the first output is created: the
        // inputs hold their data, the outputs fit the disk; then the run log.
        std::unique_ptr<run_log> log;
        const auto start_writing = [&](const ow_parms_areal& p) {
            check_input_sizes(*s, p);
            check_free_space(*s, p, s->peek_int("max_iters", 10).value_or(10), host_processes);
            work->own();
            log = rank == 0 ? std::make_unique<run_log>(list) : std::make_unique<run_log>();
        };
        ow_parms_areal par = owparam(*s, rank, start_writing);
        if (!log) throw std::logic_error("owparam returned before the outputs were created");
        init_files(*s);
        s->from_param_int("line_search", 3);
        const int max_iters = s->from_param_int("max_iters", 10);
        s->from_param_real("gamma", 1.0f);

        const loop_outcome outcome = model_and_loop(*s, par, *log, max_iters);

        if (rank == 0) convergence_message(outcome, max_iters);
        log->close();
        s->sep_end_prog();
        work->remove();
        return 0;
    } catch (const sep::fatal_error&) {
        // Already written by the layer's error exit.
    } catch (const std::exception& e) {
        report_failure(program, e.what(), rank, quiet);
    }
    if (s) {
        try {
            s->sep_end_prog();
        } catch (const sep::fatal_error&) {
        } catch (const std::exception& e) {
            report_failure(program, e.what(), rank, quiet);
        }
    }
    if (work) work->remove();
    return sep::exit_status;
}

}  // namespace

int mva_main(int argc, char** argv) {
    if (MPI_Init(&argc, &argv) != MPI_SUCCESS) {
        std::cerr << fmt::free_line({"Error starting MPI program. Terminating."}) << std::endl;
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // A communicator of its own for the failure rendezvous, so that it never
    // meets the run's own collective calls.
    MPI_Comm failures = MPI_COMM_NULL;
    if (size > 1) MPI_Comm_dup(MPI_COMM_WORLD, &failures);

    // The processes on this host, which share its disks.
    int host_processes = 1;
    if (size > 1) {
        MPI_Comm host = MPI_COMM_NULL;
        MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &host);
        MPI_Comm_size(host, &host_processes);
        MPI_Comm_free(&host);
    }

    const int status = run(argc, argv, rank, host_processes);
    if (status != 0 && size > 1) end_failed_job(failures, status);
    MPI_Finalize();
    return status;
}

}  // namespace mva
