#pragma once

#include <QLocale>
#include <QString>
#include <qcustomplot.h>

// A number in the format "#,##0.#####": grouped thousands, at least one digit before the
// decimal separator, at most five decimals and no trailing zeros.
QString FormatGrouped(double value, const QLocale& locale);

// Tick labels in the format "#,##0.#####".
class TGroupedTicker : public QCPAxisTicker {
protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override;
};

// Ticks on whole point numbers only, 1, 2 or 5 times a power of ten apart, labelled as
// TGroupedTicker does: there is no point 1.5.
class TPointNumberTicker : public TGroupedTicker {
protected:
    double getTickStep(const QCPRange& range) override;
    int getSubTickCount(double tickStep) override;
};
