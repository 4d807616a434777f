#include "core/IntervalWarning.h"

#include "model/MeasurementWorker.h"
#include "model/Meter.h"
#include "model/SampleRecord.h"

#include <algorithm>

QString ShortIntervalWarning(int intervalMs, const std::vector<TMeter*>& meters,
                             const std::function<std::int64_t(std::size_t meter)>& tookMs) {
    // The bridge's transfers, the other meters' turns and the system add to the converter's time.
    std::int64_t slowest = 0;
    QString slowMeter;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const TMeter& meter = *meters[i];
        const std::int64_t time = std::max<std::int64_t>(
            TriggeredAcquisitionTime(meter.RegData(), meter.MeasurementWorker()->Repeats,
                                     meter.SMode())
                .count(),
            tookMs(i));
        if (time > slowest) {
            slowest = time;
            slowMeter = meter.SerNum();
        }
    }
    if (intervalMs >= slowest)
        return QString();
    // Rows of ticks that come before a meter has finished leave its fields empty. Acquisitions
    // vary: a tenth more, in whole 10 ms, leaves room for that.
    const std::int64_t shortest = (slowest * 11 / 10 + 9) / 10 * 10;
    return QStringLiteral("The interval of %1 ms is shorter than the %2 ms meter %3 needs for a "
                          "measurement: rows will have empty fields. %4 ms or more gives every "
                          "row fresh values.")
        .arg(intervalMs)
        .arg(slowest)
        .arg(slowMeter)
        .arg(shortest);
}
