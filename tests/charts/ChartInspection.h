#pragma once

#include <QString>
#include <QStringList>
#include <qcustomplot.h>

#include <vector>

// What a chart holds, as the charts' tests compare it.
struct TPoint {
    double Key;
    double Value;
    bool operator==(const TPoint&) const = default;
};

inline std::vector<TPoint> Points(const QCPGraph* graph) {
    std::vector<TPoint> points;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        points.push_back({it->key, it->value});
    return points;
}

// The series' titles, in the chart's order.
inline QStringList Titles(const QCustomPlot* chart) {
    QStringList titles;
    for (int i = 0; i < chart->graphCount(); ++i)
        titles << chart->graph(i)->name();
    return titles;
}
