#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

// A path that the build gave relative to the program's folder (dielo_program_relative_path),
// made whole.
inline QString FromProgramFolder(const QString& relative) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
}
