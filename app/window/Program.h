#pragma once

#include "core/SettingsLocation.h"

#include <QString>

#include <functional>
#include <memory>

class QApplication;
class TAddressWatcher;
class THidBackend;
class TMainWindow;
class TMeterSet;
class TMqttPublishing;
class TScpiAccess;
class TRemoteRunControl;
class TRunController;
class TTelnetServer;
class TUserPrompts;

// The program's one composition root: it builds the meter set, the run controller, the command
// server, the address watcher and the window on a HID backend, and takes them down in the one
// order that is safe. The program, the demo program, the tests and the benches build the
// program through it.
class TProgram {
public:
    // backend: where the meters are found; it must outlive the program. settingsFile: the
    // program settings file, read now and written when the program goes.
    TProgram(THidBackend& backend, const QString& settingsFile);
    ~TProgram();

    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    TMeterSet& MeterSet() const { return *FMeterSet; }
    TRunController& Run() const { return *FRun; }
    TTelnetServer& TelnetServer() const { return *FTelnetServer; }
    TAddressWatcher& AddressWatcher() const { return *FAddressWatcher; }
    TMainWindow& Window() const { return *FWindow; }
    const TScpiAccess& Scpi() const { return *FScpi; }
    // At the end: what waits for the MQTT broker is sent, for a bounded time.
    void FinishPublishing();

private:
    std::unique_ptr<TMeterSet> FMeterSet;
    std::unique_ptr<TRunController> FRun;
    std::unique_ptr<TRemoteRunControl> FRunControl;
    std::unique_ptr<TTelnetServer> FTelnetServer;
    std::unique_ptr<TAddressWatcher> FAddressWatcher;
    std::unique_ptr<TMainWindow> FWindow;
    std::unique_ptr<TMqttPublishing> FMqtt;
    std::unique_ptr<TScpiAccess> FScpi;
};

// From a termination signal on, the window asks nothing and shows no error box until the
// program has ended: nobody may be there to answer, and a box would keep the program from
// ending. Errors still go to standard error. It must outlive the program it serves, whose
// window writes the settings when it goes.
class TUnattendedEnd {
public:
    TUnattendedEnd();
    // Brings back the prompts that were in use.
    ~TUnattendedEnd();

    TUnattendedEnd(const TUnattendedEnd&) = delete;
    TUnattendedEnd& operator=(const TUnattendedEnd&) = delete;

    // Closes window as "Exit" does, stopping a run without asking.
    void CloseOnSignal(TMainWindow& window);

private:
    std::unique_ptr<TUserPrompts> FSilent;
    TUserPrompts* FPrevious = nullptr;
};

// Names the program as the desktop knows it, and finds its settings file, whose place depends
// on that name. given: the file of --settings, or empty.
TSettingsLocation LocateWindowSettings(const QString& given);

// The window of past runs alone, with the log fileName, until it closes; for --view. Its time
// axis counts as the window's did when it was left, as the program settings file (settingsFile,
// or empty for the usual place) says. A file that is no log is reported and ends it with 1.
int RunLogViewer(QApplication& app, const QString& fileName, const QString& settingsFile = {});

// Runs the program on a HID backend: its parts, the signal handling, the event loop. The
// program and the demo program differ only in the backend they hand in, and in setUp: when
// given, it is called with the window before the window is shown. settings: the program
// settings file (LocateWindowSettings), which the program tells on standard error and in the
// status bar.
int RunProgram(QApplication& app, THidBackend& backend, const TSettingsLocation& settings,
               const std::function<void(TMainWindow&)>& setUp = {});
