// The real window (offscreen) with 8 virtual meters in fast mode at 11.0 ms for 60 s, twice:
// first with empty charts, then with charts that already hold 10,000,000 points in every series
// the run draws (as after about 30 hours of such a run), "Max. Points" at 0 so that none goes:
// - run_capture_ratio, prefilled_capture_ratio: values in the log against conversions the
//   meters made;
// - window_busy_share, prefilled_busy_share: CPU time of the window's thread against the run's
//   wall time.
#include "bench/support/WindowRun.h"

#include <QApplication>

#include <cstdio>

namespace {

constexpr int PrefilledPoints = 10'000'000;

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::optional<TWindowRunFigures> plain = MeasureWindowRun({});
    if (!plain)
        return 1;
    std::printf("run_values_logged = %lld\n", plain->Values);
    std::printf("run_conversions = %lld\n", plain->Conversions);
    std::printf("run_capture_ratio = %.5f\n", double(plain->Values) / double(plain->Conversions));
    std::printf("window_busy_share = %.4f\n", plain->BusyShare);
    std::fflush(stdout);

    TWindowRunOptions prefilledRun;
    prefilledRun.Prefill = PrefilledPoints;
    const std::optional<TWindowRunFigures> prefilled = MeasureWindowRun(prefilledRun);
    if (!prefilled)
        return 1;
    std::printf("prefilled_points = %d\n", PrefilledPoints);
    std::printf("prefilled_values_logged = %lld\n", prefilled->Values);
    std::printf("prefilled_conversions = %lld\n", prefilled->Conversions);
    std::printf("prefilled_capture_ratio = %.5f\n",
                double(prefilled->Values) / double(prefilled->Conversions));
    std::printf("prefilled_busy_share = %.4f\n", prefilled->BusyShare);
    return 0;
}
