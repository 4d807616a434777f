#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TMeterSet;
class TMqttFeed;
class TMqttPublisher;
class TRunController;

// Publishing to the lab's MQTT broker, for the window and the program without a window alike:
// on when the settings file's [MQTT] names a Host, and then a publisher and what it publishes.
// Nothing of it starts otherwise. Every state change, and a malformed entry, goes to report
// once: the status bar, or a line on standard error.
class TMqttPublishing : public QObject {
public:
    TMqttPublishing(const QString& settingsFile, TRunController& run, const TMeterSet& meters,
                    std::function<void(const QString&)> report, QObject* parent = nullptr);
    ~TMqttPublishing() override;

    bool Enabled() const { return FPublisher != nullptr; }
    // At the program's end: sends what waits, for up to 10 s while the broker can be reached,
    // leaves {"online": false} as the status and says how many values were not sent.
    void Finish();

private:
    std::function<void(const QString&)> FReport;
    std::unique_ptr<TMqttPublisher> FPublisher;
    std::unique_ptr<TMqttFeed> FFeed;
};
