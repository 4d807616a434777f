#include "app/window/MainWindow.h"
#include "app/window/Program.h"
#include "charts/ChartArea.h"
#include "link/hid/VirtualHidBus.h"
#include "model/IniFile.h"
#include "sim/VirtualMeter.h"
#include "tests/support/ContextMenu.h"
#include "tests/support/ScriptedPrompts.h"

#include <QDateTime>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The readout's lines as the user reads them.
QStringList ReadoutLines(const TChart& chart) {
    if (chart.Readout()->isHidden())
        return {};
    QTextDocument text;
    text.setHtml(chart.Readout()->text());
    QStringList lines = text.toPlainText().split(u'\n');
    // Each line starts with the series' colour mark.
    for (QString& line : lines)
        line = line.mid(line.indexOf(u' ') + 1);
    return lines;
}

void MovePointer(TChart& chart, QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, pos, chart.mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
}

// The pointer over the chart's time key, halfway up the plot.
void PointTo(TChart& chart, double key) {
    MovePointer(chart, QPoint(int(std::lround(chart.xAxis->coordToPixel(key))),
                              chart.axisRect()->center().y()));
}

class ChartAreaTest : public testing::Test {
protected:
    TChartArea Area;
    void SetUp() override {
        // A: CAP1 and temperature; B: CAP1.
        Area.Rebuild({{QStringLiteral("A"), true, false, true, false},
                      {QStringLiteral("B"), true, false, false, false}});
        Area.resize(500, 700);
        Area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Area));
    }
    TChartSet& Set() { return Area.Series(); }
};

// The readout tells each shown series' point nearest to the pointer's time, found at both
// ends of the series and beside a gap of points without a value.
TEST_F(ChartAreaTest, ReadoutShowsTheNearestPointOfEachSeries) {
    TChart& chart = *Area.CapacitanceChart;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {1.25, 2.5, nan, nan, 5, 6};
    for (int i = 0; i < 6; ++i)
        Set().Add(0, EChartQuantity::Cap1, i + 1, values[i], 0);
    Set().Add(1, EChartQuantity::Cap1, 4, 7, 0);
    Set().Series(1, EChartQuantity::Cap1)->setName(QStringLiteral("Sample")); // as edited
    chart.SetFollowing(false);
    chart.xAxis->setRange(0, 10);
    chart.ReplotNow();

    const struct {
        double Key;
        const char* Line;
    } cases[] = {
        {0.3, "CAP1.A: 1.25 pF at point 1"}, // before the first point
        {9.5, "CAP1.A: 6 pF at point 6"},    // after the last
        {2.3, "CAP1.A: 2.5 pF at point 2"},   {3.3, "CAP1.A: no value at point 3"}, // in the gap
        {4.4, "CAP1.A: no value at point 4"}, {4.7, "CAP1.A: 5 pF at point 5"}, // beside the gap
    };
    for (const auto& c : cases) {
        PointTo(chart, c.Key);
        EXPECT_EQ(ReadoutLines(chart), QStringList({QLatin1String(c.Line),
                                                    QStringLiteral("Sample (B): 7 pF at point 4")}))
            << c.Key;
    }

    // A hidden series is left out; other charts tell their own unit.
    Set().Series(1, EChartQuantity::Cap1)->setVisible(false);
    PointTo(chart, 1);
    EXPECT_EQ(ReadoutLines(chart), QStringList({"CAP1.A: 1.25 pF at point 1"}));
    Set().Add(0, EChartQuantity::Temperature, 1, 21.5, 0);
    Area.TemperatureChart->ReplotNow();
    PointTo(*Area.TemperatureChart, 1);
    EXPECT_EQ(ReadoutLines(*Area.TemperatureChart), QStringList({"Temp.A: 21.5 °C at point 1"}));

    // New points under a pointer that stands still show at the next redraw.
    chart.xAxis->setRange(0, 10);
    PointTo(chart, 8);
    Set().Add(0, EChartQuantity::Cap1, 8, 8.5, 0);
    chart.ReplotNow();
    EXPECT_EQ(ReadoutLines(chart), QStringList({"CAP1.A: 8.5 pF at point 8"}));

    // Outside the plot, and once the pointer leaves the chart, there is no readout.
    MovePointer(chart, QPoint(2, 2));
    EXPECT_TRUE(chart.Readout()->isHidden());
    PointTo(chart, 1);
    EXPECT_FALSE(chart.Readout()->isHidden());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_TRUE(chart.Readout()->isHidden());
}

// The context menu takes the pointer: the readout goes with its opening and stays away after.
TEST_F(ChartAreaTest, ReadoutGoesWhenTheContextMenuOpens) {
    TChart& chart = *Area.CapacitanceChart;
    for (int i = 1; i <= 10; ++i)
        Set().Add(0, EChartQuantity::Cap1, i, i, 0);
    chart.ReplotNow();
    PointTo(chart, 5);
    ASSERT_TRUE(chart.Readout()->isVisible());
    bool hiddenInMenu = false;
    QTimer::singleShot(0, [&] { hiddenInMenu = chart.Readout()->isHidden(); });
    ChooseFromContextMenu(chart, QStringLiteral("Follow Newest Values"));
    EXPECT_TRUE(hiddenInMenu);
    EXPECT_TRUE(chart.Readout()->isHidden());
}

TEST_F(ChartAreaTest, ReadoutStaysHiddenOverSeriesWithoutPoints) {
    PointTo(*Area.CapacitanceChart, 0);
    EXPECT_TRUE(Area.CapacitanceChart->Readout()->isHidden());
}

// Linked from a chart's context menu, zooming one chart moves the others' time axes once each,
// without handing the change back; following goes together; the choice is kept in [Window].
TEST_F(ChartAreaTest, LinkedTimeAxesFollowEachOther) {
    TChart& cap = *Area.CapacitanceChart;
    TChart& temp = *Area.TemperatureChart;
    for (int i = 1; i <= 100; ++i) {
        Set().Add(0, EChartQuantity::Cap1, i, i % 7, 0);
        Set().Add(0, EChartQuantity::Temperature, i, 20 + i % 3, 0);
    }
    cap.ReplotNow();
    temp.ReplotNow();
    const auto zoom = [](TChart& chart) {
        const QPointF at = chart.axisRect()->center();
        QWheelEvent wheel(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&chart, &wheel);
    };

    // Unlinked, each chart keeps its own view.
    zoom(cap);
    EXPECT_EQ(temp.xAxis->range(), QCPRange(1, 100));
    EXPECT_TRUE(temp.Following());

    // Linking from the zoomed chart brings the other to its view.
    ChooseFromContextMenu(cap, QStringLiteral("Link Time Axes"));
    ASSERT_TRUE(Area.AxisLink().Linked());
    EXPECT_EQ(temp.xAxis->range(), cap.xAxis->range());
    EXPECT_FALSE(temp.Following());

    QSignalSpy capChanges(cap.xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged));
    QSignalSpy tempChanges(temp.xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged));
    zoom(temp);
    EXPECT_EQ(cap.xAxis->range(), temp.xAxis->range());
    EXPECT_EQ(capChanges.count(), 1);
    EXPECT_EQ(tempChanges.count(), 1) << "no change handed back";
    EXPECT_EQ(Area.ResistanceChart->xAxis->range(), QCPRange(0, 5)) << "not shown: left alone";

    // Follow newest in one chart: both follow, each to its newest values.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(&temp, &home);
    EXPECT_TRUE(cap.Following());
    EXPECT_EQ(cap.xAxis->range(), QCPRange(1, 100));

    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    {
        TIniFile ini(iniName);
        Area.SavePlacement(ini);
    }
    TChartArea restored;
    restored.RestorePlacement(TIniFile(iniName));
    EXPECT_TRUE(restored.AxisLink().Linked());

    // Unlinked again, zooming stays in its chart.
    ChooseFromContextMenu(temp, QStringLiteral("Link Time Axes"));
    EXPECT_FALSE(Area.AxisLink().Linked());
    zoom(cap);
    EXPECT_TRUE(temp.Following());
}

// Linked, one time stands at one place in every shown chart: the plot areas line up whatever
// the width of the value labels, also beside a legend right of one plot.
TEST_F(ChartAreaTest, LinkedChartsLineUpTheirPlotAreas) {
    TChart& cap = *Area.CapacitanceChart;
    TChart& temp = *Area.TemperatureChart;
    for (int i = 1; i <= 100; ++i) {
        Set().Add(0, EChartQuantity::Cap1, i, 123456.789 + i % 7 * 1000.25, 0);
        Set().Add(0, EChartQuantity::Temperature, i, 20 + i % 3, 0);
    }
    const auto edges = [&](TChart& chart) {
        const QRect plot = chart.axisRect()->rect();
        return std::pair(chart.mapTo(&Area, plot.topLeft()).x(),
                         chart.mapTo(&Area, plot.topRight()).x());
    };
    const auto draw = [&] {
        for (int i = 0; i < 2; ++i) {
            cap.ReplotNow();
            temp.ReplotNow();
        }
    };
    Area.AxisLink().SetLinked(true);
    draw();
    EXPECT_EQ(edges(cap), edges(temp));
    temp.SetLegendPlace(ELegendPlace::Right);
    draw();
    EXPECT_EQ(edges(cap), edges(temp));
    EXPECT_LT(edges(temp).second, temp.mapTo(&Area, QPoint(temp.width(), 0)).x() - 40)
        << "room for the legend";
    // Unlinked, each chart takes the room it needs.
    Area.AxisLink().SetLinked(false);
    draw();
    EXPECT_NE(edges(cap), edges(temp));
}

// The time axis puts known points where they belong: at their point numbers, at the time since
// the run's start, at the clock time. Tick labels and the readout count as the axis does;
// charts whose point numbers differ line up by time when linked; a moved view keeps showing
// the same points when the axis changes; the choice is kept in [Window].
TEST_F(ChartAreaTest, TimeAxisPlacesPointsAtTheirTimes) {
    TChart& cap = *Area.CapacitanceChart;
    TChart& temp = *Area.TemperatureChart;
    const std::int64_t startMs =
        QDateTime(QDate(2026, 12, 11), QTime(14, 0, 0)).toMSecsSinceEpoch();
    Set().RunStarting(startMs);
    // CAP1 every 1.5 s, the temperature every 3 s: point 10 of one and 5 of the other at 15 s.
    for (int i = 1; i <= 40; ++i)
        Set().Add(0, EChartQuantity::Cap1, i, i, 0, startMs + i * 1500);
    for (int i = 1; i <= 20; ++i)
        Set().Add(0, EChartQuantity::Temperature, i, 20 + i, 0, startMs + i * 3000);

    const struct {
        ETimeAxis Axis;
        double Cap10Key; // where CAP1's point 10 stands
        double Temp5Key;
        const char* Readout;
        const char* Label; // every tick label has this form
    } cases[] = {
        {ETimeAxis::Elapsed, 15, 15, "CAP1.A: 10 pF at 0:00:15.000", R"(^0:0\d:\d\d(\.\d+)?$)"},
        {ETimeAxis::Clock, double(startMs) / 1000 + 15, double(startMs) / 1000 + 15,
         "CAP1.A: 10 pF at 14:00:15.000", R"(^14:0\d:\d\d(\.\d+)?$)"},
        {ETimeAxis::PointNumber, 10, 5, "CAP1.A: 10 pF at point 10", R"(^\d+$)"},
    };
    for (const auto& c : cases) {
        ChooseFromContextMenu(cap, TimeAxisCaption(c.Axis));
        EXPECT_EQ(Set().TimeAxis(), c.Axis);
        cap.ReplotNow();
        temp.ReplotNow();
        EXPECT_DOUBLE_EQ(Set().Series(0, EChartQuantity::Cap1)->dataMainKey(9), c.Cap10Key);
        EXPECT_DOUBLE_EQ(Set().Series(0, EChartQuantity::Temperature)->dataMainKey(4), c.Temp5Key);
        PointTo(cap, c.Cap10Key);
        EXPECT_EQ(ReadoutLines(cap), QStringList({QLatin1String(c.Readout)}));
        const QRegularExpression label{QLatin1String(c.Label)};
        ASSERT_FALSE(cap.xAxis->tickVectorLabels().isEmpty());
        for (const QString& text : cap.xAxis->tickVectorLabels())
            EXPECT_TRUE(label.match(text).hasMatch()) << text.toStdString();
    }

    // Linked on the elapsed time, the temperature chart shows the time the CAP1 chart shows.
    ChooseFromContextMenu(cap, TimeAxisCaption(ETimeAxis::Elapsed));
    ChooseFromContextMenu(cap, QStringLiteral("Link Time Axes"));
    cap.SetFollowing(false);
    cap.xAxis->setRange(10, 20);
    EXPECT_EQ(temp.xAxis->range(), QCPRange(10, 20));
    PointTo(temp, 15);
    EXPECT_EQ(ReadoutLines(temp), QStringList({"Temp.A: 25 °C at 0:00:15.000"}));

    // Back on point numbers, the view shows the points it showed: CAP1's at 10.5 and 19.5 s.
    ChooseFromContextMenu(cap, TimeAxisCaption(ETimeAxis::PointNumber));
    EXPECT_EQ(cap.xAxis->range(), QCPRange(7, 13));

    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    ChooseFromContextMenu(cap, TimeAxisCaption(ETimeAxis::Clock));
    {
        TIniFile ini(iniName);
        Area.SavePlacement(ini);
    }
    EXPECT_EQ(
        TIniFile(iniName).ReadString(QStringLiteral("Window"), QStringLiteral("TimeAxis"), {}),
        QStringLiteral("Clock"));
    TChartArea restored;
    restored.RestorePlacement(TIniFile(iniName));
    EXPECT_EQ(restored.Series().TimeAxis(), ETimeAxis::Clock);
    TIniFile(iniName).WriteString(QStringLiteral("Window"), QStringLiteral("TimeAxis"),
                                  QStringLiteral("Sundial"));
    restored.RestorePlacement(TIniFile(iniName));
    EXPECT_EQ(restored.Series().TimeAxis(), ETimeAxis::PointNumber);
}

// Ticks stand at whole steps of the unit their labels show, so no label is rounded; point
// numbers are whole.
TEST(TimeTicksTest, TicksLieOnWholeStepsOfTheUnitShown) {
    const QLocale c = QLocale::c();
    const struct {
        QSharedPointer<QCPAxisTicker> Ticker;
        QCPRange Range;
        double Unit; // every tick is a whole number of these
    } cases[] = {
        // 2.5 s would be the library's step here, labelled :02, :05, :07.
        {QSharedPointer<TElapsedTicker>::create(), QCPRange(0, 12.5), 1},
        {QSharedPointer<TElapsedTicker>::create(), QCPRange(100, 100 + 12.5 * 60), 60},
        {QSharedPointer<TElapsedTicker>::create(), QCPRange(0, 1.25), 0.1},
        {QSharedPointer<TClockTicker>::create(), QCPRange(1.8e9, 1.8e9 + 12.5), 1},
        {QSharedPointer<TClockTicker>::create(), QCPRange(1.8e9, 1.8e9 + 12.5 * 60), 60},
        // The library would tick 0.5 apart here: points 1.5 and 2.5 do not exist.
        {QSharedPointer<TPointNumberTicker>::create(), QCPRange(0, 3), 1},
        {QSharedPointer<TPointNumberTicker>::create(), QCPRange(0, 3000), 1},
    };
    for (const auto& [ticker, range, unit] : cases) {
        QVector<double> ticks;
        QVector<double> subTicks;
        QVector<QString> labels;
        ticker->generate(range, c, u'g', 6, ticks, &subTicks, &labels);
        ASSERT_GE(ticks.size(), 2);
        const double step = ticks[1] - ticks[0];
        EXPECT_NEAR(std::remainder(step, unit), 0, 1e-9) << step;
        for (const double tick : ticks)
            EXPECT_NEAR(std::remainder(tick, step), 0, 1e-6 * step) << tick;
        if (ticker.dynamicCast<TPointNumberTicker>()) {
            for (const double tick : subTicks)
                EXPECT_NEAR(std::remainder(tick, 1), 0, 1e-6) << tick;
        }
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    }
}

// The elapsed time counts from this run's start, as the status bar does; the line breaks
// between two runs instead of running across the idle time; a view zoomed out beyond any time
// still finds its points.
TEST_F(ChartAreaTest, ElapsedTimeCountsFromThisRunAndRunsAreApart) {
    TChart& cap = *Area.CapacitanceChart;
    const std::int64_t firstMs =
        QDateTime(QDate(2026, 12, 11), QTime(14, 0, 0)).toMSecsSinceEpoch();
    const std::int64_t secondMs = firstMs + 600'000;
    Set().SetTimeAxis(ETimeAxis::Elapsed);
    Set().RunStarting(firstMs);
    for (int i = 1; i <= 3; ++i)
        Set().Add(0, EChartQuantity::Cap1, i, 10, 0, firstMs + i * 1000);
    Set().RunStarting(secondMs);
    for (int i = 4; i <= 6; ++i)
        Set().Add(0, EChartQuantity::Cap1, i, 20, 0, secondMs + (i - 3) * 1000);

    const QCPGraph& series = *Set().Series(0, EChartQuantity::Cap1);
    ASSERT_EQ(series.dataCount(), 7);
    EXPECT_DOUBLE_EQ(series.dataMainKey(4), 1); // this run's first point, 1 s after its start
    EXPECT_DOUBLE_EQ(series.dataMainKey(2), 3 - 600);
    EXPECT_TRUE(std::isnan(series.data()->at(3)->value)); // the break between the runs
    EXPECT_EQ(series.data()->at(3)->key, 3);              // point numbers do not go back for it
    PointTo(cap, 2);
    EXPECT_EQ(ReadoutLines(cap), QStringList({"CAP1.A: 20 pF at 0:00:02.000"}));
    cap.ReplotNow();
    EXPECT_EQ(cap.xAxis->range().upper, 3);

    // A second run that has no points yet makes no second break.
    Set().RunStarting(secondMs + 60'000);
    Set().RunStarting(secondMs + 120'000);
    EXPECT_EQ(series.dataCount(), 8);

    for (const double far : {1e300, -1e300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(series.findBegin(far, false), far > 0 ? series.dataCount() : 0) << far;
        EXPECT_EQ(series.findEnd(far, false), far > 0 ? series.dataCount() : 0) << far;
    }
}

// The panel shows each meter's newest values, once per showing however many arrive, and
// never passes off a run's values as the next run's.
TEST(ValuesPanelTest, ShowsTheNewestValuesAtMostTenTimesASecond) {
    const QDateTime measured(QDate(2026, 12, 11), QTime(14, 3, 5));
    TValuesPanel panel([&] { return measured.toMSecsSinceEpoch(); });
    panel.RunStarted();
    panel.ShowChanges();
    EXPECT_EQ(panel.StateText(), QStringLiteral("Waiting for the meters' first values."));
    EXPECT_FALSE(panel.ShowPending()) << "no timer while nothing changes";

    for (int i = 0; i < 1000; ++i)
        panel.Note(QStringLiteral("M2"), EChartQuantity::Cap1, i);
    panel.Note(QStringLiteral("M1"), EChartQuantity::Temperature, 21.5);
    panel.Note(QStringLiteral("M1"), EChartQuantity::Time, 10); // elapsed time: no measurement
    panel.Note(QStringLiteral("M1"), EChartQuantity::Cap1, 1.25);
    EXPECT_TRUE(panel.ShownRows().isEmpty()) << "shown by the timer, not per value";
    EXPECT_TRUE(panel.ShowPending());
    panel.ShowChanges();
    // A fixed number of decimals per quantity: a value keeps its width as it changes.
    QStringList rows = {"M1 CAP1 1.25000 pF 14:03:05", "M1 Temperature 21.50 °C 14:03:05",
                        "M2 CAP1 999.00000 pF 14:03:05"};
    EXPECT_EQ(panel.ShownRows(), rows);
    EXPECT_TRUE(panel.StateText().isEmpty());
    EXPECT_FALSE(panel.ShowPending());
    const QLabel* m2Value = panel.findChildren<QLabel*>()[0]; // replaced below
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->text() == QLatin1String("999.00000"))
            m2Value = label;
    const QColor black = m2Value->palette().color(QPalette::WindowText);

    // A pulled-out meter's values stay, greyed and marked, while the others go on.
    panel.SetConnected({QStringLiteral("M1")});
    panel.ShowChanges();
    rows[2] = "M2 CAP1 999.00000 pF 14:03:05, unplugged";
    EXPECT_EQ(panel.ShownRows(), rows);
    EXPECT_NE(m2Value->palette().color(QPalette::WindowText), black);

    // After the stop the values stay as the last run's; the next run starts without them.
    panel.RunStopped();
    panel.ShowChanges();
    EXPECT_EQ(panel.ShownRows(), rows);
    EXPECT_EQ(panel.StateText(), QStringLiteral("The run has stopped: these are its last values."));
    panel.RunStarted();
    panel.ShowChanges();
    EXPECT_TRUE(panel.ShownRows().isEmpty());
}

// Through the window: the Settings menu shows the panel, the run's points fill it, and the
// panel and the axis link come back at the next start.
TEST(ValuesWindowTest, MenuShowsThePanelAndTheWindowKeepsIt) {
    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    TScriptedPrompts prompts;
    TVirtualHidBus bus;
    bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M1")));
    {
        TProgram program(bus, iniName);
        TMainWindow& form = program.Window();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.MeterSet().Meters().size() == 1; }, 5000));
        EXPECT_FALSE(form.ValuesDock->isVisible());
        const QList<QAction*> menus = form.menuBar()->actions();
        const auto settings = std::find_if(menus.begin(), menus.end(), [](const QAction* menu) {
            return menu->text() == QStringLiteral("&Settings");
        });
        ASSERT_NE(settings, menus.end());
        EXPECT_TRUE((*settings)->menu()->actions().contains(form.ShowValuesAction));
        form.ShowValuesAction->trigger();
        EXPECT_TRUE(form.ValuesDock->isVisible());

        emit form.Run().PointAt(0, EChartQuantity::Cap1, 1, 1.25, 0);
        emit form.Run().PointNext(0, EChartQuantity::Cap2, 2.5, 0);
        form.Values->ShowChanges();
        const QStringList rows = form.Values->ShownRows();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_TRUE(rows[0].startsWith(QStringLiteral("M1 CAP1 1.25000 pF")))
            << rows[0].toStdString();
        EXPECT_TRUE(rows[1].startsWith(QStringLiteral("M1 CAP2 2.50000 pF")))
            << rows[1].toStdString();
        form.ChartArea->AxisLink().SetLinked(true);
        form.close();
    }
    TProgram program(bus, iniName);
    TMainWindow& form = program.Window();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.ValuesDock->isVisible());
    EXPECT_TRUE(form.ShowValuesAction->isChecked());
    EXPECT_TRUE(form.ChartArea->AxisLink().Linked());
}

// At the default size the panel fits: nothing of the window is squeezed below what it needs to
// show its texts, not the settings panel's buttons, not the charts, not the large values. The
// window grows where its screen has room, and the panel floats beside it where it has not.
TEST(ValuesWindowTest, ThePanelFitsAtTheDefaultSize) {
    QTemporaryDir dir;
    TScriptedPrompts prompts;
    TVirtualHidBus bus;
    bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("M1")));
    TProgram program(bus, dir.filePath(QStringLiteral("Settings.ini")));
    TMainWindow& form = program.Window();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.MeterSet().Meters().size() == 1; }, 5000));
    const int settingsWidth = form.Settings->width();
    form.ShowValuesAction->trigger();
    emit form.Run().PointAt(0, EChartQuantity::Cap1, 1, -1234.56789, 0);
    form.Values->ShowChanges();
    QCoreApplication::processEvents();
    EXPECT_GE(form.Settings->width(), settingsWidth) << "the settings panel keeps its width";
    EXPECT_GE(form.Settings->width(), form.Settings->minimumSizeHint().width());
    EXPECT_GE(form.Values->width(), form.Values->sizeHint().width()) << "no value is cut off";
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form.geometry())) << "the window stays on its screen";
    if (form.ValuesDock->isFloating()) {
        EXPECT_TRUE(screen.contains(form.ValuesDock->geometry()));
    }
}

} // namespace
