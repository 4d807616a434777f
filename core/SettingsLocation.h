#pragma once

#include <QString>

#include <functional>

// Where the program settings file lives and why; both programs tell it at start, so that a
// file that changes place never goes unnoticed.
struct TSettingsLocation {
    QString FileName;
    // Why this file, for example "beside the program".
    QString Reason;
    // False when the file cannot be written: the settings are then read but not saved.
    bool Writable = true;

    // "Settings file: <file> (<reason>)", and a warning when it cannot be written.
    QString Text() const;
};

// Whether a file can be written: an existing one as it is, a new one in its folder.
bool CanWriteFile(const QString& fileName);

// Where the program settings file "Settings.ini" lives. given: the file of --settings, used as
// it is. Otherwise beside the program (in progDir) when that file can be written, or does not
// exist and the folder can be written; otherwise in the user's configuration folder
// (configDir, created as needed). A Settings.ini beside the program that cannot be written is
// the start of a user's file that does not exist yet: it is copied there, not used in its
// place, so that the user's settings are kept. canWrite: how writing is checked (tests).
TSettingsLocation
LocateProgramSettings(const QString& given, const QString& progDir, const QString& configDir,
                      const std::function<bool(const QString&)>& canWrite = CanWriteFile);

// The same for this program: the program file's folder and the configuration folder by the
// application's name.
TSettingsLocation LocateProgramSettings(const QString& given);
