/*
 * Keeps a set of charts' time axes together through three signals from each chart: a range change,
 * a change of following, and the moment before a redraw. The first two hand one chart's view to
 * the others. FSpreading stops their echoes from being handed on again. Before each redraw, Align
 * sets the shared left margin group and pads the right margins.
 */
#include "charts/AxisLink.h"

#include "charts/Chart.h"

#include <algorithm>
#include <utility>

TAxisLink::TAxisLink(const std::vector<TChart*>& charts, QObject* parent)
    : QObject(parent)
    , FCharts(charts) {
    for (TChart* chart : FCharts) {
        // Each lambda keeps its chart, so the handlers know which chart the change came from.
        connect(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this, chart](const QCPRange& range) { RangeChanged(chart, range); });
        connect(chart, &TChart::FollowingChanged, this,
                [this, chart](bool following) { FollowingChanged(chart, following); });
        connect(chart, &QCustomPlot::beforeReplot, this, [this, chart] { Align(chart); });
    }
    if (!FCharts.empty()) {
        // The group belongs to the first chart, and the QPointer turns null if that chart goes.
        FLeftEdges = new QCPMarginGroup(FCharts.front());
        FRightMargin = FCharts.front()->axisRect()->minimumMargins().right();
    }
}

void TAxisLink::Align(TChart* from) {
    int widest = 0;
    for (const TChart* chart : FCharts)
        if (FLinked && chart->isVisible())
            widest = std::max(widest, chart->RightRoom());
    for (TChart* chart : FCharts) {
        QCPAxisRect* plot = chart->axisRect();
        const bool aligned = FLinked && chart->isVisible();
        if (FLeftEdges)
            plot->setMarginGroup(QCP::msLeft, aligned ? FLeftEdges.data() : nullptr);
        QMargins margins = plot->minimumMargins();
        // With FRightMargin 10 and the widest right legend at 120, a chart without a legend gets
        // 130 and the chart with the legend gets 10.
        const int right = FRightMargin + (aligned ? widest - chart->RightRoom() : 0);
        // Align runs before every redraw, so margins that are already right must not ask for yet
        // another redraw.
        if (margins.right() == right)
            continue;
        margins.setRight(right);
        plot->setMinimumMargins(margins);
        // The chart from is being drawn already.
        if (chart != from)
            chart->ReplotSoon();
    }
}

void TAxisLink::SetLinked(bool linked, TChart* from) {
    if (std::exchange(FLinked, linked) == linked)
        return;
    // Every chart is redrawn, so that Align lines up the margins or lets them go.
    for (TChart* chart : FCharts)
        chart->ReplotSoon();
    if (linked && from) {
        if (from->Following())
            FollowingChanged(from, true);
        else
            RangeChanged(from, from->xAxis->range());
    }
}

void TAxisLink::RangeChanged(TChart* from, const QCPRange& range) {
    // A chart that follows its newest values moves by itself at every redraw; only the user's
    // views are handed on.
    if (!FLinked || FSpreading || from->Following())
        return;
    FSpreading = true;
    for (TChart* chart : FCharts) {
        if (chart == from || chart->isHidden())
            continue;
        // Following is stopped first; otherwise the next redraw would move the chart off the range
        // it was given.
        chart->SetFollowing(false);
        chart->xAxis->setRange(range);
        chart->ReplotSoon();
    }
    FSpreading = false;
}

void TAxisLink::FollowingChanged(TChart* from, bool following) {
    if (!FLinked || FSpreading)
        return;
    FSpreading = true;
    for (TChart* chart : FCharts)
        if (chart != from && !chart->isHidden())
            chart->SetFollowing(following);
    FSpreading = false;
}
