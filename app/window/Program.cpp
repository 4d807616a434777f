#include "app/window/Program.h"

#include "app/window/MainWindow.h"
#include "charts/LogViewer.h"
#include "core/MeterSet.h"
#include "core/RunController.h"
#include "core/SignalCloser.h"
#include "dialogs/prompts/ErrorReport.h"
#include "dialogs/prompts/FileDialog.h"
#include "dialogs/prompts/UserPrompts.h"
#include "model/IniFile.h"
#include "remote/AddressWatcher.h"
#include "remote/TelnetServer.h"
#include "services/MqttPublishing.h"
#include "services/RemoteRunControl.h"
#include "services/ScpiAccess.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

TProgram::TProgram(THidBackend& backend, const QString& settingsFile)
    : FMeterSet(std::make_unique<TMeterSet>(backend, settingsFile))
    , FRun(std::make_unique<TRunController>(*FMeterSet))
    // Start and Stop of remote clients wait while the window asks a question.
    , FRunControl(std::make_unique<TRemoteRunControl>(
          *FRun,
          [] { return QApplication::activeModalWidget() != nullptr || TUserPrompts::IsShowing(); }))
    , FTelnetServer(std::make_unique<TTelnetServer>(*FRunControl))
    , FAddressWatcher(std::make_unique<TAddressWatcher>()) {
    // A remote start without a log file name writes into the user's documents.
    FRun->SetUnattendedFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    FWindow = std::make_unique<TMainWindow>(settingsFile, *FMeterSet, *FRun, *FTelnetServer,
                                            *FAddressWatcher);
    // What publishing and the SCPI server say goes to the status bar, and to standard error,
    // which outlives the window at the end.
    const auto report = [window = FWindow.get()](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        window->ShowStatus(message);
    };
    FMqtt = std::make_unique<TMqttPublishing>(settingsFile, *FRun, *FMeterSet, report);
    // TRIG:TIM sets the interval as the window's field does.
    FScpi = std::make_unique<TScpiAccess>(*FRun, *FMeterSet, FWindow->ProgramKeys(), *FRunControl,
                                          report);
    FScpi->Start(settingsFile);
}

void TProgram::FinishPublishing() {
    FMqtt->Finish();
}

TProgram::~TProgram() {
    // In this order:
    // - the servers first, so that no client reaches the program while it goes;
    // - the publisher, which hears the run;
    // - the window, which writes the program settings and the meters' sections, and so needs
    //   the meters;
    // - the run, which reads the meters;
    // - the meters, whose workers end before the trigger thread and the HID layer go;
    // - the address watcher last, as nothing uses it any more.
    FScpi.reset();
    FTelnetServer.reset();
    FMqtt.reset();
    FWindow.reset();
    FRun.reset();
    FMeterSet.reset();
    FAddressWatcher.reset();
}

namespace {

// Prompts for nobody: errors are on standard error already, questions are answered No and
// dialogs cancelled.
class TSilentPrompts final : public TUserPrompts {
protected:
    void DoShowError(QWidget*, const QString&) override {}
    bool DoConfirm(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> DoChooseFile(QWidget*, const TFileDialog&) override { return {}; }
    std::optional<QColor> DoChooseColor(QWidget*, const QColor&, const QString&) override {
        return {};
    }
};

// The name and icon the desktop knows the program by: where its settings file lives depends on
// the name, and Wayland shows the icon of the installed desktop entry.
void NameProgram() {
    QApplication::setApplicationName(QStringLiteral("dielometer"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dielometer.DieloMeter"));
}

} // namespace

TUnattendedEnd::TUnattendedEnd()
    : FSilent(std::make_unique<TSilentPrompts>()) {}

TUnattendedEnd::~TUnattendedEnd() {
    if (FPrevious)
        TUserPrompts::Install(FPrevious);
}

void TUnattendedEnd::CloseOnSignal(TMainWindow& window) {
    if (!FPrevious) {
        FPrevious = &TUserPrompts::Current();
        TUserPrompts::Install(FSilent.get());
    }
    window.CloseWithoutAsking();
}

TSettingsLocation LocateWindowSettings(const QString& given) {
    NameProgram();
    return LocateProgramSettings(given);
}

int RunLogViewer(QApplication& app, const QString& fileName, const QString& settingsFile) {
    const ETimeAxis axis =
        TChartArea::SavedTimeAxis(TIniFile(LocateWindowSettings(settingsFile).FileName));
    // The viewer deletes itself when it is closed.
    return TLogViewer::Show(fileName, axis) ? app.exec() : 1;
}

int RunProgram(QApplication& app, THidBackend& backend, const TSettingsLocation& settings,
               const std::function<void(TMainWindow&)>& setUp) {
    NameProgram();
    std::fprintf(stderr, "%s\n", settings.Text().toLocal8Bit().constData());
    // Outlives the program: the window writes the program settings when it goes, after the
    // event loop has ended.
    TUnattendedEnd unattended;
    TProgram program(backend, settings.FileName);
    TMainWindow& window = program.Window();
    window.ShowStatus(settings.Text());
    // SIGTERM, SIGINT and SIGHUP close the window as "Exit" does, so the settings are written.
    TSignalCloser closer(&window, [&] { unattended.CloseOnSignal(window); });
    if (setUp)
        setUp(window);
    window.show();
    // The last step of start-up; a port that cannot be opened is reported and the program runs
    // on without remote access.
    Guarded(&window, [&] { window.StartRemoteAccess(); });
    const int exitCode = app.exec();
    // The window has written the run's end; the broker gets what still waits.
    program.FinishPublishing();
    return exitCode;
}
