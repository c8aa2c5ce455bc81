// Two calls timed in turns inside every iteration of one benchmark. On a shared machine whose
// load changes from second to second, the median of the per-iteration ratios follows both calls
// through the same conditions, where two separate benchmarks cannot.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zeb::bench {

// Runs `call` (returning true on success) and sets `seconds` to how long it took.
template <typename Call>
bool timeCall(Call&& call, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// As paired below, for calls that time themselves: each takes a double& that it sets to the
// seconds of the part to compare, so that work around it (a change of thread pool) stays out.
template <typename Ours, typename Peer>
void pairedSelfTimed(benchmark::State& state, const char* counter, Ours&& ours, Peer&& peer) {
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool oursFirst = ratios.size() % 2 == 0;
        double o = 0.0, q = 0.0;
        const bool ok = oursFirst ? ours(o) && peer(q) : peer(q) && ours(o);
        if (!ok) {
            state.SkipWithError("call failed");
            return;
        }
        ratios.push_back(o / q);
        state.SetIterationTime(o);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters[counter] = ratios[ratios.size() / 2];
}

// Runs `ours` and `peer` (callables returning true on success) once each per iteration, the
// first of them alternating, and reports the median of ours / peer as the counter `counter`.
// The iteration's manual time is the time of `ours`. A failed call ends the benchmark with an
// error.
template <typename Ours, typename Peer>
void paired(benchmark::State& state, const char* counter, Ours&& ours, Peer&& peer) {
    pairedSelfTimed(
        state, counter, [&](double& seconds) { return timeCall(ours, seconds); },
        [&](double& seconds) { return timeCall(peer, seconds); });
}

}  // namespace zeb::bench
