#include "remote/TelnetServer.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Bytes handed to a client's socket at a time; further lines wait in its backlog.
constexpr qsizetype SocketBufferLimit = 64 * 1024;

} // namespace

struct TTelnetServer::TConnection {
    quint64 Id = 0;
    std::unique_ptr<TClientSocket> Socket;
    TTelnetLineReader Reader;
    QByteArray Output; // bytes being handed to the socket; never dropped, so no line is torn
    qsizetype OutputSent = 0;
    std::deque<QByteArray> Backlog; // lines behind Output, the oldest dropped
    int WaitingCommands = 0;
    // Of a connection that has ended with input unhandled: the commands of it still carried out.
    int CommandsLeft = 0;
    bool Greeted = false;    // its greeting time has come: its lines are handled from now on
    bool InputEnded = false; // the peer's end of input has been read
    bool Closing = false;    // all it sent is handled: it closes once its output is out
    bool Ended = false;      // closed and the host told; it waits to be freed
    bool Discarding = false; // its lines are no longer handled

    bool OutputPending() const { return OutputSent < Output.size() || !Backlog.empty(); }
    bool Choked() const { return Backlog.size() >= ChokedBacklogLines; }
};

TTelnetServer::TTelnetServer(TRemoteRunHost& host, QObject* parent)
    : TRemoteServer(TelnetServerKind(), MaxConnections, parent)
    , FHost(host)
    , FWaitingTimer(new QTimer(this)) {
    // Nothing tells the server that a dialog has closed; it looks while commands wait.
    FWaitingTimer->setInterval(WaitingCommandPollMs);
    connect(FWaitingTimer, &QTimer::timeout, this, &TTelnetServer::RunWaitingCommands);
}

TTelnetServer::~TTelnetServer() {
    Close();
}

int TTelnetServer::ConnectionCount() const {
    return FConnections.OpenCount();
}

void TTelnetServer::Close() {
    StopListening();
    FWaitingTimer->stop();
    FWaiting.clear();
    FConnections.Clear();
}

void TTelnetServer::Accept(qintptr descriptor, const QString& address) {
    const TConnection& connection = FConnections.Add(
        int(descriptor), this, [this](TConnection& c) { ReadFrom(c); },
        [this](TConnection& c) { Pump(c); });
    const quint64 id = connection.Id;
    emit ClientConnected(address);
    // Measured values go to it from now on, waiting behind its greeting.
    DeliverMessages();
    QTimer::singleShot(GreetingDelayMs, this, [this, id] { Greet(id); });
}

void TTelnetServer::Greet(quint64 connectionId) {
    TConnection* connection = FConnections.Find(connectionId);
    if (!connection)
        return;
    // A connection reset before now is not greeted, but what it sent is still carried out.
    connection->Greeted = true;
    if (!connection->Ended) {
        // Ahead of the measured values that came since its acceptance.
        connection->Backlog.push_front(
            TelnetLines({QStringLiteral("Dielo Meter 5.1 Telnet Server"), QString()}));
        Pump(*connection);
    }
    HandleLines();
}

void TTelnetServer::ReadFrom(TConnection& connection) {
    ReadInput(
        connection, &TakesInput, [](TConnection& ended) { ended.InputEnded = true; },
        // A reset: what it sent before is still carried out.
        [this](TConnection& reset) { End(reset, false); });
}

bool TTelnetServer::TakesInput(const TConnection& connection) {
    return !connection.Ended && !connection.InputEnded &&
           connection.Reader.BufferedBytes() < InputLimit && !connection.Choked() &&
           connection.WaitingCommands < MaxWaitingCommands;
}

void TTelnetServer::HandleLines() {
    const auto handles = [](const TConnection& connection) {
        return connection.Greeted && !connection.Discarding && !connection.Choked() &&
               connection.WaitingCommands < MaxWaitingCommands &&
               connection.Reader.HasCompleteLine();
    };
    // By index: a dialog's event loop may accept further connections meanwhile, and nothing is
    // freed before the command that showed it has ended.
    bool more = false;
    for (std::size_t i = 0; i < FConnections.Size(); ++i) {
        TConnection& connection = FConnections[i];
        for (int lines = 0; lines < LinesPerPass && handles(connection); ++lines) {
            const ETelnetCommand command = ParseTelnetCommand(*connection.Reader.NextLine());
            if (connection.Ended && command != ETelnetCommand::None &&
                command != ETelnetCommand::Status && connection.CommandsLeft-- <= 0) {
                Discard(connection); // a client that has gone leaves a bounded number behind
                break;
            }
            HandleCommand(connection, command);
        }
        more = more || handles(connection);
    }
    EndPass(FConnections, more, [this](TConnection& connection) { Settle(connection); });
}

void TTelnetServer::HandleCommand(TConnection& connection, ETelnetCommand command) {
    switch (command) {
    case ETelnetCommand::Status:
        // Answered at once, dialog or not; a connection that has ended has nowhere to take it.
        if (connection.Ended)
            return;
        try {
            Send(connection, TelnetLines(FHost.RemoteStatus()));
        } catch (...) {
            End(connection, true);
        }
        return;
    case ETelnetCommand::Start:
    case ETelnetCommand::Stop:
        if (FCommandRuns || !FWaiting.empty() || FHost.ShowsModalDialog()) {
            FWaiting.push_back({command, connection.Id});
            ++connection.WaitingCommands;
            FWaitingTimer->start();
            return;
        }
        RunCommand(command, connection.Id);
        return;
    case ETelnetCommand::None:
        return;
    }
}

void TTelnetServer::RunCommand(ETelnetCommand command, quint64 connectionId) {
    // A dialog that the command shows runs an event loop: input arriving meanwhile is read and
    // status requests answered, but further commands wait, and no connection is freed.
    FCommandRuns = true;
    try {
        if (command == ETelnetCommand::Start)
            FHost.RemoteStart();
        else
            FHost.RemoteStop();
    } catch (...) {
        // The client that asked loses its connection, and what else it sent, also when it has
        // gone meanwhile; nothing shows on the computer.
        if (TConnection* connection = FConnections.Find(connectionId))
            End(*connection, true);
    }
    FCommandRuns = false;
    ScheduleReap();
}

void TTelnetServer::RunWaitingCommands() {
    // Clients with commands waiting are not read: a reset shows only when asked for.
    for (std::size_t i = 0; i < FConnections.Size(); ++i)
        if (TConnection& connection = FConnections[i];
            !connection.Ended && connection.Socket->Failed())
            End(connection, false);
    if (FCommandRuns)
        return;
    bool ran = false;
    while (!FWaiting.empty() && !FHost.ShowsModalDialog()) {
        const TWaitingCommand waiting = FWaiting.front();
        FWaiting.pop_front();
        if (TConnection* connection = FConnections.Find(waiting.ConnectionId))
            --connection->WaitingCommands;
        // Carried out even when its connection has closed since.
        RunCommand(waiting.Command, waiting.ConnectionId);
        ran = true;
    }
    if (FWaiting.empty())
        FWaitingTimer->stop();
    // Clients that had too many commands waiting are read again.
    if (ran)
        HandleLines();
}

void TTelnetServer::QueueLine(const QString& line) {
    FQueuedLines.append(line);
    if (FQueuedLines.size() > MaxQueuedLines)
        FQueuedLines.remove(0, FQueuedLines.size() - MaxQueuedLines);
    DeliverMessages();
}

void TTelnetServer::DeliverMessages() {
    // Connections not yet greeted too: their lines wait behind the greeting.
    const auto listening = [](const TConnection& connection) {
        return !connection.Closing && !connection.Ended;
    };
    bool anyone = false;
    for (const auto& connection : FConnections)
        anyone = anyone || listening(*connection);
    if (!anyone)
        return;
    const QStringList lines = std::exchange(FQueuedLines, {});
    if (lines.isEmpty())
        return;
    // Every line is queued before any is written, so that they leave in as few sends as
    // possible; a connection that fails meanwhile only ends, it is not freed.
    for (const QString& line : lines) {
        const QByteArray bytes = TelnetLine(line);
        for (const auto& connection : FConnections)
            if (listening(*connection))
                Queue(*connection, bytes);
    }
    for (std::size_t i = 0; i < FConnections.Size(); ++i)
        Pump(FConnections[i]);
}

void TTelnetServer::Queue(TConnection& connection, const QByteArray& bytes) {
    if (connection.Ended)
        return;
    connection.Backlog.push_back(bytes);
    if (connection.Backlog.size() > MaxBacklogLines)
        connection.Backlog.pop_front(); // a stalled client loses its oldest lines
}

void TTelnetServer::Send(TConnection& connection, const QByteArray& bytes) {
    Queue(connection, bytes);
    Pump(connection);
}

void TTelnetServer::Pump(TConnection& connection) {
    if (connection.Ended || !connection.Greeted)
        return;
    const bool wasChoked = connection.Choked();
    const auto write = [&] {
        for (;;) {
            if (connection.OutputSent > 0) {
                connection.Output.remove(0, connection.OutputSent);
                connection.OutputSent = 0;
            }
            while (connection.Output.size() < SocketBufferLimit && !connection.Backlog.empty()) {
                connection.Output += connection.Backlog.front();
                connection.Backlog.pop_front();
            }
            if (connection.Output.isEmpty())
                break;
            qsizetype sent = 0;
            const EIo result = connection.Socket->Send(connection.Output, sent);
            if (result == EIo::WouldBlock) {
                connection.Socket->WatchWritable(true);
                return;
            }
            if (result == EIo::Failed) {
                End(connection, false);
                return;
            }
            connection.OutputSent = sent;
        }
        connection.Socket->WatchWritable(false);
        if (connection.Closing)
            Finish(connection);
    };
    write();
    // A client that has taken its answers is read and served again.
    if (wasChoked && !connection.Ended && !connection.Choked()) {
        connection.Socket->WatchReadable(TakesInput(connection));
        ScheduleHandling();
    }
}

void TTelnetServer::Settle(TConnection& connection) {
    if (connection.Ended)
        return;
    TTelnetLineReader& reader = connection.Reader;
    connection.Socket->WatchReadable(TakesInput(connection));
    // Done once everything it sent before its end of input, or before a line over the limit,
    // has been handled. A partial line at its end of input is never carried out.
    if (connection.Greeted && !reader.HasCompleteLine() &&
        (connection.InputEnded || reader.AtOverlongLine()))
        connection.Closing = true;
    if (connection.Closing && !connection.OutputPending())
        Finish(connection);
}

void TTelnetServer::Finish(TConnection& connection) {
    // Input still unread at the close would make the system reset the connection, which may
    // destroy the answers on their way: what has arrived is read and dropped first.
    std::array<char, 16384> buffer;
    for (qsizetype read = 0; !connection.InputEnded && read < ReadPerPass;) {
        qsizetype got = 0;
        const EIo result = connection.Socket->Receive(buffer.data(), buffer.size(), got);
        if (result != EIo::Done)
            break;
        read += got;
    }
    End(connection, false);
}

void TTelnetServer::End(TConnection& connection, bool discardInput) {
    if (discardInput)
        Discard(connection);
    if (connection.Ended)
        return;
    connection.Ended = true;
    // What it sent before a reset is still carried out, but only so much of it.
    connection.CommandsLeft = std::max(0, MaxWaitingCommands - connection.WaitingCommands);
    connection.Socket->Close();
    connection.Output.clear();
    connection.OutputSent = 0;
    connection.Backlog.clear();
    emit ClientDisconnected();
    ScheduleReap();
}

void TTelnetServer::Discard(TConnection& connection) {
    connection.Discarding = true;
    connection.Reader = {};
    std::erase_if(FWaiting, [&](const TWaitingCommand& waiting) {
        return waiting.ConnectionId == connection.Id;
    });
    connection.WaitingCommands = 0;
}

void TTelnetServer::Reap() {
    // A command's dialog runs this from its event loop; RunCommand schedules it again.
    if (FCommandRuns)
        return;
    FConnections.EraseIf([](const TConnection& connection) {
        // An ended connection's lines and commands are still carried out, and it still counts
        // against the limit meanwhile: those read before a reset wait for its greeting time,
        // its commands for a dialog to close.
        return connection.Ended && connection.WaitingCommands == 0 &&
               !connection.Reader.HasCompleteLine();
    });
}
