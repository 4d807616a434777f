/*
 * Binds the command server's kind to the shared server-settings functions: reading, starting and
 * the texts for refused or turned-away clients, the last naming TTelnetServer::MaxConnections as
 * its limit.
 */
#include "remote/TelnetSettings.h"

#include "remote/TelnetServer.h"

TTelnetSettings ReadTelnetSettings(const TIniFile& ini) {
    return ReadServerSettings(ini, TelnetServerKind());
}

void StartTelnetServer(TTelnetServer& server, const TTelnetSettings& settings) {
    StartServer(server, settings);
}

QString RefusedConnectionText(const QString& clientAddress, int refusedSoFar) {
    return RefusedConnectionText(TelnetServerKind(), clientAddress, refusedSoFar);
}

QString TurnedAwayConnectionText(const QString& clientAddress) {
    return TurnedAwayConnectionText(TelnetServerKind(), clientAddress,
                                    TTelnetServer::MaxConnections);
}
