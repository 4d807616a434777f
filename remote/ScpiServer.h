#pragma once

#include "remote/ClientSocket.h"
#include "remote/RemoteServer.h"
#include "remote/Scpi.h"

#include <QString>

#include <cstddef>

// The SCPI server: instrument commands over TCP, one message a line, as lab scripts send them to
// any instrument. It runs on the program's main thread without blocking it: sockets are
// non-blocking, each event-loop pass carries out at most LinesPerPass lines of a client, a
// client's input is read only up to a bound while its lines wait, and a client that does not
// read its answers is neither read nor served until it has taken them. It speaks only when
// asked: no greeting, and a line without queries gets no answer. Without an address, Listen
// listens on 127.0.0.1 alone.
//
// Each client has an error queue, the standard event status register and its enable register,
// and a session (TScpiSession) of its own. The server answers the commands about these itself
// and hands every other one to the host, one at a time: a client's next command waits until the
// host has answered the one before, which it may do later, while other clients are served.
class TScpiServer : public TRemoteServer {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 16;
    // Lines of one client carried out in one pass of the event loop; the rest wait for the next.
    static constexpr int LinesPerPass = 4;
    // Bytes of a line without its line end; a longer one is dropped up to its LF.
    static constexpr qsizetype MaxLineLength = 16384;
    // Entries of a client's error queue; an error beyond them makes the newest -350.
    static constexpr std::size_t ErrorQueueLength = 20;
    // A client with this much output that it has not taken is neither read nor served.
    static constexpr qsizetype ChokedOutputBytes = 64 * 1024;

    // Bits of the standard event status register (*ESR?) and the status byte (*STB?).
    static constexpr int OperationCompleteBit = 1;
    static constexpr int QueryErrorBit = 4;
    static constexpr int DeviceErrorBit = 8;
    static constexpr int ExecutionErrorBit = 16;
    static constexpr int CommandErrorBit = 32;
    static constexpr int ErrorQueueNotEmptyBit = 4;
    static constexpr int EventStatusBit = 32;

    // The host must outlive the server; an outcome it gives after the client or the server has
    // gone is dropped.
    explicit TScpiServer(TScpiHost& host, QObject* parent = nullptr);
    ~TScpiServer() override;

    int ConnectionCount() const;
    int HeldConnectionCount() const override { return ConnectionCount(); }
    // Stops listening and closes every connection; outcomes the host still owes are dropped.
    void Close();

private:
    struct TConnection;

    void Accept(qintptr descriptor, const QString& clientAddress) override;
    void ReadFrom(TConnection& connection);
    static bool TakesInput(const TConnection& connection);
    // Whether the connection has a line to go on with now.
    static bool Serves(const TConnection& connection);
    // Carries out up to LinesPerPass lines of every client, and has the event loop come back for
    // the rest.
    void HandleLines() override;
    void StartLine(TConnection& connection);
    // Carries out the line's commands until one waits for the host or none is left; then ends
    // the line.
    void RunLine(TConnection& connection);
    void FinishLine(TConnection& connection);
    void Execute(TConnection& connection, const TScpiCommand& command);
    void CallHost(TConnection& connection, const TScpiCommand& command);
    // The host's outcome of the call callId for the connection, if both still wait for it.
    void Complete(quint64 connectionId, quint64 callId, TScpiOutcome outcome);
    static void QueueError(TConnection& connection, const TScpiError& error);
    static void Respond(TConnection& connection, const QByteArray& response);
    static int StatusByte(const TConnection& connection);
    void Send(TConnection& connection, const QByteArray& bytes);
    // Hands the output to the socket as far as it takes it.
    void Pump(TConnection& connection);
    // Reads again once it may; closes it once all it sent before its end of input is answered.
    void Settle(TConnection& connection);
    // Closes the connection at once, dropping its input and output.
    void End(TConnection& connection);
    void Reap() override;

    TScpiHost& FHost;
    TConnectionList<TConnection> FConnections;
    quint64 FLastCallId = 0;
    // Host calls under way: an event loop that one runs must free no connection.
    int FHostCalls = 0;
    // A Reap came during a host call: it comes again once the call has returned.
    bool FReapDeferred = false;
};
