/*
 * Holds one entry per meter and quantity in a vector kept sorted by serial, then quantity. Notes,
 * run starts and run ends all pass through Change, so only the first change after MarkShown
 * returns true.
 */
#include "core/NewestValues.h"

#include <QDateTime>

#include <algorithm>
#include <tuple>
#include <utility>

TNewestValues::TNewestValues(TClock clock)
    : FClock(clock ? std::move(clock) : TClock(&QDateTime::currentMSecsSinceEpoch)) {}

bool TNewestValues::Note(const QString& serial, EChartQuantity quantity, double value) {
    if (quantity == EChartQuantity::Time)
        return false;
    const auto before = [](const TNewestValue& a, const TNewestValue& b) {
        return std::tie(a.Serial, a.Quantity) < std::tie(b.Serial, b.Quantity);
    };
    const TNewestValue noted{serial, quantity, value, FClock()};
    // Few meters and quantities: a sorted vector finds the place as fast as a map.
    const auto place = std::lower_bound(FValues.begin(), FValues.end(), noted, before);
    // The new entry is not before the found one either, so both share serial and quantity: the old
    // value and time are replaced, and each pair stays once.
    if (place != FValues.end() && !before(noted, *place))
        *place = noted;
    else
        FValues.insert(place, noted);
    return Change();
}

void TNewestValues::StartRun() {
    FValues.clear();
    FRunEnded = false;
    Change();
}

void TNewestValues::EndRun() {
    FRunEnded = true;
    Change();
}
