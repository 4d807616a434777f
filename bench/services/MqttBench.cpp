// Publishing to a real MQTT broker (Debian's mosquitto on a free loopback port), with a real
// subscriber that keeps every message with the time it arrived:
// - mqtt_delivery_ratio: values received over values logged, for 4 demo programs without a
//   window (separate processes, as 4 lab computers) with 8 virtual meters each in fast mode for
//   60 s into one broker;
// - mqtt_restart_lost, mqtt_restart_repeats: the same run once more, the broker stopped for 5 s
//   half-way and started again on its port; values logged that never arrived, and values that
//   arrived twice (which QoS 1 allows after a reconnect);
// - mqtt_latency_median_ms, mqtt_latency_p99_ms: the program without a window in this process,
//   8 virtual meters in fast mode for 20 s; from a value entering the log (when the program
//   hands it to the publisher) to its arrival at the subscriber;
// - mqtt_measured_to_arrival_median_ms: from the time a message carries (when the value was
//   measured, as the charts have it) to its arrival, in the first run. A fast-mode value enters
//   the log with its block, up to 250 ms after it was measured; a timer-mode value one interval
//   after: publishing cannot be earlier than the log without sending values the log never holds;
// - mqtt_busy_share_delta: the window's busy share (bench_run's 8 meters, fast mode at 11.0 ms)
//   publishing minus not publishing, from runs of 30 s taken in turn.
// Arguments, when given, name the parts to run: lab, restart, latency, busy (all by default).
#include "app/headless/HeadlessProgram.h"
#include "bench/support/BenchMeters.h"
#include "bench/support/FastModeLog.h"
#include "bench/support/Statistics.h"
#include "bench/support/WindowRun.h"
#include "core/RunController.h"
#include "model/IniFile.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/ProgramRelativePath.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int Programs = 4;
constexpr int MetersPerProgram = 8;
constexpr int RunSeconds = 60;
constexpr int LatencySeconds = 20;
constexpr int WindowRunSeconds = 30;
constexpr int WindowRunPairs = 2;
constexpr std::chrono::seconds BrokerDown{5};

// Publishing to broker under topic prefix topic, with a client id of its own.
void WriteMqttSettings(const QString& iniName, const TMosquittoBroker& broker,
                       const QString& topic) {
    TIniFile ini(iniName);
    const QString section = QStringLiteral("MQTT");
    ini.WriteString(section, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    ini.WriteInteger(section, QStringLiteral("Port"), broker.Port());
    ini.WriteString(section, QStringLiteral("Topic"), topic);
    ini.WriteString(section, QStringLiteral("ClientId"), topic.split(u'/').join(u'-'));
}

bool IsValueMessage(const TTestSubscriber::TMessage& message, const QByteArray& prefix) {
    return message.Topic.startsWith(prefix) && message.Topic.contains("/meters/");
}

// Waits until no message has arrived for a while, at most limit.
void WaitUntilQuiet(const TTestSubscriber& subscriber, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t count = subscriber.Count();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::size_t now = subscriber.Count();
        if (now == count)
            return;
        count = now;
    }
}

struct TLabRun {
    long long Logged = 0;
    long long Received = 0;
    long long Distinct = 0;
    // From the time each message carries to its arrival.
    std::vector<double> MeasuredToArrivalMs;
};

// Programs demo programs without a window, each with its own settings, log and topic prefix
// under prefix, in fast mode for RunSeconds; with restart, the broker is stopped half-way for
// BrokerDown and started again.
std::optional<TLabRun> RunLab(TMosquittoBroker& broker, const TTestSubscriber& subscriber,
                              const QString& prefix, bool restart) {
    QTemporaryDir dir;
    std::vector<pid_t> children;
    QStringList logs;
    for (int p = 0; p < Programs; ++p) {
        const QString iniName = dir.filePath(QStringLiteral("program%1.ini").arg(p));
        WriteBenchFastMode(iniName);
        WriteMqttSettings(iniName, broker, QStringLiteral("%1/computer%2").arg(prefix).arg(p));
        // Four computers on one: the SCPI server's fixed port would be the first one's alone.
        TIniFile(iniName).WriteInteger(QStringLiteral("SCPI"), QStringLiteral("Port"), 0);
        logs << dir.filePath(QStringLiteral("program%1.txt").arg(p));
        children.push_back(SpawnChild(FromProgramFolder(QStringLiteral(DIELO_DEMO_PROGRAM)),
                                      {"--headless", "--meters", QString::number(MetersPerProgram),
                                       "--settings", iniName, "--start", "--log", logs.back(),
                                       "--duration", QString::number(RunSeconds)}));
    }
    if (restart) {
        std::this_thread::sleep_for(std::chrono::seconds(RunSeconds / 2));
        broker.Stop();
        std::this_thread::sleep_for(BrokerDown);
        if (!broker.Start()) {
            std::fprintf(stderr, "the broker did not start again\n");
            return std::nullopt;
        }
    }
    bool ok = true;
    for (const pid_t child : children) {
        const int status = WaitForChild(child, std::chrono::seconds(RunSeconds + 60));
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "a demo program did not end as planned (status %d)\n", status);
            ok = false;
        }
    }
    if (!ok)
        return std::nullopt;
    WaitUntilQuiet(subscriber, std::chrono::seconds(60));

    TLabRun run;
    for (const QString& log : logs) {
        const long long values = FastModeLogValues(log);
        if (values <= 0) {
            std::fprintf(stderr, "no values in %s\n", qPrintable(log));
            return std::nullopt;
        }
        run.Logged += values;
    }
    std::set<std::pair<QByteArray, QByteArray>> distinct;
    const QByteArray topicPrefix = prefix.toUtf8() + '/';
    for (const TTestSubscriber::TMessage& message : subscriber.Messages()) {
        if (!IsValueMessage(message, topicPrefix))
            continue;
        ++run.Received;
        distinct.insert({message.Topic, message.Payload});
        const QDateTime measured = QDateTime::fromString(
            QJsonDocument::fromJson(message.Payload).object().value("time").toString(),
            Qt::ISODateWithMs);
        run.MeasuredToArrivalMs.push_back(
            double(std::chrono::duration_cast<std::chrono::milliseconds>(
                       message.ArrivedWall.time_since_epoch())
                       .count() -
                   measured.toMSecsSinceEpoch()));
    }
    run.Distinct = static_cast<long long>(distinct.size());
    return run;
}

// From entering the log to arriving, ms, for every value of a run of the program without a
// window in this process.
std::optional<std::vector<double>> MeasureLatency(const TMosquittoBroker& broker,
                                                  const TTestSubscriber& subscriber) {
    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    TVirtualHidBus bus;
    const auto meters = PlugBenchMeters(bus, iniName, MetersPerProgram);
    WriteBenchFastMode(iniName);
    const QString topic = QStringLiteral("latency");
    WriteMqttSettings(iniName, broker, topic);

    THeadlessOptions options;
    options.SettingsFile = iniName;
    options.Start = true;
    options.LogFile = dir.filePath(QStringLiteral("run.txt"));
    THeadlessProgram program(bus, options, [](const QString&) {});
    // Connected after the publishing's own receiver, so a value is stamped just after it was
    // handed over: the stamp misses the making of its message, some microseconds.
    std::map<QByteArray, std::vector<std::chrono::steady_clock::time_point>> logged;
    QObject::connect(&program.Run(), &TRunController::ValuesLogged, &program,
                     [&](const QString& serial, std::int64_t, const TLoggedValues&) {
                         logged[serial.toUtf8()].push_back(std::chrono::steady_clock::now());
                     });
    QObject::connect(&program.Run(), &TRunController::RunningChanged, &program, [&](bool running) {
        if (running)
            QTimer::singleShot(LatencySeconds * 1000, &program,
                               [&] { program.Finish(THeadlessProgram::ExitDone); });
    });
    if (program.Exec() != 0) {
        std::fprintf(stderr, "the latency run did not go as planned\n");
        return std::nullopt;
    }
    WaitUntilQuiet(subscriber, std::chrono::seconds(30));

    std::map<QByteArray, std::vector<std::chrono::steady_clock::time_point>> arrived;
    const QByteArray topicPrefix = topic.toUtf8() + '/';
    for (const TTestSubscriber::TMessage& message : subscriber.Messages())
        if (IsValueMessage(message, topicPrefix))
            arrived[message.Topic.mid(message.Topic.lastIndexOf('/') + 1)].push_back(
                message.Arrived);
    std::vector<double> latencies;
    for (const auto& [serial, times] : logged) {
        const auto& arrivals = arrived[serial];
        if (arrivals.size() != times.size()) {
            std::fprintf(stderr, "%s: %zu values logged, %zu arrived\n", serial.constData(),
                         times.size(), arrivals.size());
            return std::nullopt;
        }
        for (std::size_t i = 0; i < times.size(); ++i)
            latencies.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - times[i]).count());
    }
    return latencies;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TMosquittoBroker broker;
    std::optional<TTestSubscriber> subscriber;

    // Each part prints its figures and says whether it could measure them.
    const auto lab = [&] {
        const std::optional<TLabRun> lab =
            RunLab(broker, *subscriber, QStringLiteral("lab"), false);
        if (!lab)
            return false;
        std::printf("mqtt_values_logged = %lld\n", lab->Logged);
        std::printf("mqtt_values_received = %lld\n", lab->Received);
        std::printf("mqtt_delivery_ratio = %.6f\n", double(lab->Received) / double(lab->Logged));
        std::printf("mqtt_measured_to_arrival_median_ms = %.1f\n",
                    Median(lab->MeasuredToArrivalMs));
        return true;
    };
    const auto restart = [&] {
        const std::optional<TLabRun> restarted =
            RunLab(broker, *subscriber, QStringLiteral("restart"), true);
        if (!restarted)
            return false;
        std::printf("mqtt_restart_values_logged = %lld\n", restarted->Logged);
        std::printf("mqtt_restart_lost = %lld\n",
                    std::max(0LL, restarted->Logged - restarted->Distinct));
        std::printf("mqtt_restart_repeats = %lld\n", restarted->Received - restarted->Distinct);
        return true;
    };
    const auto latency = [&] {
        const std::optional<std::vector<double>> latencies = MeasureLatency(broker, *subscriber);
        if (!latencies)
            return false;
        std::printf("mqtt_latency_values = %zu\n", latencies->size());
        std::printf("mqtt_latency_median_ms = %.2f\n", Median(*latencies));
        std::printf("mqtt_latency_p99_ms = %.2f\n", Percentile(*latencies, 0.99));
        return true;
    };
    const auto busy = [&] {
        // Runs without and with publishing in turn, so that the machine's drift falls on both.
        double busyOff = 0;
        double busyOn = 0;
        for (int pair = 0; pair < WindowRunPairs; ++pair)
            for (const bool publishing : {false, true}) {
                TWindowRunOptions run;
                run.Seconds = WindowRunSeconds;
                if (publishing)
                    run.Configure = [&](const QString& iniName) {
                        WriteMqttSettings(iniName, broker, QStringLiteral("window"));
                    };
                const std::optional<TWindowRunFigures> figures = MeasureWindowRun(run);
                if (!figures)
                    return false;
                (publishing ? busyOn : busyOff) += figures->BusyShare / WindowRunPairs;
            }
        std::printf("mqtt_window_busy_share_off = %.4f\n", busyOff);
        std::printf("mqtt_window_busy_share_on = %.4f\n", busyOn);
        std::printf("mqtt_busy_share_delta = %.4f\n", busyOn - busyOff);
        return true;
    };
    const std::vector<std::pair<QString, std::function<bool()>>> allParts{
        {QStringLiteral("lab"), lab},
        {QStringLiteral("restart"), restart},
        {QStringLiteral("latency"), latency},
        {QStringLiteral("busy"), busy}};

    const QStringList wanted = app.arguments().mid(1);
    QStringList known;
    for (const auto& part : allParts)
        known << part.first;
    for (const QString& name : wanted)
        if (!known.contains(name)) {
            // A mistyped part would otherwise measure nothing and say nothing.
            std::fprintf(stderr, "usage: bench_mqtt [%s]...\n", qPrintable(known.join(u'|')));
            return 2;
        }

    if (!broker.Start()) {
        std::fprintf(stderr, "the broker did not start\n");
        return 1;
    }
    subscriber.emplace(broker.Port(), "bench-subscriber");
    if (!subscriber->WaitSubscribed()) {
        std::fprintf(stderr, "the subscriber did not subscribe\n");
        return 1;
    }
    for (const auto& [name, run] : allParts) {
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        if (!run())
            return 1;
        std::fflush(stdout);
    }
    return 0;
}
