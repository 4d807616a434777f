#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TMeter;

// Why a timer-mode run at intervalMs will write rows with empty fields, and which interval is
// long enough; empty when every meter keeps up. A meter takes what its configuration needs at
// least, or what its results really took (tookMs) when that is more.
QString ShortIntervalWarning(int intervalMs, const std::vector<TMeter*>& meters,
                             const std::function<std::int64_t(std::size_t meter)>& tookMs);
