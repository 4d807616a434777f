/*
 * Converts between the time-axis choices and their settings names and menu captions, between ms
 * timestamps and axis keys in seconds, and from keys to elapsed h:mm:ss or local clock text.
 * TimeTickStep snaps an ideal tick spacing to the nearest step that labels cleanly. The label
 * functions take their precision from the step and span that TTimeTicker stores in getTickStep
 * before it asks for labels. The clock ticker moves its tick origin by the local UTC offset.
 */
#include "charts/TimeAxis.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

struct TTimeAxisNames {
    ETimeAxis Axis;
    const char* Name;
    const char* Caption;
};
// Each lookup scans this table in order; a name matches whatever its case.
constexpr std::array<TTimeAxisNames, 3> Names{{
    {ETimeAxis::PointNumber, "PointNumber", "Point Number"},
    {ETimeAxis::Elapsed, "Elapsed", "Elapsed Time"},
    {ETimeAxis::Clock, "Clock", "Clock Time"},
}};

// The decimals of a second that ticks this far apart need.
int SecondDecimals(double step) {
    // For example, a step of 0.05 s gets 2 decimals and a step of 2 s gets none.
    return step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
}

QString ElapsedText(double seconds, int decimals, const QLocale& locale) {
    const bool negative = seconds < 0;
    const double scale = std::pow(10.0, decimals);
    // The seconds are rounded to units of the last decimal before being split, so 59.9996 s at 3
    // decimals gives 60000 units and reads 0:01:00.000. The sign is written on its own, so -90.5 s
    // at 1 decimal reads -0:01:30.5.
    const auto units = std::llround(std::abs(seconds) * scale);
    const auto whole = units / std::llround(scale);
    QString text = QStringLiteral("%1%2:%3:%4")
                       .arg(negative ? QStringLiteral("-") : QString())
                       .arg(whole / 3600)
                       .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (decimals > 0)
        text += locale.decimalPoint() + QStringLiteral("%1").arg(units % std::llround(scale),
                                                                 decimals, 10, QLatin1Char('0'));
    return text;
}

// The local time of a clock key: HH:mm:ss, with ms and before it the date when asked for.
QString ClockText(double key, bool withMs, bool withDate, const QLocale& locale) {
    QString format = QStringLiteral("HH:mm:ss");
    if (withMs)
        format += locale.decimalPoint() + QStringLiteral("zzz");
    if (withDate)
        format = locale.dateFormat(QLocale::ShortFormat) + u'\n' + format;
    // The origin is 0 because clock keys count from 1970, and QDateTime shows the time in local
    // time.
    return locale.toString(QDateTime::fromMSecsSinceEpoch(std::llround(KeyTime(key, 0))), format);
}

} // namespace

QString TimeAxisName(ETimeAxis axis) {
    for (const TTimeAxisNames& names : Names)
        if (names.Axis == axis)
            return QString::fromLatin1(names.Name);
    return {};
}

std::optional<ETimeAxis> TimeAxisNamed(const QString& name) {
    for (const TTimeAxisNames& names : Names)
        if (name.compare(QLatin1String(names.Name), Qt::CaseInsensitive) == 0)
            return names.Axis;
    return std::nullopt;
}

QString TimeAxisCaption(ETimeAxis axis) {
    for (const TTimeAxisNames& names : Names)
        if (names.Axis == axis)
            return QString::fromLatin1(names.Caption);
    return {};
}

double TimeKey(std::int64_t timeMs, std::int64_t originMs) {
    return double(timeMs - originMs) / 1000.0;
}

double KeyTime(double key, std::int64_t originMs) {
    const double ms = key * 1000.0;
    const double whole = std::round(ms);
    // Snaps to the whole ms when it is within a thousandth of one, which removes the rounding
    // error of the /1000 in TimeKey. A key of 1.2345 stays at 1234.5 ms.
    return (std::abs(ms - whole) < 1e-3 ? whole : ms) + double(originMs);
}

QString TimeKeyText(ETimeAxis axis, double key, const QLocale& locale) {
    if (axis == ETimeAxis::Clock)
        return ClockText(key, true, false, locale);
    return ElapsedText(key, 3, locale);
}

QString ElapsedTickLabel(double tick, double step, double, const QLocale& locale) {
    return ElapsedText(tick, SecondDecimals(step), locale);
}

QString ClockTickLabel(double tick, double step, double span, const QLocale& locale) {
    // Ms are shown for steps under a second, and the date for views longer than a day.
    return ClockText(tick, step<1, span> 24 * 3600, locale);
}

double TimeTickStep(double ideal) {
    constexpr double Minute = 60;
    constexpr double Hour = 3600;
    constexpr double Day = 24 * Hour;
    // 1, 2 or 5 times a power of ten, in the unit given.
    const auto decimal = [](double ideal, double unit) {
        const double magnitude = std::pow(10.0, std::floor(std::log10(ideal / unit)));
        const double mantissa = ideal / unit / magnitude;
        return (mantissa < 1.5   ? 1
                : mantissa < 3.5 ? 2
                : mantissa < 7.5 ? 5
                                 : 10) *
               magnitude * unit;
    };
    // This also catches NaN, zero and negative ideals, which all get 1 ms.
    if (!(ideal > 0.001))
        return 0.001;
    // For example, an ideal of 0.3 has magnitude 0.1 and mantissa 3, which gives 0.2 s. Steps in
    // this range are capped at 0.5 s.
    if (ideal < 0.75)
        return std::min(decimal(ideal, 1), 0.5);
    // For example, an ideal of 3 days has mantissa 3, which gives 2 days.
    if (ideal >= Day)
        return decimal(ideal, Day);
    constexpr double steps[] = {1,           2,           5,          10,         15,
                                30,          Minute,      2 * Minute, 5 * Minute, 10 * Minute,
                                15 * Minute, 30 * Minute, Hour,       2 * Hour,   3 * Hour,
                                6 * Hour,    12 * Hour,   Day};
    // Picks the nearest table step, and a tie keeps the smaller one. For example, an ideal of 40 s
    // is 10 from 30 and 20 from 60, so it gives 30.
    return *std::min_element(std::begin(steps), std::end(steps), [ideal](double a, double b) {
        return std::abs(a - ideal) < std::abs(b - ideal);
    });
}

TClockTicker::TClockTicker() {
    // The UTC offset is read once, when the ticker is built.
    setTickOrigin(-double(QDateTime::currentDateTime().offsetFromUtc()));
}
