#pragma once

#include "core/RunController.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class TMeterSet;
class TMqttPublisher;

// What the program publishes to an MQTT broker, for the window and the program without a window
// alike: under the topic prefix,
// - "status", retained: whether it runs, its mode, interval, log file, meters and version, again
//   at every change of these;
// - "meters/<serial>": one message for each of a meter's results that enters the log, with the
//   time it was measured (where the charts draw it), the run (its start, ms since 1970) and the
//   log's values by the log's quantity names.
class TMqttFeed : public QObject {
public:
    TMqttFeed(TRunController& run, const TMeterSet& meters, TMqttPublisher& publisher,
              const QString& prefix, QObject* parent = nullptr);

    // The status topic, which also holds the broker's last will.
    static QString StatusTopic(const QString& prefix);
    // The status as published now.
    QByteArray Status() const;
    // A meter's message.
    static QByteArray ValuesMessage(std::int64_t timeMs, std::int64_t run,
                                    const TLoggedValues& values);
    // The status a program that ends leaves behind.
    static QByteArray OfflineStatus();

private:
    // Publishes the status when it changed.
    void PublishStatus();

    TRunController& FRun;
    const TMeterSet& FMeters;
    TMqttPublisher& FPublisher;
    QString FPrefix;
    QByteArray FPublishedStatus;
    // Settings change without telling: the status is compared every second.
    QTimer FStatusTimer;
};
