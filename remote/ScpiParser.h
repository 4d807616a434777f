#pragma once

#include "remote/Scpi.h"

#include <QByteArrayView>

// One line a client sent, parsed: the commands in their order, up to the first one in error.
// With Error, the commands before it are carried out and the rest of the line is not, as the
// standard has it for a command error.
struct TScpiLine {
    std::vector<TScpiCommand> Commands;
    std::optional<TScpiError> Error;
};

// The most channels one channel list may name, ranges spread: more is -222 (data out of range),
// so that a list such as (@1:2000000000) from the network takes no more memory than a short one.
inline constexpr int ScpiMaxListedChannels = 1000;

// Parses one line (without its LF; a CR before it is allowed): program message units separated
// by ';', headers in long or short form in any case, optional nodes in brackets left out or
// written, the header path of compound commands carried from one unit to the next unless a unit
// starts with ':', common commands (*XXX) leaving it alone. An empty line gives no command.
TScpiLine ParseScpiLine(QByteArrayView line);
