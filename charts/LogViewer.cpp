/*
 * Shows a log file read-only in the same charts a run draws in. Open reads the header, gives each
 * meter a series for each quantity that has a column, and starts a zero-interval timer. Each tick
 * of that timer runs ReadSlice, which reads rows for up to 25 ms, adds every non-empty value to
 * its meter's series, and updates the progress bar and the problem counts. Loading ends at the end
 * of the file, on a read error or on Cancel, each through EndLoading, which drops the reader;
 * Loading() is true exactly while a reader exists. FinishLoading runs the same slices at once, and
 * Show wraps construction, opening and placement.
 */
#include "charts/LogViewer.h"

#include "charts/ChartArea.h"
#include "core/CsvExport.h"
#include "dialogs/ChartEditor.h"
#include "dialogs/prompts/ErrorReport.h"
#include "dialogs/prompts/FileDialog.h"
#include "dialogs/prompts/ScreenPlacement.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Each slice of reading leaves the event loop the rest of the time: a run in the main window
// and redraws go on.
constexpr int SliceMs = 25;
// Problems told in the tooltip; the rest are counted.
constexpr std::size_t ProblemsShown = 20;

} // namespace

TLogViewer::TLogViewer(QWidget* parent)
    : QMainWindow(parent) {
    // Made a window of its own even with a parent, and deleted when closed, so the pointer that
    // Show returns need not be freed by its caller.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    FCharts = new TChartArea(this);
    setCentralWidget(FCharts);
    // A log holds no elapsed times of the meters.
    FCharts->ShowTimingChart(false);
    FChartEditor = new TChartEditor(this);
    connect(FCharts, &TChartArea::EditRequested, this,
            [this](TChart* chart) { FChartEditor->Edit(chart); });
    connect(FCharts, &TChartArea::ImageSaved, this, [this](const QString& fileName) {
        statusBar()->showMessage(QStringLiteral("Saved %1").arg(fileName), 5000);
    });

    FState = new QLabel(this);
    FState->setObjectName(QStringLiteral("LogState"));
    FProgress = new QProgressBar(this);
    FProgress->setRange(0, 1000);
    FProgress->setMaximumWidth(200);
    FCancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(FCancel, &QPushButton::clicked, this, &TLogViewer::CancelLoading);
    statusBar()->addWidget(FState, 1);
    statusBar()->addPermanentWidget(FProgress);
    statusBar()->addPermanentWidget(FCancel);
    FProgress->hide();
    FCancel->hide();
    BuildMenu();
    resize(900, 700);

    // With interval 0 the timer fires whenever the event loop is idle, one slice per tick; the
    // read error that ReadSlice rethrows after ending the load lands in Guarded.
    FSliceTimer.setInterval(0);
    connect(&FSliceTimer, &QTimer::timeout, this,
            [this] { Guarded(this, [this] { ReadSlice(); }); });
}

TLogViewer::~TLogViewer() = default;

void TLogViewer::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exportCsv = file->addAction(QStringLiteral("&Export CSV..."));
    connect(exportCsv, &QAction::triggered, this, &TLogViewer::ExportCsvAs);
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
}

TLogViewer* TLogViewer::Show(const QString& fileName, ETimeAxis axis, QWidget* parent) {
    // Held in a unique_ptr until shown: if Open throws, the viewer is destroyed unseen and nullptr
    // is returned.
    auto viewer = std::make_unique<TLogViewer>(parent);
    viewer->Charts().Series().SetTimeAxis(axis);
    try {
        viewer->Open(fileName);
    } catch (const std::exception& error) {
        ReportError(parent, error);
        return nullptr;
    }
    if (parent) {
        // Beside the window that opens it, a step further for each one open already, and on
        // its screen; left to itself it would open in the screen's corner, over that window.
        const QWidget* owner = parent->window();
        const auto open = owner->findChildren<TLogViewer*>(Qt::FindDirectChildrenOnly);
        // The step counts the owner's other visible viewers plus one: with two open already the
        // new one sits 32 × 3 = 96 pixels right of and below the owner's corner.
        const int step =
            32 * int(std::count_if(open.begin(), open.end(),
                                   [&](TLogViewer* other) {
                                       return other != viewer.get() && other->isVisible();
                                   }) +
                     1);
        viewer->move(
            OnScreen(QRect(owner->frameGeometry().topLeft() + QPoint(step, step), viewer->size()),
                     owner->screen())
                .topLeft());
    }
    viewer->show();
    return viewer.release();
}

void TLogViewer::Open(const QString& fileName) {
    // The reader is made before any member changes, so a file that cannot be read leaves the
    // viewer's file name, header and reader as they were.
    auto reader = std::make_unique<TLogReader>(fileName);
    FFileName = fileName;
    FHeader = reader->Header();
    // Replacing the reader drops any load still under way; the running timer reads on from the new
    // one.
    FReader = std::move(reader);
    FRows = 0;
    FProblemCount = 0;
    FDamagedLines = 0;
    FProblems.clear();
    FEnding.clear();
    setWindowTitle(
        QStringLiteral("Dielo Meter - %1 (read only)").arg(QFileInfo(fileName).fileName()));

    // The meters' series as a run draws them: each quantity that has a column.
    std::vector<TMeterSeries> meters;
    for (const TLogMeterHeader& meter : FHeader.Meters)
        meters.push_back({meter.Serial});
    // column.Meter indexes the header's meter list; any quantity other than CAP1, CAP2 or
    // temperature sets the resistance series.
    for (const TLogColumn& column : FHeader.Columns) {
        TMeterSeries& meter = meters[column.Meter];
        (column.Quantity == EChartQuantity::Cap1          ? meter.Cap1
         : column.Quantity == EChartQuantity::Cap2        ? meter.Cap2
         : column.Quantity == EChartQuantity::Temperature ? meter.Temperature
                                                          : meter.Resistance) = true;
    }
    // Clear first, so that the series of meters from a log opened before are dropped and every
    // counter starts at 0 before Rebuild lays out this log's meters.
    FCharts->Series().Clear();
    FCharts->Rebuild(meters);
    FCharts->ShowHint(FCharts->ShowsNoChart() ? QStringLiteral("This log holds no values.")
                                              : QString());
    // Without a readable date the clock counts from 1970; the elapsed time is right either way.
    FCreatedMs = FHeader.Created.isValid() ? FHeader.Created.toMSecsSinceEpoch() : 0;
    // Elapsed times then count from the log's creation, matching the times FCreatedMs + ElapsedMs
    // that ReadSlice gives each point.
    FCharts->Series().RunStarting(FCreatedMs);

    FProgress->setValue(0);
    FProgress->show();
    FCancel->show();
    ShowState();
    FSliceTimer.start();
}

void TLogViewer::ReadSlice() {
    if (!FReader)
        return;
    QElapsedTimer slice;
    slice.start();
    TChartSet& series = FCharts->Series();
    TLogRow row;
    bool more = true;
    try {
        // The time check comes first, so no row is read and then left unused when the slice is
        // over; more turns false only when Next finds no further row.
        while (slice.elapsed() < SliceMs && (more = FReader->Next(row))) {
            ++FRows;
            for (std::size_t c = 0; c < row.Values.size(); ++c) {
                // An empty field is no point, as a run draws none for it.
                if (std::isnan(row.Values[c]))
                    continue;
                const TLogColumn& column = FHeader.Columns[c];
                // A limit of 0 keeps every point of the log; x is the point number stored in the
                // log, and the time places the point when the charts count time.
                series.Add(column.Meter, column.Quantity, double(row.Points[c]), row.Values[c], 0,
                           FCreatedMs + row.ElapsedMs);
            }
        }
    } catch (const ELogReadError&) {
        // The rows read so far stay drawn; the counts below are not updated for this slice before
        // the error goes on to the caller.
        EndLoading(QStringLiteral("stopped by a read error"));
        throw;
    }
    // Progress is in thousandths: 3 MB read of a 12 MB file gives 250. An empty file leaves the
    // bar as it is rather than dividing by zero.
    if (FReader->Size() > 0)
        FProgress->setValue(int(1000 * FReader->BytesRead() / FReader->Size()));
    FProblemCount = FReader->ProblemCount();
    FDamagedLines = FReader->DamagedLines();
    FProblems = FReader->Problems();
    if (!more)
        EndLoading(QString());
    else
        ShowState();
}

void TLogViewer::FinishLoading() {
    // Each ReadSlice either keeps the reader or ends the load and resets it, so the loop stops at
    // the end, on Cancel or by a rethrown read error.
    while (FReader)
        ReadSlice();
}

void TLogViewer::CancelLoading() {
    // Only while loading, so a load that reached the end keeps its empty ending.
    if (FReader)
        EndLoading(QStringLiteral("cancelled"));
}

void TLogViewer::EndLoading(const QString& how) {
    // The timer is stopped first, so no further tick runs ReadSlice on the reset reader; Loaded is
    // sent however loading ended.
    FSliceTimer.stop();
    FReader.reset();
    FEnding = how;
    FProgress->hide();
    FCancel->hide();
    ShowState();
    emit Loaded();
}

// In an English locale, a timer-mode log at 100 ms with 2 meters and 1234 rows read so far reads
// "Timer mode every 100 ms, 2 meters, 1,234 rows so far".
QString TLogViewer::StateText() const {
    QString text =
        QStringLiteral("%1, %2 %3, %4 %5")
            .arg(FHeader.FastMode
                     ? QStringLiteral("Fast mode at %1 ms").arg(FHeader.IntervalText)
                     : QStringLiteral("Timer mode every %1 ms").arg(FHeader.IntervalMs))
            .arg(FHeader.Meters.size())
            .arg(FHeader.Meters.size() == 1 ? QStringLiteral("meter") : QStringLiteral("meters"))
            .arg(QLocale().toString(FRows))
            .arg(FRows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    if (!FHeader.CreatedText.isEmpty())
        text += QStringLiteral(", started %1").arg(FHeader.CreatedText);
    if (Loading())
        text += QStringLiteral(" so far");
    else if (!FEnding.isEmpty())
        text += QStringLiteral(": reading %1").arg(FEnding);
    if (FDamagedLines > 0)
        text += QStringLiteral("; %1 %2 could not be read in full")
                    .arg(FDamagedLines)
                    .arg(FDamagedLines == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
    return text;
}

void TLogViewer::ShowState() {
    FState->setText(StateText());
    QStringList lines;
    // The tooltip lists at most 20 problems; FProblemCount may exceed those kept, so with 35
    // problems it adds "... and 15 more", and nothing is added when none is listed.
    for (std::size_t i = 0; i < FProblems.size() && i < ProblemsShown; ++i)
        lines << QStringLiteral("Line %1: %2").arg(FProblems[i].Line).arg(FProblems[i].Reason);
    if (FProblemCount > qint64(lines.size()) && !lines.isEmpty())
        lines << QStringLiteral("... and %1 more").arg(FProblemCount - qint64(lines.size()));
    FState->setToolTip(lines.join(u'\n'));
}

void TLogViewer::ExportCsvAs() {
    Guarded(this, [this] {
        TFileDialog dialog(TFileDialog::EKind::Save, QStringLiteral("Export CSV"),
                           QStringLiteral("CSV file|*.csv"), QStringLiteral("csv"));
        dialog.SetFileName(CsvFileNameOf(FFileName));
        if (!dialog.Execute(this))
            return;
        // The export is given only the log's file name and the chosen target, not the charts.
        const TCsvExport written = ExportCsv(FFileName, dialog.FileName());
        statusBar()->showMessage(
            QStringLiteral("Wrote %1 rows to %2").arg(written.Rows).arg(dialog.FileName()), 5000);
    });
}

void TLogViewer::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The splitters are placed on the first show only; later shows keep the user's split.
    if (FCharts->SplittersPlaced())
        return;
    FCharts->PlaceSplitters();
}
