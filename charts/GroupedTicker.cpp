#include "charts/GroupedTicker.h"

#include <algorithm>
#include <cmath>

QString FormatGrouped(double value, const QLocale& locale) {
    // Rounded to five decimals first, so that a tiny negative value does not show as "-0".
    const double rounded = std::round(value * 1e5) / 1e5;
    QString text = locale.toString(rounded == 0.0 ? 0.0 : rounded, 'f', 5);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

QString TGroupedTicker::getTickLabel(double tick, const QLocale& locale, QChar, int) {
    return FormatGrouped(tick, locale);
}

double TPointNumberTicker::getTickStep(const QCPRange& range) {
    const double ideal = range.size() / (tickCount() + 1e-10);
    if (!(ideal > 1))
        return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(ideal)));
    const double mantissa = ideal / magnitude;
    return (mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10) * magnitude;
}

int TPointNumberTicker::getSubTickCount(double tickStep) {
    // Sub-ticks at whole numbers only: none between neighbours, one between ticks 2 apart, and
    // four between ticks 5 or 10 times a power of ten apart.
    if (tickStep < 2)
        return 0;
    const double mantissa = tickStep / std::pow(10.0, std::floor(std::log10(tickStep)));
    return mantissa < 1.5 || mantissa > 3.5 ? 4 : 1;
}
