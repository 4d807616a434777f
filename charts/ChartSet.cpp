/*
 * Manages four charts (capacitance, temperature, resistance, timing) and each meter's series in
 * them. FMeters holds one TMeterSlots per meter, whose Slots are indexed by a quantity's
 * underlying value. FListed maps a meter's position in the list last given to Rebuild to its place
 * in FMeters. Rebuild must run before Add, AddNext, Limit, Series or SeriesPos can find a slot,
 * since all of them look up a meter through FListed. The charts ask Owner, through the lookup set
 * in the constructor, which meter and quantity a series stands for.
 */
#include "charts/ChartSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// This order decides series order within one meter in OrderAndShow, e.g. CAP1 before CAP2 on the
// capacitance chart.
constexpr EChartQuantity Quantities[] = {EChartQuantity::Cap1, EChartQuantity::Cap2,
                                         EChartQuantity::Temperature, EChartQuantity::Resistance,
                                         EChartQuantity::Time};

// Returns an index into FCharts: both capacitances share chart 0, and Time falls through to 3, the
// timing chart.
std::size_t ChartIndex(EChartQuantity quantity) {
    switch (quantity) {
    case EChartQuantity::Cap1:
    case EChartQuantity::Cap2:
        return 0;
    case EChartQuantity::Temperature:
        return 1;
    case EChartQuantity::Resistance:
        return 2;
    case EChartQuantity::Time:
        break;
    }
    return 3;
}

// Time has no flag of its own and counts as measured by every meter.
bool Measures(const TMeterSeries& meter, EChartQuantity quantity) {
    switch (quantity) {
    case EChartQuantity::Cap1:
        return meter.Cap1;
    case EChartQuantity::Cap2:
        return meter.Cap2;
    case EChartQuantity::Temperature:
        return meter.Temperature;
    case EChartQuantity::Resistance:
        return meter.Resistance;
    case EChartQuantity::Time:
        break;
    }
    return true;
}

// The temperature, resistance and time titles end in four blanks; the capacitance titles have
// none.
QString Title(const QString& serial, EChartQuantity quantity) {
    const QString blanks = QStringLiteral("    ");
    switch (quantity) {
    case EChartQuantity::Cap1:
        return QStringLiteral("CAP1.") + serial;
    case EChartQuantity::Cap2:
        return QStringLiteral("CAP2.") + serial;
    case EChartQuantity::Temperature:
        return QStringLiteral("Temp.") + serial + blanks;
    case EChartQuantity::Resistance:
        return QStringLiteral("Res.") + serial + blanks;
    case EChartQuantity::Time:
        break;
    }
    return QStringLiteral("Time.") + serial + blanks;
}

} // namespace

// The pointer order must match ChartIndex. The lookup captures `this`, so it reads the current
// FMeters on each call.
TChartSet::TChartSet(TChart* capacitance, TChart* temperature, TChart* resistance, TChart* timing)
    : FCharts{capacitance, temperature, resistance, timing} {
    const char* names[] = {"capacitance", "temperature", "resistance", "timing"};
    for (std::size_t c = 0; c < FCharts.size(); ++c) {
        FCharts[c]->SetExportName(QLatin1String(names[c]));
        FCharts[c]->SetSeriesOwners(
            [this](const QCPAbstractPlottable* series) { return Owner(series); });
    }
}

TChart* TChartSet::Chart(EChartQuantity quantity) const {
    return FCharts[ChartIndex(quantity)];
}

// AddNext positions start from FStartTimingX for the timing series and from FStartX for all
// others.
double TChartSet::StartPos(EChartQuantity quantity) const {
    return quantity == EChartQuantity::Time ? FStartTimingX : FStartX;
}

void TChartSet::NoteDeleted() {
    for (TMeterSlots& meter : FMeters) {
        for (TSlot& slot : meter.Slots)
            slot.NoteIfDeleted();
    }
}

void TChartSet::Rebuild(const std::vector<TMeterSeries>& meters) {
    NoteDeleted();

    // Each listed meter finds its series by its serial number; meters that share one are
    // told apart by their order.
    const std::size_t known = FMeters.size();
    std::vector<bool> listed(known, false);
    std::vector<std::size_t> found(meters.size());
    // For example, with FMeters [A, B, A] and a list [A, A], the first A takes 0. The second skips
    // the listed 0 and takes 2, and B is left unlisted.
    for (std::size_t i = 0; i < meters.size(); ++i) {
        std::size_t j = 0;
        while (j < known && (listed[j] || FMeters[j].Serial != meters[i].Serial))
            ++j;
        if (j < known) {
            listed[j] = true;
            found[i] = j;
        } else {
            // A new meter goes at the end with empty slots; its index is not below `known`, so the
            // loop below never treats it as unlisted.
            found[i] = FMeters.size();
            FMeters.push_back({meters[i].Serial, {}});
        }
    }

    // The listed meters in list order; a meter pulled out stays behind the one it followed,
    // so that its series keep their place in the legend. One that has no series left goes.
    std::vector<std::size_t> order = found;
    for (std::size_t j = 0; j < known; ++j) {
        if (listed[j])
            continue;
        const bool keep = std::any_of(FMeters[j].Slots.begin(), FMeters[j].Slots.end(),
                                      [](const TSlot& s) { return s.Graph || s.Deleted; });
        if (!keep)
            continue;
        // An unlisted meter is inserted right after the nearest earlier FMeters index already in
        // `order`, or at the front when there is none. For example, [0, 2] with 1 kept becomes [0,
        // 1, 2].
        auto at = order.begin();
        for (std::size_t before = j; before-- > 0;) {
            const auto place = std::find(order.begin(), order.end(), before);
            if (place != order.end()) {
                at = place + 1;
                break;
            }
        }
        order.insert(at, j);
    }
    std::vector<TMeterSlots> ordered;
    ordered.reserve(order.size());
    for (const std::size_t j : order)
        ordered.push_back(std::move(FMeters[j]));
    // Indices change here, so FListed is rebuilt from where each found[i] now sits in `order`.
    FMeters = std::move(ordered);
    FListed.assign(meters.size(), 0);
    for (std::size_t i = 0; i < meters.size(); ++i)
        FListed[i] = std::size_t(std::find(order.begin(), order.end(), found[i]) - order.begin());

    // Series of quantities no longer measured go first, so that new series may take their
    // colours.
    for (std::size_t i = 0; i < meters.size(); ++i) {
        for (const EChartQuantity quantity : Quantities) {
            TSlot& slot = FMeters[FListed[i]].Slots[std::size_t(quantity)];
            if (Measures(meters[i], quantity))
                continue;
            if (slot.Graph)
                Chart(quantity)->removeGraph(slot.Graph);
            // The reset slot holds no graph and no data, so a later measurement of that quantity
            // builds a fresh series.
            slot = {};
        }
    }
    for (std::size_t i = 0; i < meters.size(); ++i) {
        if (meters[i].Cap1)
            FCharts[0]->UseGroupedValueLabels();
        for (const EChartQuantity quantity : Quantities) {
            TSlot& slot = FMeters[FListed[i]].Slots[std::size_t(quantity)];
            // A slot marked Deleted is not given a new series by Rebuild.
            if (!Measures(meters[i], quantity) || slot.Graph || slot.Deleted)
                continue;
            slot.Data = QSharedPointer<TSeriesData>::create();
            slot.Graph = Chart(quantity)->AddSeries(Title(meters[i].Serial, quantity), slot.Data);
            // A new series counts its positions from the current start, not from zero.
            slot.Pos = StartPos(quantity);
        }
    }
    OrderAndShow();
}

void TChartSet::OrderAndShow() {
    for (std::size_t c = 0; c < FCharts.size(); ++c) {
        std::vector<QCPGraph*> order;
        for (const TMeterSlots& meter : FMeters)
            for (const EChartQuantity quantity : Quantities)
                if (ChartIndex(quantity) == c && meter.Slots[std::size_t(quantity)].Graph)
                    order.push_back(meter.Slots[std::size_t(quantity)].Graph);
        FCharts[c]->OrderSeries(order);
        // Charts 0 to 2 are hidden while they hold no graph; the timing chart's visibility is left
        // as it is.
        if (c < 3)
            FCharts[c]->setVisible(FCharts[c]->graphCount() > 0);
    }
}

// `meter` is a list position, not an FMeters index. Null comes back when it is out of range or
// when the slot has no graph.
TChartSet::TSlot* TChartSet::Find(std::size_t meter, EChartQuantity quantity) {
    if (meter >= FListed.size())
        return nullptr;
    TSlot& slot = FMeters[FListed[meter]].Slots[std::size_t(quantity)];
    slot.NoteIfDeleted();
    if (slot.Graph.isNull())
        return nullptr;
    return &slot;
}

void TChartSet::Add(std::size_t meter, EChartQuantity quantity, double x, double y, int maxPoints,
                    std::optional<std::int64_t> timeMs) {
    // The point is appended before the limit is applied, so it counts toward maxPoints.
    if (TSlot* slot = Find(meter, quantity)) {
        slot->Data->Append(x, y, timeMs);
        slot->Data->LimitTo(maxPoints);
        Chart(quantity)->ReplotSoon();
    }
}

void TChartSet::AddNext(std::size_t meter, EChartQuantity quantity, double y, int maxPoints,
                        std::optional<std::int64_t> timeMs) {
    // Pos is raised first, so a slot starting at 0 puts its first point at x = 1.
    if (TSlot* slot = Find(meter, quantity))
        Add(meter, quantity, ++slot->Pos, y, maxPoints, timeMs);
}

void TChartSet::SetTimeAxis(ETimeAxis axis) {
    FTimeAxis = axis;
    for (TChart* chart : FCharts)
        chart->SetTimeAxis(axis, FTimeOrigin);
}

void TChartSet::RunStarting(std::int64_t startMs) {
    // The line of each series breaks where the run before ended: on a time axis it would
    // otherwise run across the idle time as if measured.
    for (TMeterSlots& meter : FMeters) {
        for (TSlot& slot : meter.Slots) {
            slot.NoteIfDeleted();
            // A NaN point at the last key marks the break. It is added only when the last value is
            // not NaN already, so runs started one after another add a single gap.
            if (slot.Graph && !slot.Data->isEmpty() &&
                !std::isnan((slot.Data->constEnd() - 1)->value))
                slot.Data->Append((slot.Data->constEnd() - 1)->key,
                                  std::numeric_limits<double>::quiet_NaN(), startMs);
        }
    }
    // The origin is stored before SetTimeAxis, which passes it to every chart.
    FTimeOrigin = startMs;
    SetTimeAxis(FTimeAxis);
    // A view held in the past would hide the new run: it is shown as it comes.
    for (TChart* chart : FCharts)
        chart->SetFollowing(true);
}

void TChartSet::Limit(std::size_t meter, EChartQuantity quantity, int maxPoints) {
    if (TSlot* slot = Find(meter, quantity))
        slot->Data->LimitTo(maxPoints);
}

void TChartSet::Clear() {
    NoteDeleted();
    // Unlisted meters lose their graphs and their entries. Listed ones keep their graphs but are
    // emptied, and keptIndex remaps FListed to the compacted FMeters.
    std::vector<bool> listed(FMeters.size(), false);
    for (const std::size_t j : FListed)
        listed[j] = true;
    std::vector<TMeterSlots> kept;
    std::vector<std::size_t> keptIndex(FMeters.size(), 0);
    for (std::size_t j = 0; j < FMeters.size(); ++j) {
        if (listed[j]) {
            keptIndex[j] = kept.size();
            kept.push_back(std::move(FMeters[j]));
            continue;
        }
        for (std::size_t q = 0; q < FMeters[j].Slots.size(); ++q)
            if (const TSlot& slot = FMeters[j].Slots[q]; slot.Graph)
                Chart(EChartQuantity(q))->removeGraph(slot.Graph);
    }
    FMeters = std::move(kept);
    for (std::size_t& j : FListed)
        j = keptIndex[j];
    FStartX = FStartTimingX = 0;
    for (TMeterSlots& meter : FMeters) {
        for (TSlot& slot : meter.Slots) {
            slot.Pos = 0;
            if (slot.Data)
                slot.Data->Clear();
        }
    }
    OrderAndShow();
    for (TChart* chart : FCharts)
        chart->ReplotSoon();
}

// Returns the largest last key over the non-timing series. Starting at 0, it gives 0 when there
// are no points or all keys are negative.
double TChartSet::LastX() const {
    double last = 0;
    for (const TMeterSlots& meter : FMeters) {
        for (const EChartQuantity quantity : Quantities) {
            const TSlot& slot = meter.Slots[std::size_t(quantity)];
            if (quantity != EChartQuantity::Time && slot.Graph && !slot.Data->isEmpty())
                last = std::max(last, (slot.Data->constEnd() - 1)->key);
        }
    }
    return last;
}

double TChartSet::LastTimingX() const {
    double last = 0;
    for (const TMeterSlots& meter : FMeters) {
        const TSlot& slot = meter.Slots[std::size_t(EChartQuantity::Time)];
        if (slot.Graph && !slot.Data->isEmpty())
            last = std::max(last, (slot.Data->constEnd() - 1)->key);
    }
    return last;
}

void TChartSet::ContinueAfter(double x, double timingX) {
    FStartX = x;
    FStartTimingX = timingX;
    // Every slot's Pos restarts from the new start, so the next AddNext for meter m and CAP1 puts
    // its point at x + 1.
    for (TMeterSlots& meter : FMeters)
        for (const EChartQuantity quantity : Quantities)
            meter.Slots[std::size_t(quantity)].Pos = StartPos(quantity);
}

QCPGraph* TChartSet::Series(std::size_t meter, EChartQuantity quantity) const {
    return meter < FListed.size()
               ? FMeters[FListed[meter]].Slots[std::size_t(quantity)].Graph.data()
               : nullptr;
}

double TChartSet::SeriesPos(std::size_t meter, EChartQuantity quantity) const {
    return meter < FListed.size() ? FMeters[FListed[meter]].Slots[std::size_t(quantity)].Pos : 0;
}

// A linear search over every slot of every meter; nullopt when no slot holds this series.
std::optional<TSeriesOwner> TChartSet::Owner(const QCPAbstractPlottable* series) const {
    for (const TMeterSlots& meter : FMeters)
        for (const EChartQuantity quantity : Quantities)
            if (meter.Slots[std::size_t(quantity)].Graph == series)
                return TSeriesOwner{meter.Serial, quantity};
    return std::nullopt;
}
