/*
 * Fits a wanted window rectangle into a screen's free area: first shrinks its size, then clamps
 * its corner.
 */
#include "dialogs/prompts/ScreenPlacement.h"

#include <QScreen>

#include <algorithm>

QRect OnScreen(const QRect& wanted, const QScreen* screen) {
    if (!screen)
        return wanted;
    const QRect free = screen->availableGeometry();
    const QSize size = wanted.size().boundedTo(free.size());
    // With free left 0, right 1919 and width 800, a wanted x of 1500 becomes 1120, ending at 1919.
    return QRect(QPoint(std::clamp(wanted.x(), free.left(), free.right() + 1 - size.width()),
                        std::clamp(wanted.y(), free.top(), free.bottom() + 1 - size.height())),
                 size);
}
