#pragma once
// Timing a piece of work, and the median of repeated timings.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace orbel::bench {

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace orbel::bench
