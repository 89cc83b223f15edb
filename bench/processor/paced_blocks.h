// Audio blocks paced as an audio callback would run them: each iteration starts
// on its real-time deadline (n samples at `rate` after the previous one), and the
// time the block itself takes is recorded. Sets the counters mean_us and p999_us.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

template <class Prepare, class Block>
void runPacedBlocks(benchmark::State& state, int n, double rate, Prepare&& prepare, Block&& block)
{
    std::vector<double> times;
    times.reserve(std::size_t(state.max_iterations));
    const auto period = std::chrono::nanoseconds(std::int64_t(1e9 * n / rate));
    auto deadline = std::chrono::steady_clock::now();
    for (auto _ : state) {
        prepare();
        std::this_thread::sleep_until(deadline);
        deadline += period;
        const auto t0 = std::chrono::steady_clock::now();
        block();
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t;
    state.counters["mean_us"] = mean / double(times.size());
    state.counters["p999_us"] = times[std::min(times.size() - 1, std::size_t(double(times.size()) * 0.999))];
}
