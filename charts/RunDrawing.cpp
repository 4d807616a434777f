/*
 * Wires a run controller's signals to the chart set and the values panel: points go to their
 * series under the point limit, each meter's newest value to the panel, and a starting run lines
 * up its point numbers with the charts. The object keeps no state of its own; its lambdas hold
 * references, so the run, meter set, charts and panel must outlive it.
 */
#include "charts/RunDrawing.h"

#include "charts/ChartArea.h"
#include "charts/ValuesPanel.h"
#include "core/MeterSet.h"
#include "core/RunController.h"
#include "model/Meter.h"

TRunDrawing::TRunDrawing(TRunController& run, const TMeterSet& meters, TChartArea& charts,
                         TValuesPanel& values, std::function<int()> pointLimit, QObject* parent)
    : QObject(parent) {
    TChartSet& series = charts.Series();
    connect(&run, &TRunController::RunStarting, this, [&run, &series] {
        // The order matters: the run continues after the charts' largest x, cut to a whole number,
        // and the chart set then takes the run's point numbers back, so both count on from the
        // same place; with a last x of 41, the next point drawn is 42.
        run.ContinueAfter(int(series.LastX()), int(series.LastTimingX()));
        series.ContinueAfter(run.ActPoint(), run.ActTickPoint());
        series.RunStarting(run.RunStartMs());
    });
    connect(&run, &TRunController::RunningChanged, this, [&values](bool running) {
        if (running)
            values.RunStarted();
        else
            values.RunStopped();
    });
    const auto noteNewest = [&meters, &values](std::size_t meter, EChartQuantity quantity,
                                               double value) {
        // A point for a meter index past the meter set's current list still reaches the charts but
        // not the panel.
        if (meter < meters.Meters().size())
            values.Note(meters.Meters()[meter]->SerNum(), quantity, value);
    };
    connect(&run, &TRunController::PointAt, this,
            [&series, pointLimit, noteNewest](std::size_t meter, EChartQuantity quantity, double x,
                                              double value, std::int64_t timeMs) {
                // The limit is asked at each point, so a changed limit applies from the next point
                // on.
                series.Add(meter, quantity, x, value, pointLimit(), timeMs);
                noteNewest(meter, quantity, value);
            });
    connect(&run, &TRunController::PointNext, this,
            [&series, pointLimit, noteNewest](std::size_t meter, EChartQuantity quantity,
                                              double value, std::int64_t timeMs) {
                series.AddNext(meter, quantity, value, pointLimit(), timeMs);
                noteNewest(meter, quantity, value);
            });
    connect(&run, &TRunController::PointsBuffered, this,
            [&series, pointLimit](std::size_t meter, EChartQuantity quantity) {
                // Buffered points add nothing here; only the series' point limit is applied again.
                series.Limit(meter, quantity, pointLimit());
            });
    connect(&run, &TRunController::AutoOffsetStarted, this, [&charts] {
        // The charts show corrected values from now on, and say so.
        charts.CapacitanceChart->SetValueAxisTitle(QStringLiteral("Capacitance − offset [pF]"));
    });
}
