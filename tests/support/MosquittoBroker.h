#pragma once

// A real MQTT broker for tests: Debian's mosquitto on a free loopback port with a configuration
// of its own, a subscriber that is a real client, and the test CA, certificates and password
// file that TLS and log-in tests need.

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mosquitto.h>
#include <mutex>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Runs a program to its end; false when it fails (its output is on standard error).
inline bool RunTool(const QString& program, const QStringList& arguments,
                    const QString& workingDir = {}) {
    const pid_t pid = SpawnChild(program, arguments, workingDir);
    const int status = pid > 0 ? WaitForChild(pid, std::chrono::seconds(30)) : -1;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << program.toStdString() << " failed";
        return false;
    }
    return true;
}

// A CA (<name>.crt, <name>.key) in dir; EC keys, which openssl makes at once.
inline bool MakeTestCa(const QString& dir, const QString& name) {
    return RunTool("openssl",
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-days", "2",
                    "-subj", "/CN=" + name},
                   dir);
}

// A server certificate (<name>.crt, <name>.key) for 127.0.0.1 and localhost, signed by the CA
// <ca> of dir.
inline bool MakeServerCertificate(const QString& dir, const QString& ca, const QString& name) {
    QFile extensions(dir + "/" + name + ".ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    return RunTool("openssl",
                   {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=localhost"},
                   dir) &&
           RunTool("openssl",
                   {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", name + ".crt", "-days", "2", "-extfile",
                    name + ".ext"},
                   dir);
}

// A password file with one user, as mosquitto_passwd writes it.
inline bool MakePasswordFile(const QString& fileName, const QString& user,
                             const QString& password) {
    return RunTool("mosquitto_passwd", {"-b", "-c", fileName, user, password});
}

class TMosquittoBroker {
public:
    struct TOptions {
        // Set: only its users may connect.
        QString PasswordFile;
        // Set: the listener speaks TLS only.
        QString CAFile;
        QString CertFile;
        QString KeyFile;
    };

    explicit TMosquittoBroker(TOptions options = {})
        : FOptions(std::move(options))
        , FPort(FreeLoopbackPort()) {}
    ~TMosquittoBroker() { Stop(); }
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    int Port() const { return FPort; }
    // For the next Start.
    void SetOptions(TOptions options) { FOptions = std::move(options); }
    QString Dir() const { return FDir.path(); }

    // Starts the broker (again, on the same port) and waits until it accepts connections.
    bool Start() {
        if (!WriteConfig())
            return false;
        FPid = SpawnChild("/usr/sbin/mosquitto", {"-c", FDir.filePath("mosquitto.conf")});
        if (FPid <= 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (WaitForChild(FPid, std::chrono::milliseconds(0)) != -1) {
                FPid = -1; // it ended
                return false;
            }
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(FPort));
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Ends the broker as a service stop does (it saves its sessions first).
    void Stop() {
        if (FPid <= 0)
            return;
        ::kill(FPid, SIGTERM);
        if (WaitForChild(FPid, std::chrono::seconds(5)) == -1) {
            ::kill(FPid, SIGKILL);
            WaitForChild(FPid, std::chrono::seconds(5));
        }
        FPid = -1;
    }

private:
    bool WriteConfig() {
        QFile file(FDir.filePath("mosquitto.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QStringList lines;
        // As root the broker would otherwise switch to a user that cannot read our files.
        if (const passwd* user = getpwuid(getuid()))
            lines << QStringLiteral("user %1").arg(QString::fromLocal8Bit(user->pw_name));
        lines << QStringLiteral("listener %1 127.0.0.1").arg(FPort);
        // Sessions outlive a restart, so that a subscriber misses nothing while the broker is
        // down; its queue is unbounded for the same reason.
        lines << "persistence true"
              << "persistence_location " + FDir.path() + "/"
              << "max_queued_messages 0"
              << "log_dest stderr"
              << "log_type error";
        if (FOptions.PasswordFile.isEmpty())
            lines << "allow_anonymous true";
        else
            lines << "allow_anonymous false"
                  << "password_file " + FOptions.PasswordFile;
        if (!FOptions.CAFile.isEmpty())
            lines << "cafile " + FOptions.CAFile << "certfile " + FOptions.CertFile
                  << "keyfile " + FOptions.KeyFile;
        file.write(lines.join('\n').toUtf8() + '\n');
        return true;
    }

    TOptions FOptions;
    QTemporaryDir FDir;
    int FPort = 0;
    pid_t FPid = -1;
};

// A real client that subscribes to everything with QoS 1 and keeps what arrives, in order. Its
// session outlives a broker restart (a fixed client id, no clean session), so nothing sent to
// the broker meanwhile is lost to it. Without a broker's TLS or log-in.
class TTestSubscriber {
public:
    struct TMessage {
        QByteArray Topic;
        QByteArray Payload;
        bool Retained = false;
        // When it arrived here.
        std::chrono::steady_clock::time_point Arrived;
        std::chrono::system_clock::time_point ArrivedWall;
    };

    explicit TTestSubscriber(int port, const QByteArray& id = "test-subscriber") {
        mosquitto_lib_init();
        FClient = mosquitto_new(id.constData(), false, this);
        mosquitto_reconnect_delay_set(FClient, 1, 1, false);
        // Acknowledges at once: with Nagle's algorithm its acknowledgements wait for ours while
        // the broker, its window to us full, has nothing to send that ours could ride on, and a
        // burst stalls 40 ms on the subscriber's side (seen in bench_mqtt's 99th percentile).
        mosquitto_int_option(FClient, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(FClient, [](mosquitto* client, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(client, nullptr, "#", 1);
            static_cast<TTestSubscriber*>(self)->SetConnected(rc == 0);
        });
        mosquitto_subscribe_callback_set(FClient, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<TTestSubscriber*>(self)->SetSubscribed();
        });
        mosquitto_message_callback_set(
            FClient, [](mosquitto*, void* self, const mosquitto_message* message) {
                static_cast<TTestSubscriber*>(self)->Add(message);
            });
        mosquitto_connect_async(FClient, "127.0.0.1", port, 30);
        mosquitto_loop_start(FClient);
    }
    ~TTestSubscriber() {
        mosquitto_disconnect(FClient);
        mosquitto_loop_stop(FClient, false);
        mosquitto_destroy(FClient);
    }
    TTestSubscriber(const TTestSubscriber&) = delete;
    TTestSubscriber& operator=(const TTestSubscriber&) = delete;

    // Waits until the subscription stands.
    bool WaitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(FLock);
        return PollUntil(lock, timeout, [this] { return FSubscribed; });
    }
    // Waits until count messages arrived; false on timeout.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(FLock);
        return PollUntil(lock, timeout, [&] { return FMessages.size() >= count; });
    }
    std::size_t Count() const {
        const std::lock_guard lock(FLock);
        return FMessages.size();
    }
    std::vector<TMessage> Messages() const {
        const std::lock_guard lock(FLock);
        return FMessages;
    }
    // The payloads that arrived on topic, in order.
    std::vector<QByteArray> Payloads(const QByteArray& topic) const {
        const std::lock_guard lock(FLock);
        std::vector<QByteArray> payloads;
        for (const TMessage& message : FMessages)
            if (message.Topic == topic)
                payloads.push_back(message.Payload);
        return payloads;
    }

private:
    // Polls under the lock, as the publisher does: our ThreadSanitizer build misses a condition
    // wait's hand-over of the lock with the client library's thread.
    template <class Predicate>
    static bool PollUntil(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                          Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.lock();
        }
        return true;
    }
    void SetConnected(bool connected) {
        const std::lock_guard lock(FLock);
        if (!connected)
            FSubscribed = false;
    }
    void SetSubscribed() {
        const std::lock_guard lock(FLock);
        FSubscribed = true;
    }
    void Add(const mosquitto_message* message) {
        const std::lock_guard lock(FLock);
        FMessages.push_back(
            {QByteArray(message->topic),
             QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
             message->retain, std::chrono::steady_clock::now(), std::chrono::system_clock::now()});
    }

    mosquitto* FClient = nullptr;
    mutable std::mutex FLock;
    std::vector<TMessage> FMessages;
    bool FSubscribed = false;
};
