#include "remote/ScpiServer.h"

#include "remote/ScpiParser.h"

#include <QPointer>

#include <cmath>
#include <deque>
#include <utility>

namespace {

// What a held line costs beyond its bytes, so that a flood of empty lines is bounded too.
constexpr qsizetype LineOverhead = 32;

// A line as read: its text without the line end, or a line that was too long, of which
// nothing was kept.
struct TInputLine {
    QByteArray Text;
    bool Overlong = false;
};

// Splits what a client sends into lines at LF, a CR before it dropped. A line longer than
// TScpiServer::MaxLineLength is dropped up to its LF, and stands as an overlong line.
class TLineReader {
public:
    void Feed(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            const qsizetype end = bytes.indexOf('\n');
            if (!FOverlong) {
                FPartial += end < 0 ? bytes : bytes.first(end);
                // One more for a CR that the LF may drop.
                if (FPartial.size() > TScpiServer::MaxLineLength + 1) {
                    FOverlong = true;
                    FPartial = QByteArray();
                }
            }
            if (end < 0)
                return;
            EndLine();
            bytes = bytes.sliced(end + 1);
        }
    }
    // The client's end of input ends a line without its LF too, as an LF would.
    void EndOfInput() {
        if (FOverlong || !FPartial.isEmpty())
            EndLine();
    }
    bool HasLine() const { return !FLines.empty(); }
    TInputLine Next() {
        TInputLine line = std::move(FLines.front());
        FLines.pop_front();
        FLineBytes -= line.Text.size() + LineOverhead;
        return line;
    }
    qsizetype BufferedBytes() const { return FLineBytes + FPartial.size(); }

private:
    void EndLine() {
        if (FPartial.endsWith('\r'))
            FPartial.chop(1);
        TInputLine line{std::exchange(FPartial, QByteArray()), FOverlong};
        if (line.Text.size() > TScpiServer::MaxLineLength) {
            line.Overlong = true;
            line.Text = QByteArray();
        }
        FOverlong = false;
        FLineBytes += line.Text.size() + LineOverhead;
        FLines.push_back(std::move(line));
    }

    std::deque<TInputLine> FLines;
    qsizetype FLineBytes = 0;
    QByteArray FPartial;
    bool FOverlong = false; // the line being read is over the limit: dropped up to its LF
};

// The bit of the standard event status register that an error of code sets.
int EventBit(int code) {
    if (code <= -100 && code > -200)
        return TScpiServer::CommandErrorBit;
    if (code <= -200 && code > -300)
        return TScpiServer::ExecutionErrorBit;
    if (code <= -400 && code > -500)
        return TScpiServer::QueryErrorBit;
    return TScpiServer::DeviceErrorBit; // -300..-399 and the device's own
}

} // namespace

struct TScpiServer::TConnection {
    quint64 Id = 0;
    std::unique_ptr<TClientSocket> Socket;
    TLineReader Reader;
    // The line being carried out: its commands not yet run, its parse error, which comes after
    // theirs, and the responses of its queries so far.
    bool LineRuns = false;
    std::deque<TScpiCommand> Commands;
    std::optional<TScpiError> LineError;
    QList<QByteArray> Responses;
    // The host call whose outcome the next command waits for; 0: none.
    quint64 AwaitedCall = 0;
    std::deque<TScpiError> Errors;
    int EventStatus = 0;
    int EventEnable = 0;
    TScpiSession Session;
    QByteArray Output;
    bool InputEnded = false; // the peer's end of input has been read
    bool Closing = false;    // all it sent is answered: it closes once its output is out
    bool Ended = false;      // closed; it waits to be freed

    bool Choked() const { return Output.size() >= ChokedOutputBytes; }
};

TScpiServer::TScpiServer(TScpiHost& host, QObject* parent)
    : TRemoteServer(ScpiServerKind(), MaxConnections, parent)
    , FHost(host) {}

TScpiServer::~TScpiServer() {
    Close();
    FConnections.Clear();
}

int TScpiServer::ConnectionCount() const {
    return FConnections.OpenCount();
}

void TScpiServer::Close() {
    StopListening();
    // Freed from the event loop, as always: a caller may hold one.
    for (const auto& connection : FConnections) {
        connection->Ended = true;
        connection->Socket->Close();
    }
    ScheduleReap();
}

void TScpiServer::Accept(qintptr descriptor, const QString& clientAddress) {
    FConnections.Add(
        int(descriptor), this, [this](TConnection& c) { ReadFrom(c); },
        [this](TConnection& c) { Pump(c); });
    emit ClientConnected(clientAddress);
}

void TScpiServer::ReadFrom(TConnection& connection) {
    ReadInput(
        connection, &TakesInput,
        [](TConnection& ended) {
            ended.InputEnded = true;
            ended.Reader.EndOfInput();
        },
        // A reset: nobody is there to take the answers.
        [this](TConnection& reset) { End(reset); });
}

bool TScpiServer::TakesInput(const TConnection& connection) {
    return !connection.Ended && !connection.InputEnded && !connection.Choked() &&
           connection.Reader.BufferedBytes() < InputLimit;
}

bool TScpiServer::Serves(const TConnection& connection) {
    return !connection.Ended && !connection.Choked() && connection.AwaitedCall == 0 &&
           (connection.LineRuns || connection.Reader.HasLine());
}

void TScpiServer::HandleLines() {
    // By index: a host call may run an event loop that accepts further connections meanwhile;
    // nothing is freed before it has returned.
    bool more = false;
    for (std::size_t i = 0; i < FConnections.Size(); ++i) {
        TConnection& connection = FConnections[i];
        for (int lines = 0; lines < LinesPerPass && Serves(connection);) {
            if (!connection.LineRuns)
                StartLine(connection);
            RunLine(connection);
            if (!connection.LineRuns)
                ++lines;
        }
        more = more || Serves(connection);
    }
    EndPass(FConnections, more, [this](TConnection& connection) { Settle(connection); });
}

void TScpiServer::StartLine(TConnection& connection) {
    const TInputLine line = connection.Reader.Next();
    connection.LineRuns = true;
    connection.Responses.clear();
    connection.Commands.clear();
    if (line.Overlong) {
        // A command error, since nothing of the line was parsed or carried out; the standard's
        // codes for too much input are about one data element (-223) or a serial port's pacing
        // (-363), neither of which this is.
        connection.LineError =
            MakeScpiError(ScpiErrors::SyntaxError,
                          QStringLiteral("line longer than %1 bytes, ignored").arg(MaxLineLength));
        return;
    }
    TScpiLine parsed = ParseScpiLine(line.Text);
    connection.Commands.assign(std::make_move_iterator(parsed.Commands.begin()),
                               std::make_move_iterator(parsed.Commands.end()));
    connection.LineError = std::move(parsed.Error);
}

void TScpiServer::RunLine(TConnection& connection) {
    // A loop, not a recursion, also when the host answers inside its call: a long line of
    // commands takes no deeper stack.
    while (!connection.Ended && connection.AwaitedCall == 0 && !connection.Commands.empty()) {
        const TScpiCommand command = std::move(connection.Commands.front());
        connection.Commands.pop_front();
        Execute(connection, command);
    }
    if (!connection.Ended && connection.AwaitedCall == 0 && connection.Commands.empty())
        FinishLine(connection);
}

void TScpiServer::FinishLine(TConnection& connection) {
    connection.LineRuns = false;
    if (connection.LineError)
        QueueError(connection, *std::exchange(connection.LineError, std::nullopt));
    if (!connection.Responses.isEmpty())
        Send(connection, std::exchange(connection.Responses, {}).join(';') + '\n');
}

void TScpiServer::Execute(TConnection& connection, const TScpiCommand& command) {
    switch (command.Command) {
    case EScpiCommand::Clear:
        connection.Errors.clear();
        connection.EventStatus = 0;
        return;
    case EScpiCommand::EventEnable: {
        if (command.Parameters.empty() ||
            command.Parameters.front().Kind != TScpiParameter::EKind::Number) {
            QueueError(connection, MakeScpiError(ScpiErrors::MissingParameter));
            return;
        }
        // Decimal data is rounded to the integer that a register takes.
        const double value = std::round(command.Parameters.front().Number);
        if (!(value >= 0 && value <= 255))
            QueueError(connection, MakeScpiError(ScpiErrors::DataOutOfRange,
                                                 QStringLiteral("*ESE takes 0 to 255")));
        else
            connection.EventEnable = int(value);
        return;
    }
    case EScpiCommand::EventEnableQuery:
        Respond(connection, QByteArray::number(connection.EventEnable));
        return;
    case EScpiCommand::EventStatusQuery:
        Respond(connection, QByteArray::number(std::exchange(connection.EventStatus, 0)));
        return;
    case EScpiCommand::StatusByteQuery:
        Respond(connection, QByteArray::number(StatusByte(connection)));
        return;
    case EScpiCommand::OperationComplete:
        // Commands complete in order, each before the next starts: this one is the last.
        connection.EventStatus |= OperationCompleteBit;
        return;
    case EScpiCommand::OperationCompleteQuery:
        Respond(connection, "1");
        return;
    case EScpiCommand::Wait:
        return; // nothing runs on behind the client's back
    case EScpiCommand::ErrorNextQuery:
        if (connection.Errors.empty()) {
            Respond(connection, "0," + ScpiString(ScpiErrorText(ScpiErrors::None)));
        } else {
            const TScpiError error = std::move(connection.Errors.front());
            connection.Errors.pop_front();
            Respond(connection, QByteArray::number(error.Code) + ',' + ScpiString(error.Text));
        }
        return;
    case EScpiCommand::ErrorCountQuery:
        Respond(connection, QByteArray::number(qulonglong(connection.Errors.size())));
        return;
    case EScpiCommand::VersionQuery:
        Respond(connection, "1999.0");
        return;
    case EScpiCommand::Reset:
        connection.Errors.clear();
        connection.EventStatus = 0;
        connection.Session = TScpiSession{};
        CallHost(connection, command);
        return;
    default:
        CallHost(connection, command);
        return;
    }
}

void TScpiServer::CallHost(TConnection& connection, const TScpiCommand& command) {
    const quint64 callId = ++FLastCallId;
    connection.AwaitedCall = callId;
    // The outcome may come after the client or the server has gone; it then finds neither.
    const QPointer<TScpiServer> server(this);
    const quint64 connectionId = connection.Id;
    ++FHostCalls;
    try {
        FHost.ExecuteScpi(connection.Session, command,
                          [server, connectionId, callId](TScpiOutcome outcome) {
                              if (server)
                                  server->Complete(connectionId, callId, std::move(outcome));
                          });
    } catch (const std::exception& error) {
        // The host broke its word to answer; the client hears of it rather than wait for ever.
        Complete(connectionId, callId,
                 {std::nullopt,
                  MakeScpiError(ScpiErrors::HardwareError, QString::fromUtf8(error.what()))});
    }
    --FHostCalls;
    if (FHostCalls == 0 && std::exchange(FReapDeferred, false))
        ScheduleReap();
}

void TScpiServer::Complete(quint64 connectionId, quint64 callId, TScpiOutcome outcome) {
    TConnection* connection = FConnections.Find(connectionId);
    // A client that has gone, or an outcome given twice, is dropped.
    if (!connection || connection->Ended || connection->AwaitedCall != callId)
        return;
    connection->AwaitedCall = 0;
    if (outcome.Response)
        Respond(*connection, *outcome.Response);
    if (outcome.Error)
        QueueError(*connection, *outcome.Error);
    // The client goes on from the event loop: an outcome that comes later comes from the
    // host's own code, which is not called again from within it. Inside the host's call,
    // RunLine goes on by itself.
    ScheduleHandling();
}

void TScpiServer::QueueError(TConnection& connection, const TScpiError& error) {
    connection.EventStatus |= EventBit(error.Code);
    if (connection.Errors.size() < ErrorQueueLength) {
        connection.Errors.push_back(error);
    } else if (connection.Errors.back().Code != ScpiErrors::QueueOverflow) {
        // The newest entry tells that errors were lost; later ones are lost too.
        connection.Errors.back() = MakeScpiError(ScpiErrors::QueueOverflow);
        connection.EventStatus |= EventBit(ScpiErrors::QueueOverflow);
    }
}

void TScpiServer::Respond(TConnection& connection, const QByteArray& response) {
    connection.Responses.append(response);
}

int TScpiServer::StatusByte(const TConnection& connection) {
    return (connection.Errors.empty() ? 0 : ErrorQueueNotEmptyBit) |
           ((connection.EventStatus & connection.EventEnable) != 0 ? EventStatusBit : 0);
}

void TScpiServer::Send(TConnection& connection, const QByteArray& bytes) {
    if (connection.Ended)
        return;
    connection.Output += bytes;
    Pump(connection);
}

void TScpiServer::Pump(TConnection& connection) {
    if (connection.Ended)
        return;
    const bool wasChoked = connection.Choked();
    qsizetype sentSoFar = 0;
    while (sentSoFar < connection.Output.size()) {
        qsizetype sent = 0;
        const EIo result =
            connection.Socket->Send(QByteArrayView(connection.Output).sliced(sentSoFar), sent);
        if (result == EIo::WouldBlock)
            break;
        if (result == EIo::Failed) {
            End(connection);
            return;
        }
        sentSoFar += sent;
    }
    connection.Output.remove(0, sentSoFar);
    connection.Socket->WatchWritable(!connection.Output.isEmpty());
    if (connection.Output.isEmpty() && connection.Closing) {
        End(connection);
        return;
    }
    // A client that has taken its answers is read and served again.
    if (wasChoked && !connection.Choked()) {
        connection.Socket->WatchReadable(TakesInput(connection));
        ScheduleHandling();
    }
}

void TScpiServer::Settle(TConnection& connection) {
    if (connection.Ended)
        return;
    connection.Socket->WatchReadable(TakesInput(connection));
    // Done once everything it sent before its end of input has been answered.
    if (connection.InputEnded && !connection.LineRuns && !connection.Reader.HasLine())
        connection.Closing = true;
    if (connection.Closing && connection.Output.isEmpty())
        End(connection);
}

void TScpiServer::End(TConnection& connection) {
    if (connection.Ended)
        return;
    connection.Ended = true;
    connection.Socket->Close();
    connection.Reader = {};
    connection.Commands.clear();
    connection.Output.clear();
    emit ClientDisconnected();
    ScheduleReap();
}

void TScpiServer::Reap() {
    // A host call's event loop runs this too; CallHost brings it back once the call has returned.
    if (FHostCalls > 0) {
        FReapDeferred = true;
        return;
    }
    FConnections.EraseIf([](const TConnection& connection) { return connection.Ended; });
}
