#pragma once

#include "remote/ServerSettings.h"

class TIniFile;
class TTelnetServer;

// The command server's keys in the section [Telnet] of the program settings file, read and
// started as every server's are (ServerSettings): Port 23 and every IPv4 address without keys,
// a free port for Port=0.
using TTelnetSettings = TServerSettings;
using ETelnetStartError = EServerStartError;

TTelnetSettings ReadTelnetSettings(const TIniFile& ini);
// StartServer for the command server, which always listens once it starts.
void StartTelnetServer(TTelnetServer& server, const TTelnetSettings& settings);

// RefusedConnectionText and TurnedAwayConnectionText of the command server.
QString RefusedConnectionText(const QString& clientAddress, int refusedSoFar);
QString TurnedAwayConnectionText(const QString& clientAddress);
