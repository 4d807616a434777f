/*
 * Owns the SCPI instrument and the server that serves it, and turns the server's refusals and
 * turn-aways into reports. Start reads the [SCPI] settings, starts the server and reports where it
 * listens or the error that stopped it.
 */
#include "services/ScpiAccess.h"

#include "model/IniFile.h"
#include "remote/ScpiServer.h"
#include "remote/ServerSettings.h"
#include "services/ScpiInstrument.h"

// Members initialise in declaration order, so the instrument exists before the server that gets a
// reference to it.
TScpiAccess::TScpiAccess(TRunController& run, TMeterSet& meters, TProgramKeyTarget& keys,
                         TRemoteRunControl& control, std::function<void(const QString&)> report,
                         QObject* parent)
    : QObject(parent)
    , FReport(std::move(report))
    , FInstrument(std::make_unique<TScpiInstrument>(run, meters, keys, control))
    , FServer(std::make_unique<TScpiServer>(*FInstrument)) {
    connect(FServer.get(), &TScpiServer::ClientRefused, this, [this](const QString& address) {
        // The server's running count of refusals goes into each report.
        FReport(RefusedConnectionText(ScpiServerKind(), address, FServer->RefusedCount()));
    });
    connect(FServer.get(), &TScpiServer::ClientTurnedAway, this, [this](const QString& address) {
        FReport(TurnedAwayConnectionText(ScpiServerKind(), address, TScpiServer::MaxConnections));
    });
}

TScpiAccess::~TScpiAccess() {
    // The server first: answers the instrument still owes go nowhere.
    FServer.reset();
    FInstrument.reset();
}

void TScpiAccess::Start(const QString& settingsFile) {
    try {
        // When StartServer gives false, nothing is reported.
        if (!StartServer(*FServer, ReadServerSettings(TIniFile(settingsFile), ScpiServerKind())))
            return;
        // An empty shown address stands for listening on every address, hence the two texts.
        const QString address = FServer->ShownAddress({});
        FReport(address.isEmpty()
                    ? QStringLiteral("SCPI server listening on port %1 of every address")
                          .arg(FServer->Port())
                    : QStringLiteral("SCPI server listening on %1:%2")
                          .arg(address)
                          .arg(FServer->Port()));
    } catch (const std::exception& error) {
        FReport(QString::fromUtf8(error.what()));
    }
}
