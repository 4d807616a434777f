// The headless program in this process, on a virtual bus whose meters the tests plug in when
// they like, with its event lines captured.
#include "app/headless/HeadlessProgram.h"
#include "core/RunController.h"
#include "link/hid/VirtualHidBus.h"
#include "remote/TelnetServer.h"
#include "sim/Simulation.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TextFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace {

class HeadlessRunTest : public testing::Test {
protected:
    QTemporaryDir Dir;
    QString IniName = Dir.filePath(QStringLiteral("Settings.ini"));
    QString LogName = Dir.filePath(QStringLiteral("run.txt"));
    TVirtualHidBus Bus;
    std::unique_ptr<TSimulation> Simulation;
    THeadlessOptions Options;
    QStringList Lines;

    void SetUp() override {
        WriteAll(IniName, "[Measurement]\r\nInterval=50\r\n[Telnet]\r\nPort=0\r\n");
        Simulation = std::make_unique<TSimulation>(Bus, IniName);
        Options.SettingsFile = IniName;
        Options.LogFile = LogName;
        Options.Start = true;
    }

    std::unique_ptr<THeadlessProgram> MakeProgram() {
        return std::make_unique<THeadlessProgram>(Bus, Options,
                                                  [this](const QString& line) { Lines << line; });
    }

    // Runs the program's event loop; each step is polled until it is done, then the next; a
    // program that is still running after the last step or 20 s is ended. The exit code.
    int Exec(THeadlessProgram& program, std::deque<std::function<bool()>> steps = {}) {
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            while (!steps.empty() && steps.front()())
                steps.pop_front();
            if (clock.elapsed() > 20000) {
                ADD_FAILURE() << "the program did not end:\n" << Lines.join(u'\n').toStdString();
                program.Finish(99);
            }
        });
        poll.start(10);
        return program.Exec();
    }

    bool Told(const QString& text) const {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const QString& line) { return line.contains(text); });
    }
};

// A service started before the meters are enumerated waits for one, and starts its run then;
// without one in time it ends with 1, so that its unit's restart applies, and writes no log.
TEST_F(HeadlessRunTest, StartWaitsForAMeterAndFailsWithoutOne) {
    Options.WaitForMetersMs = 10000;
    Options.DurationMs = 300;
    auto program = MakeProgram();
    QElapsedTimer waited;
    waited.start();
    const int plugInAfterMs = 300;
    EXPECT_EQ(Exec(*program, {[&] {
                  if (waited.elapsed() < plugInAfterMs)
                      return false;
                  Simulation->PlugIn();
                  return true;
              }}),
              THeadlessProgram::ExitDone)
        << Lines.join(u'\n').toStdString();
    EXPECT_TRUE(Told(QStringLiteral("No meter found yet: waiting up to 10 s for one")));
    EXPECT_GT(program->Run().RunLogRows(), 0);
    EXPECT_GE(waited.elapsed(), plugInAfterMs + 300);

    Lines.clear();
    Options.WaitForMetersMs = 200;
    Options.LogFile = Dir.filePath(QStringLiteral("never.txt"));
    TVirtualHidBus emptyBus;
    THeadlessProgram alone(emptyBus, Options, [this](const QString& line) { Lines << line; });
    EXPECT_EQ(Exec(alone), THeadlessProgram::ExitFailed);
    EXPECT_TRUE(Told(QStringLiteral("No meter found within 0.2 s: the run cannot start")))
        << Lines.join(u'\n').toStdString();
    EXPECT_FALSE(Told(QStringLiteral("Run started")));
    EXPECT_FALSE(QFileInfo::exists(Options.LogFile));
}

// A duration longer than one timer can wait (24.8 days; here a step of 50 ms stands for it)
// is waited in steps, not cut to one step.
TEST_F(HeadlessRunTest, ADurationLongerThanATimerStepIsWaitedInFull) {
    Simulation->PlugIn();
    Options.LongestTimerStepMs = 50;
    Options.DurationMs = 400;
    auto program = MakeProgram();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Exec(*program), THeadlessProgram::ExitDone) << Lines.join(u'\n').toStdString();
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_TRUE(Told(QStringLiteral("The run's duration of 0.4 s is over")));
}

// A log that cannot be written is told once while it fails, not at every tick, and again
// after it was written in between.
TEST_F(HeadlessRunTest, AFailingLogIsToldOncePerEpisode) {
    auto program = MakeProgram();
    TRunController& run = program->Run();
    const QString full = QStringLiteral("Cannot write to run.txt: No space left on device");
    emit run.Status(full);
    emit run.ErrorOccurred(full);
    for (int tick = 0; tick < 5; ++tick)
        emit run.Status(full);
    emit run.Status(QStringLiteral("Log file written again"));
    emit run.Status(full);
    EXPECT_EQ(Lines, QStringList({full, QStringLiteral("Log file written again"), full}));
}

// A remote Stop whose log loses rows costs the client its connection; the program's exit code
// must still tell it.
TEST_F(HeadlessRunTest, ARemoteStopThatLosesRowsEndsWithCode1) {
    Simulation->PlugIn();
    auto program = MakeProgram();
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<TFileSizeLimit> fullDisk;
    const int code = Exec(
        *program,
        {[&] { return program->Run().RunLogRows() >= 3; },
         [&] {
             // No further byte fits into the log; the settings file is written later, after
             // the limit is gone.
             fullDisk = std::make_unique<TFileSizeLimit>(QFileInfo(LogName).size());
             client.connectToHost(QStringLiteral("127.0.0.1"), program->TelnetServer().Port());
             return true;
         },
         [&] { return client.state() == QAbstractSocket::ConnectedState; },
         [&] {
             // Rows the disk refuses wait for the next tick; Stop cannot write them either.
             const qint64 rows = program->Run().RunLogRows();
             return program->Run().Running() && rows >= 3 && Told(QStringLiteral("Cannot write"));
         },
         [&] {
             client.write("X\r\n");
             return true;
         },
         [&] { return !program->Run().Running(); },
         [&] {
             fullDisk.reset();
             program->Finish(THeadlessProgram::ExitDone);
             return true;
         }});
    EXPECT_EQ(code, THeadlessProgram::ExitFailed) << Lines.join(u'\n').toStdString();
    EXPECT_TRUE(Told(QStringLiteral("could not be written")));
}

} // namespace
