#pragma once

#include <QHostAddress>
#include <QString>

#include <stdexcept>
#include <utility>

class TIniFile;
class TRemoteServer;

// An address and its prefix length, as QHostAddress::parseSubnet gives them.
using TSubnet = std::pair<QHostAddress, int>;

// Which server a section of the program settings file sets up, as its messages name it, and
// what it does without keys.
struct TServerKind {
    // "The telnet server does not start: ..."
    QString Name;
    // The section of the program settings file: [Telnet].
    QString Section;
    // The port when the file names none.
    int DefaultPort = 0;
    // The address to listen on when the key Bind is empty; empty: every IPv4 address.
    QString DefaultBind;
    // Port=0 leaves the server off; else it takes a free port.
    bool PortZeroTurnsOff = false;

    // What an empty Bind listens on, and that for the messages: "every IPv4 address".
    QHostAddress DefaultAddress() const;
    QString EmptyBindText() const;
};

// The line-based command server: port 23 on every IPv4 address; Port=0 takes a free port.
const TServerKind& TelnetServerKind();
// The SCPI server: port 5025 on 127.0.0.1 alone, so that other computers reach it only once
// the lab writes a Bind; Port=0 turns it off.
const TServerKind& ScpiServerKind();

// A server's keys in its section of the program settings file (Port, Bind, Allow), as written
// there. Every program that runs a server reads them here and starts it through StartServer,
// so that they all take the same keys and report them alike.
struct TServerSettings {
    TServerKind Kind;
    // The port Port names; the kind's default when it names none.
    int Port = 0;
    // Whether the file holds a value for Port: only a port the user chose is worth an error box.
    bool PortChosen = false;
    // Port as written, for the messages; StartServer refuses it unless it is a number.
    QString PortText;
    // The address to listen on; empty: the kind's default.
    QString Bind;
    // Client addresses and subnets, separated by commas; empty: every client.
    QString Allow;
    // The settings file, as the messages name it.
    QString SettingsFile;

    // Port=0 where that turns the server off.
    bool TurnedOff() const { return Kind.PortZeroTurnsOff && PortChosen && Port == 0; }
};

TServerSettings ReadServerSettings(const TIniFile& ini, const TServerKind& kind);

// A server did not start; the message says why and which key of which file to change.
class EServerStartError : public std::runtime_error {
public:
    EServerStartError(const QString& message, bool defaultPortRefused);
    // The default port on the default address could not be opened, which an ordinary user on
    // Linux never may for a port below 1024: worth a note, not an error box. A key the user set
    // is worth the box.
    bool DefaultPortRefused() const noexcept { return FDefaultPortRefused; }

private:
    bool FDefaultPortRefused;
};

// Hands the server its allowed clients and listens on Bind and Port; false, with nothing
// applied, when the settings turn the server off. A malformed key is refused before anything
// is applied, and so is a key that would open the server wider than it says: an abbreviated
// Allow address (which would stand for a whole subnet) or an Allow entry that no client of the
// address family that Bind listens on can match. A refused key or a port that cannot be opened
// raises EServerStartError, and the server does not listen.
bool StartServer(TRemoteServer& server, const TServerSettings& settings);

// What to tell the user about a client that the server refused, and how many it has refused.
QString RefusedConnectionText(const TServerKind& kind, const QString& clientAddress,
                              int refusedSoFar);
// What to tell the user about a client turned away since the server held as many as it serves.
QString TurnedAwayConnectionText(const TServerKind& kind, const QString& clientAddress,
                                 int maxConnections);
