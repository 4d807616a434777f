/*
 * Drives a TScpiServer on a loopback port through real sockets against a fake host, checking how
 * lines of SCPI commands are split, answered, queued as errors and served in order. The fake
 * records each command the server passes on and replies with a canned outcome: inside the call,
 * after a timer, or held for the test to call later. The fixture declares the host, then the
 * server bound to it, then the client sockets, so the sockets are destroyed first and the host
 * last. Ask writes and runs the event loop until enough newlines arrive, Errors drains the error
 * queue with SYST:ERR?, and Codes keeps each entry's number.
 */
#include "remote/ScpiServer.h"

#include "tests/support/PlainClient.h"
#include "tests/support/StallMonitor.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// The program as the server sees it: records the commands it gets and answers as told, inside
// its call or later.
class TFakeScpiHost final : public TScpiHost {
public:
    // Every command the server passed on, in order of arrival; its size also numbers the meter
    // that each call selects.
    std::vector<EScpiCommand> Commands;
    // The session's meter at each call; every call selects one of its own afterwards.
    QStringList SelectedSeen;
    // Canned replies per command, either a response or an error code with its text; a command
    // missing here gets a default-constructed TScpiOutcome.
    std::map<EScpiCommand, TScpiOutcome> Outcomes{
        {EScpiCommand::IdentifyQuery, {"DIELO,DM-5,0,5.2", std::nullopt}},
        {EScpiCommand::MeasureCapacitanceQuery, {"1.000000E-12", std::nullopt}},
        {EScpiCommand::Initiate, {std::nullopt, TScpiError{-221, "Settings conflict;running"}}},
        {EScpiCommand::SelfTestQuery, {std::nullopt, TScpiError{-330, "Self-test failed"}}},
        {EScpiCommand::MeasureTemperatureQuery,
         {std::nullopt, TScpiError{-410, "Query INTERRUPTED"}}},
    };
    // Commands answered this much later; the others inside the call.
    std::map<EScpiCommand, int> DelayMs;
    // Keeps every done for the test to call.
    bool Hold = false;
    // The done callbacks kept while Hold is set, in call order; tests call them later, even after
    // their client or server has gone.
    std::vector<TDone> Held;

    int Count(EScpiCommand command) const {
        return int(std::count(Commands.begin(), Commands.end(), command));
    }

    // Records the session's Selected before overwriting it with "meter N", N being the number of
    // calls so far, so a test can see whether the server kept or cleared the session between
    // calls: a second call after INIT sees "meter 1" unless something reset the session.
    void ExecuteScpi(TScpiSession& session, const TScpiCommand& command, TDone done) override {
        Commands.push_back(command.Command);
        SelectedSeen.append(session.Selected);
        session.Selected = QStringLiteral("meter %1").arg(Commands.size());
        const auto found = Outcomes.find(command.Command);
        // The outcome is copied before done is stored or scheduled, so changes to Outcomes
        // afterwards do not reach an answer already under way.
        const TScpiOutcome outcome = found == Outcomes.end() ? TScpiOutcome{} : found->second;
        if (Hold) {
            Held.push_back(std::move(done));
        } else if (const auto delay = DelayMs.find(command.Command); delay != DelayMs.end()) {
            // Without a context: it comes also after the server has gone.
            QTimer::singleShot(delay->second, [done, outcome] { done(outcome); });
        } else {
            // Here done runs before ExecuteScpi returns, so the server gets the outcome from
            // inside its own call.
            done(outcome);
        }
    }
};

// Equal to the IdentifyQuery response in Outcomes; expected answers are built from it.
const QByteArray Identity = "DIELO,DM-5,0,5.2";

class ScpiServerTest : public testing::Test {
protected:
    TFakeScpiHost Host;
    // Holds a reference to Host, which is declared first and so outlives it.
    TScpiServer Server{Host};
    // Connect hands out references, and unique_ptr keeps each socket at one address while the
    // vector grows.
    std::vector<std::unique_ptr<QTcpSocket>> Clients;

    // Port 0 lets the system choose a free port; tests read it back with Port().
    void SetUp() override { Server.Listen(0); }

    // Opens a client to the server's loopback port, optionally from a chosen local address so the
    // server's allow-list sees that address, and waits up to 5 s for the connection.
    QTcpSocket& Connect(const QHostAddress& from = {}) {
        Clients.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& client = *Clients.back();
        // Binding first would ask the system's proxy settings, on a thread of their own.
        client.setProxy(QNetworkProxy::NoProxy);
        // A null address leaves the choice of source address to the system.
        if (!from.isNull()) {
            EXPECT_TRUE(client.bind(from));
        }
        client.connectToHost(QHostAddress::LocalHost, Server.Port());
        EXPECT_TRUE(client.waitForConnected(5000));
        return client;
    }
    // Sends lines and waits for answerLines lines of answer; returns what came.
    static QByteArray Ask(QTcpSocket& client, const QByteArray& lines, int answerLines = 1) {
        client.write(lines);
        QByteArray got;
        // qWaitFor spins the event loop, which the server and the client socket both need, since
        // they share this thread.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                got += client.readAll();
                // Counts newlines, not answers, so one line of several ';'-joined answers counts
                // once.
                return got.count('\n') >= answerLines;
            },
            5000))
            << "sent " << lines.left(200).toStdString() << ", got " << got.toStdString();
        return got;
    }
    // The client's error queue, read to its end: each entry's code and text as SYSTem:ERRor?
    // gives them.
    static QByteArrayList Errors(QTcpSocket& client) {
        QByteArrayList errors;
        // A bound on reads, above the 20 entries the queue holds in the overflow test, so a queue
        // that never reports its end fails instead of looping.
        for (int i = 0; i < 30; ++i) {
            QByteArray entry = Ask(client, "SYST:ERR?\n");
            // Drops the newline so the entry compares with quoted text.
            entry.chop(1);
            if (entry == "0,\"No error\"")
                return errors;
            errors.append(entry);
        }
        ADD_FAILURE() << "the queue does not end";
        return errors;
    }
    static QList<int> Codes(const QByteArrayList& errors) {
        QList<int> codes;
        for (const QByteArray& error : errors)
            codes.append(error.left(error.indexOf(',')).toInt());
        return codes;
    }
};

TEST_F(ScpiServerTest, TheQueriesOfALineAnswerInOneLineAndOtherLinesNot) {
    QTcpSocket& client = Connect();
    const struct {
        QByteArray Sent;
        QByteArray Answer;
    } cases[] = {
        {"*IDN?;*OPC?\n", Identity + ";1\n"},
        {"*ESE 36;*ESE?\r\n", "36\n"},
        // A unit from the root starts with ':'.
        {"SYST:VERS?;:MEAS:CAP?\n", "1999.0;1.000000E-12\n"},
        // No answer before the one asked for.
        {"*CLS;*WAI;*OPC\n\n\r\n*OPC?\n", "1\n"},
    };
    // All cases share one connection, so each depends on the one before leaving no answer behind.
    for (const auto& c : cases)
        EXPECT_EQ(Ask(client, c.Sent), c.Answer) << c.Sent.toStdString();
    EXPECT_EQ(Host.Commands,
              (std::vector{EScpiCommand::IdentifyQuery, EScpiCommand::MeasureCapacitanceQuery}))
        << "the server answers the rest itself";
}

TEST_F(ScpiServerTest, ACommandErrorPartWayRunsTheCommandsBeforeItAndQueuesAfterTheirErrors) {
    // The run's error comes later, from the event loop; the parse error still comes after it.
    Host.DelayMs[EScpiCommand::Initiate] = 50;
    QTcpSocket& client = Connect();
    // Only *OPC? answers: INIT's outcome is an error for the queue, and BOGUS ends the line, so
    // *IDN? never runs.
    EXPECT_EQ(Ask(client, "INIT;*OPC?;BOGUS;*IDN?\n"), "1\n");
    EXPECT_EQ(Host.Commands, std::vector{EScpiCommand::Initiate});
    const QByteArrayList errors = Errors(client);
    ASSERT_EQ(Codes(errors), (QList<int>{-221, -113}));
    EXPECT_EQ(errors[0], "-221,\"Settings conflict;running\"");
    EXPECT_TRUE(errors[1].startsWith("-113,\"Undefined header")) << errors[1].toStdString();
}

TEST_F(ScpiServerTest, TheErrorQueueKeepsTheOldestAndOverflowsIntoItsNewestEntry) {
    QTcpSocket& client = Connect();
    // 25 errors sent at once: one from INIT and 24 from BOGUS.
    client.write("INIT\n" + QByteArray("BOGUS\n").repeated(24));
    // The count stops at 20 although 25 errors happened.
    EXPECT_EQ(Ask(client, "SYST:ERR:COUN?\n"), "20\n");
    QList<int> expected{-221};
    for (int i = 0; i < 18; ++i)
        expected.append(-113);
    // The 20th slot holds -350 in place of the sixth BOGUS error onward: slots 1 to 19 keep the
    // oldest, INIT's and 18 of BOGUS.
    expected.append(-350);
    EXPECT_EQ(Codes(Errors(client)), expected);
    // 56 is 32 + 16 + 8, the command, execution and device bits of the event register.
    EXPECT_EQ(Ask(client, "SYST:ERR:COUN?;*ESR?\n"), "0;56\n") << "command, execution, device";

    // *CLS empties what BOGUS and INIT queued; NEXT? resolves under SYST:ERR, the path the header
    // before it set, since common commands such as *ESR? leave the path alone.
    EXPECT_EQ(Ask(client, "BOGUS\nINIT\n*CLS;SYST:ERR:COUN?;*ESR?;NEXT?\n"),
              "0;0;0,\"No error\"\n");
}

TEST_F(ScpiServerTest, EventStatusAndStatusByteTellWhatHappened) {
    QTcpSocket& client = Connect();
    const struct {
        QByteArray Line;
        QByteArray Answer; // of the line
        int EventStatus;
    } cases[] = {
        {"BOGUS", "", 32},                   // a command error
        {"INIT", "", 16},                    // an execution error of the host
        {"*ESE 256", "", 16},                // out of range: -222
        {"*TST?", "", 8},                    // a device error of the host
        {"MEAS:TEMP?", "", 4},               // a query error
        {"*OPC", "", 1},                     // operation complete
        {"*OPC?;*IDN?", "1;" + Identity, 0}, // no error
    };
    for (const auto& c : cases) {
        // A line with an answer yields two reply lines, otherwise only the *ESR? line comes.
        const QByteArray answer = c.Answer.isEmpty() ? QByteArray() : c.Answer + '\n';
        // Read and cleared.
        EXPECT_EQ(Ask(client, "*CLS\n" + c.Line + "\n*ESR?;*ESR?\n", answer.isEmpty() ? 1 : 2),
                  answer + QByteArray::number(c.EventStatus) + ";0\n")
            << c.Line.toStdString();
    }
    EXPECT_EQ(Ask(client, "*ESE?\n"), "0\n") << "*ESE 256 changed nothing";

    // *STB? reads 0 right after *CLS, then 4 once BOGUS has queued an error.
    EXPECT_EQ(Ask(client, "*CLS;*STB?;BOGUS\n*STB?\n"), "0\n4\n") << "the queue holds an error";
    // 36 is 4 for the queued error plus 32, the summary of the event register once *ESE 32 enables
    // the pending command error.
    EXPECT_EQ(Ask(client, "*ESE 32;*STB?\n"), "36\n") << "and an enabled event";
    // *ESR? clears the event register, so the *STB? after it falls back to 4.
    EXPECT_EQ(Ask(client, "*ESR?;*STB?\n"), "32;4\n");
    // *CLS empties the queue as well, so no bit stays set.
    EXPECT_EQ(Ask(client, "*CLS;*STB?\n"), "0\n");
}

TEST_F(ScpiServerTest, ResetClearsTheClientsQueueEventsAndSessionThenReachesTheHost) {
    QTcpSocket& client = Connect();
    Ask(client, "*ESE 4;INIT;*OPC;*OPC?\n");
    // *ESE? still reads 4: the reset clears the queue and the event register but keeps the enable
    // mask.
    EXPECT_EQ(Ask(client, "*RST;SYST:ERR:COUN?;*ESR?;*ESE?\n"), "0;0;4\n");
    // *RST is answered by the server and then passed on to the host.
    EXPECT_EQ(Host.Commands, (std::vector{EScpiCommand::Initiate, EScpiCommand::Reset}));
    // INIT selected a meter of its own; *RST came with the session cleared.
    EXPECT_EQ(Host.SelectedSeen, (QStringList{QString(), QString()}));
}

TEST_F(ScpiServerTest, ALateAnswerHoldsUpItsClientAloneAndTheCommandsBehindIt) {
    Host.DelayMs[EScpiCommand::MeasureCapacitanceQuery] = 1000;
    QTcpSocket& waiting = Connect();
    QTcpSocket& other = Connect();
    QElapsedTimer clock;
    clock.start();
    // Three lines in one write; MEAS:CAP? answers after 1000 ms, so the *OPC? on its line and both
    // lines behind it wait.
    waiting.write("MEAS:CAP?;*OPC?\nINIT\n*IDN?\n");
    // The clock then runs from a command that is pending at the host.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Host.Commands.empty(); }, 5000));
    EXPECT_EQ(Ask(other, "*IDN?;*OPC?\n"), Identity + ";1\n");
    // 700 ms bounds a reply that did not wait for the 1000 ms delay.
    EXPECT_LT(clock.elapsed(), 700) << "served meanwhile";
    // Not even part of the waiting client's first line has come.
    EXPECT_TRUE(waiting.readAll().isEmpty());
    EXPECT_EQ(Host.Commands,
              (std::vector{EScpiCommand::MeasureCapacitanceQuery, EScpiCommand::IdentifyQuery}))
        << "the INIT of the waiting client waits";

    // An empty write only waits: two lines come, the first line's joined answers and *IDN?'s,
    // while INIT answers nothing.
    EXPECT_EQ(Ask(waiting, "", 2), "1.000000E-12;1\n" + Identity + "\n");
    // 950 allows for timer slack below the 1000 ms delay.
    EXPECT_GE(clock.elapsed(), 950) << "after the answer";
    EXPECT_EQ(Host.Commands,
              (std::vector{EScpiCommand::MeasureCapacitanceQuery, EScpiCommand::IdentifyQuery,
                           EScpiCommand::Initiate, EScpiCommand::IdentifyQuery}));
}

TEST_F(ScpiServerTest, AnOutcomeForAClientOrAServerThatHasGoneIsDropped) {
    // Held outcomes let the test choose when, and how often, an answer arrives.
    Host.Hold = true;
    QSignalSpy disconnected(&Server, &TScpiServer::ClientDisconnected);
    {
        TPlainClient gone(Server.Port());
        gone.Send("MEAS:CAP?\n*IDN?\n");
        // Only MEAS:CAP? has reached the host; *IDN? waits behind it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Held.size() == 1; }, 5000));
        // Resets the connection while its outcome is still pending.
        gone.Reset();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected.size() == 1; }, 5000));
    QTest::qWait(20); // freed meanwhile
    QTcpSocket& next = Connect();
    // Delivered after a new client has connected, so an answer sent to the wrong connection would
    // show up on next.
    Host.Held[0]({"1.000000E-12", std::nullopt});
    Host.Held[0]({"1.000000E-12", std::nullopt}); // and a second time, wrongly
    EXPECT_EQ(Ask(next, "*OPC?\n"), "1\n") << "nothing of the gone client's";
    // *IDN?, queued behind the pending query, never ran once its client had gone.
    EXPECT_EQ(Host.Count(EScpiCommand::IdentifyQuery), 0);

    // A second server on the same host, for the case of the server itself being destroyed.
    auto server = std::make_unique<TScpiServer>(Host);
    server->Listen(0);
    TPlainClient client(server->Port());
    client.Send("MEAS:CAP?\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Host.Held.size() == 2; }, 5000));
    // The held outcome below is delivered after this server is destroyed; the test passes if that
    // call completes.
    server.reset();
    Host.Held[1]({"1.000000E-12", std::nullopt});
}

TEST_F(ScpiServerTest, ALongLineOfCommandsAnsweredInsideTheHostsCallsTakesNoDeepStack) {
    QTcpSocket& client = Connect();
    // 1400 calls of the host, each answering before it returns.
    const QByteArray line = QByteArray(":MEAS:CAP?;").repeated(1400) + "*OPC?\n";
    // 1400 times 11 bytes plus 6 for "*OPC?\n" is 15406 bytes, which must fit the line limit.
    ASSERT_LE(line.size(), TScpiServer::MaxLineLength);
    // The answers keep the order of the queries, joined with ';', and end with *OPC?'s 1.
    EXPECT_EQ(Ask(client, line), QByteArray("1.000000E-12;").repeated(1400) + "1\n");
    EXPECT_EQ(Host.Count(EScpiCommand::MeasureCapacitanceQuery), 1400);
}

TEST_F(ScpiServerTest, AnOverlongLineIsDroppedUpToItsLineEndAndQueuesASyntaxError) {
    QTcpSocket& client = Connect();
    // Its end looks like a command, which must not run.
    const QByteArray overlong = QByteArray(TScpiServer::MaxLineLength, 'A') + ";*IDN?\n";
    // The *OPC? before and after shows the line ahead is answered and the one behind is parsed
    // afresh.
    EXPECT_EQ(Ask(client, "*OPC?\n" + overlong + "*OPC?\n", 2), "1\n1\n");
    EXPECT_EQ(Host.Count(EScpiCommand::IdentifyQuery), 0);
    // -102 is the syntax error for the dropped line; in the next line "*OPC?;*WAI" plus
    // MaxLineLength - 10 spaces makes exactly MaxLineLength bytes before the CR.
    EXPECT_EQ(Codes(Errors(client)), QList<int>{-102});
    // A line of the most bytes, its CR aside, is no error.
    EXPECT_EQ(Ask(client,
                  "*OPC?;*WAI" + QByteArray(TScpiServer::MaxLineLength - 10, ' ') +
                      "\r\nSYST:ERR:COUN?\n",
                  2),
              "1\n0\n");
}

TEST_F(ScpiServerTest, AClientThatHalfClosesGetsAllItsAnswersThenTheServerCloses) {
    Host.DelayMs[EScpiCommand::MeasureCapacitanceQuery] = 100;
    TPlainClient client(Server.Port());
    // The end of input ends the last line as a line end would.
    client.Send("*IDN?\nMEAS:CAP?\n*OPC?");
    // The client ends its input but can still read.
    client.HalfClose();
    QByteArray received;
    EXPECT_TRUE(client.ReadToEnd(received)) << "closed in order, not reset";
    // The delayed MEAS:CAP? answer still comes between the others, in the order of the lines.
    EXPECT_EQ(received, Identity + "\n1.000000E-12\n1\n");
    // The server closed its side once every answer had gone out.
    EXPECT_EQ(Server.ConnectionCount(), 0);
}

TEST_F(ScpiServerTest, ClientsThatFloodOrNeverReadNeitherHoldUpTheLoopNorStarveOthers) {
    // Answers of 4 KB: what the client leaves unread soon fills the buffers on the way.
    Host.Outcomes[EScpiCommand::IdentifyQuery].Response = QByteArray(4096, 'x');
    QTcpSocket& reader = Connect();
    TPlainClient garbage(Server.Port());
    TPlainClient neverReads(Server.Port(), 4096);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Server.ConnectionCount() == 3; }, 5000));
    // Invalid bytes on 1000 lines, then 20000 bytes with no line end.
    garbage.Flood(QByteArray("BOGUS;*ID\xffN?;\x01\x02 ((\n").repeated(1000) +
                  QByteArray(20000, 'x'));
    neverReads.Flood(QByteArray("*IDN?\n").repeated(1000));
    // Its longest stall, checked below against 250 ms, covers the time from here on.
    const TStallMonitor monitor;
    QElapsedTimer clock;
    clock.start();
    // -1 until a second has passed, then the host's IdentifyQuery count at that moment.
    int identifiedInTheFirstSecond = -1;
    int answered = 0;
    while (clock.elapsed() < 1500) {
        ASSERT_EQ(Ask(reader, "*OPC?\n"), "1\n");
        ++answered;
        QTest::qWait(10);
        if (identifiedInTheFirstSecond < 0 && clock.elapsed() >= 1000)
            identifiedInTheFirstSecond = Host.Count(EScpiCommand::IdentifyQuery);
    }
    EXPECT_LT(monitor.LongestStallMs(), 250.0);
    RecordProperty("LongestStallMs", int(monitor.LongestStallMs() + 0.5));
    RecordProperty("ReaderAnswers", answered);
    // No IdentifyQuery call after the first second: the answers neverReads left unread have
    // stopped the server serving it.
    EXPECT_EQ(Host.Count(EScpiCommand::IdentifyQuery), identifiedInTheFirstSecond)
        << "not served while it reads nothing";
    garbage.Close();
    neverReads.Close();
}

TEST_F(ScpiServerTest, ClientsBeyondTheLimitAreTurnedAwayAndThoseNotAllowedRefused) {
    QSignalSpy turnedAway(&Server, &TScpiServer::ClientTurnedAway);
    QSignalSpy refused(&Server, &TScpiServer::ClientRefused);
    // Fills every slot.
    for (int i = 0; i < TScpiServer::MaxConnections; ++i)
        Connect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Server.ConnectionCount() == TScpiServer::MaxConnections; }, 5000));
    // One past the limit, which the server closes.
    QTcpSocket& beyond = Connect();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return beyond.state() == QAbstractSocket::UnconnectedState; }, 5000));
    ASSERT_EQ(turnedAway.size(), 1);
    EXPECT_EQ(turnedAway[0][0].toString(), QStringLiteral("127.0.0.1"));
    // Frees one slot, so the next connection is judged by the allow-list alone.
    Clients.front()->disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Server.ConnectionCount() == TScpiServer::MaxConnections - 1; }, 5000));

    // A /32 subnet holds only 127.0.0.2.
    Server.SetAllowedClients({QHostAddress::parseSubnet(QStringLiteral("127.0.0.2/32"))});
    // Binding sets the source address the server sees.
    QTcpSocket& outside = Connect(QHostAddress(QStringLiteral("127.0.0.3")));
    outside.write("*IDN?\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return outside.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // Its *IDN? got no answer before the refusal.
    EXPECT_TRUE(outside.readAll().isEmpty());
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].toString(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(Server.RefusedCount(), 1);
    QTcpSocket& inside = Connect(QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(Ask(inside, "*IDN?\n"), Identity + "\n");
    EXPECT_EQ(Host.Count(EScpiCommand::IdentifyQuery), 1) << "the refused client's never ran";
}

} // namespace
