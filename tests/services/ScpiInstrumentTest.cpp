// The program as a SCPI instrument, on virtual meters, its commands given as the parser gives
// them: what the meters measure, the run's values, and the errors that stand for no value.

#include "services/ScpiInstrument.h"

#include "core/LogReader.h"
#include "app/headless/ProgramValues.h"
#include "services/RemoteRunControl.h"
#include "services/ScpiAccess.h"
#include "remote/ScpiServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CoreRun.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramRelativePath.h"

#include <QSysInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using EKind = TScpiParameter::EKind;

TScpiCommand Command(EScpiCommand command, std::vector<TScpiParameter> parameters = {}) {
    return {command, std::move(parameters)};
}
TScpiParameter Channels(std::vector<int> channels) {
    return {EKind::ChannelList, 0, {}, std::move(channels)};
}
TScpiParameter Text(const QString& text) {
    return {EKind::String, 0, text, {}};
}
TScpiParameter Number(double number) {
    return {EKind::Number, number, {}, {}};
}
TScpiParameter Word(const QString& word) {
    return {EKind::Word, 0, word, {}};
}

class ScpiInstrumentTest : public TCoreRunTest {
protected:
    std::unique_ptr<TProgramValues> Values;
    std::unique_ptr<TRemoteRunControl> Control;
    std::unique_ptr<TScpiInstrument> Instrument;
    TScpiSession Session;

    void TearDown() override {
        Instrument.reset();
        Control.reset();
        Values.reset();
        TCoreRunTest::TearDown();
    }

    // Meters as Start makes them, and the instrument over them.
    void StartInstrument(int meters, bool temperature = false) {
        Start(meters, temperature);
        Values = std::make_unique<TProgramValues>(*Meters, *Run);
        Control = std::make_unique<TRemoteRunControl>(*Run);
        Instrument = std::make_unique<TScpiInstrument>(*Run, *Meters, *Values, *Control);
    }

    // The outcome, once the instrument has given it.
    TScpiOutcome Execute(const TScpiCommand& command) {
        std::optional<TScpiOutcome> outcome;
        Instrument->ExecuteScpi(Session, command,
                                [&](TScpiOutcome given) { outcome = std::move(given); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 15000));
        return outcome.value_or(TScpiOutcome{});
    }
    QByteArray Query(const TScpiCommand& command) {
        const TScpiOutcome outcome = Execute(command);
        EXPECT_FALSE(outcome.Error) << outcome.Error->Text.toStdString();
        return outcome.Response.value_or("(none)");
    }
    // The error's code; a response with it is a failure.
    int ErrorOf(const TScpiCommand& command) {
        const TScpiOutcome outcome = Execute(command);
        EXPECT_FALSE(outcome.Response) << outcome.Response->constData();
        return outcome.Error ? outcome.Error->Code : 0;
    }
};

TEST_F(ScpiInstrumentTest, IdentifiesItselfListsAndSelectsItsMeters) {
    StartInstrument(2);
    const QByteArray identity = Query(Command(EScpiCommand::IdentifyQuery));
    EXPECT_TRUE(
        identity.startsWith("DIELO,DIELOMETER," + QSysInfo::machineHostName().toUtf8() + ','))
        << identity.constData();
    EXPECT_EQ(identity.count(','), 3);
    EXPECT_EQ(Query(Command(EScpiCommand::CatalogQuery)), "\"M1\",\"M2\"");
    EXPECT_EQ(Query(Command(EScpiCommand::SelectQuery)), "\"M1\"");
    EXPECT_FALSE(Execute(Command(EScpiCommand::Select, {Text("M2")})).Error);
    EXPECT_EQ(Query(Command(EScpiCommand::SelectQuery)), "\"M2\"");
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::Select, {Text("M9")})), -224);
    EXPECT_EQ(Query(Command(EScpiCommand::SelectQuery)), "\"M2\"");
    // The selected meter measures: M2 reads 2.25 pF.
    const double value = Query(Command(EScpiCommand::MeasureCapacitanceQuery)).toDouble();
    EXPECT_NEAR(value, Capacitance(1) * 1e-12, 0.01e-12);
}

// Each quantity the meter measures, from one acquisition made for the request, in SI units;
// what its configuration leaves off is an error and no value.
TEST_F(ScpiInstrumentTest, MeasuresWhatTheMeterMeasuresAndRefusesWhatItDoesNot) {
    {
        TIniFile ini(IniName);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg20"), 0xF1);
        ini.WriteBool(QStringLiteral("M1"), QStringLiteral("ExternalResistorEnabled"), true);
    }
    StartInstrument(1, /*temperature=*/true);
    Devices[0]->SetResistanceRatio(0.2);
    const int resultsBefore = Results["M1"];

    const QByteArray capacitance = Query(Command(EScpiCommand::MeasureCapacitanceQuery));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?\\d\\.\\d{6}E[-+]\\d{2}$"))
                    .match(QString::fromLatin1(capacitance))
                    .hasMatch())
        << capacitance.constData();
    EXPECT_NEAR(capacitance.toDouble(), 1.25e-12, 0.01e-12);
    EXPECT_NEAR(Query(Command(EScpiCommand::MeasureCapacitanceQuery, {Channels({1})})).toDouble(),
                1.25e-12, 0.01e-12);
    EXPECT_NEAR(Query(Command(EScpiCommand::MeasureTemperatureQuery)).toDouble(), 21.5, 0.2);
    const double ohm = Query(Command(EScpiCommand::MeasureResistanceQuery)).toDouble();
    EXPECT_NEAR(ohm, 0.2 * Meters->Meters()[0]->ReferenceResistor(), 0.01 * 0.2 * 50000);
    // Each answer was a result of its own.
    EXPECT_GE(Results["M1"] - resultsBefore, 4);

    EXPECT_EQ(ErrorOf(Command(EScpiCommand::MeasureCapacitanceQuery, {Channels({2})})), -221);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::MeasureCapacitanceQuery, {Channels({1, 2})})), -221);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::MeasureCapacitanceQuery, {Channels({3})})), -224);
    EXPECT_EQ(Query(Command(EScpiCommand::SelfTestQuery)), "0");
}

// INIT starts a run, FETC? gives the newest value that entered its log and READ? the next one,
// MEAS? is refused meanwhile; ABOR stops it. Every value fetched is in the log.
TEST_F(ScpiInstrumentTest, ARunsValuesAreFetchedAndReadAsTheLogHoldsThem) {
    StartInstrument(1);
    EXPECT_EQ(Query(Command(EScpiCommand::OperationConditionQuery)), "0");
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::FetchCapacitanceQuery)), -230);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::ReadCapacitanceQuery)), -221);
    ASSERT_FALSE(Execute(Command(EScpiCommand::Initiate)).Error);
    ASSERT_TRUE(Run->Running());
    Run->TickTimer().stop();
    EXPECT_EQ(Query(Command(EScpiCommand::OperationConditionQuery)), "16");
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::Initiate)), -213);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::MeasureCapacitanceQuery)), -221);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::FetchCapacitanceQuery)), -230);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::FetchTemperatureQuery)), -221); // not logged

    QByteArrayList fetched;
    for (int row = 0; row < 3; ++row) {
        // READ? answers with the row that the next tick writes.
        std::optional<TScpiOutcome> read;
        Instrument->ExecuteScpi(Session, Command(EScpiCommand::ReadCapacitanceQuery),
                                [&](TScpiOutcome outcome) { read = std::move(outcome); });
        ASSERT_TRUE(TickAfterResults({"M1"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }, 5000));
        ASSERT_TRUE(read->Response);
        fetched << *read->Response;
        EXPECT_EQ(Query(Command(EScpiCommand::FetchCapacitanceQuery)), fetched.back());
    }
    ASSERT_FALSE(Execute(Command(EScpiCommand::Abort)).Error);
    EXPECT_FALSE(Run->Running());
    // The last run's newest value stays to be fetched.
    EXPECT_EQ(Query(Command(EScpiCommand::FetchCapacitanceQuery)), fetched.back());

    TLogReader reader(LogName);
    QByteArrayList logged;
    TLogRow row;
    while (reader.Next(row))
        logged << ScpiNumber(row.Values[0] * 1e-12);
    ASSERT_GE(logged.size(), fetched.size());
    EXPECT_EQ(logged.mid(0, fetched.size()), fetched);
}

// A fast-mode run leaves the meters set for continuous conversions: a measurement after it is
// still one triggered acquisition, again and again, and leaves no conversions running.
TEST_F(ScpiInstrumentTest, MeasuresOnceEachTimeAfterAFastModeRun) {
    StartInstrument(1);
    Run->SetFastMode(true);
    StartRun();
    ASSERT_TRUE(TickAfterResults({"M1"}));
    Run->Stop();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Query(Command(EScpiCommand::MeasureCapacitanceQuery)).toDouble(), 1.25e-12,
                    0.01e-12);
    EXPECT_EQ(Query(Command(EScpiCommand::SelfTestQuery)), "0");
    QTest::qWait(200);
    Results.clear();
    QTest::qWait(200);
    EXPECT_EQ(Results["M1"], 0);
    EXPECT_FALSE(Meters->Meters()[0]->MeasurementWorker()->InContinuousRun());
}

// A measurement that waits for a meter that goes answers without a value: that it has gone, or,
// when its transfer fails before the meter set notices, that the meter failed. A meter that is
// not there answers nothing.
TEST_F(ScpiInstrumentTest, AMeterThatGoesOrIsMissingGivesNoValue) {
    StartInstrument(2);
    EXPECT_FALSE(Execute(Command(EScpiCommand::Select, {Text("M2")})).Error);
    Devices[1]->SetResponseDelay(std::chrono::seconds(2));
    std::optional<TScpiOutcome> measured;
    Instrument->ExecuteScpi(Session, Command(EScpiCommand::MeasureCapacitanceQuery),
                            [&](TScpiOutcome outcome) { measured = std::move(outcome); });
    Bus.Unplug(Devices[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return measured.has_value(); }, 5000));
    EXPECT_FALSE(measured->Response);
    ASSERT_TRUE(measured->Error);
    EXPECT_TRUE(measured->Error->Code == -241 || measured->Error->Code == -240)
        << measured->Error->Text.toStdString();
    ASSERT_TRUE(WaitForMeters(1));
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::MeasureCapacitanceQuery)), -241);
    EXPECT_EQ(ErrorOf(Command(EScpiCommand::FetchCapacitanceQuery)), -241);
    // The first meter still answers for a client that selected none.
    Session = {};
    EXPECT_NEAR(Query(Command(EScpiCommand::MeasureCapacitanceQuery)).toDouble(), 1.25e-12,
                0.01e-12);
}

TEST_F(ScpiInstrumentTest, TheTimerSetsTheRunInterval) {
    StartInstrument(1);
    const struct {
        TScpiParameter Value;
        int Error;
        int IntervalMs; // after it
    } cases[] = {
        {Number(0.5), 0, 500},    {Number(0.0104), 0, 10},    {Word("MAXIMUM"), 0, 30000},
        {Word("MINIMUM"), 0, 10}, {Word("DEFAULT"), 0, 1000}, {Number(0.009), -222, 1000},
        {Number(31), -222, 1000}, {Number(2.5), 0, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.IntervalMs);
        const TScpiOutcome outcome = Execute(Command(EScpiCommand::TriggerTimer, {c.Value}));
        EXPECT_EQ(outcome.Error ? outcome.Error->Code : 0, c.Error);
        EXPECT_EQ(Run->Settings().Interval, c.IntervalMs);
    }
    EXPECT_EQ(Query(Command(EScpiCommand::TriggerTimerQuery)), "2.500000E+00");
}

// The instrument behind the real server, as the programs have it: [SCPI] on a free port.
class ScpiAccessTest : public ScpiInstrumentTest {
protected:
    std::unique_ptr<TScpiAccess> Access;
    QStringList Reports;
    quint16 Port = 0;

    void TearDown() override {
        Access.reset();
        ScpiInstrumentTest::TearDown();
    }
    void StartAccess(int meters) {
        StartInstrument(meters);
        Port = FreeLoopbackPort();
        ASSERT_NE(Port, 0);
        TIniFile(IniName).WriteInteger(QStringLiteral("SCPI"), QStringLiteral("Port"), Port);
        Access = std::make_unique<TScpiAccess>(*Run, *Meters, *Values, *Control,
                                               [this](const QString& line) { Reports << line; });
        Access->Start(IniName);
        ASSERT_EQ(Reports,
                  QStringList{QStringLiteral("SCPI server listening on 127.0.0.1:%1").arg(Port)});
    }
    std::unique_ptr<QTcpSocket> Connect() {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, Port);
        EXPECT_TRUE(client->waitForConnected(5000));
        return client;
    }
    // The next line of answer, without its LF.
    static QByteArray Answer(QTcpSocket& client) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.canReadLine(); }, 15000));
        return client.readLine().chopped(1);
    }
};

// Two clients at once, each with its own meter and error queue; a measurement of one does not
// hold up the other, and a run one starts is refused to the other's MEAS.
TEST_F(ScpiAccessTest, ClientsHaveTheirOwnMetersAndErrorsThroughTheServer) {
    StartAccess(2);
    // Slow enough that the other client is answered first also on a loaded machine.
    Devices[1]->SetResponseDelay(std::chrono::seconds(1));
    const auto first = Connect();
    const auto second = Connect();
    second->write("INST \"M2\";:MEAS:CAP?;:INST?\n");
    first->write("MEAS:CAP?;:INST?;:SYST:ERR:COUN?\n");
    const QByteArray firstAnswer = Answer(*first);
    // The slow meter's client is still waiting.
    EXPECT_FALSE(second->canReadLine());
    const QList<QByteArray> firstParts = firstAnswer.split(';');
    ASSERT_EQ(firstParts.size(), 3) << firstAnswer.constData();
    EXPECT_NEAR(firstParts[0].toDouble(), 1.25e-12, 0.01e-12);
    EXPECT_EQ(firstParts.mid(1), (QList<QByteArray>{"\"M1\"", "0"}));
    const QList<QByteArray> secondParts = Answer(*second).split(';');
    ASSERT_EQ(secondParts.size(), 2);
    EXPECT_NEAR(secondParts[0].toDouble(), 2.25e-12, 0.01e-12);
    EXPECT_EQ(secondParts[1], "\"M2\"");

    first->write("INIT;*OPC?\n");
    EXPECT_EQ(Answer(*first), "1");
    second->write("MEAS:CAP?\nMEAS:TEMP?\nSYST:ERR?;:SYST:ERR?;:SYST:ERR?\n");
    EXPECT_EQ(Answer(*second).toStdString(),
              "-221,\"Settings conflict;a run is in progress (FETC? and READ? "
              "take its values)\";-221,\"Settings conflict;a run is in progress "
              "(FETC? and READ? take its values)\";0,\"No error\"");
    first->write("ABOR;SYST:ERR:COUN?\n");
    EXPECT_EQ(Answer(*first), "0");
    EXPECT_FALSE(Run->Running());
}

// A client that no one here wrote: Debian's PyVISA with its pure-Python backend, as a lab's
// script drives any instrument.
TEST_F(ScpiAccessTest, PyVisaDrivesTheMetersAsAnInstrument) {
    StartAccess(2);
    const pid_t client =
        SpawnChild(QStringLiteral("/usr/bin/python3"),
                   {FromProgramFolder(QStringLiteral(DIELO_PYVISA_CLIENT)), QString::number(Port),
                    QStringLiteral("M1"), QString::number(Capacitance(0)), QStringLiteral("M2"),
                    QString::number(Capacitance(1))});
    ASSERT_GT(client, 0);
    int status = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            status = WaitForChild(client, std::chrono::milliseconds(0));
            return status != -1;
        },
        60000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the script says why on standard error";
}

} // namespace
