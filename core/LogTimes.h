#pragma once

#include <cstdint>

// Where a run's logged values lie in time, in ms from its Start. The run draws its points there
// and the reader of its log reads them back there, so that the charts of a run and of its log
// agree to the millisecond.

// Fast mode writes a block of rows at every tick of this many ms.
inline constexpr std::int64_t FastModeBlockMs = 250;

// Row `row` (1 for the first) of a timer log: no row is written at Start, and the row written at
// tick k holds the measurement that tick k - 1 started (Start itself for the first).
constexpr std::int64_t TimerRowElapsedMs(std::int64_t row, std::int64_t intervalMs) {
    return (row - 1) * intervalMs;
}

// Value `index` (0 for the first) of the `rows` rows of fast-mode block `block` (1 for the
// first): a block holds what its 250 ms delivered, spread evenly over them, the last value where
// the block was written.
constexpr std::int64_t FastModeValueElapsedMs(std::int64_t block, std::int64_t index,
                                              std::int64_t rows) {
    return (block - 1) * FastModeBlockMs + (index + 1) * FastModeBlockMs / rows;
}
