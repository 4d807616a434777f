#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QCPMarginGroup;
class QCPRange;
class TChart;

// Links the time axes of charts. While linked, zooming or panning one chart's time axis moves
// the other shown charts' with it, and the charts follow the newest values together: moving one
// chart's view stops all of them following, and "Follow newest" in one brings all of them back
// (each to its own newest values, which lie at the same time). The shown charts' plot areas
// then line up, so that one time stands at one place in all of them: their left edges share a
// margin, and a legend right of one chart's plot leaves the same room right of the others'.
class TAxisLink : public QObject {
    Q_OBJECT
public:
    explicit TAxisLink(const std::vector<TChart*>& charts, QObject* parent = nullptr);

    bool Linked() const { return FLinked; }
    // Links or unlinks the charts. Linking brings the others to the view of from, when given.
    void SetLinked(bool linked, TChart* from = nullptr);

private:
    void RangeChanged(TChart* from, const QCPRange& range);
    void FollowingChanged(TChart* from, bool following);
    // Lines up the plot areas of the shown charts while linked, before from is drawn.
    void Align(TChart* from);

    std::vector<TChart*> FCharts;
    bool FLinked = false;
    // Set while one chart's change is handed to the others: their own changes then go no
    // further, so that two charts never hand a change back and forth.
    bool FSpreading = false;
    // The left edges of the linked charts' plot areas.
    QPointer<QCPMarginGroup> FLeftEdges;
    int FRightMargin = 0; // the least room right of a plot area
};
