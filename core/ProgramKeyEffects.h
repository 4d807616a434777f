#pragma once

#include "core/ProgramSettings.h"

class TMeterSet;
class TRunController;

// What a program key does where it takes effect: in the run, the meters and the process-wide
// threading values. The window calls it when a control changes, the headless program when a
// key is set, so that both programs act alike. value: as the key's control keeps it (a list's
// index, a spin edit's clamped value, 0 or 1). The interface keys and the point limit do
// nothing here; the log file takes effect through the run's log file name, set by its owner.
void ApplyProgramKey(EProgramKey key, int value, TMeterSet& meters, TRunController& run);
