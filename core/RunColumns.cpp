/*
 * Fix takes the meters' serials, value counts and logged quantities as the run's columns. Map then
 * pairs the present meter indexes with those columns, each meter with the first free column of its
 * serial. NewestValues builds a row from live values, or from values that KeepUnlogged stored
 * before a meter went. RowWritten clears the stored values once a row holds them.
 */
#include "core/RunColumns.h"

#include "model/Meter.h"
#include "model/SampleRecord.h"

#include <algorithm>
#include <utility>

void TRunColumns::Fix(const std::vector<TMeter*>& meters, bool fastMode) {
    FRunMeters.clear();
    for (const TMeter* meter : meters)
        FRunMeters.push_back({meter->SerNum(),
                              meter->ValueCount(),
                              {},
                              LoggedQuantities(MeasuredQuantities(meter->RegData()), fastMode)});
}

void TRunColumns::Map(const std::vector<TMeter*>& meters) {
    // Both tables are rebuilt in full, so any meter or column left unmatched this time reads -1.
    FColumnOfMeter.assign(meters.size(), -1);
    FMeterOfColumn.assign(FRunMeters.size(), -1);
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const QString serial = meters[meter]->SerNum();
        for (std::size_t column = 0; column < FRunMeters.size(); ++column) {
            // Taking only a free column keeps two meters with one serial from sharing a column;
            // the second goes to the next column of that serial, or gets none.
            if (FRunMeters[column].Serial == serial && FMeterOfColumn[column] < 0) {
                FColumnOfMeter[meter] = int(column);
                FMeterOfColumn[column] = int(meter);
                break;
            }
        }
    }
}

int TRunColumns::ColumnOf(std::size_t meter) const {
    return meter < FColumnOfMeter.size() ? FColumnOfMeter[meter] : -1;
}

int TRunColumns::MeterOf(std::size_t column) const {
    return column < FMeterOfColumn.size() ? FMeterOfColumn[column] : -1;
}

std::vector<std::vector<double>>
TRunColumns::NewestValues(const std::vector<TMeter*>& meters,
                          const TMeasuredSinceRow& measured) const {
    std::vector<std::vector<double>> values;
    for (std::size_t column = 0; column < FRunMeters.size(); ++column) {
        const int found = MeterOf(column);
        // A field holds a value measured since the row before, or stays empty: a meter that
        // has not finished a measurement since the last tick repeats nothing.
        std::vector<double> row = found >= 0 && measured(std::size_t(found))
                                      ? ValuesFor(*meters[std::size_t(found)], column)
                                      : std::vector<double>();
        // Each of the empty cases falls back to the stored result, which is itself empty unless
        // KeepUnlogged stored one.
        if (row.empty())
            row = FRunMeters[column].Unlogged; // measured before its meter was pulled out
        values.push_back(std::move(row));
    }
    return values;
}

void TRunColumns::KeepUnlogged(const std::vector<TMeter*>& meters,
                               const TMeasuredSinceRow& measured) {
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const int column = ColumnOf(meter);
        if (column < 0 || !measured(meter))
            continue;
        std::vector<double> values = ValuesFor(*meters[meter], std::size_t(column));
        // A meter whose value count no longer matches its column leaves the earlier stored values
        // as they were.
        if (!values.empty())
            FRunMeters[std::size_t(column)].Unlogged = std::move(values);
    }
}

bool TRunColumns::AnyUnlogged() const {
    return std::any_of(FRunMeters.begin(), FRunMeters.end(),
                       [](const TRunMeter& meter) { return !meter.Unlogged.empty(); });
}

std::vector<int> TRunColumns::RowWritten() {
    std::vector<int> columns;
    for (TRunMeter& meter : FRunMeters) {
        columns.push_back(meter.Columns);
        meter.Unlogged.clear();
    }
    return columns;
}

std::vector<double> TRunColumns::ValuesFor(const TMeter& meter, std::size_t column) const {
    std::vector<double> values;
    // A meter now giving 4 values for a 3-column slot gives none, so a row never shifts the other
    // meters' fields.
    if (meter.ValueCount() == FRunMeters[column].Columns)
        for (int q = 0; q < meter.ValueCount(); ++q)
            values.push_back(meter.Values(q));
    return values;
}
