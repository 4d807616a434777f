/*
 * Tests the main window as TProgram builds it on a virtual HID bus, with prompts scripted:
 * defaults on first start, how each stored key is read, clamped and written back, the layout and
 * its restored placement, choosing a log file, a settings file that cannot be written, and
 * steering by SCPI. Each test has its own temporary directory for the settings file. Create starts
 * a program, and resetting or destroying it is the shutdown that writes the file, which the tests
 * then read back. Threading() is read to see the values the window passes on alongside its
 * controls.
 */
#include "app/window/MainWindow.h"

#include "app/window/Program.h"
#include "link/hid/VirtualHidBus.h"
#include "model/IniFile.h"
#include "model/ThreadingSettings.h"
#include "sim/VirtualMeter.h"
#include "tests/support/FreePort.h"
#include "tests/support/MeterSettings.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TextFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Prompts records error boxes and dialog titles and answers file dialogs from its Files list; the
// tests read all three.
class MainWindowTest : public testing::Test {
protected:
    // Declared before IniName, whose initializer calls Dir.filePath; members are built in
    // declaration order.
    QTemporaryDir Dir;
    QString IniName = Dir.filePath(QStringLiteral("Settings.ini"));
    TScriptedPrompts Prompts;
    TVirtualHidBus Bus;

    // The program as the user starts it; -> reaches its window.
    struct TStarted {
        std::unique_ptr<TProgram> Program;
        // The window is reached through the program on each use, so it is never held apart from
        // the program that owns it.
        TMainWindow* operator->() const { return &Program->Window(); }
        TMainWindow& operator*() const { return Program->Window(); }
        // For QTest::qWaitForWindowExposed, which takes a widget pointer.
        TMainWindow* get() const { return &Program->Window(); }
        // Destroying the program is the shutdown that writes the settings file.
        void reset() { Program.reset(); }
    };
    // Each call starts a new program on the same bus and settings file, as the next start of the
    // program would.
    TStarted Create() { return {std::make_unique<TProgram>(Bus, IniName)}; }
};

// A first start with no settings file shows every default, and shutdown writes every key even
// though none was changed.
TEST_F(MainWindowTest, FirstStartShowsDefaultsAndShutdownWritesEveryKey) {
    auto form = Create();
    EXPECT_EQ(form->Settings->IntervalSE->value(), 1000);
    EXPECT_EQ(form->Settings->MaxPointSE->value(), 500);
    EXPECT_EQ(form->Settings->BaudRateSE->value(), 10000);
    EXPECT_EQ(form->Settings->LatencySE->value(), 2);
    EXPECT_EQ(form->Settings->TriggerWaitSE->value(), 1000);
    EXPECT_EQ(Threading().ThreadSafetyLevel, 2);
    EXPECT_EQ(Threading().TriggerWait, 1000);
    EXPECT_FALSE(Threading().Serial);
    for (QComboBox* list :
         {form->Settings->IntModeCB, form->Settings->FastModeIntervalCB, form->Settings->NoiseCB})
        EXPECT_EQ(list->currentIndex(), 0) << list->objectName().toStdString();
    EXPECT_FALSE(form->Settings->FastModeCB->isChecked());
    EXPECT_FALSE(form->Settings->ThreadSerialModeCB->isChecked());
    EXPECT_TRUE(form->Settings->FilenameEd->text().isEmpty());
    EXPECT_EQ(form->Run().TickTimer().interval(), 1000);
    EXPECT_EQ(form->Run().ActPoint(), 0);
    // Starting does not create the settings file; only shutdown writes it.
    EXPECT_FALSE(QFile::exists(IniName));

    form.reset();
    // Compared byte for byte: the order of sections and keys, '\n' line ends, and an empty Logfile
    // are all fixed.
    EXPECT_EQ(ReadAll(IniName), QByteArray("[Interface]\n"
                                           "Mode=0\n"
                                           "Baudrate=10000\n"
                                           "Latency=2\n"
                                           "[Graph]\n"
                                           "MaxPoints=500\n"
                                           "[Measurement]\n"
                                           "Interval=1000\n"
                                           "FastMode=0\n"
                                           "FastModeInterval=0\n"
                                           "Logfile=\n"
                                           "NoiseReduction=0\n"
                                           "[Threading]\n"
                                           "ThreadSafetyLevel=2\n"
                                           "Serial=0\n"
                                           "TriggerWait=1000\n"));
    EXPECT_TRUE(Prompts.Errors.isEmpty());
}

// A value in the file, what the window makes of it, and what shutdown writes back.
QString ProgramKeyName(const QString& name) {
    // Maps a name in any case to its spelling in ProgramKeys so that Shown compares exactly; an
    // unknown name comes back unchanged and then fails in Shown.
    for (const TProgramKey& key : ProgramKeys)
        if (name.compare(QLatin1String(key.Name), Qt::CaseInsensitive) == 0)
            return QLatin1String(key.Name);
    return name;
}

// A section and key as written into the file, the text stored there, the value the window must
// show, and the text shutdown must write back.
struct StoredKeyCase {
    const char* Section;
    const char* Key;
    const char* Stored;
    int Shown;
    const char* Written;

    // gtest prints a parameter through PrintTo, so a failure names its case as section/key=value.
    friend void PrintTo(const StoredKeyCase& c, std::ostream* os) {
        *os << c.Section << "/" << c.Key << "=" << c.Stored;
    }
};

class StoredKeyTest : public MainWindowTest, public testing::WithParamInterface<StoredKeyCase> {
protected:
    // Returns what the window made of a key: spin box values, combo box indices, and check boxes
    // as 0 or 1.
    static int Shown(const TMainWindow& form, const QString& name) {
        // Names in the file may come in any case.
        const QString key = ProgramKeyName(name);
        if (key == QLatin1String("Interval"))
            return form.Settings->IntervalSE->value();
        if (key == QLatin1String("Latency"))
            return form.Settings->LatencySE->value();
        if (key == QLatin1String("Baudrate"))
            return form.Settings->BaudRateSE->value();
        if (key == QLatin1String("MaxPoints"))
            return form.Settings->MaxPointSE->value();
        if (key == QLatin1String("FastMode"))
            return form.Settings->FastModeCB->isChecked();
        // Counts as set only if the check box and Threading() agree.
        if (key == QLatin1String("Serial"))
            return form.Settings->ThreadSerialModeCB->isChecked() && Threading().Serial;
        if (key == QLatin1String("NoiseReduction"))
            return form.Settings->NoiseCB->currentIndex();
        if (key == QLatin1String("Mode"))
            return form.Settings->IntModeCB->currentIndex();
        if (key == QLatin1String("FastModeInterval"))
            return form.Settings->FastModeIntervalCB->currentIndex();
        if (key == QLatin1String("TriggerWait")) {
            // Besides the returned Threading value, checks that the spin box shows the same
            // number.
            EXPECT_EQ(form.Settings->TriggerWaitSE->value(), Threading().TriggerWait.load());
            return Threading().TriggerWait;
        }
        if (key == QLatin1String("ThreadSafetyLevel"))
            return Threading().ThreadSafetyLevel;
        // A key without a control fails its case instead of passing if the expected value happens
        // to be 0.
        ADD_FAILURE() << "no control for " << key.toStdString();
        return 0;
    }
};

TEST_P(StoredKeyTest, IsShownClampedAndWrittenBack) {
    const StoredKeyCase& c = GetParam();
    // The file holds only this one key, with '\r\n' line ends, so every other key takes its
    // default.
    WriteAll(IniName, QByteArray("[") + c.Section + "]\r\n" + c.Key + "=" + c.Stored + "\r\n");
    auto form = Create();
    EXPECT_EQ(Shown(*form, QLatin1String(c.Key)), c.Shown);
    form.reset();
    // Read back as text, so a stored '0x10' must come back as '16', not as itself.
    EXPECT_EQ(TIniFile(IniName).ReadString(QLatin1String(c.Section), QLatin1String(c.Key), {}),
              QLatin1String(c.Written));
}

// 5 and 99999 are clamped to Interval's 10 and 30000. '0x10' and the '$' form are read as hex, and
// the latter is clamped to Baudrate's 400000. 'abc' falls back to Latency's 2, -3 rises to
// MaxPoints' 0, and FastMode 2 becomes checked, 1. NoiseReduction 7 shows and writes -1.
// TriggerWait keeps 100000 and -20, since its spin box spans the whole int range. Lower-case names
// are still found.
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredKeyTest,
    testing::Values(StoredKeyCase{"Measurement", "Interval", "5", 10, "10"},
                    StoredKeyCase{"Measurement", "Interval", "99999", 30000, "30000"},
                    StoredKeyCase{"Interface", "Latency", "0x10", 16, "16"},
                    StoredKeyCase{"Interface", "Latency", "abc", 2, "2"},
                    StoredKeyCase{"Interface", "Baudrate", "$7A120", 400000, "400000"},
                    StoredKeyCase{"Interface", "Mode", "2", 2, "2"},
                    StoredKeyCase{"Graph", "MaxPoints", "-3", 0, "0"},
                    StoredKeyCase{"Measurement", "FastMode", "2", 1, "1"},
                    StoredKeyCase{"Measurement", "FastModeInterval", "7", 7, "7"},
                    StoredKeyCase{"Measurement", "NoiseReduction", "7", -1, "-1"},
                    StoredKeyCase{"Threading", "Serial", "1", 1, "1"},
                    StoredKeyCase{"Threading", "TriggerWait", "100000", 100000, "100000"},
                    StoredKeyCase{"Threading", "TriggerWait", "-20", -20, "-20"},
                    StoredKeyCase{"threading", "threadsafetylevel", "3", 3, "3"}));

// With fast mode stored, the conversion-time list takes the Interval field's place and the tick
// timer no longer follows Interval=2000.
TEST_F(MainWindowTest, StoredFastModeShowsConversionTimesInPlaceOfInterval) {
    WriteAll(IniName, "[Measurement]\nFastMode=1\nFastModeInterval=3\nInterval=2000\n");
    auto form = Create();
    // isVisible is true only once the window is shown, so the test waits until it is exposed.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(form->Settings->FastModeIntervalCB->isVisible());
    EXPECT_FALSE(form->Settings->IntervalSE->isVisible());
    EXPECT_EQ(form->Settings->FastModeIntervalCB->currentText(), QStringLiteral("38.0"));
    // 250 ms, not the stored Interval of 2000.
    EXPECT_EQ(form->Run().TickTimer().interval(), 250);

    // Turning fast mode off swaps the two fields back at once.
    form->Settings->FastModeCB->click();
    EXPECT_FALSE(form->Settings->FastModeIntervalCB->isVisible());
    EXPECT_TRUE(form->Settings->IntervalSE->isVisible());
}

TEST_F(MainWindowTest, ChoosingALogFileOnlyChangesTheShownName) {
    const QString logName = Dir.filePath(QStringLiteral("run.txt"));
    WriteAll(logName, "earlier run\n");
    WriteAll(IniName, "[Measurement]\nLogfile=/data/old.txt\n");
    auto form = Create();
    // The stored name is in force before any dialog is used, even though the file it names is
    // never created.
    EXPECT_EQ(form->Run().LogFileName(), QStringLiteral("/data/old.txt"));

    // One answer per dialog, in order: an empty name, which cancels, then logName, then other.txt.
    Prompts.Files = {QString(), logName, Dir.filePath(QStringLiteral("other.txt"))};
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->Settings->FilenameEd, Qt::LeftButton);
    EXPECT_EQ(form->Settings->FilenameEd->text(), QStringLiteral("/data/old.txt")) << "cancelled";
    QTest::mouseClick(form->Settings->FilenameEd, Qt::LeftButton);
    EXPECT_EQ(form->Settings->FilenameEd->text(), logName);
    EXPECT_EQ(form->Run().LogFileName(), logName);
    // Choosing a file neither truncates nor appends to it; only the shown name and the run's log
    // name change.
    EXPECT_EQ(ReadAll(logName), QByteArray("earlier run\n"));

    // The menu action opens the same dialog and takes the third answer; choosing still creates no
    // file.
    form->SetLogFileAction->trigger();
    EXPECT_EQ(form->Settings->FilenameEd->text(), Dir.filePath(QStringLiteral("other.txt")));
    EXPECT_FALSE(QFile::exists(Dir.filePath(QStringLiteral("other.txt"))));
    // All three dialogs, by click and by menu, carry the same title.
    EXPECT_EQ(Prompts.DialogTitles, QStringList(3, QStringLiteral("Set Logfile")));
}

TEST_F(MainWindowTest, LayoutAndMenusStartAsDescribed) {
    // A meter that fills every chart but the timing one.
    {
        // The block ends the TIniFile before the program opens the same file.
        TIniFile ini(IniName);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg7"), 0x80);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg8"), 0x81);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg20"), 0xF1);
        ini.WriteBool(QStringLiteral("M1"), QStringLiteral("InternalTempEnabled"), true);
        ini.WriteBool(QStringLiteral("M1"), QStringLiteral("ExternalResistorEnabled"), true);
    }
    Bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M1")));
    auto form = Create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MeterSet().Meters().size() == 1; }, 5000));
    // Processes events for 100 ms after discovery, so the size checks below see the layout with
    // the meter's charts shown.
    QTest::qWait(100);
    // Exact heights in pixels; they depend on the default window size and the charts this meter
    // fills.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Dielo Meter 5.2"));
    EXPECT_EQ(form->Settings->height(), 121);
    EXPECT_EQ(form->ChartArea->LowerPanel()->height(), 267);
    EXPECT_EQ(form->ChartArea->ResistanceChart->height(), 147);
    EXPECT_FALSE(form->ChartArea->TimingChart->isVisible());
    for (QWidget* chart : {form->ChartArea->CapacitanceChart, form->ChartArea->TemperatureChart,
                           form->ChartArea->ResistanceChart})
        EXPECT_TRUE(chart->isVisible()) << chart->objectName().toStdString();
    // The interface tab is hidden, and General is the first tab.
    EXPECT_FALSE(
        form->Settings->isTabVisible(form->Settings->indexOf(form->Settings->InterfaceTab)));
    EXPECT_EQ(form->Settings->tabText(0), QStringLiteral("General"));

    // Before a run, Start is enabled and Stop is disabled, on the buttons and in the menu alike,
    // and neither timer runs.
    EXPECT_TRUE(form->Settings->StartBtn->isEnabled() && form->StartAction->isEnabled());
    EXPECT_FALSE(form->Settings->StopBtn->isEnabled() || form->StopAction->isEnabled());
    EXPECT_TRUE(form->ShowSettingsAction->isChecked());
    EXPECT_FALSE(form->Run().TickTimer().isActive() || form->Run().TestTimer().isActive());
    EXPECT_EQ(form->Run().TestTimer().interval(), 10000);

    // Minimum, maximum and step of each spin box; TriggerWait spans the whole int range, which is
    // why stored TriggerWait values are not clamped.
    struct SpinCase {
        QSpinBox* Spin;
        int Min, Max, Step;
    };
    for (const SpinCase& c : {SpinCase{form->Settings->IntervalSE, 10, 30000, 250},
                              SpinCase{form->Settings->MaxPointSE, 0, 1000000, 100},
                              SpinCase{form->Settings->BaudRateSE, 1000, 400000, 1000},
                              SpinCase{form->Settings->LatencySE, 1, 16, 1},
                              SpinCase{form->Settings->TriggerWaitSE, INT_MIN, INT_MAX, 100}}) {
        EXPECT_EQ(c.Spin->minimum(), c.Min) << c.Spin->objectName().toStdString();
        EXPECT_EQ(c.Spin->maximum(), c.Max) << c.Spin->objectName().toStdString();
        EXPECT_EQ(c.Spin->singleStep(), c.Step) << c.Spin->objectName().toStdString();
    }
    // File dialogs filter on these names and patterns.
    EXPECT_EQ(form->SaveSettingsDialog.QtNameFilter(), QStringLiteral("Settings (*.bin)"));
    EXPECT_EQ(form->LogFileDialog.QtNameFilter(), QStringLiteral("Text file (*.txt)"));

    // The action is checkable: the first trigger hides the settings and unchecks it, the second
    // shows them again.
    form->ShowSettingsAction->trigger();
    EXPECT_FALSE(form->ShowSettingsAction->isChecked());
    EXPECT_FALSE(form->Settings->isVisible());
    form->ShowSettingsAction->trigger();
    EXPECT_TRUE(form->Settings->isVisible());
}

// The window comes back where the user left it: size, place and splitters, through a real
// close and start.
TEST_F(MainWindowTest, PlacementIsRestoredAtTheNextStart) {
    {
        // A meter section, so the window has M1's charts to lay out when placement is saved and
        // restored.
        TIniFile ini(IniName);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg7"), 0x80);
        ini.WriteInteger(QStringLiteral("M1"), QStringLiteral("Reg8"), 0x81);
    }
    Bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M1")));
    QList<int> charts;
    {
        auto form = Create();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->MeterSet().Meters().size() == 1; }, 5000));
        // Placement differs from the first window's default, so restoring it is visible.
        form->resize(900, 700);
        // Lets the resize reach the splitter before its sizes are read.
        QTest::qWait(50);
        // The two panes' total, so that moving 200 pixels into the second keeps the splitter's
        // full length.
        const int total = form->ChartArea->sizes().value(0) + form->ChartArea->sizes().value(1);
        form->ChartArea->setSizes({total - 200, 200});
        // The sizes the splitter actually took, which the next start must restore exactly.
        charts = form->ChartArea->sizes();
        // A real close, before the program is destroyed at the end of the block.
        form->close();
    }
    auto form = Create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MeterSet().Meters().size() == 1; }, 5000));
    EXPECT_EQ(form->size(), QSize(900, 700));
    EXPECT_EQ(form->ChartArea->sizes(), charts);
}

// The first window fits the screen, whatever its size and scale.
TEST_F(MainWindowTest, FirstWindowFitsTheScreen) {
    auto form = Create();
    // availableGeometry excludes the parts of the screen taken by panels and task bars.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(free.contains(form->geometry())) << free.width() << "x" << free.height();
}

TEST_F(MainWindowTest, SettingsChangedInTheWindowAreWrittenAtShutdown) {
    auto form = Create();
    // The tick timer follows the field at once, not only at the next start.
    form->Settings->IntervalSE->setValue(2500);
    EXPECT_EQ(form->Run().TickTimer().interval(), 2500);
    form->Settings->TriggerWaitSE->setValue(300);
    form->Settings->ThreadSerialModeCB->setChecked(true);
    // The window passes these changes to the shared threading settings while it runs.
    EXPECT_EQ(Threading().TriggerWait, 300);
    EXPECT_TRUE(Threading().Serial);
    form.reset();
    const TIniFile ini(IniName);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Measurement"), QStringLiteral("Interval"), 0), 2500);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Threading"), QStringLiteral("TriggerWait"), 0), 300);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Threading"), QStringLiteral("Serial"), false));
}

TEST_F(MainWindowTest, ShutdownKeepsOtherLinesOfTheSettingsFile) {
    // A comment, a meter section and a blank line that the program did not write must all survive
    // shutdown.
    WriteAll(IniName, "; written by hand\n[ABC123]\nCAP1Mode=1\n\n[Measurement]\nInterval=500\n");
    Create().reset();
    const QByteArray text = ReadAll(IniName);
    // Lines already there stay where they were, and missing keys of a section follow its existing
    // ones, here FastMode right after Interval=500.
    EXPECT_TRUE(text.startsWith("; written by hand\n[ABC123]\nCAP1Mode=1\n\n[Measurement]\n"
                                "Interval=500\nFastMode=0\n"))
        << text.toStdString();
}

TEST_F(MainWindowTest, FailingShutdownWriteIsReportedWithTheFileName) {
    // A folder that is a regular file cannot hold the settings file, not even for root.
    WriteAll(Dir.filePath(QStringLiteral("blocker")), "x");
    // Create() reads the changed IniName, so the program gets the path whose folder is a regular
    // file.
    IniName = Dir.filePath(QStringLiteral("blocker/Settings.ini"));
    Create().reset();
    // Exactly one error box, naming the file, and no exception or second report.
    EXPECT_EQ(Prompts.Errors, QStringList(QStringLiteral("Unable to write to ") + IniName));
}

// A SCPI client steers the window's run as its controls would: TRIG:TIM sets the Interval field,
// INIT and ABOR start and stop the run.
TEST_F(MainWindowTest, AScpiClientSetsTheIntervalFieldAndStartsAndStopsRuns) {
    // A port free at this moment on the loopback interface; 0 means none was found, and the test
    // stops there.
    const quint16 port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        TIniFile ini(IniName);
        ini.WriteInteger(QStringLiteral("SCPI"), QStringLiteral("Port"), port);
        ini.WriteString(QStringLiteral("Measurement"), QStringLiteral("Logfile"),
                        Dir.filePath(QStringLiteral("run.txt")));
        // Settings for M1 so that a run has a meter to measure with.
        WriteCap1MeterSettings(ini, QStringLiteral("M1"));
    }
    Bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M1")));
    auto form = Create();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->MeterSet().Meters().size() == 1; }, 5000));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // Sends one line and waits up to 5 s for one reply line; the reply is returned without its
    // line end.
    const auto ask = [&](const QByteArray& line) {
        client.write(line + '\n');
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.canReadLine(); }, 5000)) << line.data();
        return client.readLine().trimmed();
    };
    // 250 ms is answered in seconds, and the Interval field and the tick timer both take the new
    // value.
    EXPECT_EQ(ask("TRIG:TIM 250 ms;TIM?"), "2.500000E-01");
    EXPECT_EQ(form->Settings->IntervalSE->value(), 250);
    EXPECT_EQ(form->Run().TickTimer().interval(), 250);
    // INIT starts the run in the window, and *OPC? and the condition query answer in one line
    // separated by ';'.
    EXPECT_EQ(ask("INIT;*OPC?;:STAT:OPER:COND?"), "1;16");
    EXPECT_TRUE(form->Run().Running());
    // ABOR stops the run, and the error queue is still empty after every command above.
    EXPECT_EQ(ask("ABOR;SYST:ERR:COUN?"), "0");
    EXPECT_FALSE(form->Run().Running());
}

} // namespace
