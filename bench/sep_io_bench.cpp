// Throughput of the data-set layer on a 512 MiB xdr_float data set: written
// and read back through srite/sreed in blocks, and through windows of one
// 64 KiB row of a (16384 x 8192) cube.  The byte-order conversion is part
// of every transfer.  raw_write/raw_read do what dd does with the same block
// size (plain write and read calls, no conversion) on the same file system,
// so that the ratio is measured in one run; compare also with
//   dd if=/dev/zero of=/tmp/f bs=64K count=8192 && dd if=/tmp/f of=/dev/null bs=64K
// The data sets live in a scratch directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "sep/sep.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t total_bytes = std::size_t{512} << 20;
constexpr int row = 16384;  // floats in a 64 KiB window
constexpr int rows = static_cast<int>(total_bytes / (4 * row));

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("mva-sep-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

sep::session session_for(const std::string& tag) {
    return sep::session("sep_io_bench",
                        {tag + "=" + (scratch() / (tag + ".H")).string(), "datapath=" + scratch().string()},
                        sep::session_options{.write_stdout = false});
}

void rate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(total_bytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(total_bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<float> block_of(std::size_t bytes) {
    std::vector<float> v(bytes / 4);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 1000) * 0.25f;
    return v;
}

void sequential_write(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const auto v = block_of(block);
    for (auto _ : state) {
        auto s = session_for("seq");
        for (std::size_t done = 0; done < total_bytes; done += block) {
            s.srite("seq", std::as_bytes(std::span<const float>(v)));
        }
        s.to_history_int("seq", "n1", static_cast<int>(total_bytes / 4));
        s.sep_end_prog();
    }
    rate(state);
}

void sequential_read(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<float> v(block / 4);
    for (auto _ : state) {
        auto s = session_for("seq");
        for (std::size_t done = 0; done < total_bytes; done += block) {
            if (s.sreed("seq", std::as_writable_bytes(std::span<float>(v))) !=
                static_cast<long>(block)) {
                state.SkipWithError("short read");
                return;
            }
        }
        benchmark::DoNotOptimize(v.data());
        s.sep_end_prog();
    }
    rate(state);
}

void window_write(benchmark::State& state) {
    const auto v = block_of(4 * row);
    const int n[2] = {row, rows}, nw[2] = {row, 1}, j[2] = {1, 1};
    for (auto _ : state) {
        auto s = session_for("win");
        s.auxinout("win");
        for (int r = 0; r < rows; ++r) {
            const int f[2] = {0, r};
            s.srite_window("win", 2, n, nw, f, j, 4, std::as_bytes(std::span<const float>(v)));
        }
        s.sep_end_prog();
    }
    rate(state);
}

void window_read(benchmark::State& state) {
    std::vector<float> v(row);
    const int n[2] = {row, rows}, nw[2] = {row, 1}, j[2] = {1, 1};
    for (auto _ : state) {
        auto s = session_for("win");
        for (int r = 0; r < rows; ++r) {
            const int f[2] = {0, r};
            if (s.sreed_window("win", 2, n, nw, f, j, 4, std::as_writable_bytes(std::span<float>(v))) != 0) {
                state.SkipWithError("window read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(v.data());
        s.sep_end_prog();
    }
    rate(state);
}

// dd's way: write(2) of one block buffer into a truncated file, read(2) back.
void raw_write(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const auto v = block_of(block);
    const std::string file = (scratch() / "raw").string();
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (std::size_t done = 0; done < total_bytes; done += block) {
            if (::write(fd, v.data(), block) != static_cast<ssize_t>(block)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        ::close(fd);
    }
    rate(state);
}

void raw_read(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<float> v(block / 4);
    const std::string file = (scratch() / "raw").string();
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        for (std::size_t done = 0; done < total_bytes; done += block) {
            if (::read(fd, v.data(), block) != static_cast<ssize_t>(block)) {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(v.data());
        ::close(fd);
    }
    rate(state);
}

BENCHMARK(raw_write)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(raw_read)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(sequential_write)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(sequential_read)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(window_write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(window_read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception&) {
        status = 1;  // the layer has written its message
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return status;
}
