/*
 * Turns the run's logged values and its state into MQTT messages sent through a publisher. The
 * constructor ties ValuesLogged to one message for each meter's result. RunningChanged,
 * MetersChanged and a one-second timer all lead to PublishStatus, which sends a retained status
 * only when its text has changed. ValuesMessage and the status are built as compact JSON by hand
 * or through QJsonDocument.
 */
#include "services/MqttFeed.h"

#include "core/MeterSet.h"
#include "generated/BuildVersion.h"
#include "model/Meter.h"
#include "remote/MqttPublisher.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// A value as the log writes it: six decimals, as a JSON number.
QByteArray LoggedNumber(double value) {
    // JSON has no literal for NaN or infinity, so such values go out as null.
    if (!std::isfinite(value))
        return "null";
    // Fixed notation with six decimals: 1.5 becomes 1.500000 and 2 becomes 2.000000.
    return QByteArray::number(value, 'f', 6);
}

} // namespace

TMqttFeed::TMqttFeed(TRunController& run, const TMeterSet& meters, TMqttPublisher& publisher,
                     const QString& prefix, QObject* parent)
    : QObject(parent)
    , FRun(run)
    , FMeters(meters)
    , FPublisher(publisher)
    , FPrefix(prefix) {
    connect(&run, &TRunController::ValuesLogged, this,
            [this](const QString& serial, std::int64_t timeMs, const TLoggedValues& values) {
                // The run field is the run's start in ms, so messages of one run share it.
                FPublisher.Publish(FPrefix + QStringLiteral("/meters/") + serial,
                                   ValuesMessage(timeMs, FRun.RunStartMs(), values));
            });
    connect(&run, &TRunController::RunningChanged, this, &TMqttFeed::PublishStatus);
    connect(&meters, &TMeterSet::MetersChanged, this, &TMqttFeed::PublishStatus);
    // Settings give no signal when they change, so this timer is what notices them; PublishStatus
    // drops unchanged texts.
    FStatusTimer.setInterval(1000);
    connect(&FStatusTimer, &QTimer::timeout, this, &TMqttFeed::PublishStatus);
    FStatusTimer.start();
    // Publishes at once, so the retained status exists from construction rather than after the
    // first second.
    PublishStatus();
}

QString TMqttFeed::StatusTopic(const QString& prefix) {
    return prefix + QStringLiteral("/status");
}

QByteArray TMqttFeed::Status() const {
    const TRunSettings& settings = FRun.Settings();
    const bool running = FRun.Running();
    // During a run what it runs with; between runs what the next one would.
    const bool fast = running ? FRun.FastModeRun() : settings.FastMode;
    QJsonArray meters;
    for (const TMeter* meter : FMeters.Meters())
        meters.append(meter->SerNum());
    QJsonObject status{
        {QStringLiteral("online"), true},
        {QStringLiteral("running"), running},
        {QStringLiteral("mode"), fast ? QStringLiteral("fast") : QStringLiteral("timer")},
        {QStringLiteral("interval_ms"),
         fast ? settings.FastModeIntervalText.toDouble() : double(settings.Interval)},
        {QStringLiteral("log"), FRun.RunLogFileName().isEmpty()
                                    ? QString()
                                    : QFileInfo(FRun.RunLogFileName()).absoluteFilePath()},
        {QStringLiteral("meters"), meters},
        {QStringLiteral("version"), QString::fromLatin1(dielo::BuildVersionText)},
    };
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

QByteArray TMqttFeed::ValuesMessage(std::int64_t timeMs, std::int64_t run,
                                    const TLoggedValues& values) {
    // The time goes out in UTC with milliseconds; timeMs 0 gives "1970-01-01T00:00:00.000Z".
    QByteArray message =
        "{\"time\":\"" +
        QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1() +
        "\",\"run\":" + QByteArray::number(run);
    // Each quantity becomes one more key after time and run: a value 1.5 gives ,"<name>":1.500000.
    for (const auto& [quantity, value] : values)
        message += ",\"" + LogQuantityName(quantity).toLatin1() + "\":" + LoggedNumber(value);
    return message + '}';
}

QByteArray TMqttFeed::OfflineStatus() {
    return "{\"online\": false}";
}

void TMqttFeed::PublishStatus() {
    const QByteArray status = Status();
    // Only a changed status is sent, since the timer asks every second.
    if (status == FPublishedStatus)
        return;
    FPublishedStatus = status;
    FPublisher.Publish(StatusTopic(FPrefix), status, /*retain=*/true);
}
