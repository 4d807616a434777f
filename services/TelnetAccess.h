#pragma once

#include <QObject>
#include <QString>

class TAddressWatcher;
class TTelnetServer;

// The window's remote access: starts the command server and the address watcher, and says what
// the caption and the status bar show of them: the server's address and port, the client that
// connected last, a port that could not be opened, a client turned away. No widgets: the window
// shows what it signals.
class TTelnetAccess : public QObject {
    Q_OBJECT
public:
    // The server and the watcher must outlive this.
    TTelnetAccess(TTelnetServer& server, TAddressWatcher& watcher, QObject* parent = nullptr);

    // The command server as the program settings file's [Telnet] keys say (Port, 23 when
    // missing; Bind; Allow) and the address watcher. Raises when a key is malformed or a port
    // the user chose cannot be opened, with a message that says why and what to do; the watcher
    // runs all the same.
    void Start(const QString& progIniFilename);
    bool Started() const { return FStarted; }
    // The address history, beside the program settings file. Raises on failure.
    void WriteHistory(const QString& progIniFilename);

    // "Dielo Meter 5.2 Telnet Server " + the local address + ":" + the port, or why there is
    // no server.
    QString Caption() const;
    // The address of the client that connected last; empty after any disconnect.
    const QString& ClientIP() const { return FClientIP; }

signals:
    void CaptionChanged(const QString& caption);
    void Status(const QString& message);

private:
    TTelnetServer& FServer;
    TAddressWatcher& FWatcher;
    bool FStarted = false;
    int FPort = 23; // as the settings file asks for it
    QString FClientIP;
};
