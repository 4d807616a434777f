/*
 * Keeps the program keys' values without a window: integer and boolean keys in an array indexed by
 * each key's place in EProgramKey, with the log file name kept apart. Each value set is stored and
 * applied to the run and the meters at once, so the defaults set by the constructor take effect
 * too.
 */
#include "app/headless/ProgramValues.h"

#include "core/ProgramKeyEffects.h"
#include "core/RunController.h"

TProgramValues::TProgramValues(TMeterSet& meters, TRunController& run)
    : FMeters(meters)
    , FRun(run) {
    for (const TProgramKey& key : ProgramKeys)
        if (key.Kind != EKeyKind::String)
            SetProgramKeyValue(key.Id, key.Default);
}

QVariant TProgramValues::ProgramKeyValue(EProgramKey key) const {
    if (key == EProgramKey::Logfile)
        return FLogFile;
    return FValues[std::size_t(key)];
}

void TProgramValues::SetProgramKeyValue(EProgramKey key, const QVariant& value) {
    if (key == EProgramKey::Logfile) {
        FLogFile = value.toString();
        FRun.SetLogFileName(FLogFile);
        return;
    }
    // A boolean is stored as 0 or 1 (e.g. 5 becomes 1); an integer is stored as
    // AcceptedProgramKeyValue returns it, and that stored value is the one applied.
    const int accepted = ProgramKeyInfo(key).Kind == EKeyKind::Boolean
                             ? int(value.toInt() != 0)
                             : AcceptedProgramKeyValue(key, value.toInt());
    FValues[std::size_t(key)] = accepted;
    ApplyProgramKey(key, accepted, FMeters, FRun);
}
