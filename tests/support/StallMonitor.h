#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest gap between the ticks of a fast timer on the thread it lives on: how long that
// thread's event loop was held up at a time.
class TStallMonitor {
public:
    static constexpr int IntervalMs = 2;
    TStallMonitor() {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(IntervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            FLongestNs = std::max(FLongestNs, FSince.nsecsElapsed());
            FSince.restart();
        });
        FSince.start();
        FTimer.start();
    }
    // Beyond the timer's own interval.
    double LongestStallMs() const { return std::max(0.0, double(FLongestNs) / 1e6 - IntervalMs); }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    qint64 FLongestNs = 0;
};
