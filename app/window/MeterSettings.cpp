/*
 * Loads each meter's settings section after initialising its bridge, catching a std::exception per
 * meter so one failure is recorded and the rest still load.
 */
#include "app/window/MeterSettings.h"

#include "core/MeterSet.h"
#include "model/Meter.h"

#include <exception>

QStringList LoadMeterSections(const std::vector<TMeter*>& meters, const TIniFile& ini) {
    QStringList failures;
    for (TMeter* meter : meters) {
        try {
            meter->Bridge()->Init();
            meter->LoadFromIni(ini);
        } catch (const std::exception& error) {
            failures << MeterFailure(meter->SerNum(), error);
        }
    }
    return failures;
}
