#pragma once

class QDockWidget;
class QMainWindow;

// Keeps a dock beside window's central widget from squeezing either below what it needs to show
// its texts. Whenever the dock shows docked in too narrow a window, the window grows by what is
// missing, as far as its screen's free area allows; where that is not enough, the dock floats
// beside the window instead.
void KeepRoomForDock(QMainWindow& window, QDockWidget& dock);
