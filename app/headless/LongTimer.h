#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <climits>

// A single-shot timer for any length: a QTimer waits at most INT_MAX ms (24.8 days), so a
// longer wait is made of steps towards one deadline on the monotonic clock.
class TLongTimer final : public QObject {
    Q_OBJECT
public:
    // longestStepMs: the longest single step; smaller in tests.
    explicit TLongTimer(qint64 longestStepMs = INT_MAX, QObject* parent = nullptr);

    void Start(qint64 milliseconds);
    void Stop();
    bool IsActive() const { return FStep.isActive(); }

signals:
    void Timeout();

private:
    void NextStep();

    const qint64 FLongestStepMs;
    QTimer FStep;
    QDeadlineTimer FDeadline;
};
