#include "app/window/MainWindow.h"
#include "app/window/Program.h"
#include "dialogs/ChannelConfigDialog.h"
#include "dialogs/ChartEditor.h"
#include "dialogs/RegSetDialog.h"
#include "link/hid/VirtualHidBus.h"
#include "model/IniFile.h"
#include "model/Meter.h"
#include "sim/VirtualMeter.h"
#include "tests/charts/ChartInspection.h"
#include "tests/support/ScriptedPrompts.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The real window on a virtual bus; results are handed to its receive handler directly.
class WindowChartsTest : public testing::Test {
protected:
    QTemporaryDir Dir;
    TScriptedPrompts Prompts;
    TVirtualHidBus Bus;
    std::unique_ptr<TProgram> Program;
    TMainWindow* Form = nullptr;

    void Start(int meters) {
        for (int i = 0; i < meters; ++i)
            Bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M%1").arg(i + 1)));
        Program = std::make_unique<TProgram>(Bus, Dir.filePath(QStringLiteral("Settings.ini")));
        Form = &Program->Window();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Form->MeterSet().Meters().size() == std::size_t(meters); }, 5000));
    }
    // Settings.ini sections for meters that measure channel 1, the first of them also the
    // temperature: discovery sets the meters up from them after every device change.
    void WriteMeterSettings(const QStringList& serials) {
        TIniFile ini(Dir.filePath(QStringLiteral("Settings.ini")));
        for (const QString& serial : serials) {
            const bool temperature = serial == serials.front();
            ini.WriteInteger(serial, QStringLiteral("CAP1Mode"), 1);
            ini.WriteBool(serial, QStringLiteral("InternalTempEnabled"), temperature);
            const int image[][2] = {{7, 0x80}, {8, temperature ? 0x81 : 0}, {9, 0x28}, {10, 0xA0}};
            for (const auto& [n, value] : image)
                ini.WriteInteger(serial, QStringLiteral("Reg%1").arg(n), value);
        }
    }
    void WaitForMeters(std::size_t count) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Form->MeterSet().Meters().size() == count; }, 5000));
    }
    std::size_t Index(const QString& serial) const {
        for (std::size_t i = 0; i < Form->MeterSet().Meters().size(); ++i)
            if (Form->MeterSet().Meters()[i]->SerNum() == serial)
                return i;
        return Form->MeterSet().Meters().size();
    }
    QCPGraph* Series(const QString& serial, EChartQuantity quantity) const {
        return Form->ChartArea->Series().Series(Index(serial), quantity);
    }
    // A result of meter at x as a run hands it to the window: each value in the chart of its
    // quantity, in the order of what the meter's image measures, then its elapsed time.
    void Draw(std::size_t meter, std::span<const double> values, double x, std::uint32_t ticks) {
        TRunController& run = Form->Run();
        const auto byQuantity = ValuesByQuantity(
            MeasuredQuantities(Form->MeterSet().Meters()[meter]->RegData()), values);
        for (std::size_t quantity = 0; quantity < byQuantity.size(); ++quantity)
            if (byQuantity[quantity])
                emit run.PointAt(meter, EChartQuantity(quantity), x, *byQuantity[quantity], 0);
        emit run.PointAt(meter, EChartQuantity::Time, x, ticks, 0);
        emit run.TicksMeasured(ticks);
    }
    // One timer-mode measurement of every meter at x: meter Mn reads n pF and 20 + n °C.
    void Measure(int x) {
        for (std::size_t i = 0; i < Form->MeterSet().Meters().size(); ++i) {
            const double n = Form->MeterSet().Meters()[i]->SerNum().mid(1).toDouble();
            const double values[] = {n, 20 + n};
            const auto count = std::size_t(Form->MeterSet().Meters()[i]->ValueCount());
            Draw(i, std::span(values, std::min<std::size_t>(count, 2)), x, 10);
        }
    }

    // What meter i measures; the charts are rebuilt as the meter dialogs do.
    void Configure(std::size_t i, bool cap2, bool temperature, bool resistor) {
        TMeter* meter = Form->MeterSet().Meters()[i];
        meter->SetCAP1Mode(1);
        meter->SetCAP2Mode(cap2 ? 1 : 0);
        meter->SetInternalTempEnabled(temperature);
        meter->SetExternalResistorEnabled(resistor);
        meter->SetRegsFromConfig();
        Form->RebuildCharts();
    }
};

// Plugging meters in and pulling them out keeps every meter's series with its points, colour
// and the user's edits; a meter pulled out keeps its series and goes on in them when it is
// back. The chart editor, loaded before, keeps editing the same series.
TEST_F(WindowChartsTest, SeriesSurviveDeviceChanges) {
    WriteMeterSettings({QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")});
    Start(2);
    Form->Settings->MaxPointSE->setValue(0);
    for (int x = 1; x <= 3; ++x)
        Measure(x);
    QPointer<QCPGraph> m1 = Series(QStringLiteral("M1"), EChartQuantity::Cap1);
    QPointer<QCPGraph> m2 = Series(QStringLiteral("M2"), EChartQuantity::Cap1);
    QPointer<QCPGraph> m1Temperature = Series(QStringLiteral("M1"), EChartQuantity::Temperature);
    ASSERT_TRUE(m1 && m2 && m1Temperature);
    // Edits as the chart editor makes them.
    m1->setName(QStringLiteral("probe 1"));
    m2->setPen(QPen(Qt::magenta, 4));
    m2->setVisible(false);
    const QPen m1Pen = m1->pen();
    Form->ChartEditorDialog->Load(Form->ChartArea->CapacitanceChart);

    auto m3 = std::make_shared<TVirtualMeter>(QStringLiteral("M3"));
    Bus.Plug(m3);
    ASSERT_NO_FATAL_FAILURE(WaitForMeters(3));
    ASSERT_EQ(Series(QStringLiteral("M1"), EChartQuantity::Cap1), m1);
    ASSERT_EQ(Series(QStringLiteral("M2"), EChartQuantity::Cap1), m2);
    EXPECT_EQ(m1->name(), QStringLiteral("probe 1"));
    EXPECT_EQ(m1->pen(), m1Pen);
    EXPECT_EQ(m2->pen(), QPen(Qt::magenta, 4));
    EXPECT_FALSE(m2->visible());
    EXPECT_EQ(Points(m1), std::vector<TPoint>({{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(Points(m1Temperature), std::vector<TPoint>({{1, 21}, {2, 21}, {3, 21}}));
    EXPECT_EQ(Points(m2).size(), 3u);
    QStringList listOrder;
    for (const TMeter* meter : Form->MeterSet().Meters())
        listOrder << (meter->SerNum() == QLatin1String("M1") ? QStringLiteral("probe 1")
                                                             : "CAP1." + meter->SerNum());
    EXPECT_EQ(Titles(Form->ChartArea->CapacitanceChart), listOrder);
    const QColor m3Colour = Series(QStringLiteral("M3"), EChartQuantity::Cap1)->pen().color();
    EXPECT_NE(m3Colour, m1Pen.color());
    EXPECT_NE(m3Colour, QColor(Qt::magenta));
    // The open editor still edits M1's series.
    Form->ChartEditorDialog->SeriesLB->setCurrentRow(0);
    Form->ChartEditorDialog->TitleEd->setText(QStringLiteral("probe A"));
    Form->ChartEditorDialog->TitleEdChange();
    EXPECT_EQ(m1->name(), QStringLiteral("probe A"));

    // M2 pulled out: its series stays as it was while the others go on.
    std::shared_ptr<TVirtualHidDevice> m2Meter;
    for (const auto& device : Bus.PluggedDevices())
        if (device->Serial() == QLatin1String("M2"))
            m2Meter = device;
    ASSERT_TRUE(m2Meter);
    Bus.Unplug(m2Meter);
    ASSERT_NO_FATAL_FAILURE(WaitForMeters(2));
    Measure(4);
    ASSERT_EQ(Form->ChartArea->CapacitanceChart->graphCount(), 3);
    EXPECT_TRUE(Form->ChartArea->CapacitanceChart->hasPlottable(m2));
    EXPECT_EQ(Points(m2).size(), 3u);
    EXPECT_EQ(Points(m1).back(), (TPoint{4, 1}));

    // Back again, it goes on in the same series.
    Bus.Plug(m2Meter);
    ASSERT_NO_FATAL_FAILURE(WaitForMeters(3));
    ASSERT_EQ(Series(QStringLiteral("M2"), EChartQuantity::Cap1), m2);
    Measure(5);
    EXPECT_EQ(Points(m2), std::vector<TPoint>({{1, 2}, {2, 2}, {3, 2}, {5, 2}}));
    EXPECT_EQ(Series(QStringLiteral("M3"), EChartQuantity::Cap1)->pen().color(), m3Colour);

    // A series the user deleted stays deleted.
    Form->ChartArea->TemperatureChart->removeGraph(m1Temperature);
    Bus.Unplug(m3);
    ASSERT_NO_FATAL_FAILURE(WaitForMeters(2));
    EXPECT_EQ(Form->ChartArea->TemperatureChart->graphCount(), 0);
    EXPECT_TRUE(Form->ChartArea->TemperatureChart->isHidden());
    EXPECT_EQ(Form->ChartArea->CapacitanceChart->graphCount(), 3) << "M3's series stays";
}

TEST_F(WindowChartsTest, PointLimitKeepsTheNewestMeasurements) {
    Start(1);
    Configure(0, false, true, false);
    for (const int limit : {500, 0}) {
        Form->ClearBtnClick();
        Form->Settings->MaxPointSE->setValue(limit);
        for (int i = 1; i <= 600; ++i) {
            const double values[] = {1.5, 20.0};
            Draw(0, values, i, 40);
        }
        for (const QCustomPlot* chart :
             {Form->ChartArea->CapacitanceChart, Form->ChartArea->TemperatureChart,
              Form->ChartArea->TimingChart}) {
            const auto points = Points(chart->graph(0));
            ASSERT_EQ(points.size(), limit ? 500u : 600u) << chart->objectName().toStdString();
            EXPECT_EQ(points.front().Key, limit ? 101 : 1);
            EXPECT_EQ(points.back().Key, 600);
        }
    }
    EXPECT_EQ(Form->Settings->TicksLabel->text(), QStringLiteral("40"));
}

// The list's click opens the channel dialog and its double click the register dialog, only
// while idle; the charts are rebuilt only when what a meter draws has changed.
TEST_F(WindowChartsTest, MeterDialogsRebuildTheChartsOnlyWhenWhatIsDrawnChanged) {
    Start(1);
    Configure(0, false, false, false);
    Form->Settings->MeterList->setCurrentRow(0);
    Form->Run().SetLogFileName(Dir.filePath(QStringLiteral("run.txt")));
    Form->StartBtnClick();
    ASSERT_TRUE(Form->Run().Running());
    // While running: no dialog, and so nothing to close.
    Form->MeterListClick();
    Form->MeterListDblClick();
    Form->StopBtnClick();
    const double values[] = {1.0};
    Form->ClearBtnClick();
    Draw(0, values, 1, 10);
    ASSERT_EQ(Form->ChartArea->CapacitanceChart->graph(0)->dataCount(), 1);

    // Closed untouched: the points stay.
    QTimer::singleShot(0, Form->ChannelConfigDialog, &QDialog::reject);
    Form->MeterListClick();
    QTimer::singleShot(0, Form->RegSetDialog, &QDialog::reject);
    Form->MeterListDblClick();
    EXPECT_EQ(Form->ChartArea->CapacitanceChart->graph(0)->dataCount(), 1);

    // The temperature sensor switched on in the channel dialog: a rebuild with its series.
    QTimer::singleShot(0, Form->ChannelConfigDialog, [this] {
        Form->ChannelConfigDialog->InternalTempEnabledCB->setChecked(true);
        Form->ChannelConfigDialog->reject();
    });
    Form->MeterListClick();
    EXPECT_TRUE(Form->MeterSet().Meters()[0]->InternalTempEnabled());
    EXPECT_EQ(Titles(Form->ChartArea->TemperatureChart), QStringList({"Temp.M1    "}));
    EXPECT_EQ(Form->ChartArea->CapacitanceChart->graph(0)->dataCount(), 1)
        << "the other series keep their points";

    // Channel 2 switched on in the register dialog: a second capacitance series.
    QTimer::singleShot(0, Form->RegSetDialog, [this] {
        Form->RegSetDialog->CAP2EN_CB->setChecked(true);
        Form->RegSetDialog->reject();
    });
    Form->MeterListDblClick();
    EXPECT_EQ(Titles(Form->ChartArea->CapacitanceChart), QStringList({"CAP1.M1", "CAP2.M1"}));
}

TEST_F(WindowChartsTest, LayoutFollowsWhatTheMetersMeasure) {
    Start(2);
    Configure(0, false, false, false);
    Configure(1, false, false, false);
    EXPECT_FALSE(Form->ChartArea->CapacitanceChart->isHidden());
    EXPECT_TRUE(Form->ChartArea->TemperatureChart->isHidden() &&
                Form->ChartArea->ResistanceChart->isHidden());
    EXPECT_TRUE(Form->ChartArea->LowerPanel()->isHidden())
        << "the capacitance chart takes the space";
    EXPECT_TRUE(Form->ChartArea->handle(1)->isHidden());

    // A temperature sensor switched on: a new, empty series and the lower panel.
    const double values[] = {1.0};
    Draw(1, values, 1, 10);
    Configure(1, false, true, true);
    EXPECT_EQ(Titles(Form->ChartArea->TemperatureChart), QStringList({"Temp.M2    "}));
    EXPECT_EQ(Form->ChartArea->TemperatureChart->graph(0)->dataCount(), 0);
    EXPECT_EQ(Form->ChartArea->CapacitanceChart->graph(1)->dataCount(), 1)
        << "a rebuild keeps the points";
    EXPECT_FALSE(Form->ChartArea->LowerPanel()->isHidden());
    EXPECT_FALSE(Form->ChartArea->handle(1)->isHidden());
    EXPECT_FALSE(Form->ChartArea->LowerSplitter()->handle(1)->isHidden());

    // Meters pulled out leave their series until Clear.
    for (const auto& device : Bus.PluggedDevices())
        Bus.Unplug(device);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->MeterSet().Meters().empty(); }, 5000));
    EXPECT_FALSE(Form->ChartArea->CapacitanceChart->isHidden() ||
                 Form->ChartArea->TemperatureChart->isHidden());
    Form->ClearBtnClick();
    EXPECT_TRUE(Form->ChartArea->CapacitanceChart->isHidden() &&
                Form->ChartArea->TemperatureChart->isHidden() &&
                Form->ChartArea->ResistanceChart->isHidden());

    EXPECT_TRUE(Form->ChartArea->TimingChart->isHidden())
        << "the timing chart shows only on request";
    Form->Settings->ShowTicksCB->setChecked(true);
    EXPECT_FALSE(Form->ChartArea->TimingChart->isHidden());
}

} // namespace
