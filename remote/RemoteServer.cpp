/*
 * Decides which incoming TCP clients the command and SCPI servers keep, and schedules their work
 * on the event loop. The listener hands each accepted descriptor to Incoming, which checks the
 * peer against the allowed subnets and then against the limit, so that only the clients left reach
 * the derived server's Accept. HandleLines and Reap run later from the event loop, through a
 * zero-interval single-shot timer and a flag, so that many requests within one pass come to one
 * call. A failed Listen raises a runtime_error whose text names the section key to change.
 */
#include "remote/RemoteServer.h"

#include "remote/ClientSocket.h"

#include <QTimer>

#include <algorithm>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The connected client's address; a null address when the client has already gone.
QHostAddress PeerAddress(int descriptor) {
    // sockaddr_storage is large enough for an IPv4 or an IPv6 peer, so either family fits.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

// An IPv4 client of a socket that listens on IPv6 too comes as ::ffff:a.b.c.d; users know it
// by its IPv4 address, and list it so.
QHostAddress WithoutIPv4Mapping(const QHostAddress& address) {
    bool mapped = false;
    // toIPv4Address also reports true for a plain IPv4 address; the protocol check keeps such an
    // address as it is and unwraps only ::ffff: ones.
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return address.protocol() == QAbstractSocket::IPv6Protocol && mapped ? QHostAddress(ipv4)
                                                                         : address;
}

// Why listening failed, and which key of the kind's section in settingsFile to change.
QString ListenErrorText(const TServerKind& kind, quint16 port, const QHostAddress& address,
                        QAbstractSocket::SocketError error, const QString& reason,
                        const QString& settingsFile) {
    const QString file = settingsFile.isEmpty()
                             ? QStringLiteral("the settings file")
                             : QStringLiteral("the settings file ") + settingsFile;
    // AnyIPv4 is the address the message leaves out, and the only one for which the wrong-address
    // advice is not given.
    const bool anyIPv4 = address == QHostAddress::AnyIPv4;
    QString text = anyIPv4 ? QStringLiteral("The %1 server cannot listen on TCP port %2: %3.")
                                 .arg(kind.Name)
                                 .arg(port)
                                 .arg(reason)
                           : QStringLiteral("The %1 server cannot listen on TCP port %2 of %3: %4.")
                                 .arg(kind.Name)
                                 .arg(port)
                                 .arg(address.toString(), reason);
    if (error == QAbstractSocket::SocketAccessError)
        text += QStringLiteral(
                    " On Linux only privileged programs may open ports below 1024. Choose a port "
                    "from 1024 up with the key Port in the section [%1] of %2, or grant the "
                    "program the privilege (setcap cap_net_bind_service=+ep on the program file).")
                    .arg(kind.Section, file);
    else if (error == QAbstractSocket::SocketAddressNotAvailableError && !anyIPv4)
        text += QStringLiteral(" The address is none of this computer's. Set one of its addresses "
                               "with the key Bind in the section [%1] of %2, or leave the key "
                               "empty to listen on %3.")
                    .arg(kind.Section, file, kind.EmptyBindText());
    else
        text += QStringLiteral(" Another program may be using it. Choose another port with the "
                               "key Port in the section [%1] of %2.")
                    .arg(kind.Section, file);
    return text + QStringLiteral(" The program runs on without remote access.");
}

} // namespace

TRemoteServer::TRemoteServer(const TServerKind& kind, int maxConnections, QObject* parent)
    : QObject(parent)
    , FKind(kind)
    , FMaxConnections(maxConnections)
    , FListener(new TListener([this](qintptr descriptor) { Incoming(descriptor); }, this))
    , FHandlingTimer(new QTimer(this)) {
    // A zero interval fires once pending events have been handled, so HandleLines never runs
    // inside the caller that asked for it.
    FHandlingTimer->setSingleShot(true);
    FHandlingTimer->setInterval(0);
    connect(FHandlingTimer, &QTimer::timeout, this, [this] { HandleLines(); });
}

TRemoteServer::~TRemoteServer() = default;

void TRemoteServer::Listen(quint16 port, const QString& settingsFile,
                           const std::optional<QHostAddress>& address) {
    // With no address given, the kind supplies the default one, and the error text names whichever
    // address was actually tried.
    const QHostAddress on = address.value_or(FKind.DefaultAddress());
    if (FListener->listen(on, port))
        return;
    throw std::runtime_error(ListenErrorText(FKind, port, on, FListener->serverError(),
                                             FListener->errorString(), settingsFile)
                                 .toStdString());
}

quint16 TRemoteServer::Port() const {
    return FListener->serverPort();
}

bool TRemoteServer::IsListening() const {
    return FListener->isListening();
}

QString TRemoteServer::ShownAddress(const QString& localAddress) const {
    const QHostAddress address = FListener->serverAddress();
    // A null address comes back when the listener is not listening, so the caption then shows
    // localAddress as well.
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::Any ||
        address == QHostAddress::AnyIPv6 || address.isNull())
        return localAddress;
    const QHostAddress shown = WithoutIPv4Mapping(address);
    return shown.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]").arg(shown.toString())
               : shown.toString();
}

void TRemoteServer::SetAllowedClients(QList<TSubnet> subnets) {
    FAllowed = std::move(subnets);
}

bool TRemoteServer::IsAllowed(const QHostAddress& client) const {
    if (FAllowed.isEmpty())
        return true;
    // Both forms are tested, so a client matches whether its subnet was written in IPv4 form or in
    // the mapped IPv6 form.
    const QHostAddress unmapped = WithoutIPv4Mapping(client);
    return std::any_of(FAllowed.begin(), FAllowed.end(), [&](const TSubnet& subnet) {
        return client.isInSubnet(subnet) || unmapped.isInSubnet(subnet);
    });
}

void TRemoteServer::ScheduleHandling() {
    // While a pass is pending, further requests add nothing: at most one HandleLines is queued.
    if (!FHandlingTimer->isActive())
        FHandlingTimer->start();
}

void TRemoteServer::ScheduleReap() {
    if (FReapScheduled)
        return;
    FReapScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before Reap runs, so that Reap or what it calls may schedule another
        // reap.
        FReapScheduled = false;
        Reap();
    });
}

void TRemoteServer::StopListening() {
    // Stopping the timer drops a queued handling pass; a reap already queued still runs.
    FListener->close();
    FHandlingTimer->stop();
}

void TRemoteServer::Incoming(qintptr descriptor) {
    // A client that has already gone gives a null address and an empty text; with subnets set, it
    // is still checked against them like any other.
    const QHostAddress client = PeerAddress(int(descriptor));
    const QString address = WithoutIPv4Mapping(client).toString();
    if (!IsAllowed(client)) {
        // Closed before a byte is read or sent, and counted, so that the program can say so.
        ::close(int(descriptor));
        // The count rises before the signal, so a slot that reads RefusedCount sees this client
        // counted.
        ++FRefusedCount;
        emit ClientRefused(address);
        return;
    }
    // The new client is not yet counted, so with a limit of 2 and two held, the third is closed
    // here.
    if (HeldConnectionCount() >= FMaxConnections) {
        // One too many: closed without a word to the client; the computer may say so.
        ::close(int(descriptor));
        emit ClientTurnedAway(address);
        return;
    }
    // From here the derived server owns the descriptor and must close it itself.
    Accept(descriptor, address);
}
