#include "charts/ChartSet.h"

#include "charts/Chart.h"
#include "model/Meter.h"
#include "tests/charts/ChartInspection.h"
#include "tests/support/ContextMenu.h"
#include "tests/support/ScriptedPrompts.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The first bytes of a file, which name its format.
std::string Head(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.read(4).toStdString() : std::string();
}

QStringList LegendTitles(const QCustomPlot* chart) {
    QStringList titles;
    for (int i = 0; i < chart->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(chart->legend->item(i)))
            titles << item->plottable()->name();
    return titles;
}

// The four charts alone, without a window.
class ChartSetTest : public testing::Test {
protected:
    TChart Capacitance{QStringLiteral("Capacitance [pF]")};
    TChart Temperature{QStringLiteral("Temperature [°C]")};
    TChart Resistance{QStringLiteral("Resistance [Ohm]")};
    TChart Timing{QStringLiteral("Time [ms]")};
    TChartSet Set{&Capacitance, &Temperature, &Resistance, &Timing};
};

TEST_F(ChartSetTest, SeriesFollowTheMetersListOrder) {
    Set.Rebuild({{QStringLiteral("A"), true, true, true, false},
                 {QStringLiteral("B"), true, false, false, true},
                 {QStringLiteral("C"), false, true, true, false}});
    EXPECT_EQ(Titles(&Capacitance), QStringList({"CAP1.A", "CAP2.A", "CAP1.B", "CAP2.C"}));
    EXPECT_EQ(Titles(&Temperature), QStringList({"Temp.A    ", "Temp.C    "}));
    EXPECT_EQ(Titles(&Resistance), QStringList({"Res.B    "}));
    EXPECT_EQ(Titles(&Timing), QStringList({"Time.A    ", "Time.B    ", "Time.C    "}));
    for (const QCustomPlot* chart : {&Capacitance, &Temperature, &Resistance, &Timing})
        for (int i = 0; i < chart->graphCount(); ++i)
            EXPECT_EQ(chart->graph(i)->pen().width(), 2);

    // C's temperatures go to the second temperature series, B's CAP1 to the third.
    Set.Add(2, EChartQuantity::Temperature, 1, 21.5, 0);
    Set.Add(1, EChartQuantity::Cap1, 1, 2.5, 0);
    Set.Add(1, EChartQuantity::Temperature, 1, 99, 0); // B has none: dropped
    EXPECT_EQ(Points(Temperature.graph(1)), std::vector<TPoint>({{1, 21.5}}));
    EXPECT_TRUE(Points(Temperature.graph(0)).empty());
    EXPECT_EQ(Points(Capacitance.graph(2)), std::vector<TPoint>({{1, 2.5}}));

    // Fast mode numbers each series' points on its own.
    Set.AddNext(0, EChartQuantity::Cap2, 5, 0);
    Set.AddNext(0, EChartQuantity::Cap2, 6, 0);
    Set.AddNext(0, EChartQuantity::Cap1, 7, 0);
    EXPECT_EQ(Points(Capacitance.graph(1)), std::vector<TPoint>({{1, 5}, {2, 6}}));
    EXPECT_EQ(Points(Capacitance.graph(0)), std::vector<TPoint>({{1, 7}}));

    Set.Clear();
    EXPECT_EQ(Set.SeriesPos(0, EChartQuantity::Cap2), 0);
    EXPECT_TRUE(Points(Capacitance.graph(1)).empty());
    EXPECT_EQ(Capacitance.graphCount(), 4) << "Clear keeps the series";
}

TEST_F(ChartSetTest, DeletedSeriesDropsItsPointsAndTheOthersGoOn) {
    const TMeterSeries a{QStringLiteral("A"), true, false, true, false};
    const TMeterSeries b{QStringLiteral("B"), true, false, true, false};
    Set.Rebuild({a, b});
    Temperature.removeGraph(Temperature.graph(0)); // as the chart editor deletes it
    Set.Add(0, EChartQuantity::Temperature, 1, 20, 0);
    Set.AddNext(0, EChartQuantity::Temperature, 20, 10);
    Set.Limit(0, EChartQuantity::Temperature, 10);
    Set.Add(1, EChartQuantity::Temperature, 1, 30, 0);
    ASSERT_EQ(Temperature.graphCount(), 1);
    EXPECT_EQ(Points(Temperature.graph(0)), std::vector<TPoint>({{1, 30}}));
    EXPECT_EQ(Set.Series(0, EChartQuantity::Temperature), nullptr);

    // Neither a device change, with the meters in another order, nor Clear brings it back.
    Set.Rebuild({b, a});
    Set.Clear();
    Set.Rebuild({a, b});
    EXPECT_EQ(Titles(&Temperature), QStringList({"Temp.B    "}));
    // Switched off and on again, the sensor gets a new series.
    Set.Rebuild({{QStringLiteral("A"), true, false, false, false}, b});
    Set.Rebuild({a, b});
    EXPECT_EQ(Titles(&Temperature), QStringList({"Temp.A    ", "Temp.B    "}));
}

// What the window's tests cannot arrange: a new meter listed before the known ones, a meter
// that is gone keeping its place, and a colour the user gave one series that a new series
// must not take.
TEST_F(ChartSetTest, MetersKeepTheirSeriesByTheirSerialNumbers) {
    const TMeterSeries a{QStringLiteral("A"), true, false, true, false};
    const TMeterSeries b{QStringLiteral("B"), true, false, false, false};
    const TMeterSeries c{QStringLiteral("C"), true, false, false, false};
    const TMeterSeries d{QStringLiteral("D"), true, false, false, false};
    Set.Rebuild({a, b, c});
    Set.Add(1, EChartQuantity::Cap1, 1, 10, 0);
    Set.AddNext(1, EChartQuantity::Cap1, 11, 0);
    Set.AddNext(1, EChartQuantity::Cap1, 12, 0);
    QCPGraph* bCap1 = Set.Series(1, EChartQuantity::Cap1);
    // The user gives B the colour that a fourth series would have had, and hides it.
    TChart scratch{QString()};
    for (int i = 0; i < 4; ++i)
        scratch.AddSeries(QString(), QSharedPointer<TSeriesData>::create());
    const QColor fourth = scratch.graph(3)->pen().color();
    bCap1->setPen(QPen(fourth, 5));
    bCap1->setVisible(false);

    // B pulled out, D plugged in ahead of the others.
    Set.Rebuild({d, a, c});
    EXPECT_EQ(Titles(&Capacitance), QStringList({"CAP1.D", "CAP1.A", "CAP1.B", "CAP1.C"}));
    EXPECT_EQ(LegendTitles(&Capacitance), Titles(&Capacitance));
    QSet<QRgb> colours;
    for (int i = 0; i < Capacitance.graphCount(); ++i)
        colours.insert(Capacitance.graph(i)->pen().color().rgb());
    EXPECT_EQ(colours.size(), 4) << "D's colour is one that no other series shows";
    EXPECT_EQ(Set.Series(1, EChartQuantity::Cap1), Capacitance.graph(1)) << "A is listed second";
    EXPECT_EQ(Titles(&Timing),
              QStringList({"Time.D    ", "Time.A    ", "Time.B    ", "Time.C    "}));

    // B back, now listed last: the same series, edits, points and counter.
    Set.Rebuild({d, a, c, b});
    EXPECT_EQ(Titles(&Capacitance), QStringList({"CAP1.D", "CAP1.A", "CAP1.C", "CAP1.B"}));
    EXPECT_EQ(LegendTitles(&Capacitance), Titles(&Capacitance));
    ASSERT_EQ(Set.Series(3, EChartQuantity::Cap1), bCap1);
    EXPECT_EQ(bCap1->pen(), QPen(fourth, 5));
    EXPECT_FALSE(bCap1->visible());
    Set.AddNext(3, EChartQuantity::Cap1, 13, 0);
    EXPECT_EQ(Points(bCap1), std::vector<TPoint>({{1, 10}, {1, 11}, {2, 12}, {3, 13}}));

    // A quantity no longer measured loses its series; a chart without series hides.
    Temperature.show();
    Set.Rebuild({d, {QStringLiteral("A"), true, false, false, false}, c, b});
    EXPECT_EQ(Temperature.graphCount(), 0);
    EXPECT_TRUE(Temperature.isHidden());

    // Clear drops the series of meters that are gone.
    Set.Rebuild({d, c});
    EXPECT_EQ(Capacitance.graphCount(), 4);
    Set.Clear();
    EXPECT_EQ(Titles(&Capacitance), QStringList({"CAP1.D", "CAP1.C"}));
    Set.Rebuild({});
    EXPECT_EQ(Capacitance.graphCount(), 2);
    Set.Clear();
    EXPECT_EQ(Capacitance.graphCount(), 0);
    EXPECT_TRUE(Capacitance.isHidden());
}

// A new run goes on after the points of the last, in timer mode (the caller's point number)
// and in fast mode (each series' counter), also in a series that is added during the run.
TEST_F(ChartSetTest, ARunContinuesAfterTheLastPoints) {
    const TMeterSeries a{QStringLiteral("A"), true, true, false, false};
    const TMeterSeries b{QStringLiteral("B"), false, false, true, false};
    Set.Rebuild({a});
    EXPECT_EQ(Set.LastX(), 0);
    for (int x = 1; x <= 7; ++x) {
        Set.Add(0, EChartQuantity::Cap1, x, 1, 0);
        Set.Add(0, EChartQuantity::Time, x + 2, 40, 0);
    }
    Set.AddNext(0, EChartQuantity::Cap2, 2, 0);
    EXPECT_EQ(Set.LastX(), 7);
    EXPECT_EQ(Set.LastTimingX(), 9);

    Set.ContinueAfter(Set.LastX(), Set.LastTimingX());
    Set.AddNext(0, EChartQuantity::Cap2, 2, 0);
    Set.AddNext(0, EChartQuantity::Cap1, 1, 0);
    Set.AddNext(0, EChartQuantity::Time, 40, 0);
    Set.Rebuild({a, b});
    Set.AddNext(1, EChartQuantity::Temperature, 20, 0);
    EXPECT_EQ(Points(Set.Series(0, EChartQuantity::Cap2)), std::vector<TPoint>({{1, 2}, {8, 2}}));
    EXPECT_EQ(Points(Set.Series(0, EChartQuantity::Cap1)).back(), (TPoint{8, 1}));
    EXPECT_EQ(Points(Set.Series(0, EChartQuantity::Time)).back(), (TPoint{10, 40}));
    EXPECT_EQ(Points(Set.Series(1, EChartQuantity::Temperature)), std::vector<TPoint>({{8, 20}}));
    EXPECT_EQ(Set.LastX(), 8);

    Set.Clear();
    EXPECT_EQ(Set.LastX(), 0);
    EXPECT_EQ(Set.LastTimingX(), 0);
    Set.AddNext(1, EChartQuantity::Temperature, 20, 0);
    EXPECT_EQ(Points(Set.Series(1, EChartQuantity::Temperature)), std::vector<TPoint>({{1, 20}}));
}

// Drawing waits for the event loop and merges everything added meanwhile; the view follows the
// newest values until the user moves it.
TEST_F(ChartSetTest, RedrawsAreMergedAndTheViewFollowsUntilMoved) {
    Set.Rebuild({{QStringLiteral("A"), true, false, false, false}});
    Capacitance.resize(400, 300);
    Capacitance.show();
    QSignalSpy replots(&Capacitance, &QCustomPlot::afterReplot);
    for (int i = 1; i <= 1000; ++i)
        Set.Add(0, EChartQuantity::Cap1, i, i % 7, 0);
    EXPECT_EQ(replots.count(), 0) << "no redraw per point";
    ASSERT_TRUE(QTest::qWaitFor([&] { return replots.count() > 0; }, 2000));
    QTest::qWait(100);
    EXPECT_LE(replots.count(), 2);
    EXPECT_EQ(Capacitance.xAxis->range(), QCPRange(1, 1000));
    EXPECT_LE(Capacitance.yAxis->range().lower, 0);
    EXPECT_GE(Capacitance.yAxis->range().upper, 6);

    // The wheel zooms: the view stays, and the follow button appears.
    QWheelEvent wheel(QPointF(200, 150), Capacitance.mapToGlobal(QPointF(200, 150)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&Capacitance, &wheel);
    EXPECT_FALSE(Capacitance.Following());
    Capacitance.ReplotNow();
    const QCPRange zoomed = Capacitance.xAxis->range();
    EXPECT_LT(zoomed.size(), 999);
    Set.Add(0, EChartQuantity::Cap1, 2000, 50, 0);
    Capacitance.ReplotNow();
    EXPECT_EQ(Capacitance.xAxis->range(), zoomed);

    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QCoreApplication::sendEvent(&Capacitance, &home);
    EXPECT_TRUE(Capacitance.Following());
    EXPECT_EQ(Capacitance.xAxis->range(), QCPRange(1, 2000));
    EXPECT_GE(Capacitance.yAxis->range().upper, 50);
}

TEST_F(ChartSetTest, SavesSharpImagesAndReportsWhatFails) {
    Set.Rebuild({{QStringLiteral("A"), true, false, false, false}});
    Set.Add(0, EChartQuantity::Cap1, 1, 1, 0);
    Set.Add(0, EChartQuantity::Cap1, 2, 3, 0);
    Capacitance.resize(300, 200);
    Capacitance.show();
    QTemporaryDir dir;
    TScriptedPrompts prompts;
    QSignalSpy saved(&Capacitance, &TChart::ImageSaved);
    // Names that do not say PNG or PDF get the extension of the file type chosen: PNG here.
    prompts.Files = {
        dir.filePath(QStringLiteral("chart.png")), dir.filePath(QStringLiteral("chart.PDF")),
        dir.filePath(QStringLiteral("missing/chart.png")), dir.filePath(QStringLiteral("plain")),
        dir.filePath(QStringLiteral("run.2026"))};
    for (int i = 0; i < 5; ++i)
        Capacitance.SaveImageAs();
    const QSize size = QImageReader(dir.filePath(QStringLiteral("chart.png"))).size();
    EXPECT_EQ(size, Capacitance.size() * Capacitance.devicePixelRatioF());
    EXPECT_EQ(Head(dir.filePath(QStringLiteral("chart.PDF"))), "%PDF");
    EXPECT_EQ(Head(dir.filePath(QStringLiteral("plain.png"))), "\x89PNG");
    EXPECT_EQ(Head(dir.filePath(QStringLiteral("run.2026.png"))), "\x89PNG");
    ASSERT_EQ(prompts.Errors.size(), 1);
    EXPECT_TRUE(prompts.Errors[0].contains(QStringLiteral("missing")))
        << prompts.Errors[0].toStdString();
    QStringList names;
    for (const QList<QVariant>& signal : saved)
        names << QFileInfo(signal.at(0).toString()).fileName();
    EXPECT_EQ(names, QStringList({"chart.png", "chart.PDF", "plain.png", "run.2026.png"}))
        << "only what was saved is reported";
}

// A view held on points that "Max. Points" has dropped since is not saved as an empty image,
// and the next run's Start brings every chart back to the newest values.
TEST_F(ChartSetTest, AViewWithoutPointsIsNotSavedAndStartFollowsAgain) {
    Set.Rebuild({{QStringLiteral("A"), true, false, true, false}});
    Capacitance.resize(300, 200);
    Capacitance.show();
    for (int x = 1; x <= 100; ++x)
        Set.Add(0, EChartQuantity::Cap1, x, x, 0);
    Capacitance.SetFollowing(false);
    Temperature.SetFollowing(false);
    Capacitance.xAxis->setRange(1, 20);
    for (int x = 101; x <= 200; ++x)
        Set.Add(0, EChartQuantity::Cap1, x, x, 50);
    Capacitance.ReplotNow();
    EXPECT_EQ(Capacitance.xAxis->range(), QCPRange(1, 20)) << "the view is held";

    QTemporaryDir dir;
    TScriptedPrompts prompts;
    prompts.Files = {dir.filePath(QStringLiteral("empty.pdf"))};
    Capacitance.SaveImageAs();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("empty.pdf"))));
    ASSERT_EQ(prompts.Errors.size(), 1);
    EXPECT_TRUE(prompts.Errors[0].contains(QStringLiteral("no points")))
        << prompts.Errors[0].toStdString();

    Set.RunStarting(1'800'000'000'000);
    EXPECT_TRUE(Capacitance.Following());
    EXPECT_TRUE(Temperature.Following());
    Capacitance.ReplotNow();
    EXPECT_EQ(Capacitance.xAxis->range(), QCPRange(151, 200));
}

// Qt's own save dialog: it suggests the chart and the time as the name, and the file type
// chosen in it decides for a name typed without extension.
TEST_F(ChartSetTest, SaveDialogSuggestsANameAndTheChosenTypeDecides) {
    Set.Rebuild({{QStringLiteral("A"), true, false, false, false}});
    Set.Add(0, EChartQuantity::Cap1, 1, 1, 0);
    Capacitance.resize(300, 200);
    Capacitance.show();
    QTemporaryDir dir;
    const bool widgetDialogs = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const auto restore = qScopeGuard(
        [&] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, widgetDialogs); });
    QSignalSpy saved(&Capacitance, &TChart::ImageSaved);

    // Answers the next file dialog: the name it suggests and its folder, then the file type
    // the user picks (by keyboard, as a user would) and the name typed; a null name cancels.
    struct TShown {
        QString Name;
        QString Folder;
    };
    const auto answer = [&](bool pickPdf, const QString& typed) {
        TShown shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* types = box->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            if (!name || !types) {
                ADD_FAILURE() << "not the dialog's own widgets";
                box->reject();
                return;
            }
            shown = {name->text(), box->directory().absolutePath()};
            if (pickPdf)
                QTest::keyClick(types, Qt::Key_Down);
            if (typed.isNull()) {
                box->reject();
                return;
            }
            name->setText(typed);
            static_cast<QDialog*>(box)->accept(); // the dialog's own check of the name
        });
        poll.start(10);
        Capacitance.SaveImageAs();
        return shown;
    };

    const QRegularExpression suggestion(
        QStringLiteral("^capacitance-20\\d\\d-\\d\\d-\\d\\d-\\d{6}\\.(png|pdf)$"));
    const TShown first = answer(true, dir.filePath(QStringLiteral("plain")));
    EXPECT_TRUE(suggestion.match(first.Name).hasMatch()) << first.Name.toStdString();
    EXPECT_TRUE(first.Name.endsWith(QLatin1String(".png")));
    EXPECT_EQ(Head(dir.filePath(QStringLiteral("plain.pdf"))), "%PDF");
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0].at(0).toString().toStdString(),
              dir.filePath(QStringLiteral("plain.pdf")).toStdString());

    // The next time: the folder of the last image and the type chosen last.
    const TShown second = answer(false, QString());
    EXPECT_TRUE(suggestion.match(second.Name).hasMatch()) << second.Name.toStdString();
    EXPECT_TRUE(second.Name.endsWith(QLatin1String(".pdf")));
    EXPECT_EQ(second.Folder.toStdString(), QFileInfo(dir.path()).absoluteFilePath().toStdString());
    EXPECT_EQ(saved.count(), 1);
}

// The legend starts in the plot's top-left corner, away from the newest values at the right,
// and the context menu moves it out of the plot.
TEST_F(ChartSetTest, LegendLeavesTheNewestValuesFree) {
    Set.Rebuild({{QStringLiteral("A"), true, true, false, false}});
    for (int x = 1; x <= 100; ++x)
        Set.Add(0, EChartQuantity::Cap1, x, x, 0);
    Capacitance.resize(500, 300);
    Capacitance.show();
    const auto rects = [&] {
        Capacitance.replot();
        return std::pair(Capacitance.legend->outerRect(), Capacitance.axisRect()->rect());
    };
    auto [legend, plot] = rects();
    EXPECT_TRUE(plot.contains(legend));
    EXPECT_LT(legend.right(), plot.center().x());
    EXPECT_LT(legend.top(), plot.center().y());

    const struct {
        const char* Entry;
        ELegendPlace Place;
        bool (*Outside)(const QRect& legend, const QRect& plot);
    } cases[] = {
        {"Right of the Plot", ELegendPlace::Right,
         [](const QRect& l, const QRect& p) { return l.left() > p.right(); }},
        {"Above the Plot", ELegendPlace::Above,
         [](const QRect& l, const QRect& p) { return l.bottom() < p.top(); }},
        {"Top Left Corner", ELegendPlace::TopLeft,
         [](const QRect& l, const QRect& p) { return p.contains(l); }},
    };
    for (const auto& c : cases) {
        ChooseFromContextMenu(Capacitance, QLatin1String(c.Entry));
        EXPECT_EQ(Capacitance.LegendPlace(), c.Place) << c.Entry;
        std::tie(legend, plot) = rects();
        EXPECT_TRUE(c.Outside(legend, plot)) << c.Entry;
        EXPECT_EQ(Capacitance.legend->itemCount(), 2) << c.Entry;
        EXPECT_GT(plot.width(), 300) << c.Entry << ": the legend takes only the room it needs";
    }

    // Following, the view leaves the legend a band of its own: falling values start high at
    // the left, where the legend sits, and it covers none of them.
    Set.Clear();
    for (int x = 1; x <= 100; ++x)
        Set.Add(0, EChartQuantity::Cap1, x, 101 - x, 0);
    Capacitance.ReplotNow();
    Capacitance.replot();
    const QRect box = Capacitance.legend->outerRect();
    EXPECT_GT(Capacitance.yAxis->coordToPixel(100), box.bottom());
}

} // namespace
