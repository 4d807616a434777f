/*
 * Builds the demo's "Simulation" menu and keeps it in step with a TSimulation, so that meters can
 * be plugged in, plugged back, pulled out and have an input's capacitance set. The constructor
 * creates the fixed actions and both submenus. Each Changed signal from the simulation rebuilds
 * the submenus through UpdateActions. AddTo gives the menu its window, which Guarded receives and
 * the dialogs open over; until then FWindow is null.
 */
#include "sim/SimulationMenu.h"

#include "dialogs/prompts/ErrorReport.h"
#include "sim/Simulation.h"

#include <QAction>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

// A dialog of "Set Input Capacitance", wide enough for its whole title: sized to its field
// alone, the window manager would cut the title short.
void SetUpInputDialog(QInputDialog& dialog, const QString& label) {
    dialog.setWindowTitle(QStringLiteral("Set Input Capacitance"));
    dialog.setLabelText(label);
    dialog.setMinimumWidth(dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) + 160);
}

} // namespace

TSimulationMenu::TSimulationMenu(TSimulation& simulation, QObject* parent)
    : QObject(parent)
    , FSimulation(simulation)
    , FMenu(std::make_unique<QMenu>(QStringLiteral("Si&mulation"))) {
    FMenu->setObjectName(QStringLiteral("SimulationMenu"));
    FPlugInAction = FMenu->addAction(QStringLiteral("Plug In Meter"));
    FPlugBackMenu = FMenu->addMenu(QStringLiteral("Plug In Again"));
    FPlugBackMenu->setToolTip(QStringLiteral("A meter pulled out comes back and rejoins the run"));
    FPullOutMenu = FMenu->addMenu(QStringLiteral("Pull Out Meter"));
    FSetInputAction = FMenu->addAction(QStringLiteral("Set Input Capacitance..."));
    connect(FPlugInAction, &QAction::triggered, this,
            [this] { Guarded(FWindow, [this] { FSimulation.PlugIn(); }); });
    connect(FSetInputAction, &QAction::triggered, this,
            [this] { Guarded(FWindow, [this] { ChooseAndSetInput(); }); });
    connect(&FSimulation, &TSimulation::Changed, this, &TSimulationMenu::UpdateActions);
    // Fills the submenus once at start, so they are disabled while no meter exists.
    UpdateActions();
}

// Out of line: the menu is complete here.
TSimulationMenu::~TSimulationMenu() = default;

void TSimulationMenu::AddTo(QMainWindow& window) {
    // As a QPointer, FWindow reads null once the window is destroyed.
    FWindow = &window;
    // Before "Help", which desktop programs keep last.
    QAction* help = nullptr;
    for (QAction* menu : window.menuBar()->actions())
        if (menu->text().remove(u'&') == QLatin1String("Help"))
            help = menu;
    // With no Help menu, help stays null and insertMenu appends the menu at the end.
    window.menuBar()->insertMenu(help, FMenu.get());
}

void TSimulationMenu::UpdateActions() {
    FillMeterMenu(FPullOutMenu, FSimulation.Serials(), [this](const QString& serial) {
        // The serial is looked up at trigger time rather than kept as an index, because earlier
        // plugs and pulls may have shifted positions. A serial no longer listed is ignored.
        const int index = int(FSimulation.Serials().indexOf(serial));
        if (index >= 0)
            FSimulation.PullOut(index);
    });
    FillMeterMenu(FPlugBackMenu, FSimulation.PulledOut(), [this](const QString& serial) {
        const int index = int(FSimulation.PulledOut().indexOf(serial));
        if (index >= 0)
            FSimulation.PlugBackIn(index);
    });
    FSetInputAction->setEnabled(!FSimulation.Serials().isEmpty());
}

void TSimulationMenu::FillMeterMenu(QMenu* menu, const QStringList& serials,
                                    const std::function<void(const QString&)>& chosen) {
    // Rebuilt at every change. The old actions go later: one of them may be emitting its
    // triggered signal right now.
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        action->deleteLater();
    }
    for (const QString& serial : serials) {
        QAction* action = menu->addAction(serial);
        connect(action, &QAction::triggered, this,
                [this, serial, chosen] { Guarded(FWindow, [&] { chosen(serial); }); });
    }
    menu->setEnabled(!serials.isEmpty());
}

void TSimulationMenu::ChooseAndSetInput() {
    QStringList choices;
    for (const QString& serial : FSimulation.Serials())
        for (int input = 1; input <= 2; ++input)
            choices << QStringLiteral("%1, input %2").arg(serial).arg(input);
    // With no meter plugged in, there is nothing to ask.
    if (choices.isEmpty())
        return;
    QInputDialog which(FWindow);
    SetUpInputDialog(which, QStringLiteral("Meter and input:"));
    which.setComboBoxItems(choices);
    which.setComboBoxEditable(false);
    if (which.exec() != QDialog::Accepted)
        return;
    // Entries come in pairs per meter, input 1 then 2. For example, position 3 gives meter index 1
    // and input 2.
    const int chosen = int(choices.indexOf(which.textValue()));
    const int index = chosen / 2;
    const int input = chosen % 2 + 1;
    // Copies: the list may change while the next dialog is open.
    const QString serial = FSimulation.Serials().at(index);
    const double current = FSimulation.InputPf(index, input);
    QInputDialog value(FWindow);
    SetUpInputDialog(value, QStringLiteral("%1, input %2, in pF:").arg(serial).arg(input));
    value.setInputMode(QInputDialog::DoubleInput);
    value.setDoubleRange(TSimulation::MinInputPf, TSimulation::MaxInputPf);
    value.setDoubleDecimals(3);
    value.setDoubleStep(0.1);
    value.setDoubleValue(current);
    const bool ok = value.exec() == QDialog::Accepted;
    // Looked up again after the dialog closes: if the meter was pulled out meanwhile, now is -1
    // and nothing is set; if other meters moved, the new index is used.
    const int now = int(FSimulation.Serials().indexOf(serial));
    if (ok && now >= 0)
        FSimulation.SetInput(now, input, value.doubleValue());
}
