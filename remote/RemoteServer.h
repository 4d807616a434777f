#pragma once

#include "remote/ClientSocket.h"
#include "remote/ServerSettings.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

class QTimer;
class TListener;

// What the command server and the SCPI server share: where they listen, which clients they let
// in, how many they hold, and what they signal about clients. A client outside the allowed
// subnets is closed before a byte is read or sent, and counted; one beyond the limit is closed
// at once, without a word. The others go to the server's Accept.
class TRemoteServer : public QObject {
    Q_OBJECT
public:
    ~TRemoteServer() override;

    // Listens on address, the kind's default unless given; port 0 takes a free one. Raises with
    // a message that names the server, says which port, why it could not be opened and which
    // key of the server's section in settingsFile to change.
    void Listen(quint16 port, const QString& settingsFile = {},
                const std::optional<QHostAddress>& address = std::nullopt);
    quint16 Port() const;
    bool IsListening() const;
    // The address that clients reach the server at, for captions: the one it listens on, or
    // localAddress when it listens on every address. An IPv6 address comes in brackets.
    QString ShownAddress(const QString& localAddress) const;
    // Only clients in one of these subnets may connect from now on; none: every client. An IPv4
    // client of a socket that listens on IPv6 too matches the subnets of its IPv4 address.
    void SetAllowedClients(QList<TSubnet> subnets);
    // Clients closed since the start because they were not allowed.
    int RefusedCount() const { return FRefusedCount; }
    // Connections counted against the limit.
    virtual int HeldConnectionCount() const = 0;

signals:
    // A client connected, from clientAddress; a connection ended.
    void ClientConnected(const QString& clientAddress);
    void ClientDisconnected();
    // A client that is not allowed was closed unread; RefusedCount counts it.
    void ClientRefused(const QString& clientAddress);
    // A client was closed at once, without a word, since the server held as many as it serves.
    void ClientTurnedAway(const QString& clientAddress);

protected:
    TRemoteServer(const TServerKind& kind, int maxConnections, QObject* parent);
    // A client that is allowed and that the server has room for: the server keeps its
    // descriptor.
    virtual void Accept(qintptr descriptor, const QString& clientAddress) = 0;
    // Carries out what its clients sent, a bounded part of it in one pass of the event loop.
    virtual void HandleLines() = 0;
    // Frees the connections that have ended and that nothing holds any more.
    virtual void Reap() = 0;
    // Has HandleLines run again once the event loop has had its turn: no client holds it up.
    void ScheduleHandling();
    // Has Reap run from the event loop, where no caller holds a connection it frees.
    void ScheduleReap();
    // The end of a pass that handled lines: every connection settles (settle), the lines left
    // (more) wait for the event loop's next turn, so that no client holds up the program, and
    // connections that have ended, their last lines carried out, are freed from the loop.
    template <typename TList, typename TSettle>
    void EndPass(TList& connections, bool more, TSettle settle) {
        bool anyEnded = false;
        for (std::size_t i = 0; i < connections.Size(); ++i) {
            settle(connections[i]);
            anyEnded = anyEnded || connections[i].Ended;
        }
        if (more)
            ScheduleHandling();
        if (anyEnded)
            ScheduleReap();
    }
    // Unread input a connection may hold before the server stops reading from it, and what one
    // pass reads at most, so that a flood neither fills the memory nor holds up the program.
    static constexpr qsizetype InputLimit = 64 * 1024;
    static constexpr qsizetype ReadPerPass = 256 * 1024;
    // Reads what a client sent into its line reader while takesInput allows, at most ReadPerPass
    // bytes, then handles lines. The end of its input and a failed read (a reset) go to
    // inputEnded and failed, which each server treats in its own way.
    template <typename TConnection, typename TTakesInput, typename TInputEnded, typename TFailed>
    void ReadInput(TConnection& connection, TTakesInput takesInput, TInputEnded inputEnded,
                   TFailed failed) {
        std::array<char, 16384> buffer;
        qsizetype read = 0;
        while (takesInput(connection) && read < ReadPerPass) {
            qsizetype got = 0;
            const EIo result = connection.Socket->Receive(buffer.data(), buffer.size(), got);
            if (result == EIo::WouldBlock)
                break;
            if (result == EIo::EndOfInput) {
                inputEnded(connection);
            } else if (result == EIo::Failed) {
                failed(connection);
            } else {
                connection.Reader.Feed(QByteArrayView(buffer.data(), got));
                read += got;
            }
        }
        HandleLines();
    }
    // Stops listening and handling.
    void StopListening();

private:
    void Incoming(qintptr descriptor);
    bool IsAllowed(const QHostAddress& client) const;

    TServerKind FKind;
    int FMaxConnections;
    TListener* FListener;
    QTimer* FHandlingTimer;
    bool FReapScheduled = false;
    QList<TSubnet> FAllowed;
    int FRefusedCount = 0;
};
