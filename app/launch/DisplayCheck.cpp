#include "app/launch/DisplayCheck.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The value of Qt's option name ("platform" for -platform x, --platform x or -platform=x).
QString QtOptionValue(const QStringList& qtOptions, const QString& name) {
    QString value;
    for (qsizetype i = 0; i < qtOptions.size(); ++i) {
        QString option = qtOptions[i];
        if (option.startsWith(QLatin1String("--")))
            option.remove(0, 1);
        if (option == u'-' + name && i + 1 < qtOptions.size())
            value = qtOptions[++i];
        else if (option.startsWith(u'-' + name + u'='))
            value = option.section(u'=', 1);
    }
    return value;
}

bool WaylandReachable(const QProcessEnvironment& environment) {
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return true;
    // Without the variable the client library tries the socket wayland-0.
    const QString runtimeDir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return !runtimeDir.isEmpty() &&
           QFileInfo::exists(QDir(runtimeDir).filePath(QStringLiteral("wayland-0")));
}

} // namespace

QString MissingDisplay(const QStringList& qtOptions, const QProcessEnvironment& environment) {
    // Qt takes -platform over QT_QPA_PLATFORM over its own choice, X11 or Wayland; a list
    // "a;b" is tried in order, and ":options" follow a name.
    QString platforms = QtOptionValue(qtOptions, QStringLiteral("platform"));
    if (platforms.isEmpty())
        platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platforms.isEmpty())
        platforms =
            environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
                ? QStringLiteral("wayland;xcb")
                : QStringLiteral("xcb");
    const bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
                     !QtOptionValue(qtOptions, QStringLiteral("display")).isEmpty();
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        const QString platform = entry.section(u':', 0, 0);
        if (platform == QLatin1String("xcb")                ? x11
            : platform.startsWith(QLatin1String("wayland")) ? WaylandReachable(environment)
                                                            : true)
            return {};
    }
    return QStringLiteral("No display: the window cannot be shown, as neither DISPLAY nor "
                          "WAYLAND_DISPLAY names one (Qt platform \"%1\").")
        .arg(platforms);
}
