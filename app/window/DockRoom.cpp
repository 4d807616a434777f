/*
 * Keeps a main window's docked panel from being squeezed. MakeRoom compares the width the dock's
 * contents ask for with the window's width and its screen's free area. It then either widens and
 * moves the window and resizes the dock, or floats the dock over the window's right edge.
 * KeepRoomForDock runs MakeRoom on three triggers: a layout request from the dock's widget, the
 * dock becoming visible, and the dock being docked or undocked.
 */
#include "app/window/DockRoom.h"

#include "dialogs/prompts/ScreenPlacement.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

void MakeRoom(QMainWindow& window, QDockWidget& dock) {
    // Nothing is measured before the window is shown or while the dock is hidden, so calls during
    // construction leave the geometry as it is.
    if (!window.isVisible() || dock.isHidden())
        return;
    const QSize dockSize = dock.sizeHint();
    const QScreen* screen = window.screen();
    if (dock.isFloating()) {
        // A floating dock grows with what it shows, on its screen.
        if (dock.width() < dockSize.width() || dock.height() < dockSize.height())
            dock.setGeometry(OnScreen(QRect(dock.pos(), dock.size().expandedTo(dockSize)), screen));
        return;
    }
    const int separator = window.style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent);
    // For example, a central minimum of 500, a separator of 6 and a dock hint of 300 need a client
    // width of 806.
    const int needed =
        window.centralWidget()->minimumSizeHint().width() + separator + dockSize.width();
    if (window.width() >= needed && dock.width() >= dockSize.width())
        return;
    const QRect frame = window.frameGeometry();
    // The window frame's own width, added so that the screen check compares outer widths.
    const int frameExtra = frame.width() - window.width();
    // With no screen known, the window grows without a limit.
    if (!screen || screen->availableGeometry().width() >= needed + frameExtra) {
        // Wider, and moved in where it would stick out of the screen.
        const QRect wanted =
            OnScreen(QRect(frame.topLeft(), QSize(needed + frameExtra, frame.height())), screen);
        window.resize(std::max(needed, window.width()), window.height());
        window.move(wanted.topLeft());
        // Resized after the window, so that the added width goes to the dock rather than to the
        // central widget.
        window.resizeDocks({&dock}, {dockSize.width()}, Qt::Horizontal);
        return;
    }
    // No room on the screen for both: the dock floats over the window's right edge.
    dock.setFloating(true);
    dock.setGeometry(OnScreen(
        QRect(QPoint(window.geometry().right() - dockSize.width(), window.geometry().top()),
              dockSize),
        screen));
}

// Makes room again whenever the dock's contents ask for more.
class TDockRoom final : public QObject {
public:
    // Parented to the dock, so the filter is deleted together with it.
    TDockRoom(QMainWindow& window, QDockWidget& dock)
        : QObject(&dock)
        , FWindow(window)
        , FDock(dock) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            MakeRoom(FWindow, FDock);
        // The event is always passed on; the filter only watches.
        return QObject::eventFilter(watched, event);
    }

private:
    QMainWindow& FWindow;
    QDockWidget& FDock;
};

} // namespace

void KeepRoomForDock(QMainWindow& window, QDockWidget& dock) {
    dock.widget()->installEventFilter(new TDockRoom(window, dock));
    QObject::connect(&dock, &QDockWidget::visibilityChanged, &window,
                     [&window, &dock](bool visible) {
                         if (visible)
                             MakeRoom(window, dock);
                     });
    QObject::connect(&dock, &QDockWidget::topLevelChanged, &window,
                     [&window, &dock] { MakeRoom(window, dock); });
}
