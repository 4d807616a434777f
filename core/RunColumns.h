#pragma once

#include "core/ChartQuantity.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

class TMeter;

// The run's log columns, fixed at Start, and the connected meters that fill them, paired by
// serial number: a meter pulled out leaves its fields empty and takes them again when it is
// plugged back in; a meter that joins a running run has no columns.
class TRunColumns {
public:
    // One meter of the run as its log has its columns.
    struct TRunMeter {
        QString Serial;
        int Columns = 0;
        // Timer mode: the result its meter measured after the last row, kept for the next row
        // when the meter goes before it.
        std::vector<double> Unlogged;
        // The quantities of its log columns, in their order.
        std::vector<EChartQuantity> Quantities;
    };
    // Whether the connected meter at an index measured since the last row.
    using TMeasuredSinceRow = std::function<bool(std::size_t meter)>;

    // At Start: the connected meters' columns, with the quantities a log of the mode keeps.
    void Fix(const std::vector<TMeter*>& meters, bool fastMode);
    // Pairs the connected meters with the columns; at Start and at every device change, so
    // that results need no search.
    void Map(const std::vector<TMeter*>& meters);

    std::size_t Size() const { return FRunMeters.size(); }
    const TRunMeter& operator[](std::size_t column) const { return FRunMeters[column]; }
    // The column of the connected meter at an index, or -1; the meter in a column, or -1.
    int ColumnOf(std::size_t meter) const;
    int MeterOf(std::size_t column) const;

    // The newest values in the columns, a row's fields: of each meter that measured since the
    // last row, else what it measured before it went; a meter that is out, or came back
    // measuring other quantities, leaves its fields empty rather than shift the others'.
    std::vector<std::vector<double>> NewestValues(const std::vector<TMeter*>& meters,
                                                  const TMeasuredSinceRow& measured) const;
    // Keeps what the meters about to go measured since the last row, for the next one.
    void KeepUnlogged(const std::vector<TMeter*>& meters, const TMeasuredSinceRow& measured);
    bool AnyUnlogged() const;
    // A row took the kept values: they are forgotten. Returns each meter's column count.
    std::vector<int> RowWritten();

private:
    // The meter's newest values when it measures the quantities of the column; else none.
    std::vector<double> ValuesFor(const TMeter& meter, std::size_t column) const;

    std::vector<TRunMeter> FRunMeters;
    std::vector<int> FColumnOfMeter; // by meter index
    std::vector<int> FMeterOfColumn; // by column
};
