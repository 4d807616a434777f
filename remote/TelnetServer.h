#pragma once

#include "remote/ClientSocket.h"
#include "remote/RemoteRunHost.h"
#include "remote/RemoteServer.h"
#include "remote/TelnetProtocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

// The line-based command server. It runs on the window's thread without blocking it: sockets
// are non-blocking, a client that reads slowly keeps a bounded backlog of its own whose oldest
// lines are dropped, and each event-loop pass handles at most LinesPerPass lines of a client, so
// that no client's input, however fast, holds up the window. A client whose answers would be
// dropped is not read until it has taken them. Every connected client gets every
// measured-value line from its acceptance on; lines queued while no client is connected wait,
// the newest MaxQueuedLines of them, for the next. A client that closes or half-closes its side
// is served until everything it sent has been handled and answered. Start and Stop never run
// inside a modal dialog: they wait, in the order they came, until it has closed. Clients outside
// the allowed subnets are closed at once, before their greeting.
class TTelnetServer : public TRemoteServer {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 5;
    static constexpr int GreetingDelayMs = 100;
    // What a slow client may have waiting beyond its socket's buffer, in lines.
    static constexpr std::size_t MaxBacklogLines = 500;
    // A client's lines wait unhandled, and unread, while this many lines wait to go to it: its
    // answers would push out the measured values, and soon each other.
    static constexpr std::size_t ChokedBacklogLines = MaxBacklogLines / 2;
    // Lines of one client handled in one pass of the event loop; the rest wait for the next.
    static constexpr int LinesPerPass = 4;
    // The Start and Stop commands of one client that may wait for a dialog to close; its further
    // lines wait unread meanwhile. A connection reset by its client keeps no more than this of
    // its commands, those waiting included; the rest of its input is dropped.
    static constexpr int MaxWaitingCommands = 16;
    // Lines kept for the next client while none is connected.
    static constexpr qsizetype MaxQueuedLines = 500;
    // How often commands that wait for a modal dialog look whether it has closed.
    static constexpr int WaitingCommandPollMs = 25;

    explicit TTelnetServer(TRemoteRunHost& host, QObject* parent = nullptr);
    // Closes every connection.
    ~TTelnetServer() override;

    // Connections open, greeted or not.
    int ConnectionCount() const;
    // Connections held, counted against MaxConnections: the open ones and those whose client
    // has gone while commands it sent still wait to be carried out.
    int HeldConnectionCount() const override { return int(FConnections.Size()); }
    // A measured-value line for the clients: sent at once to every greeted one, or kept for
    // the next while none is connected.
    void QueueLine(const QString& line);
    // The lines kept for the next client.
    const QStringList& QueuedLines() const { return FQueuedLines; }
    // Stops listening and closes every connection, without calling the host.
    void Close();

private:
    struct TConnection;
    // A Start or Stop that waits for a modal dialog to close, or for the commands before it.
    struct TWaitingCommand {
        ETelnetCommand Command;
        quint64 ConnectionId;
    };

    // Sends the queued lines to every greeted client, if there is one.
    void DeliverMessages();
    void Accept(qintptr descriptor, const QString& clientAddress) override;
    void Greet(quint64 connectionId);
    void ReadFrom(TConnection& connection);
    // Whether the connection's input is read and its lines handled now.
    static bool TakesInput(const TConnection& connection);
    // Handles up to LinesPerPass complete lines of every greeted client, and has the event
    // loop come back for the rest.
    void HandleLines() override;
    void HandleCommand(TConnection& connection, ETelnetCommand command);
    void RunCommand(ETelnetCommand command, quint64 connectionId);
    // Runs the commands that waited, once no dialog shows and no command runs. Ends the
    // connections that their clients have reset meanwhile.
    void RunWaitingCommands();
    void Queue(TConnection& connection, const QByteArray& bytes);
    void Send(TConnection& connection, const QByteArray& bytes);
    // Hands queued output to the socket as far as it takes it.
    void Pump(TConnection& connection);
    // Reads again once its unhandled input has shrunk; closes it once it is done.
    void Settle(TConnection& connection);
    // Ends the connection after its output: the peer sees its end of input, not a reset.
    void Finish(TConnection& connection);
    // Ends the connection at once, dropping its output; lines already read are still handled
    // unless discardInput, which also drops its commands that wait.
    void End(TConnection& connection, bool discardInput);
    void Discard(TConnection& connection);
    void Reap() override;

    TRemoteRunHost& FHost;
    TConnectionList<TConnection> FConnections;
    std::deque<TWaitingCommand> FWaiting;
    QTimer* FWaitingTimer;
    // A Start or Stop runs; it may show a dialog whose event loop brings further input meanwhile.
    bool FCommandRuns = false;
    QStringList FQueuedLines;
};
