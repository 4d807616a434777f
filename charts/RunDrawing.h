#pragma once

#include <QObject>

#include <functional>

class TChartArea;
class TMeterSet;
class TRunController;
class TValuesPanel;

// Draws what a run measures: its points go to the charts, with the series' point limit, and
// each meter's newest values to the values panel. The charts of a new run continue after the
// points already drawn, and say when the automatic offset corrects what they show.
class TRunDrawing : public QObject {
public:
    // pointLimit: the most points a series keeps, 0 for no limit; asked at every point.
    TRunDrawing(TRunController& run, const TMeterSet& meters, TChartArea& charts,
                TValuesPanel& values, std::function<int()> pointLimit, QObject* parent = nullptr);
};
