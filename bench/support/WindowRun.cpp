/*
 * Runs the real window against virtual meters, with a settings file and a log of its own in a
 * temporary folder, and measures one fast-mode run of it. The settings are written in order: the
 * log's name and the caller's settings first, then the meters' sections as they are plugged in,
 * and all of it before the program reads the file. The window is then shown and given time to find
 * the meters. Fast mode is switched on through the window's own controls, and the charts are
 * prefilled if asked. Then the counters are read, the run goes for the given seconds, it is
 * stopped, and its log's values are counted.
 */
#include "bench/support/WindowRun.h"

#include "app/window/MainWindow.h"
#include "app/window/Program.h"
#include "app/window/SettingsPanel.h"
#include "bench/support/BenchMeters.h"
#include "bench/support/FastModeLog.h"
#include "charts/ChartArea.h"
#include "link/hid/VirtualHidBus.h"
#include "model/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

// Only the calling thread's CPU time is counted, which is the window's thread, since the window
// runs here.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The window's own event loop, as in the program, for a while.
void RunEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fills every series that a fast-mode run draws with points as such a run draws them: at the
// series' next point numbers, one every 11 ms up to now, meter i's capacitance at 0.1 * i pF
// with the virtual meters' noise, and conversion times of 11 ms give or take one.
void Prefill(TChartSet& charts, int meters, int points) {
    constexpr std::int64_t IntervalMs = 11;
    // The last point lands one interval before now: 1000 points start 11 s back and end 11 ms ago.
    const std::int64_t startMs = QDateTime::currentMSecsSinceEpoch() - points * IntervalMs;
    // A fixed seed, so that each bench draws the same points.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.0005);
    std::uniform_int_distribution<int> jitter(-1, 1);
    for (std::size_t meter = 0; meter < std::size_t(meters); ++meter) {
        // Only series the window already has are filled, so the chart count stays as the run makes
        // it.
        if (charts.Series(meter, EChartQuantity::Cap1))
            for (int i = 0; i < points; ++i)
                charts.AddNext(meter, EChartQuantity::Cap1, 0.1 * double(meter) + noise(random), 0,
                               startMs + i * IntervalMs);
        if (charts.Series(meter, EChartQuantity::Time))
            for (int i = 0; i < points; ++i)
                charts.AddNext(meter, EChartQuantity::Time, double(IntervalMs + jitter(random)), 0,
                               startMs + i * IntervalMs);
    }
}

} // namespace

std::optional<TWindowRunFigures> MeasureWindowRun(const TWindowRunOptions& options) {
    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    const QString logName = dir.filePath(QStringLiteral("run.txt"));
    TVirtualHidBus bus;
    TIniFile(iniName).WriteString(QStringLiteral("Measurement"), QStringLiteral("Logfile"),
                                  logName);
    if (options.Configure)
        options.Configure(iniName);
    const auto meters = PlugBenchMeters(bus, iniName, options.Meters);
    TProgram program(bus, iniName);
    TMainWindow& form = program.Window();
    form.show();
    // The program finds the meters on the bus from its event loop, so the count is only checked
    // after that loop has run.
    RunEventLoopFor(500);
    if (form.MeterSet().Meters().size() != std::size_t(options.Meters)) {
        std::fprintf(stderr, "%zu meters found\n", form.MeterSet().Meters().size());
        return std::nullopt;
    }
    form.Settings->FastModeCB->setChecked(true);
    form.Settings->FastModeIntervalCB->setCurrentIndex(0); // 11.0 ms
    if (options.Prefill > 0) {
        // This is set before the prefill, so that the points added now are all kept.
        form.Settings->MaxPointSE->setValue(0);
        Prefill(form.ChartArea->Series(), options.Meters, options.Prefill);
        RunEventLoopFor(500); // the charts take in their points once
    }

    // The counters are read just before Start, so the figures cover the run alone and not the
    // prefill or the search for meters.
    const long long completedBefore = ConversionsCompleted(meters);
    const double cpuBefore = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    form.StartBtnClick();
    if (!form.Run().Running()) {
        std::fprintf(stderr, "the run did not start\n");
        return std::nullopt;
    }
    RunEventLoopFor(options.Seconds * 1000);
    TWindowRunFigures figures;
    // For example, 30 s of CPU time over 60 s of wall time gives 0.5.
    figures.BusyShare = (ThreadCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000);
    figures.Conversions = ConversionsCompleted(meters) - completedBefore;
    form.StopBtnClick();

    // The log is counted after Stop; -1 means it could not be read.
    figures.Values = FastModeLogValues(logName);
    if (figures.Values < 0) {
        std::fprintf(stderr, "no log\n");
        return std::nullopt;
    }
    return figures;
}
