#pragma once

#include <QString>

#include <functional>
#include <optional>

// One fast-mode run of the real window (offscreen) at 11.0 ms with count virtual bench meters,
// its own settings file and log, as the benches of the window measure it.
struct TWindowRunOptions {
    int Meters = 8;
    int Seconds = 60;
    // Points put into every series the run draws before Start (0: none), with "Max. Points" at
    // 0 so that none goes.
    int Prefill = 0;
    // Writes further settings into the settings file before the program reads it.
    std::function<void(const QString& iniName)> Configure;
};

struct TWindowRunFigures {
    long long Values = 0;
    long long Conversions = 0;
    // CPU time of the window's thread against the run's wall time.
    double BusyShare = 0;
};

// Runs the window's event loop meanwhile; nothing when the run did not go as planned (said on
// standard error).
std::optional<TWindowRunFigures> MeasureWindowRun(const TWindowRunOptions& options);
