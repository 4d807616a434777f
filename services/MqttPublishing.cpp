/*
 * Reads the MQTT settings and, when they enable it, creates a publisher and a feed that publishes
 * the run through it. Malformed settings are reported and leave both null, which Enabled and
 * Finish rely on.
 */
#include "services/MqttPublishing.h"

#include "model/IniFile.h"
#include "remote/MqttPublisher.h"
#include "remote/MqttSettings.h"
#include "services/MqttFeed.h"

#include <chrono>

TMqttPublishing::TMqttPublishing(const QString& settingsFile, TRunController& run,
                                 const TMeterSet& meters,
                                 std::function<void(const QString&)> report, QObject* parent)
    : QObject(parent)
    , FReport(std::move(report)) {
    TMqttSettings settings;
    try {
        settings = ReadMqttSettings(TIniFile(settingsFile));
    } catch (const EMqttSettingsError& error) {
        FReport(QStringLiteral("MQTT: ") + QString::fromUtf8(error.what()));
        return;
    }
    // Disabled settings leave FPublisher null: Enabled gives false and Finish returns at once.
    if (!settings.Enabled())
        return;
    FPublisher = std::make_unique<TMqttPublisher>(settings, TMqttFeed::StatusTopic(settings.Topic));
    connect(FPublisher.get(), &TMqttPublisher::StateChanged, this,
            [this](const QString& message) { FReport(message); });
    // The feed publishes its first status during construction, before the publisher's Start.
    FFeed = std::make_unique<TMqttFeed>(run, meters, *FPublisher, settings.Topic);
    FPublisher->Start();
}

TMqttPublishing::~TMqttPublishing() {
    // The feed publishes through the publisher.
    FFeed.reset();
    FPublisher.reset();
}

void TMqttPublishing::Finish() {
    if (!FPublisher)
        return;
    // With the feed gone, the timer and run signals no longer add messages during the wait.
    FFeed.reset(); // nothing more to publish
    const std::size_t unsent =
        FPublisher->Finish(TMqttFeed::OfflineStatus(), std::chrono::seconds(10));
    if (unsent > 0)
        FReport(QStringLiteral("MQTT: %1 values were not sent: the broker could not be reached")
                    .arg(unsent));
}
