/*
 * Builds the texts the window shows about the meter set: a hint for the empty chart area and the
 * meter count for the status bar.
 */
#include "app/window/MeterSetTexts.h"

#include "core/MeterSet.h"

QString ChartHintText(const TMeterSet& meters, bool noChartShows) {
    const bool noMeter = meters.Meters().empty();
    // Checked from the most basic case up; with no usable meter, the locked ones decide between
    // plugging in and giving access, and an empty string means no hint.
    if (noMeter && meters.LockedMeters().empty())
        return QStringLiteral("No meter connected.\nPlug in a meter: it appears in the list at "
                              "the right within a second.");
    if (noMeter)
        return QStringLiteral("No meter can be used yet: a meter is listed as \"(no access)\".\n"
                              "Click its line in the list for how to give access.");
    if (noChartShows)
        return QStringLiteral("The connected meters measure nothing.\nClick a meter in the list "
                              "to switch on its channels.");
    return {};
}

// For 2 connected and 1 without access this gives "2 meter(s) connected; 1 meter(s) without
// access: …"; with 0 without access the second part is left off.
QString MetersStateText(std::size_t connected, std::size_t withoutAccess) {
    QString state = QStringLiteral("%1 meter(s) connected").arg(connected);
    if (withoutAccess > 0)
        state += QStringLiteral("; %1 meter(s) without access: click the meter's line for how "
                                "to fix it")
                     .arg(withoutAccess);
    return state;
}
