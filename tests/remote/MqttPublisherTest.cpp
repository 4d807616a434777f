#include "remote/MqttPublisher.h"

#include "tests/support/MosquittoBroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const QString StatusTopic = QStringLiteral("lab/pc1/status");
const QByteArray ValuesTopic = "lab/pc1/meters/M1";

// Sequence numbers as payloads, padded to size bytes.
QByteArray Numbered(int number, int size = 0) {
    QByteArray payload = QByteArray::number(number);
    if (payload.size() < size)
        payload.append(QByteArray(size - payload.size(), ' '));
    return payload;
}

struct TOrderCheck {
    bool NoGapNoReorder = true;
    int Highest = -1;
    // How often a run of repeats began: each is a resending after a reconnect.
    int Replays = 0;
};

// Reads the numbers as they arrived: each is the next one, or a repeat of one of the last
// hundred (what was with the broker unacknowledged, sent again).
TOrderCheck CheckOrder(const std::vector<QByteArray>& payloads) {
    TOrderCheck check;
    bool replaying = false;
    for (const QByteArray& payload : payloads) {
        const int number = payload.trimmed().toInt();
        if (number == check.Highest + 1) {
            check.Highest = number;
            replaying = false;
        } else if (number <= check.Highest && number > check.Highest - 100) {
            if (!replaying)
                ++check.Replays;
            replaying = true;
        } else {
            check.NoGapNoReorder = false;
        }
    }
    return check;
}

class MqttPublisherTest : public testing::Test {
protected:
    TMqttSettings Settings(int port) const {
        TMqttSettings settings;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = port;
        settings.ClientId = QStringLiteral("test-publisher");
        return settings;
    }

    std::unique_ptr<TMqttPublisher> MakePublisher(const TMqttSettings& settings) {
        auto publisher = std::make_unique<TMqttPublisher>(settings, StatusTopic);
        QObject::connect(publisher.get(), &TMqttPublisher::StateChanged,
                         [this](const QString& message) { States << message; });
        return publisher;
    }

    // Waits, handling the events that carry the publisher's state messages.
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
    }
    bool WaitForState(const QString& text, std::chrono::milliseconds timeout = 5s) {
        return WaitUntil([&] { return States.join('\n').contains(text); }, timeout);
    }
    int CountStates(const QString& text) const {
        return static_cast<int>(
            std::count_if(States.begin(), States.end(),
                          [&](const QString& state) { return state.contains(text); }));
    }

    // The subscriber's session is made before the broker goes down, so that the broker keeps
    // for it what arrives after its restart, whoever reconnects first.
    std::unique_ptr<TTestSubscriber> SubscribeAndStop(TMosquittoBroker& broker) {
        auto subscriber = std::make_unique<TTestSubscriber>(broker.Port());
        EXPECT_TRUE(subscriber->WaitSubscribed());
        broker.Stop();
        return subscriber;
    }

    // A broker, a subscriber of everything and a publisher connected to the broker.
    void Connect() {
        ASSERT_TRUE(Broker.Start());
        Subscriber = std::make_unique<TTestSubscriber>(Broker.Port());
        ASSERT_TRUE(Subscriber->WaitSubscribed());
        Publisher = MakePublisher(Settings(Broker.Port()));
        Publisher->Start();
        // Its state message, not only its flag: the flag shows at once, the message only when an
        // event is handled, and a test that then waits on the subscriber alone handles none.
        ASSERT_TRUE(WaitForState(QStringLiteral("MQTT: connected to ")));
        ASSERT_TRUE(Publisher->Connected());
    }

    QStringList States;
    TMosquittoBroker Broker;
    std::unique_ptr<TTestSubscriber> Subscriber;
    std::unique_ptr<TMqttPublisher> Publisher;
};

TEST_F(MqttPublisherTest, EveryMessageArrivesInOrder) {
    ASSERT_NO_FATAL_FAILURE(Connect());

    constexpr int Count = 2000;
    for (int i = 0; i < Count; ++i)
        Publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(i));
    ASSERT_TRUE(Subscriber->WaitFor(Count, 10s));
    const std::vector<QByteArray> payloads = Subscriber->Payloads(ValuesTopic);
    ASSERT_EQ(payloads.size(), std::size_t{Count});
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(payloads[i], Numbered(i)) << "at " << i;
    EXPECT_TRUE(WaitUntil([&] { return Publisher->Waiting() == 0; }, 2s));
    EXPECT_THAT(States,
                ElementsAre(QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(Broker.Port())));
}

TEST_F(MqttPublisherTest, ABrokerRestartLosesNothingAndKeepsTheOrder) {
    ASSERT_NO_FATAL_FAILURE(Connect());

    // A steady stream, as a run publishes; the broker goes down in the middle of it.
    int next = 0;
    const auto publishFor = [&](std::chrono::milliseconds time) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < time.count()) {
            for (int i = 0; i < 20; ++i)
                Publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(next++));
            QTest::qWait(5);
        }
    };
    publishFor(500ms);
    Broker.Stop();
    publishFor(2500ms);
    EXPECT_GT(Publisher->Waiting(), 0u);
    ASSERT_TRUE(Broker.Start());
    publishFor(500ms);

    // Repeats count among the messages: the last one tells that all are in.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<QByteArray> payloads = Subscriber->Payloads(ValuesTopic);
            return !payloads.empty() && payloads.back() == Numbered(next - 1);
        },
        15s))
        << Subscriber->Messages().size() << " of " << next;
    EXPECT_TRUE(WaitUntil([&] { return Publisher->Waiting() == 0; }, 5s));
    const TOrderCheck check = CheckOrder(Subscriber->Payloads(ValuesTopic));
    EXPECT_TRUE(check.NoGapNoReorder);
    EXPECT_EQ(check.Highest, next - 1);
    // The publisher's resending, and the broker's own to its restored subscriber.
    EXPECT_LE(check.Replays, 2);
    // Posted before the last value arrived, but perhaps not yet handled.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(CountStates("MQTT: connected to"), 2) << States.join('\n').toStdString();
    EXPECT_EQ(CountStates("MQTT: broker unreachable ("), 1) << States.join('\n').toStdString();
    EXPECT_EQ(Publisher->Dropped(), 0u);
}

TEST_F(MqttPublisherTest, ABrokerThatStartsLaterGetsEverything) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    const auto subscriber = SubscribeAndStop(broker);
    auto publisher = MakePublisher(Settings(broker.Port()));
    publisher->Start();
    for (int i = 0; i < 300; ++i)
        publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(i));
    ASSERT_TRUE(WaitForState("MQTT: broker unreachable (Connection refused), "));
    EXPECT_EQ(publisher->Waiting(), 300u);

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(subscriber->WaitFor(300, 10s));
    const std::vector<QByteArray> payloads = subscriber->Payloads(ValuesTopic);
    ASSERT_EQ(payloads.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(payloads[i], Numbered(i));
}

TEST_F(MqttPublisherTest, AFullBufferDropsTheOldestAndSaysSoOnce) {
    TMosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    const auto subscriber = SubscribeAndStop(broker);
    TMqttSettings settings = Settings(broker.Port());
    settings.BufferMB = 1;
    auto publisher = MakePublisher(settings);
    publisher->Start();
    ASSERT_TRUE(WaitForState("MQTT: broker unreachable"));

    constexpr int Count = 3000;
    for (int i = 0; i < Count; ++i)
        publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(i, 1000));
    const std::size_t dropped = publisher->Dropped();
    const std::size_t kept = publisher->Waiting();
    EXPECT_EQ(dropped + kept, std::size_t{Count});
    EXPECT_LE(kept * (1000 + ValuesTopic.size()), 1024u * 1024u);
    EXPECT_GT(kept, 1000u);

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(subscriber->WaitFor(kept, 10s));
    const std::vector<QByteArray> payloads = subscriber->Payloads(ValuesTopic);
    ASSERT_EQ(payloads.size(), kept);
    for (std::size_t i = 0; i < kept; ++i)
        ASSERT_EQ(payloads[i], Numbered(static_cast<int>(dropped + i), 1000));
    ASSERT_TRUE(WaitForState("values dropped"));
    EXPECT_EQ(CountStates("values dropped"), 1);
    EXPECT_TRUE(States.contains(
        QStringLiteral("MQTT: %1 values dropped: the buffer of 1 MB was full").arg(dropped)))
        << States.join('\n').toStdString();
}

TEST_F(MqttPublisherTest, FinishSendsWhatWaitsThenTheRetainedLastWords) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (int i = 0; i < 1000; ++i)
        Publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(i));
    EXPECT_EQ(Publisher->Finish(R"({"online": false, "running": false})", 5s), 0u);
    Publisher.reset();

    ASSERT_TRUE(Subscriber->WaitFor(1001, 5s));
    const std::vector<TTestSubscriber::TMessage> messages = Subscriber->Messages();
    EXPECT_EQ(messages[999].Payload, Numbered(999));
    EXPECT_EQ(messages.back().Topic, StatusTopic.toUtf8());
    EXPECT_EQ(messages.back().Payload, R"({"online": false, "running": false})");
    // The goodbye was clean: the broker did not send the last will as well.
    QTest::qWait(300);
    EXPECT_EQ(Subscriber->Payloads(StatusTopic.toUtf8()).size(), 1u);

    TTestSubscriber later(Broker.Port(), "later-subscriber");
    ASSERT_TRUE(later.WaitFor(1, 5s));
    EXPECT_TRUE(later.Messages().front().Retained);
    EXPECT_EQ(later.Messages().front().Payload, R"({"online": false, "running": false})");
}

TEST_F(MqttPublisherTest, FinishWithoutABrokerReturnsWhatWasNotSentWithinTheTimeout) {
    TMosquittoBroker broker; // never started
    auto publisher = MakePublisher(Settings(broker.Port()));
    publisher->Start();
    for (int i = 0; i < 10; ++i)
        publisher->Publish(QString::fromUtf8(ValuesTopic), Numbered(i));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(publisher->Finish(R"({"online": false})", 300ms), 10u);
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_LT(timer.elapsed(), 1500);
}

TEST_F(MqttPublisherTest, APublisherThatEndsWithoutGoodbyeLeavesItsWill) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Publisher.reset();
    ASSERT_TRUE(Subscriber->WaitFor(1, 5s));
    EXPECT_EQ(Subscriber->Messages().front().Topic, StatusTopic.toUtf8());
    EXPECT_EQ(Subscriber->Messages().front().Payload, R"({"online": false})");
}

// TLS with a CA made here and a user with a password. What is wrong gives a clear message;
// the publisher goes on queueing and trying, and connects once the broker is put right.
TEST_F(MqttPublisherTest, TlsAndPasswordFailuresAreToldAndRetried) {
    QTemporaryDir files;
    const QString dir = files.path();
    ASSERT_TRUE(MakeTestCa(dir, "ca") && MakeTestCa(dir, "other-ca") &&
                MakeServerCertificate(dir, "ca", "server") &&
                MakeServerCertificate(dir, "other-ca", "other-server") &&
                MakePasswordFile(dir + "/passwords", "lab", "secret"));

    struct TCase {
        const char* Name;
        const char* BrokerCertificate; // signed by "ca", which the publisher trusts, or not
        const char* Password;
        const char* Message;
    };
    const TCase cases[] = {
        {"right", "server", "secret", nullptr},
        {"wrong password", "server", "guess", "Connection Refused: not authorised."},
        {"unverifiable certificate", "other-server", "secret",
         "(TLS: certificate verify failed), 0 values waiting"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        States.clear();
        TMosquittoBroker broker({dir + "/passwords", dir + "/ca.crt",
                                 dir + "/" + c.BrokerCertificate + ".crt",
                                 dir + "/" + c.BrokerCertificate + ".key"});
        ASSERT_TRUE(broker.Start());
        TMqttSettings settings = Settings(broker.Port());
        settings.CAFile = dir + "/ca.crt";
        settings.User = "lab";
        settings.Password = c.Password;
        auto publisher = MakePublisher(settings);
        publisher->Start();
        if (c.Message) {
            ASSERT_TRUE(WaitForState("MQTT: broker unreachable (")) << c.Name;
            EXPECT_THAT(States.front().toStdString(), HasSubstr(c.Message));
            publisher->Publish(QString::fromUtf8(ValuesTopic), "1");
            EXPECT_EQ(publisher->Waiting(), 1u);
            // Put right, on the same port: the broker's own certificate, the publisher's
            // password.
            broker.Stop();
            ASSERT_TRUE(MakePasswordFile(dir + "/passwords", "lab", c.Password));
            broker.SetOptions(
                {dir + "/passwords", dir + "/ca.crt", dir + "/server.crt", dir + "/server.key"});
            ASSERT_TRUE(broker.Start());
        }
        ASSERT_TRUE(WaitUntil([&] { return publisher->Connected(); }, 8s))
            << States.join('\n').toStdString();
        EXPECT_TRUE(WaitUntil([&] { return publisher->Waiting() == 0; }, 2s));
        ASSERT_TRUE(MakePasswordFile(dir + "/passwords", "lab", "secret"));
    }
}

} // namespace
