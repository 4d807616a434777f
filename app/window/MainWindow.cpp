/*
 * Builds the program's main window around a meter set and a run controller. The window holds no
 * measuring logic: it turns menu items, panel controls and program keys into calls on the run and
 * the meters, and shows what their signals report in the settings panel, the charts, the values
 * dock, the title and the status bar. The settings panel is the store of the program keys.
 * ReadProgramSettings fills it from the program settings file at construction, and the destructor
 * writes it back. The construction order matters: the panels must exist before they are connected,
 * and the settings must be read before they are applied.
 */
#include "app/window/MainWindow.h"

#include "app/window/DockRoom.h"
#include "app/window/MeterSetTexts.h"
#include "app/window/MeterSettings.h"
#include "charts/LogViewer.h"
#include "charts/RunDrawing.h"
#include "core/ProgramKeyEffects.h"
#include "dialogs/About.h"
#include "dialogs/ChannelConfigDialog.h"
#include "dialogs/ChartEditor.h"
#include "dialogs/RegSetDialog.h"
#include "dialogs/prompts/ErrorReport.h"
#include "dialogs/prompts/ScreenPlacement.h"
#include "dialogs/prompts/UserPrompts.h"
#include "model/IniFile.h"
#include "model/Meter.h"
#include "model/SampleRecord.h"
#include "model/ThreadingSettings.h"
#include "remote/AddressWatcher.h"
#include "remote/TelnetSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace {

// The program settings file's section of the window's size, place and splitters.
const QString WindowSection = QStringLiteral("Window");
// Read with a default of false, so the dock stays hidden until a saved placement says otherwise.
const QString ShowValuesKey = QStringLiteral("ShowValues");

// What a meter draws: the quantities its image measures.
TMeterSeries DrawnSeries(const TMeter& meter) {
    // The meter's serial number and the four quantities its image measures; EditSelectedMeter
    // compares two of these to decide whether the charts need rebuilding.
    const TMeasuredQuantities measured = MeasuredQuantities(meter.RegData());
    return {meter.SerNum(), measured.Cap1, measured.Cap2, measured.Temperature,
            measured.Resistance};
}

// The object name lets the item be found by name, apart from its caption.
QAction* MakeMenuItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

// The run gets this window to ask its questions through before the settings are read, and the
// destructor takes it back. The dialogs are made last; until then only slots that run later refer
// to them.
TMainWindow::TMainWindow(const QString& progIniFilename, TMeterSet& meters, TRunController& run,
                         TTelnetServer& telnetServer, TAddressWatcher& addressWatcher,
                         QWidget* parent)
    : QMainWindow(parent)
    , ProgIniFilename(progIniFilename)
    , TelnetServer(&telnetServer)
    , AddressWatch(&addressWatcher)
    , Remote(new TTelnetAccess(telnetServer, addressWatcher, this))
    , FMeterSet(&meters)
    , FRun(&run) {
    // Settings, ChartArea, Values and ValuesDock must exist before ConnectControllers and
    // ReadProgramSettings use them.
    setObjectName(QStringLiteral("MainWindow"));
    BuildWindow();
    ConnectControllers();
    FRun->SetQuestions(this);
    ReadProgramSettings();
    AboutBox = new TAboutBox(this);
    ChartEditorDialog = new TChartEditor(this);
    RegSetDialog = new TRegSetDialog(this);
    ChannelConfigDialog = new TChannelConfigDialog(this);
}

TMainWindow::~TMainWindow() {
    // Written while the controls still hold their values, before Qt destroys the children.
    WriteProgramSettings();
    // The run keeps no pointer to a window that is going away.
    FRun->SetQuestions(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Building the window

void TMainWindow::BuildWindow() {
    setWindowTitle(QStringLiteral("Dielo Meter 5.2"));
    // A list of families: DejaVu Sans is used where Tahoma is missing.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    setFont(font);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    Settings = new TSettingsPanel(this);
    ChartArea = new TChartArea(this);
    layout->addWidget(Settings);
    // The stretch factor of 1 gives all extra height to the charts; the settings panel keeps its
    // own height.
    layout->addWidget(ChartArea, 1);
    connect(ChartArea, &TChartArea::EditRequested, this,
            [this](TChart* chart) { ChartEditorDialog->Edit(chart); });
    connect(ChartArea, &TChartArea::ImageSaved, this, [this](const QString& fileName) {
        ShowStatus(QStringLiteral("Chart saved as %1").arg(QFileInfo(fileName).fileName()));
        // Set after ShowStatus, whose tooltip holds only the message, so the tooltip shows the
        // full path.
        statusBar()->setToolTip(QDir::toNativeSeparators(fileName));
    });
    ValuesDock = new QDockWidget(QStringLiteral("Values"), this);
    ValuesDock->setObjectName(QStringLiteral("ValuesDock"));
    Values = new TValuesPanel({}, ValuesDock);
    ValuesDock->setWidget(Values);
    addDockWidget(Qt::RightDockWidgetArea, ValuesDock);
    // Hidden at start; RestorePlacement shows it as the settings file says. KeepRoomForDock
    // follows addDockWidget, so it watches the dock where it sits.
    ValuesDock->hide();
    KeepRoomForDock(*this, *ValuesDock);
    BuildMenu();
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    FRunState = new QLabel(QStringLiteral("Idle"), this);
    FRunState->setObjectName(QStringLiteral("RunState"));
    // ShowStatus subtracts this label's width from the room for messages.
    statusBar()->addPermanentWidget(FRunState);
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        // When a message times out or is cleared, its tooltip goes with it instead of describing
        // an empty bar.
        if (message.isEmpty())
            statusBar()->setToolTip(QString());
    });

    // A client area of 664 x 707 below the menu; the minimum is the outer 680 x 420 less
    // the window frame.
    setMinimumSize(664, 381);
    // A client area of 664 x 707 below the menu, as far as the screen has room for it at its
    // scale: a smaller screen gets a smaller window, inside its free area.
    setGeometry(
        OnScreen(QRect(281, 64, 664,
                       707 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height()),
                 QGuiApplication::primaryScreen()));
}

void TMainWindow::RestorePlacement(const TIniFile& ini) {
    // Qt's own record of the window's frame, as base64 text. Restoring moves a window that
    // would lie off every screen back onto one.
    const QByteArray geometry = QByteArray::fromBase64(
        ini.ReadString(WindowSection, QStringLiteral("Geometry"), QString()).toLatin1());
    // A missing key or unreadable base64 gives an empty array, which keeps the default placement
    // from BuildWindow.
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    ChartArea->RestorePlacement(ini);
    ValuesDock->setVisible(ini.ReadBool(WindowSection, ShowValuesKey, false));
    // The recent logs are read here and the menu is rebuilt, since BuildMenu showed it while the
    // list was still empty.
    FRecentLogs.Read(ini);
    ShowRecentLogs();
}

// Nothing is written, not even the recent logs, until showEvent has placed the splitters; the
// values already in the file stay as they are.
void TMainWindow::SavePlacement(TIniFile& ini) const {
    // A window never shown has no placement of its own to keep.
    if (!ChartArea->SplittersPlaced())
        return;
    ini.WriteString(WindowSection, QStringLiteral("Geometry"),
                    QString::fromLatin1(saveGeometry().toBase64()));
    ChartArea->SavePlacement(ini);
    FRecentLogs.Write(ini);
    // Hidden by the user, not merely not shown yet.
    ini.WriteBool(WindowSection, ShowValuesKey, !ValuesDock->isHidden());
}

void TMainWindow::BuildMenu() {
    // Every menu and item has its Alt+letter; the actions of a run have function keys.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    SetLogFileAction = MakeMenuItem(file, "SetLogFileAction", QStringLiteral("&Logfile..."));
    // Spelt out: the standard "Save As" key is empty without a desktop theme.
    SetLogFileAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    SetLogFileAction->setToolTip(QStringLiteral("Choose the file that the next run logs to"));
    file->addSeparator();
    OpenLogAction = MakeMenuItem(file, "OpenLogAction", QStringLiteral("&Open Log..."));
    OpenLogAction->setShortcut(QKeySequence::Open);
    RecentLogsMenu = file->addMenu(QStringLiteral("&Recent Logs"));
    RecentLogsMenu->setObjectName(QStringLiteral("RecentLogsMenu"));
    // Empty and disabled at this point; RestorePlacement fills it in after the settings are read.
    ShowRecentLogs();
    file->addSeparator();
    ExitAction = MakeMenuItem(file, "ExitAction", QStringLiteral("E&xit"));
    ExitAction->setShortcut(QKeySequence::Quit);

    QMenu* measurement = menuBar()->addMenu(QStringLiteral("&Measurement"));
    StartAction = MakeMenuItem(measurement, "StartAction", QStringLiteral("&Start"));
    StartAction->setShortcut(Qt::Key_F5);
    StopAction = MakeMenuItem(measurement, "StopAction", QStringLiteral("S&top"));
    // Not Esc: it closes menus and dialogs, and a run must not end by a slip of the finger.
    StopAction->setShortcut(Qt::Key_F6);
    // Only enabled during a run; LockRunControls switches Start and Stop in opposite directions.
    StopAction->setEnabled(false);
    ClearAction = MakeMenuItem(measurement, "ClearAction", QStringLiteral("&Clear"));
    ClearAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));

    QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
    ShowSettingsAction =
        MakeMenuItem(settings, "ShowSettingsAction", QStringLiteral("Show Se&ttings"));
    ShowSettingsAction->setCheckable(true);
    // Checked to match the panel, which starts visible; the toggled connection below shows or
    // hides it.
    ShowSettingsAction->setChecked(true);
    // The dock's own action follows the dock, also when its title bar closes it.
    ShowValuesAction = ValuesDock->toggleViewAction();
    ShowValuesAction->setText(QStringLiteral("Show &Values"));
    ShowValuesAction->setObjectName(QStringLiteral("ShowValuesAction"));
    settings->addAction(ShowValuesAction);
    settings->addSeparator();
    SaveSettingsAction = MakeMenuItem(settings, "SaveSettingsAction", QStringLiteral("&Save..."));
    LoadSettingsAction = MakeMenuItem(settings, "LoadSettingsAction", QStringLiteral("&Load..."));
    // LockRunControls disables the item during a run, and LoadSettingsClick refuses one as well.
    LoadSettingsAction->setToolTip(QStringLiteral("Not during a measurement"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    AboutAction = MakeMenuItem(help, "AboutAction", QStringLiteral("&About"));

    connect(SetLogFileAction, &QAction::triggered, this, &TMainWindow::FilenameEdClick);
    // Goes through closeEvent, so a running measurement is confirmed and stopped first.
    connect(ExitAction, &QAction::triggered, this, &QWidget::close);
    connect(StartAction, &QAction::triggered, this, &TMainWindow::StartBtnClick);
    connect(StopAction, &QAction::triggered, this, &TMainWindow::StopBtnClick);
    connect(ClearAction, &QAction::triggered, this, &TMainWindow::ClearBtnClick);
    connect(ShowSettingsAction, &QAction::toggled, Settings, &QWidget::setVisible);
    connect(SaveSettingsAction, &QAction::triggered, this, &TMainWindow::SaveSettingsClick);
    connect(LoadSettingsAction, &QAction::triggered, this, &TMainWindow::LoadSettingsClick);
    connect(OpenLogAction, &QAction::triggered, this, &TMainWindow::OpenLogClick);
    // AboutBox is made after BuildMenu in the constructor, but it is only used when the item is
    // triggered.
    connect(AboutAction, &QAction::triggered, this, [this] { AboutBox->exec(); });
}

void TMainWindow::ConnectControllers() {
    connect(FMeterSet, &TMeterSet::MetersChanged, this, &TMainWindow::ShowMeters);
    connect(FMeterSet, &TMeterSet::MeterFailed, this, &TMainWindow::MeterError);
    connect(FMeterSet, &TMeterSet::DiscoveryFailed, this,
            [this](const QString& message) { ReportError(this, message); });

    TRunController* run = FRun;
    // Owned by this window through its parent. It draws the run into the charts and the values
    // panel, and asks the spin box for the maximum point count on each call rather than once.
    new TRunDrawing(
        *run, *FMeterSet, *ChartArea, *Values, [this] { return Settings->MaxPointSE->value(); },
        this);
    connect(run, &TRunController::RunningChanged, this, [this](bool running) {
        LockRunControls(running);
        if (running)
            Settings->ClearMeterNotes(); // a new run logs every meter
        // std::exchange clears the flag, so the end of a test is announced only once.
        if (!running && std::exchange(FTesting, false))
            ShowStatus(QStringLiteral("Test 10s ended: the run has stopped, its values stay in "
                                      "the charts and the log."));
        if (running)
            setWindowTitle(QStringLiteral("DieloMeter - ") +
                           QFileInfo(FRun->RunLogFileName()).fileName());
    });
    connect(run, &TRunController::RunStateChanged, this,
            [this] { FRunState->setText(FRun->RunStateText()); });
    connect(run, &TRunController::LogFileChosen, this, [this](const QString& fileName) {
        Settings->FilenameEd->setText(fileName);
        LogFileDialog.SetFileName(fileName);
    });
    connect(run, &TRunController::Status, this, &TMainWindow::ShowStatus);
    connect(run, &TRunController::IntervalWarningChanged, this, [this](const QString& warning) {
        Settings->ShowIntervalWarning(warning);
        if (!warning.isEmpty())
            ShowStatus(warning);
    });
    connect(run, &TRunController::TicksMeasured, this,
            [this](std::uint32_t ticks) { Settings->TicksLabel->setText(QString::number(ticks)); });
    // Each line the run produces is queued on the command server.
    connect(run, &TRunController::Line, TelnetServer, &TTelnetServer::QueueLine);
    connect(Remote, &TTelnetAccess::CaptionChanged, this, &QWidget::setWindowTitle);
    connect(Remote, &TTelnetAccess::Status, this, &TMainWindow::ShowStatus);
    connect(run, &TRunController::MeterMeasuresAgain, this, [this](std::size_t meter) {
        // Measuring again after an error: the line loses its mark.
        Settings->MarkMeter(int(meter), FMeterSet->Meters()[meter]->SerNum(), QString(),
                            FRun->LogNote(meter));
    });
    connect(run, &TRunController::Cleared, this, [this] {
        // The series are emptied first, then rebuilt for the meters present now.
        ChartArea->Series().Clear();
        // Clearing drops the series of meters that are gone: the charts are laid out anew.
        RebuildCharts();
    });
    connect(run, &TRunController::ErrorOccurred, this,
            [this](const QString& message) { ReportError(this, message); });

    ConnectSettingsPanel();
}

void TMainWindow::ConnectSettingsPanel() {
    connect(Settings->StartBtn, &QPushButton::clicked, this, &TMainWindow::StartBtnClick);
    connect(Settings->StopBtn, &QPushButton::clicked, this, &TMainWindow::StopBtnClick);
    connect(Settings->ClearBtn, &QPushButton::clicked, this, &TMainWindow::ClearBtnClick);
    connect(Settings->AutoOffsetBtn, &QPushButton::clicked, this, &TMainWindow::AutoOffsetBtnClick);
    connect(Settings->TestBtn, &QPushButton::clicked, this, &TMainWindow::TestBtnClick);
    // What the user changes takes effect as the same key does without a window.
    const auto takeEffect = [this](EProgramKey key) {
        // Each control gets its own slot that carries the key. A check box's bool arrives as 0 or
        // 1, and a combo box passes its index.
        return [this, key](int value) { ApplyProgramKey(key, value, *FMeterSet, *FRun); };
    };
    connect(Settings->IntervalSE, &QSpinBox::valueChanged, this, takeEffect(EProgramKey::Interval));
    connect(Settings->FastModeCB, &QCheckBox::toggled, this, takeEffect(EProgramKey::FastMode));
    connect(Settings->FastModeIntervalCB, &QComboBox::currentIndexChanged, this,
            takeEffect(EProgramKey::FastModeInterval));
    connect(Settings->NoiseCB, &QComboBox::currentIndexChanged, this, &TMainWindow::NoiseCBChange);
    connect(Settings->ThreadSerialModeCB, &QCheckBox::toggled, this,
            takeEffect(EProgramKey::Serial));
    connect(Settings->TriggerWaitSE, &QSpinBox::valueChanged, this,
            takeEffect(EProgramKey::TriggerWait));
    // The timing chart follows the check box directly, without a program key.
    connect(Settings->ShowTicksCB, &QCheckBox::toggled, ChartArea, &TChartArea::ShowTimingChart);
    connect(Settings, &TSettingsPanel::MeterClicked, this, &TMainWindow::MeterListClick);
    connect(Settings, &TSettingsPanel::MeterDoubleClicked, this, &TMainWindow::MeterListDblClick);
    connect(Settings, &TSettingsPanel::FileNameClicked, this, &TMainWindow::FilenameEdClick);
    connect(Settings, &TSettingsPanel::Message, this, &TMainWindow::ShowStatus);
}

void TMainWindow::OpenLogClick() {
    // The folder of the run's log to start with.
    if (OpenLogDialog.FileName().isEmpty())
        OpenLogDialog.SetFileName(FRun->RunLogFileName());
    if (OpenLogDialog.Execute(this))
        OpenLog(OpenLogDialog.FileName());
}

TLogViewer* TMainWindow::OpenLog(const QString& fileName) {
    // Show returns null when the log cannot be shown.
    TLogViewer* viewer = TLogViewer::Show(fileName, ChartArea->Series().TimeAxis(), this);
    if (viewer)
        FRecentLogs.Add(QFileInfo(fileName).absoluteFilePath());
    else if (!QFileInfo::exists(fileName))
        FRecentLogs.Remove(fileName); // a file that went is no longer offered
    ShowRecentLogs();
    // The viewer is returned to the caller, or null.
    return viewer;
}

void TMainWindow::ShowRecentLogs() {
    // Rebuilt from scratch each time the list changes, so the numbers always start at 1.
    RecentLogsMenu->clear();
    int number = 0;
    for (const QString& fileName : FRecentLogs.Files()) {
        // Alt+1 to Alt+8, as desktop programs number their recent files.
        QAction* entry = RecentLogsMenu->addAction(
            QStringLiteral("&%1 %2").arg(++number).arg(QDir::toNativeSeparators(fileName)));
        // fileName is captured by value, so each entry opens its own file after the loop has moved
        // on.
        connect(entry, &QAction::triggered, this, [this, fileName] { OpenLog(fileName); });
    }
    // An empty list leaves the submenu disabled rather than empty.
    RecentLogsMenu->setEnabled(!FRecentLogs.Files().isEmpty());
}

void TMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Splitters are placed only once, on the first show; SavePlacement relies on this to tell
    // whether the window was ever shown.
    if (ChartArea->SplittersPlaced())
        return;
    // Activating the layout first gives the chart area its real size before the splitters are
    // divided.
    centralWidget()->layout()->activate();
    ChartArea->PlaceSplitters();
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TMainWindow::ReadProgramSettings() {
    Guarded(this, [&] {
        {
            // The inner braces end the file's scope before Guarded returns.
            const TIniFile ini(ProgIniFilename);
            // The keys go into this window, so the panel's controls hold them.
            ReadProgramKeys(ini, *this, EKeyScope::ProgramFile);
            RestorePlacement(ini);
            // Start finds the log file chosen in an earlier run.
            LogFileDialog.SetFileName(Settings->FilenameEd->text());
            // The name restored into the panel becomes the run's log, so Start logs where the last
            // session chose.
            FRun->SetLogFileName(Settings->FilenameEd->text());
            RebuildCharts();
        }
    });
}

void TMainWindow::WriteProgramSettings() {
    // The meter sections are written after EndContinuousModes, in the same file as the program
    // keys and the placement.
    Guarded(this, [&] {
        FMeterSet->EndContinuousModes();
        TIniFile ini(ProgIniFilename);
        WriteProgramKeys(ini, *this, EKeyScope::ProgramFile);
        FMeterSet->SaveSections(ini);
        SavePlacement(ini);
    });
    // This is done in a separate Guarded call, so it runs even when writing the settings has
    // failed.
    if (Remote->Started())
        Guarded(this, [&] { Remote->WriteHistory(ProgIniFilename); });
}

QVariant TMainWindow::ProgramKeyValue(EProgramKey key) const {
    // The panel's controls are the only store of the keys.
    return Settings->ProgramKeyValue(key);
}

void TMainWindow::SetProgramKeyValue(EProgramKey key, const QVariant& value) {
    Settings->SetProgramKeyValue(key, value);
    // Also when the control showed the value already; the threading level has no control.
    const QVariant kept =
        key == EProgramKey::ThreadSafetyLevel ? value : Settings->ProgramKeyValue(key);
    // Applied explicitly, because setting a control to its current value emits no change signal.
    ApplyProgramKey(key, kept.toInt(), *FMeterSet, *FRun);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TMainWindow::StartBtnClick() {
    // Start and Stop report their failures through Guarded; Clear and auto offset are called
    // directly.
    Guarded(this, [&] { FRun->Start(); });
}

void TMainWindow::StopBtnClick() {
    Guarded(this, [&] { FRun->Stop(); });
}

void TMainWindow::ClearBtnClick() {
    FRun->Clear();
}

void TMainWindow::TestBtnClick() {
    Guarded(this, [&] {
        FRun->Test();
        // Set only when the test really started a run; RunningChanged announces its end.
        FTesting = FRun->Running();
    });
}

void TMainWindow::AutoOffsetBtnClick() {
    FRun->StartAutoOffset();
}

void TMainWindow::NoiseCBChange() {
    // The combo box index is the key's value, as with the other combo boxes.
    ApplyProgramKey(EProgramKey::NoiseReduction, Settings->NoiseCB->currentIndex(), *FMeterSet,
                    *FRun);
}

void TMainWindow::FilenameEdClick() {
    Guarded(this, [&] {
        // Only the name changes here; the file is created at Start.
        if (LogFileDialog.Execute(this)) {
            Settings->FilenameEd->setText(LogFileDialog.FileName());
            // The panel and the run get the same name, so both agree on the next log.
            FRun->SetLogFileName(LogFileDialog.FileName());
        }
    });
}

std::optional<QString> TMainWindow::ChooseLogFile() {
    // nullopt means the user cancelled the choice.
    if (!LogFileDialog.Execute(this))
        return std::nullopt;
    return LogFileDialog.FileName();
}

bool TMainWindow::MayReplace(const QString& fileName) {
    // A name not yet in use is accepted without a question.
    return !QFileInfo::exists(fileName) ||
           TUserPrompts::Current().Confirm(
               this, QStringLiteral("Confirm"),
               QStringLiteral("File %1 already exists. Do you want to replace it?")
                   .arg(QDir::toNativeSeparators(fileName)));
}

void TMainWindow::SaveSettingsClick() {
    Guarded(this, [&] {
        if (!SaveSettingsDialog.Execute(this) || !MayReplace(SaveSettingsDialog.FileName()))
            return;
        // Written key by key into the file as it is: what this path leaves out stays there.
        TIniFile ini(SaveSettingsDialog.FileName());
        // The scope is SettingsFile rather than ProgramFile, so only the keys of that scope are
        // saved.
        WriteProgramKeys(ini, *this, EKeyScope::SettingsFile);
        FMeterSet->SaveSections(ini);
    });
}

void TMainWindow::LoadSettingsClick() {
    Guarded(this, [&] {
        // The workers read the image that loading replaces and use the bridges it initialises.
        if (FRun->Running())
            throw std::runtime_error("Settings cannot be loaded during a measurement. Stop the "
                                     "measurement first, then load them.");
        // A cancelled dialog, or a typed name that does not exist, returns without loading
        // anything.
        if (!OpenSettingsDialog.Execute(this) || !QFileInfo::exists(OpenSettingsDialog.FileName()))
            return;
        const TIniFile ini(OpenSettingsDialog.FileName());
        ReadProgramKeys(ini, *this, EKeyScope::SettingsFile);
        // The loaded file may name another log, which then becomes the run's log as well.
        LogFileDialog.SetFileName(Settings->FilenameEd->text());
        FRun->SetLogFileName(Settings->FilenameEd->text());
        // Meter sections that fail to load are collected, so the other meters are still loaded.
        const QStringList failures = LoadMeterSections(FMeterSet->Meters(), ini);
        RebuildCharts();
        FRun->SetPoints(0, FRun->ActTickPoint());
        if (!failures.isEmpty())
            ReportError(this, failures.join(u'\n'));
    });
}

TMeter* TMainWindow::MeterToEdit() {
    // A non-empty text says why the selection cannot be edited; it is reported and nothing opens.
    if (const QString fix = Settings->SelectedMeterFix(); !fix.isEmpty()) {
        ReportError(this, fix);
        return nullptr;
    }
    const int row = Settings->SelectedMeter();
    const std::vector<TMeter*>& meters = FMeterSet->Meters();
    // No meter is edited during a run, and a row outside the list, such as -1 with nothing
    // selected, yields null.
    if (FRun->Running() || row < 0 || std::size_t(row) >= meters.size())
        return nullptr;
    return meters[std::size_t(row)];
}

// The Dialog type needs an Edit(TMeter*) member. The charts are rebuilt only when the edit changed
// what the meter draws, for example when a quantity is switched off.
template <class Dialog>
void TMainWindow::EditSelectedMeter(Dialog* dialog) {
    Guarded(this, [&] {
        TMeter* meter = MeterToEdit();
        if (!meter)
            return;
        const TMeterSeries before = DrawnSeries(*meter);
        dialog->Edit(meter);
        if (DrawnSeries(*meter) != before)
            RebuildCharts();
    });
}

void TMainWindow::MeterListClick() {
    EditSelectedMeter(ChannelConfigDialog);
}

void TMainWindow::MeterListDblClick() {
    EditSelectedMeter(RegSetDialog);
}

void TMainWindow::RebuildCharts() {
    // One series per meter, in the order of Meters(), which the chart area lays out.
    std::vector<TMeterSeries> meters;
    for (const TMeter* meter : FMeterSet->Meters())
        meters.push_back(DrawnSeries(*meter));
    ChartArea->Rebuild(meters);
    ShowChartHint();
}

void TMainWindow::ShowChartHint() {
    ChartArea->ShowHint(ChartHintText(*FMeterSet, ChartArea->ShowsNoChart()));
}

// Redrawing the meter list drops the marks, so each meter's log note is set again and appended to
// the status as "; serial: note".
void TMainWindow::ShowMeters() {
    QStringList serials;
    for (const TMeter* meter : FMeterSet->Meters())
        serials << meter->SerNum();
    const std::vector<TMeterSet::TLockedMeter> locked = FMeterSet->LockedMeters();
    Settings->ShowMeters(serials, locked);
    Values->SetConnected(serials);
    RebuildCharts();
    QString state = MetersStateText(std::size_t(serials.size()), locked.size());
    for (std::size_t meter = 0; meter < std::size_t(serials.size()); ++meter)
        if (const QString note = FRun->LogNote(meter); !note.isEmpty()) {
            Settings->MarkMeter(int(meter), serials[qsizetype(meter)], QString(), note);
            state += QStringLiteral("; %1: %2").arg(serials[qsizetype(meter)], note);
        }
    ShowStatus(state);
}

void TMainWindow::MeterError(std::size_t meter, const QString& message) {
    // The index must lie within Meters(); it is not checked here.
    const QString serial = FMeterSet->Meters()[meter]->SerNum();
    Settings->MarkMeter(int(meter), serial, message, FRun->LogNote(meter));
    ShowStatus(QStringLiteral("Meter %1: %2").arg(serial, message));
}

// ---------------------------------------------------------------------------------------------
// Remote access

void TMainWindow::StartRemoteAccess() {
    Remote->Start(ProgIniFilename);
}

void TMainWindow::LockRunControls(bool running) {
    Settings->SetRunning(running);
    StartAction->setEnabled(!running);
    StopAction->setEnabled(running);
    // The workers read the image that loading replaces.
    LoadSettingsAction->setEnabled(!running);
}

void TMainWindow::ShowStatus(const QString& text) {
    // A message longer than the bar loses its middle, not its end, which often says the most;
    // the tooltip holds it whole.
    const int room = statusBar()->width() - FRunState->width() - 24;
    statusBar()->showMessage(
        statusBar()->isVisible() && room > 0
            ? statusBar()->fontMetrics().elidedText(text, Qt::ElideMiddle, room)
            : text);
    statusBar()->setToolTip(text);
}

void TMainWindow::CloseWithoutAsking() {
    // closeEvent reads and clears the flag, so it skips only this one confirmation.
    FCloseWithoutAsking = true;
    close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // The flag is read and cleared only while a run is going, because && stops at the first false
    // test.
    if (FRun->Running() && !std::exchange(FCloseWithoutAsking, false) &&
        !TUserPrompts::Current().Confirm(
            this, QStringLiteral("Confirm"),
            QStringLiteral("A measurement is running. Stop it and quit?"))) {
        // Ignoring the event keeps the window open and the run going.
        event->ignore();
        return;
    }
    // A run is stopped first, so that its log is complete.
    if (FRun->Running())
        StopBtnClick();
    // Passing the event on accepts it, and the window closes.
    QMainWindow::closeEvent(event);
}
