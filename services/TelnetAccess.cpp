/*
 * Turns the telnet server's and the address watcher's events into caption and status-bar text that
 * the window displays. The constructor links client connects and disconnects to a new caption with
 * the client address appended, and refused or turned-away clients to status messages. Start reads
 * the settings, keeps the configured port for the caption, starts the watcher and then the server.
 */
#include "services/TelnetAccess.h"

#include "model/IniFile.h"
#include "remote/AddressWatcher.h"
#include "remote/TelnetServer.h"
#include "remote/TelnetSettings.h"

#include <QDir>
#include <QFileInfo>

TTelnetAccess::TTelnetAccess(TTelnetServer& server, TAddressWatcher& watcher, QObject* parent)
    : QObject(parent)
    , FServer(server)
    , FWatcher(watcher) {
    // The caption is rebuilt each time so it reflects the server's current listening state.
    connect(&FServer, &TTelnetServer::ClientConnected, this, [this](const QString& address) {
        FClientIP = address;
        emit CaptionChanged(Caption() + QStringLiteral(" ClientIP: ") + FClientIP);
    });
    connect(&FServer, &TTelnetServer::ClientDisconnected, this, [this] {
        FClientIP.clear();
        emit CaptionChanged(Caption() + QStringLiteral(" ClientIP: "));
    });
    connect(&FServer, &TTelnetServer::ClientRefused, this, [this](const QString& address) {
        emit Status(RefusedConnectionText(address, FServer.RefusedCount()));
    });
    connect(&FServer, &TTelnetServer::ClientTurnedAway, this,
            [this](const QString& address) { emit Status(TurnedAwayConnectionText(address)); });
}

// The watcher is started and FStarted set before the server, so a server failure leaves both in
// place. Every start error updates the caption and the status; only one that is not a refused
// default port is rethrown.
void TTelnetAccess::Start(const QString& progIniFilename) {
    const TTelnetSettings telnet = ReadTelnetSettings(TIniFile(progIniFilename));
    FPort = telnet.Port;
    connect(&FWatcher, &TAddressWatcher::StatusChanged, this,
            [this] { emit CaptionChanged(Caption()); });
    FWatcher.Start();
    FStarted = true;
    try {
        StartTelnetServer(FServer, telnet);
    } catch (const ETelnetStartError& error) {
        emit CaptionChanged(Caption());
        emit Status(QString::fromUtf8(error.what()));
        // The default port needs privileges that an ordinary user lacks: that is no surprise
        // worth a box at every start. A port or an address the user chose is.
        if (!error.DefaultPortRefused())
            throw;
    }
}

void TTelnetAccess::WriteHistory(const QString& progIniFilename) {
    // Beside the settings, not in whatever folder the program was started from.
    FWatcher.WriteHistory(QFileInfo(progIniFilename).dir().filePath(QStringLiteral("iphist.dat")));
}

// When the server is not listening, the port comes from the settings; otherwise it is the port the
// server reports.
QString TTelnetAccess::Caption() const {
    if (!FServer.IsListening())
        return QStringLiteral("Dielo Meter 5.2 - no telnet server (port %1 could not be opened)")
            .arg(FPort);
    return QStringLiteral("Dielo Meter 5.2 Telnet Server %1:%2")
        .arg(FServer.ShownAddress(FWatcher.Address()))
        .arg(FServer.Port());
}
