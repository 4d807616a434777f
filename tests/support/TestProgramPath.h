#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

// A path that the build gave relative to the test program's folder (dielo_test_path), made whole.
inline QString FromTestProgram(const QString& relative) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(relative);
}
