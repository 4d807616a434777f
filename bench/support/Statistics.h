#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The value that share (0 to 1) of values lie below, as the benches report medians and
// percentiles; -1 when there are none.
inline double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

inline double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}
