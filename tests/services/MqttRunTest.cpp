// A run publishes to a real broker: Debian's mosquitto on a free loopback port, and a real client
// that subscribes.

#include "core/LogReader.h"
#include "services/MqttPublishing.h"
#include "model/IniFile.h"
#include "tests/support/CoreRun.h"
#include "tests/support/MosquittoBroker.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;

class MqttRunTest : public TCoreRunTest, public testing::WithParamInterface<bool> {
protected:
    TMosquittoBroker Broker;
    QStringList Reports;

    void SetUp() override { ASSERT_TRUE(Broker.Start()); }

    // Ticks once each result of M1 is in, for time.
    void TickFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
            ASSERT_TRUE(TickAfterResults({"M1"}));
    }

    void WriteMqttSection() {
        TIniFile ini(IniName);
        ini.WriteString(QStringLiteral("MQTT"), QStringLiteral("Host"),
                        QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("MQTT"), QStringLiteral("Port"), Broker.Port());
        ini.WriteString(QStringLiteral("MQTT"), QStringLiteral("Topic"), QStringLiteral("lab/rig"));
    }

    // Each meter's messages as the log says they must be: a row's values of the meter, at the
    // time the reader gives the row, with the log's quantity names and six decimals.
    std::map<QString, std::vector<QByteArray>> ExpectedFromTheLog() const {
        TLogReader reader(LogName);
        const TLogHeader& header = reader.Header();
        std::map<QString, std::vector<QByteArray>> expected;
        TLogRow row;
        while (reader.Next(row)) {
            std::map<std::size_t, QByteArray> fields; // by meter
            for (std::size_t c = 0; c < header.Columns.size(); ++c)
                if (!std::isnan(row.Values[c]))
                    fields[header.Columns[c].Meter] +=
                        ",\"" + LogQuantityName(header.Columns[c].Quantity).toLatin1() +
                        "\":" + QByteArray::number(row.Values[c], 'f', 6);
            const QByteArray time =
                QDateTime::fromMSecsSinceEpoch(Run->RunStartMs() + row.ElapsedMs, Qt::UTC)
                    .toString(Qt::ISODateWithMs)
                    .toLatin1();
            for (const auto& [meter, values] : fields)
                expected[header.Meters[meter].Serial].push_back(
                    "{\"time\":\"" + time + "\",\"run\":" + QByteArray::number(Run->RunStartMs()) +
                    values + '}');
        }
        return expected;
    }
};

// In each mode every value the log holds reaches the subscriber, in order, at the time the
// charts and the log's reader give it; the program's end leaves {"online": false} as its status.
TEST_P(MqttRunTest, EveryLoggedValueReachesTheBrokerAsTheLogHoldsIt) {
    const bool fast = GetParam();
    TTestSubscriber subscriber(Broker.Port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    Start(2, /*temperature=*/!fast);
    WriteMqttSection();
    TMqttPublishing publishing(IniName, *Run, *Meters,
                               [this](const QString& message) { Reports << message; });
    ASSERT_TRUE(publishing.Enabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Reports.contains("MQTT: connected to 127.0.0.1:" +
                                    QString::number(Broker.Port()));
        },
        5000))
        << Reports.join('\n').toStdString();
    Run->SetInterval(100);
    Run->SetFastMode(fast);
    StartRun();
    for (int tick = 0; tick < 4; ++tick)
        ASSERT_TRUE(TickAfterResults({"M1", "M2"}));
    Run->Stop();
    publishing.Finish();

    const auto expected = ExpectedFromTheLog();
    std::size_t count = 0;
    for (const auto& [serial, messages] : expected)
        count += messages.size();
    ASSERT_GE(count, 8u);
    // The goodbye comes last, after every value.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<QByteArray> statuses = subscriber.Payloads("lab/rig/status");
            return !statuses.empty() && statuses.back() == "{\"online\": false}";
        },
        5000));
    for (const auto& [serial, messages] : expected) {
        SCOPED_TRACE(serial.toStdString());
        EXPECT_EQ(subscriber.Payloads("lab/rig/meters/" + serial.toLatin1()), messages);
    }
    const std::vector<QByteArray> statuses = subscriber.Payloads("lab/rig/status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const QByteArray& status) {
        return status.contains("\"running\":true") &&
               status.contains(fast ? "\"mode\":\"fast\"" : "\"mode\":\"timer\"");
    }));
}

// The broker is stopped for 5 s in the middle of a run and started again on the same port: the
// run goes on meanwhile, and every value reaches the subscriber in order. A value may come twice
// right after the reconnect, as QoS 1 allows, but none is lost.
TEST_F(MqttRunTest, ABrokerRestartDuringARunLosesNothing) {
    TTestSubscriber subscriber(Broker.Port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    Start(1);
    WriteMqttSection();
    TMqttPublishing publishing(IniName, *Run, *Meters,
                               [this](const QString& message) { Reports << message; });
    Run->SetInterval(100);
    StartRun();
    TickFor(1s);
    Broker.Stop();
    TickFor(5s);
    ASSERT_TRUE(Broker.Start());
    TickFor(1s);
    Run->Stop();
    publishing.Finish();
    EXPECT_TRUE(std::any_of(Reports.begin(), Reports.end(), [](const QString& report) {
        return report.startsWith(QStringLiteral("MQTT: broker unreachable ("));
    })) << Reports.join('\n').toStdString();

    const std::vector<QByteArray> expected = ExpectedFromTheLog()["M1"];
    ASSERT_GT(expected.size(), 50u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<QByteArray> statuses = subscriber.Payloads("lab/rig/status");
            return !statuses.empty() && statuses.back() == "{\"online\": false}";
        },
        10000));
    // What came, with the repeats of a resend taken out (every message has a time of its own):
    // the log's values, in order.
    std::vector<QByteArray> received;
    for (const QByteArray& message : subscriber.Payloads("lab/rig/meters/M1"))
        if (std::find(received.begin(), received.end(), message) == received.end())
            received.push_back(message);
    EXPECT_EQ(received, expected);
}

// The broker starts 5 s after the run: what the run logged meanwhile waits, and arrives in
// order once the broker is up.
TEST_F(MqttRunTest, ABrokerThatStartsAfterTheRunGetsEveryValue) {
    // The subscriber's session outlives the broker's stop, so what reaches the broker later is
    // kept for it however soon the publisher is back.
    TTestSubscriber subscriber(Broker.Port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    Broker.Stop();
    Start(1);
    WriteMqttSection();
    TMqttPublishing publishing(IniName, *Run, *Meters,
                               [this](const QString& message) { Reports << message; });
    Run->SetInterval(100);
    Run->SetFastMode(true);
    StartRun();
    TickFor(5s);
    ASSERT_TRUE(Broker.Start());
    for (int tick = 0; tick < 4; ++tick)
        ASSERT_TRUE(TickAfterResults({"M1"}));
    Run->Stop();
    publishing.Finish();

    const std::vector<QByteArray> expected = ExpectedFromTheLog()["M1"];
    ASSERT_GT(expected.size(), 100u);
    ASSERT_TRUE(subscriber.WaitFor(expected.size(), 10s));
    EXPECT_EQ(subscriber.Payloads("lab/rig/meters/M1"), expected);
}

// Without a Host, or with a malformed entry, nothing of publishing starts (no client, no thread);
// the malformed entry is said once, naming key, value and file, and a run goes on and logs.
TEST_F(MqttRunTest, PublishingStaysOffWithoutAHostOrWithAMalformedEntryAndTheRunGoesOn) {
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).count(); };
    Start(1);
    // In this order: each writes its keys over the one before; the run goes with the last.
    const struct {
        const char* Host; // nullptr: no [MQTT] section
        const char* QoS;
        const char* Report; // part of the one report; empty: none
    } cases[] = {
        {nullptr, nullptr, ""},
        {"", "1", ""},
        {"127.0.0.1", "2", "[MQTT] QoS=2 in "},
    };
    const auto threadsBefore = threads();
    std::unique_ptr<TMqttPublishing> publishing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host ? c.Host : "no section");
        Reports.clear();
        if (c.Host) {
            TIniFile ini(IniName);
            ini.WriteString(QStringLiteral("MQTT"), QStringLiteral("Host"), c.Host);
            ini.WriteString(QStringLiteral("MQTT"), QStringLiteral("QoS"), c.QoS);
        }
        publishing = std::make_unique<TMqttPublishing>(
            IniName, *Run, *Meters, [this](const QString& message) { Reports << message; });
        EXPECT_FALSE(publishing->Enabled());
        EXPECT_EQ(threads(), threadsBefore);
        if (*c.Report) {
            ASSERT_EQ(Reports.size(), 1);
            EXPECT_TRUE(Reports[0].contains(QLatin1String(c.Report)) &&
                        Reports[0].contains(IniName))
                << Reports[0].toStdString();
        } else {
            EXPECT_TRUE(Reports.isEmpty());
        }
    }
    StartRun();
    ASSERT_TRUE(TickAfterResults({"M1"}));
    ASSERT_TRUE(TickAfterResults({"M1"}));
    Run->Stop();
    publishing->Finish();
    EXPECT_GE(ExpectedFromTheLog()["M1"].size(), 2u);
    EXPECT_EQ(threads(), threadsBefore);
    EXPECT_EQ(Reports.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, MqttRunTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& mode) {
                             return std::string(mode.param ? "FastMode" : "TimerMode");
                         });

} // namespace
