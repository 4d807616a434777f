#include "app/headless/LongTimer.h"

#include <algorithm>

TLongTimer::TLongTimer(qint64 longestStepMs, QObject* parent)
    : QObject(parent)
    , FLongestStepMs(std::clamp<qint64>(longestStepMs, 1, INT_MAX)) {
    FStep.setSingleShot(true);
    // A precise timer: a coarse one may end a long step up to 5 % early or late.
    FStep.setTimerType(Qt::PreciseTimer);
    connect(&FStep, &QTimer::timeout, this, [this] {
        if (FDeadline.hasExpired())
            emit Timeout();
        else
            NextStep();
    });
}

void TLongTimer::Start(qint64 milliseconds) {
    FDeadline = QDeadlineTimer(std::max<qint64>(milliseconds, 0), Qt::PreciseTimer);
    NextStep();
}

void TLongTimer::Stop() {
    FStep.stop();
}

void TLongTimer::NextStep() {
    FStep.start(int(std::min(FDeadline.remainingTime(), FLongestStepMs)));
}
