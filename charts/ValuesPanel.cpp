/*
 * Turns the newest values kept by TNewestValues into a grid of labels, five per value, redrawn at
 * most once per ShowGap. Note, RunStarted, RunStopped and SetConnected only update state and call
 * PlanShowing, which starts the single-shot timer if it is idle. The timer's timeout calls
 * ShowChanges. ShowChanges reads FValues.Values(), grows the label rows to match, hides any
 * surplus rows and greys the rows of an ended run or an unplugged meter. It finally calls
 * MarkShown. FShownRows and FState hold what the last showing put on screen, for ShownRows and
 * StateText.
 */
#include "charts/ValuesPanel.h"

#include "charts/Chart.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// Creates a label owned by parent with the given size and weight; AlignVCenter is always added, so
// the 12, 22 and 9 point labels of one grid row line up on their middles.
QLabel* MakeLabel(QWidget* parent, int pointSize, bool bold, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// Returns early when the colour is already set, so a showing that changes nothing does not replace
// each label's palette again.
void SetTextColor(QLabel* label, const QColor& color) {
    if (label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

QString PanelValueText(EChartQuantity quantity, double value, const QLocale& locale) {
    // Decimals per quantity: 5 for both capacitance channels, none for Time, 2 for the rest. For
    // example, 12.3456789 pF gives 12.34568 and 153.6 ms gives 154.
    const int decimals = quantity == EChartQuantity::Cap1 || quantity == EChartQuantity::Cap2 ? 5
                         : quantity == EChartQuantity::Time                                   ? 0
                                                                                              : 2;
    const double scale = std::pow(10.0, decimals);
    // With 2 decimals, -0.004 times 100 is -0.4, which rounds to -0.0, and -0.0 compares equal to
    // 0.0, so a plain 0.0 is formatted.
    const double rounded = std::round(value * scale) / scale;
    // Rounded first, so that a tiny negative value does not show as "-0.00000".
    return locale.toString(rounded == 0.0 ? 0.0 : rounded, 'f', decimals);
}

TValuesPanel::TValuesPanel(TNewestValues::TClock clock, QWidget* parent)
    : QWidget(parent)
    , FValues(std::move(clock)) {
    // Builds a word-wrapped state label above a five-column grid. Column 2, the value, takes the
    // spare width, and the trailing stretch keeps the rows at the top.
    setObjectName(QStringLiteral("ValuesPanel"));
    auto* layout = new QVBoxLayout(this);
    FState = new QLabel(this);
    FState->setWordWrap(true);
    layout->addWidget(FState);
    FGrid = new QGridLayout;
    FGrid->setHorizontalSpacing(10);
    FGrid->setColumnStretch(2, 1);
    layout->addLayout(FGrid);
    layout->addStretch(1);

    // Single-shot, so one timeout serves every note that arrived during the gap.
    FShowTimer.setSingleShot(true);
    FShowTimer.setInterval(ShowGap);
    connect(&FShowTimer, &QTimer::timeout, this, &TValuesPanel::ShowChanges);
    // ShowChanges decides whether FState is visible; the text set afterwards replaces whatever it
    // wrote.
    ShowChanges();
    FState->setText(QStringLiteral("The meters' newest values show here during a run."));
}

void TValuesPanel::Note(const QString& serial, EChartQuantity quantity, double value) {
    // When FValues.Note returns false, no showing is planned.
    if (FValues.Note(serial, quantity, value))
        PlanShowing();
}

void TValuesPanel::RunStarted() {
    FValues.StartRun();
    PlanShowing();
}

void TValuesPanel::RunStopped() {
    FValues.EndRun();
    PlanShowing();
}

void TValuesPanel::SetConnected(const QStringList& serials) {
    FConnected = serials;
    PlanShowing();
}

void TValuesPanel::PlanShowing() {
    // A running timer is left alone, because QTimer::start would restart it and a steady stream of
    // notes would keep pushing the showing back.
    if (!FShowTimer.isActive())
        FShowTimer.start();
}

void TValuesPanel::AddRow() {
    // The new row's index is the current row count, so rows are appended below the others. A
    // right-aligned value sits against its left-aligned unit.
    const int row = int(FRows.size());
    TRow labels{MakeLabel(this, 12, false, Qt::AlignLeft),
                MakeLabel(this, 12, false, Qt::AlignLeft),
                MakeLabel(this, 22, true, Qt::AlignRight), MakeLabel(this, 22, true, Qt::AlignLeft),
                MakeLabel(this, 9, false, Qt::AlignLeft)};
    labels.Time->setToolTip(QStringLiteral("When the value was measured"));
    QLabel* const columns[] = {labels.Serial, labels.Quantity, labels.Value, labels.Unit,
                               labels.Time};
    for (int column = 0; column < int(std::size(columns)); ++column)
        FGrid->addWidget(columns[column], row, column);
    FRows.push_back(labels);
}

void TValuesPanel::ShowChanges() {
    // Stopped here as well, so that a direct call also cancels a planned timeout that would
    // otherwise redraw the same state.
    FShowTimer.stop();
    const std::vector<TNewestValue>& values = FValues.Values();
    // Rows are only added, never removed; rows beyond the current values are hidden below.
    while (FRows.size() < values.size())
        AddRow();
    // The last run's values stay readable, but do not look like a running one's.
    const QColor grey(0x80, 0x80, 0x80);
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        const TRow& row = FRows[i];
        const bool shown = i < values.size();
        // A meter counts as unplugged only after SetConnected has given a list; while FConnected
        // is unset, every row counts as connected.
        const bool unplugged = shown && FConnected && !FConnected->contains(values[i].Serial);
        const QColor text =
            FValues.RunEnded() || unplugged ? grey : palette().color(QPalette::WindowText);
        // Hidden rows are recoloured too. The time column is always grey, and the other four
        // follow the row's colour.
        for (QLabel* label : {row.Serial, row.Quantity, row.Value, row.Unit, row.Time}) {
            label->setVisible(shown);
            SetTextColor(label, label == row.Time ? grey : text);
        }
        if (!shown)
            continue;
        const TNewestValue& value = values[i];
        row.Serial->setText(value.Serial);
        row.Quantity->setText(QuantityName(value.Quantity));
        row.Value->setText(PanelValueText(value.Quantity, value.Value, locale()));
        // The column only widens, so that the values do not shift as their digits change.
        row.Value->setMinimumWidth(
            std::max(row.Value->minimumWidth(), row.Value->sizeHint().width()));
        row.Unit->setText(QuantityUnit(value.Quantity));
        // MeasuredAt is taken as milliseconds since the epoch and shown in local time.
        QString time =
            QDateTime::fromMSecsSinceEpoch(value.MeasuredAt).toString(QStringLiteral("HH:mm:ss"));
        if (unplugged)
            time += QStringLiteral(", unplugged");
        row.Time->setText(time);
    }
    // ShownRows reads only this many rows; the hidden surplus rows keep stale text.
    FShownRows = int(values.size());
    // When neither case holds, the old text stays but FState is hidden below.
    if (FValues.RunEnded())
        FState->setText(QStringLiteral("The run has stopped: these are its last values."));
    else if (values.empty())
        FState->setText(QStringLiteral("Waiting for the meters' first values."));
    FState->setVisible(FValues.RunEnded() || values.empty());
    // MarkShown is called only after every row has been written.
    FValues.MarkShown();
}

// Joins each shown row's five label texts with single spaces.
QStringList TValuesPanel::ShownRows() const {
    QStringList rows;
    for (int i = 0; i < FShownRows; ++i) {
        const TRow& row = FRows[std::size_t(i)];
        rows << QStringList{row.Serial->text(), row.Quantity->text(), row.Value->text(),
                            row.Unit->text(), row.Time->text()}
                    .join(u' ');
    }
    return rows;
}

QString TValuesPanel::StateText() const {
    // Uses isHidden rather than isVisible, so the text is still reported while the panel itself is
    // not on screen.
    return FState->isHidden() ? QString() : FState->text();
}
