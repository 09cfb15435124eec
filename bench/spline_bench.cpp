// Gradient smoothing by the 3-D B-spline pair: adjoint onto a 20^3 knot grid,
// then forward back onto a 200^3 data grid, with 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velocity/spline.hpp"

namespace {

void BM_spln3d_smooth(benchmark::State& state) {
    const int node = static_cast<int>(state.range(0));
    const mva::axis xd{200, 10.0f, 0.0f, {}}, yd{200, 10.0f, 0.0f, {}}, zd{200, 5.0f, 100.0f, {}};
    const mva::axis xk{20, 105.0f, 0.0f, {}}, yk{20, 105.0f, 0.0f, {}}, zk{20, 52.5f, 100.0f, {}};
    const auto op = mva::base_spln3d_init(xd, yd, zd, xk, yk, zk, node);
    std::vector<double> g(200u * 200u * 200u), c(20u * 20u * 20u);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : g) v = u(gen);
    for (auto _ : state) {
        mva::base_spln3d_oper(op, true, false, c, g);
        mva::base_spln3d_oper(op, false, false, c, g);
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(g.size()));
}

}  // namespace

BENCHMARK(BM_spln3d_smooth)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
