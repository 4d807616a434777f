#pragma once

#include "remote/MqttSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>

// Publishes messages to an MQTT broker for the program's main thread, which it never blocks:
// the client library's network runs on a thread of its own. Messages wait in order, up to the
// settings' BufferMB (past that the oldest go, counted), until the broker has taken them (QoS 1)
// or they were sent (QoS 0). The client connects, and reconnects by itself 1 s to 30 s apart;
// after a reconnect what the broker had not acknowledged is sent again, in order.
//
// The broker holds a last will for the status topic: `{"online": false}`, retained, which it
// sends when the connection breaks without a goodbye.
class TMqttPublisher : public QObject {
    Q_OBJECT
public:
    // statusTopic: the topic of the last will.
    TMqttPublisher(const TMqttSettings& settings, const QString& statusTopic,
                   QObject* parent = nullptr);
    // Ends the network thread without waiting for the broker: Finish first to send what waits.
    ~TMqttPublisher() override;

    // Starts connecting.
    void Start();
    // Queues a message, with the settings' QoS.
    void Publish(const QString& topic, const QByteArray& payload, bool retain = false);
    // Sends what waits for up to timeout while the broker can be reached, then publishes
    // lastWords on the status topic (retained) and disconnects. Returns how many messages were
    // not sent.
    std::size_t Finish(const QByteArray& lastWords, std::chrono::milliseconds timeout);

    std::size_t Waiting() const;
    // Messages dropped because the buffer was full, since the start.
    std::size_t Dropped() const;
    bool Connected() const;

signals:
    // For the status bar or standard error, once per change: "MQTT: connected to host:port",
    // "MQTT: broker unreachable (reason), n values waiting", "MQTT: n values dropped: the
    // buffer of m MB was full".
    void StateChanged(const QString& message);

protected:
    bool event(QEvent* event) override;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
