/*
 * Polls the bridge's converter until a conversion finishes and reads its values, bounded by a
 * deadline and stoppable through an optional flag.
 */
#include "link/Bridge.h"

#include <algorithm>

namespace {

constexpr const char* ConversionFailed = "Conversion did not complete";

} // namespace

bool WaitForConversion(TBridge& bridge, std::chrono::milliseconds timeout,
                       const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bridge.ReadStatus() & StatusBusy) {
        if (stop && *stop)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            throw EHIDError(ConversionFailed);
    }
    return true;
}

bool ReadConversion(TBridge& bridge, TRegData& RegData, std::mutex* readLock,
                    std::chrono::milliseconds timeout, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed each round so retries share one deadline; rounding up keeps a sub-millisecond
        // remainder, and clamping at zero lets a spent deadline poll once, then throw if busy.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!WaitForConversion(bridge, std::max(left, std::chrono::milliseconds::zero()), stop))
            return false;
        {
            // Stays empty, locking nothing, when no readLock is given.
            std::unique_lock<std::mutex> locked;
            if (readLock)
                locked = std::unique_lock(*readLock);
            bridge.ReadValues(RegData);
        }
        // The values' own status byte decides; busy means another round of polling.
        if (!(RegData[RegStatus] & StatusBusy))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            throw EHIDError(ConversionFailed);
    }
}
