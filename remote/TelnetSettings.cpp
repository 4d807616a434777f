#include "remote/TelnetSettings.h"

#include "model/IniFile.h"
#include "remote/TelnetServer.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

const QString Section = QStringLiteral("Telnet");

// The address to listen on; "::" listens on IPv6 and IPv4 alike.
QHostAddress BindAddress(const TTelnetSettings& settings) {
    if (settings.Bind.isEmpty())
        return QHostAddress(QHostAddress::AnyIPv4);
    const QHostAddress address(settings.Bind);
    if (address.isNull())
        throw ETelnetStartError(
            QStringLiteral("The telnet server does not start: \"%1\" is no IP address. Set an "
                           "IPv4 or IPv6 address of this computer, such as 127.0.0.1, with the "
                           "key Bind in the section [Telnet] of %2, or leave the key empty to "
                           "listen on every IPv4 address. The program runs on without remote "
                           "access.")
                .arg(settings.Bind, settings.SettingsFile),
            false);
    return address == QHostAddress::AnyIPv6 ? QHostAddress(QHostAddress::Any) : address;
}

// Whether an IPv4 address is written in full: Qt reads "192.168.1" as 192.168.1.0/24 and "10"
// as 10.0.0.0/8, which would let in far more clients than the entry seems to name.
bool IsWholeIPv4Address(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    return whole.match(text).hasMatch();
}

// An IPv4 address, or an IPv4-mapped IPv6 subnet no wider than the mapped range: the entries
// that only a client speaking IPv4 can match.
bool OnlyForIPv4Clients(const TTelnetServer::TSubnet& subnet) {
    bool mapped = false;
    subnet.first.toIPv4Address(&mapped);
    return subnet.first.protocol() == QAbstractSocket::IPv4Protocol ||
           (mapped && subnet.second >= 96);
}

// Whether the clients of a server that listens on bind, an address other than "::", come with
// IPv4 addresses: on an IPv4 address or an IPv4-mapped one. Else they come with IPv6 ones.
bool SeesIPv4Clients(const QHostAddress& bind) {
    bool mapped = false;
    bind.toIPv4Address(&mapped);
    return bind.protocol() == QAbstractSocket::IPv4Protocol || mapped;
}

// Whether a client of a server listening on bind can ever be in subnet. A server on "::" takes
// both families.
bool CanMatch(const TTelnetServer::TSubnet& subnet, const QHostAddress& bind) {
    if (bind == QHostAddress::Any)
        return true;
    if (!SeesIPv4Clients(bind))
        return !OnlyForIPv4Clients(subnet);
    // A client on an IPv4 address is no IPv6 address; one on a mapped address is both.
    const bool mappedBind = bind.protocol() == QAbstractSocket::IPv6Protocol;
    return subnet.first.protocol() == QAbstractSocket::IPv4Protocol ||
           (mappedBind && OnlyForIPv4Clients(subnet));
}

QList<TTelnetServer::TSubnet> AllowedSubnets(const TTelnetSettings& settings,
                                             const QHostAddress& bind) {
    const auto refused = [&](const QString& problem, const QString& fix) {
        return ETelnetStartError(
            QStringLiteral("The telnet server does not start: %1 %2 with the key Allow in the "
                           "section [Telnet] of %3, or leave the key empty to let every client "
                           "connect. The program runs on without remote access.")
                .arg(problem, fix, settings.SettingsFile),
            false);
    };
    const QString listAddresses =
        QStringLiteral("List the addresses and subnets of the clients that may connect, such as "
                       "192.168.10.0/24, 10.1.2.3,");
    QList<TTelnetServer::TSubnet> subnets;
    for (const QString& part : settings.Allow.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const TTelnetServer::TSubnet subnet = QHostAddress::parseSubnet(entry);
        if (subnet.first.isNull() || subnet.second < 0)
            throw refused(QStringLiteral("\"%1\" is no IP address or subnet.").arg(entry),
                          listAddresses);
        const QString address = entry.section(u'/', 0, 0).trimmed();
        if (!address.contains(u':') && !IsWholeIPv4Address(address))
            throw refused(QStringLiteral("\"%1\" is an abbreviated address, which would stand "
                                         "for the whole subnet %2/%3.")
                              .arg(entry, subnet.first.toString())
                              .arg(subnet.second),
                          QStringLiteral("Write all four numbers of each IPv4 address, and "
                                         "the prefix length of a subnet, such as 192.168.1.0/24,"));
        if (!CanMatch(subnet, bind)) {
            const QString family =
                SeesIPv4Clients(bind) ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
            throw refused(
                QStringLiteral("\"%1\" can match no client, since the server listens on %2 and "
                               "every client comes with an %3 address (Bind=:: listens on IPv4 "
                               "and IPv6 alike).")
                    .arg(entry,
                         bind == QHostAddress::AnyIPv4
                             ? QStringLiteral("every IPv4 address (the key Bind is empty)")
                             : bind.toString() + QStringLiteral(" (the key Bind)"),
                         family),
                QStringLiteral("List %1 addresses and subnets").arg(family));
        }
        subnets.append(subnet);
    }
    // A list of commas alone must not open the server to everyone.
    if (subnets.isEmpty() && !settings.Allow.isEmpty())
        throw refused(QStringLiteral("\"%1\" is no IP address or subnet.").arg(settings.Allow),
                      listAddresses);
    return subnets;
}

} // namespace

TTelnetSettings ReadTelnetSettings(const TIniFile& ini) {
    TTelnetSettings settings;
    settings.PortText = ini.ReadString(Section, QStringLiteral("Port"), QString()).trimmed();
    settings.PortChosen = !settings.PortText.isEmpty();
    int port = 0;
    if (TIniFile::ParseInteger(settings.PortText, port))
        settings.Port = port;
    settings.Bind = ini.ReadString(Section, QStringLiteral("Bind"), QString()).trimmed();
    settings.Allow = ini.ReadString(Section, QStringLiteral("Allow"), QString()).trimmed();
    settings.SettingsFile = QDir::toNativeSeparators(ini.FileName());
    return settings;
}

ETelnetStartError::ETelnetStartError(const QString& message, bool defaultPortRefused)
    : std::runtime_error(message.toStdString())
    , FDefaultPortRefused(defaultPortRefused) {}

void StartTelnetServer(TTelnetServer& server, const TTelnetSettings& settings) {
    int port = 0;
    if (settings.PortChosen && !TIniFile::ParseInteger(settings.PortText, port))
        throw ETelnetStartError(
            QStringLiteral("The telnet server does not start: \"%1\" is no port number. Set a "
                           "port from 1024 to 65535, the number alone, with the key Port in the "
                           "section [Telnet] of %2. The program runs on without remote access.")
                .arg(settings.PortText, settings.SettingsFile),
            false);
    if (settings.Port < 0 || settings.Port > 65535)
        throw ETelnetStartError(
            QStringLiteral("The telnet server cannot listen on port %1: no such TCP port. Set "
                           "a port from 1024 to 65535 with the key Port in the section "
                           "[Telnet] of %2. The program runs on without remote access.")
                .arg(settings.Port)
                .arg(settings.SettingsFile),
            false);
    const QHostAddress address = BindAddress(settings);
    server.SetAllowedClients(AllowedSubnets(settings, address));
    try {
        server.Listen(quint16(settings.Port), settings.SettingsFile, address);
    } catch (const std::runtime_error& error) {
        throw ETelnetStartError(QString::fromUtf8(error.what()),
                                !settings.PortChosen && settings.Bind.isEmpty());
    }
}

QString RefusedConnectionText(const QString& clientAddress, int refusedSoFar) {
    return QStringLiteral("Refused a telnet connection from %1 (not in [Telnet] Allow); %2 "
                          "refused so far")
        .arg(clientAddress)
        .arg(refusedSoFar);
}

QString TurnedAwayConnectionText(const QString& clientAddress) {
    return QStringLiteral("Turned away a telnet connection from %1: the server serves %2 clients "
                          "at most")
        .arg(clientAddress)
        .arg(TTelnetServer::MaxConnections);
}
