#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Why no window can be shown here, or empty when one can as far as can be told before Qt
// starts: Qt ends the process with a core dump when the platform it picks finds no display.
// qtOptions: Qt's options from the command line (-platform, -display) with their values.
QString MissingDisplay(const QStringList& qtOptions, const QProcessEnvironment& environment);
