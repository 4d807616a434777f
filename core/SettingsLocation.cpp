/*
 * Chooses the program's settings file and explains the choice so that it can be reported at start.
 * LocateProgramSettings tries three places in order: the --settings file, a Settings.ini beside
 * the program, then one in the configuration folder. The canWrite callback decides each step, and
 * the one-argument overload supplies the program folder and Qt's per-application configuration
 * folder. The result holds the file name, a readable reason and whether saving can work, and
 * Text() turns these into one line.
 */
#include "core/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString TSettingsLocation::Text() const {
    QString text =
        QStringLiteral("Settings file: %1 (%2)").arg(QDir::toNativeSeparators(FileName), Reason);
    if (!Writable)
        text += QStringLiteral("; it cannot be written, so changed settings will not be saved");
    return text;
}

bool CanWriteFile(const QString& fileName) {
    const QFileInfo file(fileName);
    // A file that does not exist yet is judged by its folder, since saving would create it there.
    return file.exists() ? file.isWritable() : QFileInfo(file.absolutePath()).isWritable();
}

TSettingsLocation LocateProgramSettings(const QString& given, const QString& progDir,
                                        const QString& configDir,
                                        const std::function<bool(const QString&)>& canWrite) {
    TSettingsLocation location;
    if (!given.isEmpty()) {
        location.FileName = given;
        location.Reason = QStringLiteral("given with --settings");
        location.Writable = canWrite(given);
        return location;
    }
    const QString besideProgram = QDir(progDir).filePath(QStringLiteral("Settings.ini"));
    const bool besideExists = QFileInfo::exists(besideProgram);
    // Writable keeps its default true here, because canWrite has just accepted this file.
    if (canWrite(besideProgram)) {
        location.FileName = besideProgram;
        location.Reason = besideExists
                              ? QStringLiteral("beside the program")
                              : QStringLiteral("beside the program, whose folder can be written");
        return location;
    }
    // Created now, so that the first shutdown can write the file.
    QDir().mkpath(configDir);
    location.FileName = QDir(configDir).filePath(QStringLiteral("Settings.ini"));
    location.Writable = canWrite(location.FileName);
    // With no file beside the program, the refusal came from the program's folder itself.
    if (!besideExists) {
        location.Reason = QStringLiteral("in the configuration folder, as the program's folder "
                                         "cannot be written");
        return location;
    }
    location.Reason = QStringLiteral("in the configuration folder, as %1 cannot be written")
                          .arg(QDir::toNativeSeparators(besideProgram));
    // The copy is made only when there is no user file yet, so a user's existing settings are
    // never replaced.
    if (!QFileInfo::exists(location.FileName) && QFile::copy(besideProgram, location.FileName)) {
        // The copy keeps the read-only mode of its original.
        QFile::setPermissions(location.FileName, QFile::permissions(location.FileName) |
                                                     QFile::WriteOwner | QFile::ReadOwner);
        location.Reason += QStringLiteral("; its settings were copied there to start with");
    }
    return location;
}

TSettingsLocation LocateProgramSettings(const QString& given) {
    return LocateProgramSettings(
        given, QCoreApplication::applicationDirPath(),
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
