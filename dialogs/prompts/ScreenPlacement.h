#pragma once

#include <QRect>

class QScreen;

// A window's wanted geometry inside the screen's free area: as large as asked where the screen
// has room, smaller where it has not, and moved in where it would stick out. Without a screen,
// as asked.
QRect OnScreen(const QRect& wanted, const QScreen* screen);
