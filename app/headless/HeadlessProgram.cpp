/*
 * Runs the meter set, the run controller and the remote servers without a window, turning their
 * signals into one printed line per event and ending the program through Finish. The constructor
 * builds the parts in the order they depend on each other, reads the program keys, connects every
 * signal in ConnectEvents and only then creates the MQTT and SCPI services. Exec opens remote
 * access and enters the event loop. With the Start option, the first MetersChanged or
 * DiscoveryFailed arms the wait for meters, and the first meter list that is not empty starts the
 * run. The duration timer, the meter wait timer or a termination signal then ends the program
 * through Finish, which acts only once.
 */
#include "app/headless/HeadlessProgram.h"

#include "app/headless/ProgramValues.h"
#include "core/MeterSet.h"
#include "core/ProgramSettings.h"
#include "core/RunController.h"
#include "core/SignalCloser.h"
#include "model/IniFile.h"
#include "model/Meter.h"
#include "remote/TelnetServer.h"
#include "remote/TelnetSettings.h"
#include "services/MqttPublishing.h"
#include "services/RemoteRunControl.h"
#include "services/ScpiAccess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <utility>

THeadlessProgram::THeadlessProgram(THidBackend& backend, THeadlessOptions options,
                                   std::function<void(const QString&)> printLine)
    : FOptions(std::move(options))
    , FPrintLine(std::move(printLine))
    , FMeterSet(std::make_unique<TMeterSet>(backend, FOptions.SettingsFile))
    , FRun(std::make_unique<TRunController>(*FMeterSet))
    , FValues(std::make_unique<TProgramValues>(*FMeterSet, *FRun))
    , FRunControl(std::make_unique<TRemoteRunControl>(*FRun))
    , FTelnetServer(std::make_unique<TTelnetServer>(*FRunControl))
    , FDurationTimer(FOptions.LongestTimerStepMs)
    , FMeterWaitTimer(FOptions.LongestTimerStepMs) {
    // Without a log file name a run writes where the program was started, as command-line
    // programs do.
    FRun->SetUnattendedFolder(QDir::currentPath());
    // The file's keys are applied before the --log name below, so a name given on the command line
    // replaces the settings' log file for this run, while FValues keeps the settings' name.
    ReadProgramKeys(TIniFile(FOptions.SettingsFile), *FValues, EKeyScope::ProgramFile);
    if (!FOptions.LogFile.isEmpty())
        FRun->SetLogFileName(FOptions.LogFile);
    // The interval is only set here; the timer starts when a run starts, and only with the
    // Progress option.
    FProgressTimer.setInterval(FOptions.ProgressIntervalMs);
    ConnectEvents();
    // Both services print through Print, so their lines go to the same place as the program's own
    // lines, stamped or not.
    FMqtt = std::make_unique<TMqttPublishing>(FOptions.SettingsFile, *FRun, *FMeterSet,
                                              [this](const QString& line) { Print(line); });
    FScpi = std::make_unique<TScpiAccess>(*FRun, *FMeterSet, *FValues, *FRunControl,
                                          [this](const QString& line) { Print(line); });
}

// Reverse of construction: the SCPI service and the command server go before the run control they
// were built on, and MQTT goes before the run and the meters it was given.
THeadlessProgram::~THeadlessProgram() {
    // As the window's program: the servers first, the meters last.
    FScpi.reset();
    FTelnetServer.reset();
    FRunControl.reset();
    FMqtt.reset();
    FValues.reset();
    FRun.reset();
    FMeterSet.reset();
}

// With a printLine function, the line is passed on as it is, without a time stamp. Otherwise it is
// prefixed with the local date and time to the second, written to standard error and flushed at
// once.
void THeadlessProgram::Print(const QString& line) const {
    if (FPrintLine) {
        FPrintLine(line);
        return;
    }
    const QString stamped =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + line;
    std::fprintf(stderr, "%s\n", stamped.toLocal8Bit().constData());
    std::fflush(stderr);
}

void THeadlessProgram::ConnectEvents() {
    // On each new meter list, found and lost meters are told first. The per-meter counters are
    // then sized anew, since the indexes may have shifted. FirstDiscoveryDone comes before
    // StartWhenMetersFound, so the first list can both arm the wait and start the run in one call.
    connect(FMeterSet.get(), &TMeterSet::MetersChanged, this, [this] {
        TellMeterChanges();
        FResultsSinceProgress.assign(FMeterSet->Meters().size(), 0);
        FirstDiscoveryDone();
        StartWhenMetersFound();
    });
    connect(
        FMeterSet.get(), &TMeterSet::MeterFailed, this,
        [this](std::size_t meter, const QString& message) {
            // The signal's index is used directly on the current meter list.
            Print(
                QStringLiteral("Meter %1: %2").arg(FMeterSet->Meters()[meter]->SerNum(), message));
        });
    // A run starts also when the first discovery failed: with the meters that could be set up.
    connect(FMeterSet.get(), &TMeterSet::DiscoveryFailed, this, [this](const QString& message) {
        Print(message);
        FirstDiscoveryDone();
        StartWhenMetersFound();
    });
    connect(FMeterSet.get(), &TMeterSet::Result, this,
            [this](std::size_t meter, std::span<const double>, std::uint32_t) {
                // A result whose index lies beyond the counters sized at the last meter list or
                // run start is not counted.
                if (meter < FResultsSinceProgress.size())
                    ++FResultsSinceProgress[meter];
            });

    connect(FRun.get(), &TRunController::RunningChanged, this, [this](bool running) {
        // The log name is told as an absolute path with the platform's separators.
        const QString file =
            QDir::toNativeSeparators(QFileInfo(FRun->RunLogFileName()).absoluteFilePath());
        if (running) {
            Print(QStringLiteral("Run started, %1, writing %2")
                      .arg(FRun->FastModeRun() ? QStringLiteral("fast mode")
                                               : QStringLiteral("timer mode"),
                           file));
            FResultsSinceProgress.assign(FMeterSet->Meters().size(), 0);
            // Clearing the last status lets the first status of a new run print, even when it
            // repeats the previous run's last line.
            FLastStatus.clear();
            FProgressClock.start();
            if (FOptions.Progress)
                FProgressTimer.start();
        } else {
            FProgressTimer.stop();
            Print(QStringLiteral("Run stopped: %1 rows written to %2")
                      .arg(FRun->RunLogRows())
                      .arg(file));
        }
    });
    connect(FRun.get(), &TRunController::Status, this, &THeadlessProgram::PrintStatus);
    // An empty text means the warning has gone; nothing is printed then.
    connect(FRun.get(), &TRunController::IntervalWarningChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            Print(text);
    });
    // When PrintStatus has just printed this same text, the error is not printed a second time.
    connect(FRun.get(), &TRunController::ErrorOccurred, this, [this](const QString& message) {
        // A failing log write is told as a status line just before.
        if (message != FLastStatus)
            Print(QStringLiteral("Error: ") + message);
    });
    // A remote Stop whose log lost rows: the client loses its connection, the program's exit
    // code tells it.
    FRunControl->SetStopFailed([this](const QString& message) { RunFailed(message); });

    connect(FTelnetServer.get(), &TTelnetServer::ClientConnected, this,
            [this](const QString& address) {
                Print(QStringLiteral("Client %1 connected").arg(address));
            });
    connect(FTelnetServer.get(), &TTelnetServer::ClientDisconnected, this,
            [this] { Print(QStringLiteral("Client disconnected")); });
    connect(FTelnetServer.get(), &TTelnetServer::ClientRefused, this,
            [this](const QString& address) {
                // The text is given the server's count of refused connections.
                Print(RefusedConnectionText(address, FTelnetServer->RefusedCount()));
            });
    connect(FTelnetServer.get(), &TTelnetServer::ClientTurnedAway, this,
            [this](const QString& address) { Print(TurnedAwayConnectionText(address)); });
    // Every line the run produces is queued for the connected remote clients.
    connect(FRun.get(), &TRunController::Line, FTelnetServer.get(), &TTelnetServer::QueueLine);

    connect(&FDurationTimer, &TLongTimer::Timeout, this, [this] {
        // The duration is shown in seconds, e.g. 90500 ms as 90.5. The dereference holds because
        // StartRun starts this timer only when a duration is set. Finish may still turn ExitDone
        // into ExitFailed when rows were lost.
        Print(QStringLiteral("The run's duration of %1 s is over")
                  .arg(double(*FOptions.DurationMs) / 1000.0));
        Finish(ExitDone);
    });
    connect(&FMeterWaitTimer, &TLongTimer::Timeout, this, [this] {
        Print(QStringLiteral("No meter found within %1 s: the run cannot start")
                  .arg(double(FOptions.WaitForMetersMs) / 1000.0));
        Finish(ExitFailed);
    });
    connect(&FProgressTimer, &QTimer::timeout, this, &THeadlessProgram::PrintProgress);
}

void THeadlessProgram::FirstDiscoveryDone() {
    // std::exchange returns the old flag, so only the first discovery event gets past this point,
    // and only with the Start option.
    if (std::exchange(FDiscovered, true) || !FOptions.Start)
        return;
    // A service started before the meters are enumerated waits for them; a run without a meter
    // would log empty rows for as long as it runs.
    FWaitingForMeters = true;
    // With meters already present, the StartWhenMetersFound call that follows starts the run.
    if (!FMeterSet->Meters().empty())
        return;
    if (FOptions.WaitForMetersMs <= 0) {
        // A zero wait with no meter still goes through the timer: a zero-length step fires on the
        // next turn of the event loop, and the program ends with ExitFailed.
        FMeterWaitTimer.Start(0);
        return;
    }
    // E.g. with WaitForMetersMs 30000 this reads "waiting up to 30 s".
    Print(QStringLiteral("No meter found yet: waiting up to %1 s for one")
              .arg(double(FOptions.WaitForMetersMs) / 1000.0));
    FMeterWaitTimer.Start(FOptions.WaitForMetersMs);
}

void THeadlessProgram::StartWhenMetersFound() {
    // After Finish, no run is started, even if meters then appear.
    if (!FWaitingForMeters || FMeterSet->Meters().empty() || FFinished)
        return;
    FWaitingForMeters = false;
    // The wait is stopped before the run starts, so its timeout cannot end a program whose run is
    // under way.
    FMeterWaitTimer.Stop();
    StartRun();
}

void THeadlessProgram::TellMeterChanges() {
    QStringList serials;
    for (const TMeter* meter : FMeterSet->Meters())
        serials << meter->SerNum();
    // Found and lost are both worked out against the serials of the previous call, and then the
    // current list replaces them.
    for (const QString& serial : serials)
        if (!FSerials.contains(serial))
            Print(QStringLiteral("Meter %1 found").arg(serial));
    for (const QString& serial : std::as_const(FSerials))
        if (!serials.contains(serial))
            Print(QStringLiteral("Meter %1 lost").arg(serial));
    FSerials = serials;

    QStringList locked;
    for (const TMeterSet::TLockedMeter& meter : FMeterSet->LockedMeters()) {
        locked << meter.Serial;
        // A locked meter is told only once while it stays locked; if it leaves the locked list and
        // comes back, it is told again.
        if (!FLockedSerials.contains(meter.Serial))
            Print(TMeterSet::NoAccessText(meter));
    }
    FLockedSerials = locked;
}

void THeadlessProgram::StartRemoteAccess() {
    // A server that cannot start is told, and the program runs on without it, as the window does.
    try {
        StartTelnetServer(*FTelnetServer, ReadTelnetSettings(TIniFile(FOptions.SettingsFile)));
        Print(QStringLiteral("Command server listening on port %1").arg(FTelnetServer->Port()));
    } catch (const std::exception& error) {
        // The SCPI service below is started either way.
        Print(QString::fromUtf8(error.what()));
    }
    FScpi->Start(FOptions.SettingsFile);
}

void THeadlessProgram::StartRun() {
    try {
        // A failed start ends the program with ExitFailed.
        FRun->Start(TRunController::EStartedBy::Unattended);
    } catch (const std::exception& error) {
        Print(QStringLiteral("The run could not start: ") + QString::fromUtf8(error.what()));
        Finish(ExitFailed);
        return;
    }
    // The duration is counted from the run's start, not from the program's start.
    if (FOptions.DurationMs)
        FDurationTimer.Start(*FOptions.DurationMs);
}

void THeadlessProgram::PrintStatus(const QString& text) {
    // std::exchange stores the new text and returns the previous one, so a failure that repeats at
    // every tick prints once, until a different line arrives.
    if (std::exchange(FLastStatus, text) != text)
        Print(text);
}

void THeadlessProgram::RunFailed(const QString& message) {
    // This flag makes Finish end with ExitFailed, whatever code it is called with.
    FRowsLost = true;
    Print(QStringLiteral("Error: ") + message);
}

void THeadlessProgram::PrintProgress() {
    // restart returns the time since the last progress line, or since the run started, and begins
    // a new interval.
    const double seconds = double(FProgressClock.restart()) / 1000.0;
    QStringList rates;
    const std::vector<TMeter*>& meters = FMeterSet->Meters();
    // Both sizes bound the loop, in case the meter list changed since the counters were sized.
    // E.g. 50 results in 10.0 s go to MeterRateText as 50 and 10.0, and the count starts again at
    // 0.
    for (std::size_t i = 0; i < meters.size() && i < FResultsSinceProgress.size(); ++i) {
        rates << MeterRateText(meters[i]->SerNum(), double(FResultsSinceProgress[i]), seconds);
        FResultsSinceProgress[i] = 0;
    }
    QString line = QStringLiteral("Progress: %1 rows written").arg(FRun->RunLogRows());
    if (!rates.isEmpty())
        line += QStringLiteral("; ") + rates.join(QStringLiteral(", "));
    Print(line);
}

void THeadlessProgram::WriteSettings() {
    TIniFile ini(FOptions.SettingsFile);
    FMeterSet->EndContinuousModes();
    // The keys come from FValues, so a --log name, which went only to the run, is not written into
    // the file.
    WriteProgramKeys(ini, *FValues, EKeyScope::ProgramFile);
    FMeterSet->SaveSections(ini);
}

int THeadlessProgram::Exec() {
    // The signal handler lives only as long as Exec, and a signal ends the program with ExitDone,
    // unless rows were lost.
    TSignalCloser closer(this, [this] {
        Print(QStringLiteral("Termination signal: stopping"));
        Finish(ExitDone);
    });
    if (!FOptions.SettingsText.isEmpty())
        Print(FOptions.SettingsText);
    // The run itself is started later, from the discovery signals handled inside the event loop.
    StartRemoteAccess();
    return QCoreApplication::exec();
}

void THeadlessProgram::Finish(int exitCode) {
    // std::exchange makes only the first call act; a later timeout, signal or failed start is
    // ignored.
    if (std::exchange(FFinished, true))
        return;
    // Both timers are stopped so that neither fires while the program is ending.
    FDurationTimer.Stop();
    FMeterWaitTimer.Stop();
    if (FRun->Running()) {
        try {
            // A Stop that throws counts as lost rows, so the exit code below becomes ExitFailed.
            FRun->Stop();
        } catch (const std::exception& error) {
            RunFailed(QString::fromUtf8(error.what()));
        }
    }
    if (FRowsLost)
        exitCode = ExitFailed;
    try {
        // A failure to save the settings is printed, but it does not change the exit code.
        WriteSettings();
    } catch (const std::exception& error) {
        Print(QStringLiteral("The settings could not be saved: ") +
              QString::fromUtf8(error.what()));
    }
    FTelnetServer->Close();
    // Last: the run's end and the offline status reach the broker too.
    FMqtt->Finish();
    // The loop ends once control returns to it, and Exec returns this code.
    QCoreApplication::exit(exitCode);
}
