/*
 * Turns a pointer position on a chart's key axis into readout text. NearestPoint picks a point
 * index from the series' sorted keys. ReadoutKeyText writes that point's key in the way the
 * chart's time axis counts. ReadoutLine joins the series title, the point's value with its unit,
 * and that key text.
 */
#include "charts/ChartReadout.h"

#include "charts/Chart.h"

#include <cmath>

std::optional<int> NearestPoint(const QCPPlottableInterface1D& series, double key) {
    const int count = series.dataCount();
    if (count == 0)
        return std::nullopt;
    // The first point at or after key; the point before it is the other candidate.
    const int after = series.findBegin(key, false);
    if (after >= count)
        return count - 1;
    if (after == 0)
        return 0;
    const int before = after - 1;
    // Between two neighbours the closer key wins, and `<=` gives a tie to the earlier one. For
    // example, with key 5 between keys 4 and 7, 1 <= 2 picks `before`.
    return key - series.dataMainKey(before) <= series.dataMainKey(after) - key ? before : after;
}

QString ReadoutKeyText(const QCPAxis& axis, double key) {
    const QLocale locale = axis.parentPlot()->locale();
    // The cast is null for a plot that is not a TChart, and such a plot always gets point numbers.
    const auto* chart = qobject_cast<const TChart*>(axis.parentPlot());
    if (chart && chart->TimeAxis() != ETimeAxis::PointNumber)
        return TimeKeyText(chart->TimeAxis(), key, locale);
    return QStringLiteral("point ") + FormatGrouped(key, locale);
}

std::optional<QString> ReadoutLine(QCPAbstractPlottable& series,
                                   const std::optional<TSeriesOwner>& owner, const QCPAxis& keyAxis,
                                   double key) {
    const QCPPlottableInterface1D* points = series.interface1D();
    const std::optional<int> nearest = points ? NearestPoint(*points, key) : std::nullopt;
    if (!nearest)
        return std::nullopt;
    QString title = series.name().trimmed();
    // The serial is added only when the trimmed title lacks it, so "CAP1.M1" owned by M1 stays as
    // it is.
    if (owner && !title.contains(owner->Serial))
        title += QStringLiteral(" (%1)").arg(owner->Serial);
    const double value = points->dataMainValue(*nearest);
    QString shown = QStringLiteral("no value");
    if (!std::isnan(value)) {
        shown = FormatGrouped(value, keyAxis.parentPlot()->locale());
        // The unit is known only from an owner; a series of no meter shows a bare number.
        if (owner)
            shown += u' ' + QuantityUnit(owner->Quantity);
    }
    return QStringLiteral("%1: %2 at %3")
        .arg(title, shown, ReadoutKeyText(keyAxis, points->dataMainKey(*nearest)));
}
