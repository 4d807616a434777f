#include "remote/TelnetServer.h"

#include "tests/support/PlainClient.h"
#include "tests/support/StallMonitor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// The window as the server sees it: counts what it is asked to do.
class TFakeHost final : public TRemoteRunHost {
public:
    int Starts = 0;
    int Stops = 0;
    int StatusRequests = 0;
    QStringList StatusLines{"Status", "CAP1.M1\t"};
    int Connects = 0;
    int Disconnects = 0;
    QString Commands; // "S" and "X" in the order they ran
    bool StartFails = false;
    bool Modal = false;
    std::function<void()> DuringStart; // what the window does meanwhile, show a dialog say

    void RemoteStart() override {
        ++Starts;
        Commands += u'S';
        if (DuringStart)
            DuringStart();
        if (StartFails)
            throw std::runtime_error("log file cannot be created");
    }
    void RemoteStop() override {
        ++Stops;
        Commands += u'X';
    }
    QStringList RemoteStatus() override {
        ++StatusRequests;
        return StatusLines;
    }
    bool ShowsModalDialog() override { return Modal; }
};

const QByteArray Greeting = "Dielo Meter 5.1 Telnet Server\r\n\r\n";
const QByteArray Status = "Status\r\nCAP1.M1\t\r\n";

class TelnetServerTest : public testing::Test {
protected:
    TFakeHost Host;
    TTelnetServer Server{Host};
    std::vector<std::unique_ptr<QTcpSocket>> Clients;

    void SetUp() override {
        QObject::connect(&Server, &TTelnetServer::ClientConnected, [this] { ++Host.Connects; });
        QObject::connect(&Server, &TTelnetServer::ClientDisconnected,
                         [this] { ++Host.Disconnects; });
        Server.Listen(0);
    }

    QTcpSocket& Connect() {
        Clients.push_back(std::make_unique<QTcpSocket>());
        Clients.back()->connectToHost(QHostAddress::LocalHost, Server.Port());
        return *Clients.back();
    }
    // Connects and waits for the greeting.
    QTcpSocket& Greeted() {
        QTcpSocket& client = Connect();
        EXPECT_TRUE(Received(client, Greeting));
        return client;
    }
    // Waits until the client has received expected, and takes it.
    static bool Received(QTcpSocket& client, const QByteArray& expected) {
        QByteArray got;
        const bool ok = QTest::qWaitFor(
            [&] {
                got += client.readAll();
                return got.size() >= expected.size();
            },
            5000);
        EXPECT_EQ(got, expected);
        return ok && got == expected;
    }
    static QByteArray Quiet(QTcpSocket& client, int ms = 150) {
        QTest::qWait(ms);
        return client.readAll();
    }
    void Queue(const QString& line) { Server.QueueLine(line); }
};

TEST_F(TelnetServerTest, LinesWithoutAClientKeepTheNewest500) {
    for (int i = 0; i < 600; ++i)
        Server.QueueLine(QString::number(i));
    const QStringList& queued = Server.QueuedLines();
    ASSERT_EQ(queued.size(), 500);
    EXPECT_EQ(queued.first(), QStringLiteral("100"));
    EXPECT_EQ(queued.last(), QStringLiteral("599"));
}

TEST_F(TelnetServerTest, GreetingAloneIsAllAnIdleClientGets) {
    QTcpSocket& client = Connect();
    ASSERT_TRUE(Received(client, Greeting));
    EXPECT_TRUE(Quiet(client).isEmpty());
    client.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Disconnects == 1; }, 5000));
    EXPECT_EQ(Server.ConnectionCount(), 0);
}

TEST_F(TelnetServerTest, CommandsAsTheButtonsDo) {
    QTcpSocket& client = Greeted();
    const struct {
        QByteArray Sent;
        QByteArray Answer;
        int Starts, Stops;
    } cases[] = {
        {"?\n", "Status\r\nCAP1.M1\t\r\n", 0, 0},
        {" ?\r\n", "Status\r\nCAP1.M1\t\r\n", 0, 0},
        {"s\nx\n\n", "", 0, 0},
        {"Stop\n", "", 1, 0},
        {"X\n", "", 1, 1},
        // Telnet option negotiation is no part of a line.
        {"\xFF\xFD\x18\n", "", 1, 1},
        {"\xFF\xFB\x18\xFF\xFD\x03S\r\n", "", 2, 1},
    };
    for (const auto& c : cases) {
        client.write(c.Sent);
        if (c.Answer.isEmpty())
            EXPECT_TRUE(Quiet(client).isEmpty()) << c.Sent.toStdString();
        else
            EXPECT_TRUE(Received(client, c.Answer)) << c.Sent.toStdString();
        EXPECT_EQ(Host.Starts, c.Starts) << c.Sent.toStdString();
        EXPECT_EQ(Host.Stops, c.Stops) << c.Sent.toStdString();
    }
}

TEST_F(TelnetServerTest, EveryClientGetsEveryLineAndTheQueueWaitsForTheFirst) {
    Queue(QStringLiteral("1"));
    Queue(QStringLiteral("2"));
    QTcpSocket& first = Connect();
    ASSERT_TRUE(Received(first, Greeting + "1\r\n2\r\n"));
    QTcpSocket& second = Greeted();
    // A command without its line end waits for it; lines go on meanwhile, to both.
    second.write("?");
    Queue(QStringLiteral("3"));
    EXPECT_TRUE(Received(first, "3\r\n"));
    EXPECT_TRUE(Received(second, "3\r\n"));
    second.write("\n");
    EXPECT_TRUE(Received(second, "Status\r\nCAP1.M1\t\r\n"));
    EXPECT_TRUE(Quiet(first).isEmpty()) << "the report goes to the client that asked";
}

TEST_F(TelnetServerTest, SixthConnectionIsClosedAndBadClientsLoseOnlyTheirOwn) {
    for (int i = 0; i < 5; ++i)
        Greeted();
    QTcpSocket& sixth = Connect();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sixth.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(sixth.readAll().isEmpty());

    // A failing Start and an overlong line end those connections, silently.
    Host.StartFails = true;
    Clients[0]->write("S\n");
    Clients[1]->write(QByteArray(TTelnetLineReader::MaxLineLength + 1, 'a'));
    for (int i : {0, 1})
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Clients[i]->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(Clients[0]->readAll().isEmpty());
    EXPECT_EQ(Server.ConnectionCount(), 3);
    Queue(QStringLiteral("still here"));
    for (int i : {2, 3, 4})
        EXPECT_TRUE(Received(*Clients[i], "still here\r\n"));
    // There is room again.
    Greeted();
}

TEST_F(TelnetServerTest, StalledClientNeitherBlocksNorStarvesTheOthers) {
    QTcpSocket& stalled = Greeted();
    stalled.setReadBufferSize(1); // takes nothing more from the network
    QTcpSocket& reader = Greeted();
    const QString line(200, u'x');
    QByteArray expected;
    // Ten lines per event-loop pass, far faster than a run's ticks.
    for (int i = 0; i < 20000; ++i) {
        Queue(line + QString::number(i));
        expected += TelnetLine(line + QString::number(i));
        if (i % 10 == 9)
            QCoreApplication::processEvents();
    }
    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += reader.readAll();
            return got.size() >= expected.size();
        },
        20000));
    EXPECT_TRUE(got == expected) << "the reading client got every line, in order";
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
}

TEST_F(TelnetServerTest, AFloodingClientNeitherHoldsUpTheLoopNorIsServedBeyondWhatItReads) {
    // Reports of 40 KB: what the client leaves unread soon fills the buffers on the way.
    Host.StatusLines = QStringList(40, QString(1000, u'x'));
    QTcpSocket& reader = Greeted();
    TPlainClient flood(Server.Port(), 4096);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Connects == 2; }, 5000));
    QTest::qWait(TTelnetServer::GreetingDelayMs + 50);
    flood.Flood(QByteArray("?\n").repeated(8192));
    const TStallMonitor monitor;
    // Measured values go on meanwhile, to the client that reads them.
    QByteArray expected;
    QElapsedTimer clock;
    clock.start();
    int answeredInTheFirstSecond = -1;
    for (int i = 0; clock.elapsed() < 1500; ++i) {
        Queue(QString::number(i));
        expected += TelnetLine(QString::number(i));
        QTest::qWait(10);
        if (answeredInTheFirstSecond < 0 && clock.elapsed() >= 1000)
            answeredInTheFirstSecond = Host.StatusRequests;
    }
    EXPECT_TRUE(Received(reader, expected));
    EXPECT_LT(monitor.LongestStallMs(), 250.0) << "before: a second and more";
    RecordProperty("LongestStallMs", int(monitor.LongestStallMs() + 0.5));
    RecordProperty("StatusRequests", Host.StatusRequests);
    // Only the answers that found room, and none once they have filled the buffers on the way.
    EXPECT_LT(Host.StatusRequests, 1000);
    EXPECT_EQ(Host.StatusRequests, answeredInTheFirstSecond) << "served while it reads nothing";
    flood.Close();
}

TEST_F(TelnetServerTest, AClientGetsEveryLineFromItsAcceptanceOnBehindItsGreeting) {
    QTcpSocket& first = Greeted();
    // A line that comes at the very acceptance of the second client, and one before its greeting.
    QObject::connect(&Server, &TTelnetServer::ClientConnected,
                     [this] { Queue(QStringLiteral("a")); });
    QTcpSocket& second = Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Connects == 2; }, 5000));
    Queue(QStringLiteral("b"));
    EXPECT_TRUE(Received(second, Greeting + "a\r\nb\r\n"));
    EXPECT_TRUE(Received(first, "a\r\nb\r\n"));
}

TEST_F(TelnetServerTest, ClientsResetWhileADialogShowsHoldTheirPlaceAndFewCommands) {
    QSignalSpy turnedAway(&Server, &TTelnetServer::ClientTurnedAway);
    Host.Modal = true;
    std::vector<std::unique_ptr<TPlainClient>> clients;
    for (int i = 0; i < TTelnetServer::MaxConnections; ++i) {
        clients.push_back(std::make_unique<TPlainClient>(Server.Port()));
        clients.back()->Send(QByteArray("S\n").repeated(1000));
    }
    QTest::qWait(TTelnetServer::GreetingDelayMs + 100); // greeted, and their commands taken
    for (auto& client : clients)
        client->Reset();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Host.Disconnects == TTelnetServer::MaxConnections; }, 5000));
    EXPECT_EQ(Server.ConnectionCount(), 0);
    // Their commands still count against the limit: a further client is turned away.
    EXPECT_EQ(Server.HeldConnectionCount(), TTelnetServer::MaxConnections);
    TPlainClient sixth(Server.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return turnedAway.size() == 1; }, 5000));
    EXPECT_EQ(turnedAway[0][0].toString(), QStringLiteral("127.0.0.1"));

    Host.Modal = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Server.HeldConnectionCount() == 0; }, 5000));
    EXPECT_EQ(Host.Starts, TTelnetServer::MaxConnections * TTelnetServer::MaxWaitingCommands);
    Greeted(); // room again
}

TEST_F(TelnetServerTest, AFailedStartDropsWhatElseItsClientSent) {
    Host.StartFails = true;
    // Reset before its greeting: its lines are carried out then, up to the Start that fails.
    TPlainClient gone(Server.Port());
    gone.Send("S\nX\nS\n");
    QTest::qWait(30);
    gone.Reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Host.Starts > 0 && Server.HeldConnectionCount() == 0; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(Host.Commands, QStringLiteral("S"));

    // Waiting for a dialog: the commands behind the Start go with it.
    QTcpSocket& client = Greeted();
    Host.Modal = true;
    client.write("S\nX\n?\n");
    ASSERT_TRUE(Received(client, Status));
    Host.Modal = false;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(Host.Commands, QStringLiteral("SS"));
}

TEST_F(TelnetServerTest, ARealTelnetClientStartsARun) {
    if (QStandardPaths::findExecutable(QStringLiteral("telnet")).isEmpty())
        GTEST_SKIP() << "no telnet here (Debian package telnet)";
    // A port with a leading '-' makes telnet negotiate its options, as it does on port 23.
    QProcess telnet;
    telnet.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("(sleep 0.3; printf 'S\\n'; sleep 0.5) | telnet 127.0.0.1 -- -%1")
                      .arg(Server.Port())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return telnet.state() == QProcess::NotRunning; }, 10000));
    EXPECT_TRUE(telnet.readAllStandardOutput().contains("Dielo Meter 5.1 Telnet Server"));
    EXPECT_EQ(Host.Commands, QStringLiteral("S"));
    EXPECT_EQ(Host.StatusRequests, 0);
}

// Scripted clients through the real server: whatever a client sent before its end of input,
// or before a line over the limit, is carried out and answered before the server closes.
enum class EClientEnd { Close, HalfClose, StaysOpen, Reset, NetcatPipe };

struct TClientScript {
    const char* Name;
    QByteArray Sent;
    EClientEnd Then;
    QByteArray Received; // until the server closed; nothing for a client that went first
    int Starts;
};

void PrintTo(const TClientScript& script, std::ostream* out) {
    *out << script.Name;
}

class TelnetClientScriptTest : public TelnetServerTest,
                               public testing::WithParamInterface<TClientScript> {};

// Whether nc can half-close on the end of its input (-N), as the README's one-liners need.
bool NetcatHalfCloses() {
    if (QStandardPaths::findExecutable(QStringLiteral("nc")).isEmpty())
        return false;
    QProcess help;
    help.setProcessChannelMode(QProcess::MergedChannels);
    help.start(QStringLiteral("nc"), {QStringLiteral("-h")});
    return help.waitForFinished(5000) && help.readAll().contains("-N");
}

TEST_P(TelnetClientScriptTest, IsServedUntilAllItSentIsHandled) {
    const TClientScript& script = GetParam();
    QByteArray received;
    bool closedInOrder = false;
    if (script.Then == EClientEnd::NetcatPipe) {
        if (!NetcatHalfCloses())
            GTEST_SKIP() << "no nc with -N (netcat-openbsd) here";
        // As the README shows it.
        QProcess netcat;
        netcat.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("printf '%1' | nc -N localhost %2")
                          .arg(QString::fromLatin1(script.Sent)
                                   .replace(QStringLiteral("\n"), QStringLiteral("\\n")))
                          .arg(Server.Port())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return netcat.state() == QProcess::NotRunning; }, 10000));
        received = netcat.readAllStandardOutput();
        closedInOrder = netcat.exitCode() == 0;
    } else {
        TPlainClient client(Server.Port());
        client.Send(script.Sent);
        switch (script.Then) {
        case EClientEnd::Close:
            client.Close();
            break;
        case EClientEnd::HalfClose:
            client.HalfClose();
            break;
        case EClientEnd::Reset:
            QTest::qWait(30); // the server reads the line first
            client.Reset();
            break;
        case EClientEnd::StaysOpen:
        case EClientEnd::NetcatPipe:
            break;
        }
        if (script.Then == EClientEnd::HalfClose || script.Then == EClientEnd::StaysOpen)
            closedInOrder = client.ReadToEnd(received);
        else
            closedInOrder = true;
    }
    // Lines read before a reset are carried out at the greeting's time all the same.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Host.Disconnects > 0 && Host.Starts >= script.Starts; }, 5000));
    QTest::qWait(50); // nothing further comes
    EXPECT_EQ(received, script.Received);
    EXPECT_TRUE(closedInOrder) << "the server closes after its answers, without a reset";
    EXPECT_EQ(Host.Starts, script.Starts);
    EXPECT_EQ(Host.Connects, 1);
    EXPECT_EQ(Host.Disconnects, 1);
    EXPECT_EQ(Server.ConnectionCount(), 0);
}

const TClientScript ClientScripts[] = {
    {"StartThenClose", "S\n", EClientEnd::Close, "", 1},
    {"StatusThenHalfClose", "?\n", EClientEnd::HalfClose, Greeting + Status, 0},
    {"HalfCloseAtOnce", "", EClientEnd::HalfClose, Greeting, 0},
    {"StatusAndAnOverlongLineInOneWrite", "?\n" + QByteArray(17000, 'a') + "\n",
     EClientEnd::StaysOpen, Greeting + Status, 0},
    {"ResetAfterStart", "S\n", EClientEnd::Reset, "", 1},
    {"StartThroughNetcat", "S\n", EClientEnd::NetcatPipe, Greeting, 1},
};

INSTANTIATE_TEST_SUITE_P(Clients, TelnetClientScriptTest, testing::ValuesIn(ClientScripts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TelnetServerTest, StartAndStopWaitInOrderForADialogWhileStatusIsAnsweredAtOnce) {
    QTcpSocket& first = Greeted();
    QTcpSocket& second = Greeted();
    Host.Modal = true;
    // Each status answer shows that the server has taken the command before it.
    first.write("S\n?\n");
    ASSERT_TRUE(Received(first, Status));
    second.write("X\n?\n");
    ASSERT_TRUE(Received(second, Status));
    first.write("S\n?\n");
    ASSERT_TRUE(Received(first, Status));
    // A waiting command of a client that has gone still runs.
    second.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Disconnects == 1; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(Host.Commands, QString());

    Host.Modal = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Commands.size() == 3; }, 5000));
    EXPECT_EQ(Host.Commands, QStringLiteral("SXS"));
    // Nothing waits now: commands run as they come.
    first.write("X\n?\n");
    ASSERT_TRUE(Received(first, Status));
    EXPECT_EQ(Host.Commands, QStringLiteral("SXSX"));
}

TEST_F(TelnetServerTest, CommandsThatComeWhileAStartShowsADialogWaitForIt) {
    QTcpSocket& first = Greeted();
    QTcpSocket& second = Greeted();
    // The window asks whether to replace the log file, while the clients go on.
    Host.DuringStart = [&] {
        if (Host.Starts > 1)
            return;
        Host.Modal = true;
        second.write("X\n?\n");
        first.disconnectFromHost();
        EXPECT_TRUE(Received(second, Status)) << "status answered while the dialog shows";
        EXPECT_TRUE(QTest::qWaitFor([&] { return Host.Disconnects == 1; }, 5000));
        QTest::qWait(100);
        EXPECT_EQ(Host.Commands, QStringLiteral("S")) << "the stop waits for the dialog";
        Host.Modal = false;
        Host.StartFails = true; // the connection that asked has gone: nothing to end
    };
    first.write("S\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Commands.size() == 2; }, 5000));
    EXPECT_EQ(Host.Commands, QStringLiteral("SX"));
    EXPECT_EQ(Server.ConnectionCount(), 1);
    Queue(QStringLiteral("still here"));
    EXPECT_TRUE(Received(second, "still here\r\n"));
}

TEST_F(TelnetServerTest, AClientResetWhileLinesGoOutLosesOnlyItsOwn) {
    QTcpSocket& reader = Greeted();
    TPlainClient gone(Server.Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Connects == 2; }, 5000));
    QTest::qWait(TTelnetServer::GreetingDelayMs + 50);
    gone.Reset();
    // No event loop pass between: the sending finds out about the reset.
    for (int i = 0; i < 3; ++i)
        Queue(QString::number(i));
    EXPECT_TRUE(Received(reader, "0\r\n1\r\n2\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Disconnects == 1; }, 5000));
    EXPECT_EQ(Server.ConnectionCount(), 1);
}

} // namespace
