/*
 * Checks that the fast-mode buffers hand each value to drawing only once, yet keep every value for
 * the log until ClearValues, and that an index past the buffers gives an empty set.
 */
#include "core/FastModeBuffers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FastModeBuffersTest, ValuesKeptForTheLogAreDrawnOnce) {
    TFastModeBuffers buffers;
    buffers.Resize(2);
    buffers.AddValue(0, 1.0);
    buffers.AddValue(1, 2.0);
    buffers.MarkDrawn(); // a tick drew them, and its log write failed
    buffers.AddValue(0, 3.0);
    // Only 3.0, added after MarkDrawn, is still undrawn for meter 0.
    EXPECT_EQ(std::vector<double>(buffers.UndrawnValues(0).begin(), buffers.UndrawnValues(0).end()),
              std::vector<double>({3.0}));
    EXPECT_TRUE(buffers.UndrawnValues(1).empty());
    EXPECT_EQ(buffers.Values()[0], std::vector<double>({1.0, 3.0})) << "the log gets both";
    buffers.ClearValues();
    buffers.AddValue(1, 4.0);
    EXPECT_EQ(buffers.UndrawnValues(1).size(), 1u);
    // Index 5 is past the two buffers from Resize(2), and it yields an empty set.
    EXPECT_TRUE(buffers.UndrawnValues(5).empty());
}

} // namespace
