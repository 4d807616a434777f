#pragma once

#include <QStringList>

#include <vector>

class TIniFile;
class TMeter;

// Loads each meter's section of a settings file, after initialising its bridge. A meter that
// fails keeps the others from being skipped: the failures come back, one line each.
QStringList LoadMeterSections(const std::vector<TMeter*>& meters, const TIniFile& ini);
