/*
 * Sends a key's value to the one place it acts. The threading keys go into the process-wide
 * Threading values, the run keys to the run controller, and noise reduction to the meter set.
 */
#include "core/ProgramKeyEffects.h"

#include "core/MeterSet.h"
#include "core/RunController.h"
#include "model/ThreadingSettings.h"

void ApplyProgramKey(EProgramKey key, int value, TMeterSet& meters, TRunController& run) {
    switch (key) {
    case EProgramKey::ThreadSafetyLevel:
        Threading().ThreadSafetyLevel = value;
        break;
    case EProgramKey::Serial:
        Threading().Serial = value != 0;
        break;
    case EProgramKey::TriggerWait:
        Threading().TriggerWait = value;
        break;
    case EProgramKey::Interval:
        run.SetInterval(value);
        break;
    case EProgramKey::FastMode:
        run.SetFastMode(value != 0);
        break;
    case EProgramKey::FastModeInterval:
        // The run gets both the index and that item's text, the conversion time in ms; an index
        // outside the list gives an empty text.
        run.SetFastModeInterval(value, ProgramKeyItems(key).value(value, QString()));
        break;
    case EProgramKey::NoiseReduction:
        meters.SetNoiseReduction(value);
        break;
    case EProgramKey::Mode:
    case EProgramKey::Baudrate:
    case EProgramKey::Latency:
    case EProgramKey::MaxPoints:
    case EProgramKey::Logfile:
        break;
    }
}
