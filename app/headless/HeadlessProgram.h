#pragma once

#include "app/headless/LongTimer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class THidBackend;
class TMeterSet;
class TMqttPublishing;
class TScpiAccess;
class TProgramValues;
class TRemoteRunControl;
class TRunController;
class TTelnetServer;

// How a headless run is asked for on the command line.
struct THeadlessOptions {
    // The program settings file: read at start, written at the end.
    QString SettingsFile;
    // Which settings file is used and why, told at start; nothing when empty.
    QString SettingsText;
    // Start a run as soon as the first discovery is done.
    bool Start = false;
    // The run's log file in place of the settings file's; for this run only, it is not saved.
    QString LogFile;
    // Stop the run after this long and end the program.
    std::optional<qint64> DurationMs;
    // With Start: how long to wait for a meter before the program ends with ExitFailed.
    qint64 WaitForMetersMs = 30000;
    // The longest a single timer waits: a QTimer takes at most INT_MAX ms (24.8 days), so
    // longer durations wait in steps. Smaller in tests.
    qint64 LongestTimerStepMs = INT_MAX;
    // Every ProgressIntervalMs during a run: the rows written and each meter's values per
    // second.
    bool Progress = false;
    int ProgressIntervalMs = 10000;
};

// The program without a window, for lab computers nobody sits at and for services: the meter
// set, the run controller and the command server, configured by the program settings file as
// the window is. It tells what happens as one line per event (meters found and lost, runs
// started and stopped, errors), and it ends in order on SIGTERM or SIGINT: the run is stopped
// and its log completed, and the settings are written as the window writes them at close.
class THeadlessProgram final : public QObject {
    Q_OBJECT
public:
    // Exit codes, as the command line documents them.
    static constexpr int ExitDone = 0;
    // The run could not start, found no meter in time, or its log lost rows.
    static constexpr int ExitFailed = 1;
    static constexpr int ExitBadArguments = 2;

    // backend: where the meters are found; it must outlive the program. printLine: where the
    // event lines go; standard error when not given. Reads the settings file now.
    THeadlessProgram(THidBackend& backend, THeadlessOptions options,
                     std::function<void(const QString&)> printLine = {});
    ~THeadlessProgram() override;

    THeadlessProgram(const THeadlessProgram&) = delete;
    THeadlessProgram& operator=(const THeadlessProgram&) = delete;

    // Opens the command server and, when asked, starts the run once the meters are found; runs
    // the event loop until the program ends. Returns the exit code.
    int Exec();
    // Stops a running run, writes the settings, closes the command server and ends the event
    // loop with exitCode, or with ExitFailed when a run's log lost rows (also a run that a
    // remote client stopped). Only the first call acts.
    void Finish(int exitCode);

    TMeterSet& MeterSet() const { return *FMeterSet; }
    TRunController& Run() const { return *FRun; }
    TTelnetServer& TelnetServer() const { return *FTelnetServer; }

private:
    void Print(const QString& line) const;
    void ConnectEvents();
    void TellMeterChanges();
    // --start waits for the first discovery, whether it found meters or failed, and then for a
    // meter.
    void FirstDiscoveryDone();
    void StartWhenMetersFound();
    void StartRemoteAccess();
    void StartRun();
    void PrintProgress();
    // The run's status lines; one line for a failure that repeats at every tick.
    void PrintStatus(const QString& text);
    void RunFailed(const QString& message);
    void WriteSettings();

    const THeadlessOptions FOptions;
    std::function<void(const QString&)> FPrintLine;
    std::unique_ptr<TMeterSet> FMeterSet;
    std::unique_ptr<TRunController> FRun;
    std::unique_ptr<TProgramValues> FValues;
    std::unique_ptr<TRemoteRunControl> FRunControl;
    std::unique_ptr<TTelnetServer> FTelnetServer;
    std::unique_ptr<TMqttPublishing> FMqtt;
    std::unique_ptr<TScpiAccess> FScpi;

    // What the event lines compare against: the meters and the locked meters known so far.
    QStringList FSerials;
    QStringList FLockedSerials;
    bool FDiscovered = false;
    bool FWaitingForMeters = false;
    bool FFinished = false;
    // A run's log lost rows: the program ends with ExitFailed.
    bool FRowsLost = false;
    // The last status line printed in this run, so that a repeat is not printed again.
    QString FLastStatus;
    TLongTimer FDurationTimer;
    TLongTimer FMeterWaitTimer;
    QTimer FProgressTimer;
    QElapsedTimer FProgressClock;
    // Results of each meter since the last progress line, by the meter's index.
    std::vector<qint64> FResultsSinceProgress;
};
