#include "remote/MqttPublisher.h"

#include "link/CrossThreadEvent.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mosquitto.h>
#include <mutex>
#include <thread>

namespace {

// Waits, the lock held, until predicate holds or timeout has passed, taking the lock back and
// forth every few ms. Our ThreadSanitizer build does not see a condition wait hand the lock over
// between the client library's thread and ours, and reports the fields that the lock guards as
// races; plain locking it sees as it is.
template <class Predicate>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
             Predicate predicate) {
    constexpr std::chrono::milliseconds Step{5};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        lock.unlock();
        std::this_thread::sleep_for(Step);
        lock.lock();
    }
    return true;
}

// What is left of the time until deadline, none when it has passed.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
    return std::max(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0));
}

// How many QoS 1 messages may be with the broker unacknowledged. The library may hold as many,
// so that it never keeps one back: what it holds it has sent, and after a reconnect it sends
// those again, in order, before anything new. Larger than a fast-mode block of many meters
// (8 meters make 176 messages at once): a burst that fills the window waits for acknowledgements
// that the broker's Nagle algorithm and our delayed ACK can hold back 40 ms.
constexpr int Window = 1000;
constexpr int KeepAliveSeconds = 30;
// How long the network thread waits in the library's select; it also bounds how long stopping
// takes.
constexpr int LoopTimeoutMs = 200;
constexpr std::chrono::seconds FirstRetryDelay{1};
constexpr std::chrono::seconds LastRetryDelay{30};
// How long Finish waits for the broker to take the last words and the goodbye, beyond its
// timeout: they are what tells subscribers that the program ended on purpose.
constexpr std::chrono::seconds GoodbyeTimeout{1};
const QByteArray Will = QByteArrayLiteral("{\"online\": false}");

// Why TLS failed, as the library logs it on the network thread (it tells nothing else).
thread_local QString TlsFailure;

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A state message for the owner's thread, mostly from the network thread.
class TStateEvent final : public QEvent {
public:
    static QEvent::Type EventType() {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit TStateEvent(QString message)
        : QEvent(EventType())
        , Message(std::move(message)) {}
    QString Message;
};

} // namespace

struct TMqttPublisher::TState {
    struct TMessage {
        QByteArray Topic;
        QByteArray Payload;
        bool Retain = false;
        // The library's message id once the message was handed to it (QoS 1).
        int Mid = 0;
        std::size_t Bytes() const { return Topic.size() + Payload.size(); }
    };

    TMqttPublisher* Owner = nullptr;
    TMqttSettings Settings;
    QByteArray StatusTopic;
    mosquitto* Client = nullptr;
    std::thread Network;

    // The one lock of the publisher: it guards everything below. The library calls back on the
    // network thread with a lock of its own held and is called under this one, never the other
    // way round; posting to the owner's thread takes no lock of ours.
    mutable std::mutex Lock;
    // In order, oldest first; the first InFlight of them are with the library.
    std::deque<TMessage> Queue;
    std::size_t InFlight = 0;
    std::size_t QueuedBytes = 0;
    std::size_t Dropped = 0;
    std::size_t DroppedLately = 0;
    bool Connected = false;
    std::chrono::seconds RetryDelay = FirstRetryDelay;
    bool Stopping = false;
    bool Finishing = false;
    // Why the present connection attempt failed, once known (the first reason counts).
    QString AttemptFailure;
    // The state last reported, so that each change is reported once.
    QString Reported;
    int LastWordsMid = 0;
    bool LastWordsAcknowledged = false;

    std::size_t BufferBytes() const {
        return static_cast<std::size_t>(std::max(Settings.BufferMB, 0)) * 1024 * 1024;
    }
    int Qos() const { return Settings.QoS > 0 ? 1 : 0; }
    QString Address() const {
        return QStringLiteral("%1:%2").arg(Settings.Host).arg(Settings.Port);
    }

    // Posts a message to the owner's thread; called with Lock held.
    void Report(const QString& message) { PostCrossThreadEvent(Owner, new TStateEvent(message)); }
    void ReportState(const QString& key, const QString& message) {
        if (Reported == key)
            return;
        Reported = key;
        Report(message);
    }
    void ReportUnreachable(const QString& reason) {
        // One message for an outage, with its first reason: later attempts fail otherwise.
        ReportState(QStringLiteral("unreachable"),
                    QStringLiteral("MQTT: broker unreachable (%1), %2 values waiting")
                        .arg(reason)
                        .arg(Queue.size()));
    }
    // Drops are told once the buffer has room again (or at the end), with their number.
    void ReportDropsIfOver() {
        if (DroppedLately == 0 || (QueuedBytes > BufferBytes() / 2 && !Finishing))
            return;
        Report(QStringLiteral("MQTT: %1 values dropped: the buffer of %2 MB was full")
                   .arg(DroppedLately)
                   .arg(Settings.BufferMB));
        DroppedLately = 0;
    }

    void Append(TMessage message) {
        QueuedBytes += message.Bytes();
        Queue.push_back(std::move(message));
        // The oldest that the library does not hold yet go first.
        while (QueuedBytes > BufferBytes() && Queue.size() > InFlight) {
            QueuedBytes -= Queue[InFlight].Bytes();
            Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(InFlight));
            ++Dropped;
            ++DroppedLately;
        }
    }

    // Hands the library what the window allows, in order; with Lock held, while connected.
    void Pump() {
        const int qos = Qos();
        while (Connected && Queue.size() > InFlight && (qos == 0 || InFlight < Window)) {
            TMessage& message = Queue[InFlight];
            int mid = 0;
            const int rc = mosquitto_publish(Client, &mid, message.Topic.constData(),
                                             static_cast<int>(message.Payload.size()),
                                             message.Payload.constData(), qos, message.Retain);
            if (rc == MOSQ_ERR_NO_CONN && qos == 0)
                return; // sent again after the reconnect
            if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
                if (qos == 0) {
                    QueuedBytes -= message.Bytes();
                    Queue.pop_front();
                } else {
                    // The library keeps it and sends it again after a reconnect.
                    message.Mid = mid;
                    ++InFlight;
                }
                if (rc == MOSQ_ERR_NO_CONN)
                    return;
                continue;
            }
            // A message the library refuses (a malformed topic, too large) can never be sent.
            qWarning("MQTT: a message to %s is not sent: %s", message.Topic.constData(),
                     mosquitto_strerror(rc));
            QueuedBytes -= message.Bytes();
            Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(InFlight));
        }
        ReportDropsIfOver();
    }

    void OnConnect(int rc) {
        const std::lock_guard lock(Lock);
        if (rc != 0) {
            AttemptFailure = QString::fromUtf8(mosquitto_connack_string(rc));
            ReportUnreachable(AttemptFailure);
            return;
        }
        Connected = true;
        RetryDelay = FirstRetryDelay;
        AttemptFailure.clear();
        ReportState(QStringLiteral("connected"), QStringLiteral("MQTT: connected to ") + Address());
        // What the library still holds it sends again right after this callback; new messages
        // follow once the broker acknowledges one, so that the order holds.
        if (InFlight == 0)
            Pump();
    }

    void OnDisconnect(int rc) {
        const std::lock_guard lock(Lock);
        Connected = false;
        if (rc != 0 && AttemptFailure.isEmpty())
            AttemptFailure = QString::fromUtf8(mosquitto_strerror(rc));
    }

    void OnPublish(int mid) {
        const std::lock_guard lock(Lock);
        if (mid == LastWordsMid && mid != 0) {
            LastWordsAcknowledged = true;
            return;
        }
        const auto end = Queue.begin() + static_cast<std::ptrdiff_t>(InFlight);
        const auto acknowledged =
            std::find_if(Queue.begin(), end, [mid](const TMessage& m) { return m.Mid == mid; });
        if (acknowledged != end) {
            QueuedBytes -= acknowledged->Bytes();
            Queue.erase(acknowledged);
            --InFlight;
        }
        Pump();
    }

    // Takes no lock: the library may log while a caller holds ours.
    static void OnLog(int level, const char* text) {
        if (level == MOSQ_LOG_ERR && std::strncmp(text, "OpenSSL Error", 13) == 0 &&
            TlsFailure.isEmpty()) {
            // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
            const QString line = QString::fromUtf8(text);
            const qsizetype reason = line.lastIndexOf(QLatin1String("::"));
            TlsFailure = QStringLiteral("TLS: ") + (reason < 0 ? line : line.mid(reason + 2));
        }
    }

    // The network thread: connects, runs the library's loop, and reconnects 1 s to 30 s apart.
    // The library's own thread is not used: it gives up for good after a TLS failure or a host
    // name that does not resolve, where a lab's broker may well come back.
    void Run() {
        const QByteArray host = Settings.Host.toUtf8();
        bool first = true;
        for (;;) {
            {
                const std::lock_guard lock(Lock);
                if (Stopping || Finishing)
                    break;
                AttemptFailure.clear();
            }
            TlsFailure.clear();
            int rc = first ? mosquitto_connect_async(Client, host.constData(), Settings.Port,
                                                     KeepAliveSeconds)
                           : mosquitto_reconnect_async(Client);
            int error = errno;
            first = false;
            while (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(Client, LoopTimeoutMs, 1);
                error = errno;
                const std::lock_guard lock(Lock);
                if (Stopping)
                    return;
            }
            std::unique_lock lock(Lock);
            Connected = false;
            if (Finishing)
                break; // the goodbye of Finish
            if (!TlsFailure.isEmpty())
                AttemptFailure = TlsFailure;
            else if (AttemptFailure.isEmpty())
                AttemptFailure = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(error))
                                                      : QString::fromUtf8(mosquitto_strerror(rc));
            ReportUnreachable(AttemptFailure);
            if (WaitFor(lock, RetryDelay, [this] { return Stopping; }))
                return;
            RetryDelay = std::min(RetryDelay * 2, LastRetryDelay);
        }
        std::unique_lock lock(Lock);
        while (!WaitFor(lock, LastRetryDelay, [this] { return Stopping; })) {
        }
    }

    void StopNetwork() {
        {
            const std::lock_guard lock(Lock);
            Stopping = true;
        }
        if (Network.joinable())
            Network.join();
    }
};

TMqttPublisher::TMqttPublisher(const TMqttSettings& settings, const QString& statusTopic,
                               QObject* parent)
    : QObject(parent)
    , FState(std::make_unique<TState>()) {
    InitLibraryOnce();
    TState& s = *FState;
    s.Owner = this;
    s.Settings = settings;
    s.StatusTopic = statusTopic.toUtf8();
    const QByteArray clientId = settings.ClientId.toUtf8();
    s.Client = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, &s);
    if (!s.Client)
        throw std::runtime_error("MQTT: the client library could not make a client");
    // Publish is called from the owner's thread while the network thread runs the loop.
    mosquitto_threaded_set(s.Client, true);
    mosquitto_max_inflight_messages_set(s.Client, Window);
    if (!settings.User.isEmpty()) {
        const QByteArray user = settings.User.toUtf8();
        const QByteArray password = settings.Password.toUtf8();
        mosquitto_username_pw_set(s.Client, user.constData(),
                                  password.isEmpty() ? nullptr : password.constData());
    }
    if (settings.Tls()) {
        // The broker's certificate is verified against CAFile, and its name against Host.
        const QByteArray ca = settings.CAFile.toLocal8Bit();
        const QByteArray cert = settings.CertFile.toLocal8Bit();
        const QByteArray key = settings.KeyFile.toLocal8Bit();
        const int rc = mosquitto_tls_set(s.Client, ca.constData(), nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            s.AttemptFailure = QStringLiteral("TLS: ") + QString::fromUtf8(mosquitto_strerror(rc));
    }
    mosquitto_will_set(s.Client, s.StatusTopic.constData(), static_cast<int>(Will.size()),
                       Will.constData(), 1, true);
    mosquitto_connect_callback_set(s.Client, [](mosquitto*, void* state, int rc) {
        static_cast<TState*>(state)->OnConnect(rc);
    });
    mosquitto_disconnect_callback_set(s.Client, [](mosquitto*, void* state, int rc) {
        static_cast<TState*>(state)->OnDisconnect(rc);
    });
    mosquitto_publish_callback_set(s.Client, [](mosquitto*, void* state, int mid) {
        static_cast<TState*>(state)->OnPublish(mid);
    });
    mosquitto_log_callback_set(s.Client, [](mosquitto*, void*, int level, const char* text) {
        TState::OnLog(level, text);
    });
}

TMqttPublisher::~TMqttPublisher() {
    // Without a goodbye the broker sends the last will.
    FState->StopNetwork();
    mosquitto_destroy(FState->Client);
}

void TMqttPublisher::Start() {
    TState& s = *FState;
    if (s.Network.joinable())
        return;
    if (!s.AttemptFailure.isEmpty()) {
        // TLS settings the library refused: no connection can ever be made.
        const std::lock_guard lock(s.Lock);
        s.ReportUnreachable(s.AttemptFailure);
        return;
    }
    s.Network = std::thread([&s] { s.Run(); });
}

void TMqttPublisher::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    TState& s = *FState;
    const std::lock_guard lock(s.Lock);
    if (s.Finishing)
        return;
    // A copy of its own: the network thread reads it, and Qt's sharing of the caller's bytes
    // counts its users with atomics that ThreadSanitizer cannot see in the uninstrumented Qt.
    s.Append({topic.toUtf8(), QByteArray(payload.constData(), payload.size()), retain, 0});
    // While connected, handed over at once: the library queues it and wakes its thread.
    if (s.Connected)
        s.Pump();
}

std::size_t TMqttPublisher::Finish(const QByteArray& lastWords, std::chrono::milliseconds timeout) {
    TState& s = *FState;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(s.Lock);
    WaitFor(lock, timeout, [&s] { return s.Queue.empty(); });
    s.Finishing = true;
    s.ReportDropsIfOver();
    if (s.Connected) {
        int mid = 0;
        if (mosquitto_publish(s.Client, &mid, s.StatusTopic.constData(),
                              static_cast<int>(lastWords.size()), lastWords.constData(), 1,
                              true) == MOSQ_ERR_SUCCESS) {
            s.LastWordsMid = mid;
            WaitFor(lock, Left(deadline) + GoodbyeTimeout,
                    [&s] { return s.LastWordsAcknowledged || !s.Connected; });
        }
        // A clean goodbye: the broker then discards the last will.
        lock.unlock();
        mosquitto_disconnect(s.Client);
        lock.lock();
        WaitFor(lock, GoodbyeTimeout, [&s] { return !s.Connected; });
    }
    const std::size_t notSent = s.Queue.size();
    lock.unlock();
    s.StopNetwork();
    return notSent;
}

bool TMqttPublisher::event(QEvent* event) {
    // Before anything of the event is read: it may come from the network thread.
    TakeCrossThreadEvent(event);
    if (event->type() != TStateEvent::EventType())
        return QObject::event(event);
    emit StateChanged(static_cast<TStateEvent*>(event)->Message);
    return true;
}

std::size_t TMqttPublisher::Waiting() const {
    const std::lock_guard lock(FState->Lock);
    return FState->Queue.size();
}

std::size_t TMqttPublisher::Dropped() const {
    const std::lock_guard lock(FState->Lock);
    return FState->Dropped;
}

bool TMqttPublisher::Connected() const {
    const std::lock_guard lock(FState->Lock);
    return FState->Connected;
}
