/*
 * Turns a server's Port, Bind and Allow keys from its section of the settings file into a
 * TServerSettings, then checks them and starts a TRemoteServer with them. ReadServerSettings only
 * reads and trims the keys, and StartServer checks them in order: port text, port range, turned
 * off, Bind address, Allow entries. Only then does it hand over the allowed clients and listen.
 * Every refusal is an EServerStartError whose message names the kind, the key, its section and the
 * settings file, so the two kinds share one path and one wording.
 */
#include "remote/ServerSettings.h"

#include "model/IniFile.h"
#include "remote/RemoteServer.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// "The telnet server does not start: " + problem + what to do, and that the program goes on.
EServerStartError Refusal(const TServerSettings& settings, const QString& text) {
    // Always passes false: a refused key is one the user wrote, so it is worth the error box.
    return EServerStartError(QStringLiteral("The %1 server does not start: %2 The program runs on "
                                            "without remote access.")
                                 .arg(settings.Kind.Name, text),
                             false);
}

// Where a server that Port=0 turns off says so, in the messages about Port.
QString PortRange(const TServerKind& kind) {
    return kind.PortZeroTurnsOff
               ? QStringLiteral("a port from 1024 to 65535 (0 turns the server off)")
               : QStringLiteral("a port from 1024 to 65535");
}

// The address to listen on; "::" listens on IPv6 and IPv4 alike.
QHostAddress BindAddress(const TServerSettings& settings) {
    if (settings.Bind.isEmpty())
        return settings.Kind.DefaultAddress();
    const QHostAddress address(settings.Bind);
    // A null address means the text did not parse as an IPv4 or IPv6 address.
    if (address.isNull())
        throw Refusal(settings,
                      QStringLiteral("\"%1\" is no IP address. Set an IPv4 or IPv6 address of this "
                                     "computer, such as 127.0.0.1, with the key Bind in the "
                                     "section [%2] of %3, or leave the key empty to listen on %4.")
                          .arg(settings.Bind, settings.Kind.Section, settings.SettingsFile,
                               settings.Kind.EmptyBindText()));
    // "::" parses as AnyIPv6 and becomes the dual-stack Any, which CanMatch takes as the one bind
    // that sees both families.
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
bool OnlyForIPv4Clients(const TSubnet& subnet) {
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
bool CanMatch(const TSubnet& subnet, const QHostAddress& bind) {
    // BindAddress turns "::" into Any, so on a dual-stack bind every entry can match.
    if (bind == QHostAddress::Any)
        return true;
    if (!SeesIPv4Clients(bind))
        return !OnlyForIPv4Clients(subnet);
    // A client on an IPv4 address is no IPv6 address; one on a mapped address is both.
    const bool mappedBind = bind.protocol() == QAbstractSocket::IPv6Protocol;
    return subnet.first.protocol() == QAbstractSocket::IPv4Protocol ||
           (mappedBind && OnlyForIPv4Clients(subnet));
}

QList<TSubnet> AllowedSubnets(const TServerSettings& settings, const QHostAddress& bind) {
    // Every refusal about Allow shares this ending: the fix, then the key, section and file to
    // change.
    const auto refused = [&](const QString& problem, const QString& fix) {
        return Refusal(settings,
                       QStringLiteral("%1 %2 with the key Allow in the section [%3] of "
                                      "%4, or leave the key empty to let every client "
                                      "connect.")
                           .arg(problem, fix, settings.Kind.Section, settings.SettingsFile));
    };
    const QString listAddresses =
        QStringLiteral("List the addresses and subnets of the clients that may connect, such as "
                       "192.168.10.0/24, 10.1.2.3,");
    QList<TSubnet> subnets;
    for (const QString& part : settings.Allow.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const TSubnet subnet = QHostAddress::parseSubnet(entry);
        // parseSubnet gives a null address or a negative prefix for text it cannot read.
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
        // The message names the family that Bind's clients come with; an entry of the other family
        // would leave the server open to nobody it names.
        if (!CanMatch(subnet, bind)) {
            const QString family =
                SeesIPv4Clients(bind) ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
            const QString listensOn =
                bind == QHostAddress::AnyIPv4
                    ? QStringLiteral("every IPv4 address (the key Bind is empty)")
                    : bind.toString() + (settings.Bind.isEmpty()
                                             ? QStringLiteral(" (the key Bind is empty)")
                                             : QStringLiteral(" (the key Bind)"));
            throw refused(
                QStringLiteral("\"%1\" can match no client, since the server listens on %2 and "
                               "every client comes with an %3 address (Bind=:: listens on IPv4 "
                               "and IPv6 alike).")
                    .arg(entry, listensOn, family),
                QStringLiteral("List %1 addresses and subnets").arg(family));
        }
        subnets.append(subnet);
    }
    // A list of commas alone must not open the server to everyone.
    if (subnets.isEmpty() && !settings.Allow.isEmpty())
        throw refused(QStringLiteral("\"%1\" is no IP address or subnet.").arg(settings.Allow),
                      listAddresses);
    // Empty exactly when Allow is empty, which lets every client connect.
    return subnets;
}

} // namespace

QHostAddress TServerKind::DefaultAddress() const {
    return DefaultBind.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(DefaultBind);
}

QString TServerKind::EmptyBindText() const {
    return DefaultBind.isEmpty() ? QStringLiteral("every IPv4 address")
                                 : DefaultBind + QStringLiteral(" alone");
}

const TServerKind& TelnetServerKind() {
    static const TServerKind kind{
        QStringLiteral("telnet"), QStringLiteral("Telnet"), 23, {}, false};
    return kind;
}

const TServerKind& ScpiServerKind() {
    static const TServerKind kind{QStringLiteral("SCPI"), QStringLiteral("SCPI"), 5025,
                                  QStringLiteral("127.0.0.1"), true};
    return kind;
}

TServerSettings ReadServerSettings(const TIniFile& ini, const TServerKind& kind) {
    TServerSettings settings;
    settings.Kind = kind;
    settings.Port = kind.DefaultPort;
    // PortChosen rests on the text, not on its parse. With Port=abc, Port stays the default and
    // PortChosen is true, so StartServer refuses it.
    settings.PortText = ini.ReadString(kind.Section, QStringLiteral("Port"), QString()).trimmed();
    settings.PortChosen = !settings.PortText.isEmpty();
    int port = 0;
    if (TIniFile::ParseInteger(settings.PortText, port))
        settings.Port = port;
    settings.Bind = ini.ReadString(kind.Section, QStringLiteral("Bind"), QString()).trimmed();
    settings.Allow = ini.ReadString(kind.Section, QStringLiteral("Allow"), QString()).trimmed();
    // Native separators, so the messages show the path as the user's system writes it.
    settings.SettingsFile = QDir::toNativeSeparators(ini.FileName());
    return settings;
}

EServerStartError::EServerStartError(const QString& message, bool defaultPortRefused)
    : std::runtime_error(message.toStdString())
    , FDefaultPortRefused(defaultPortRefused) {}

bool StartServer(TRemoteServer& server, const TServerSettings& settings) {
    const TServerKind& kind = settings.Kind;
    int port = 0;
    // Only a port the file names is parsed; the kind's default needs no check.
    if (settings.PortChosen && !TIniFile::ParseInteger(settings.PortText, port))
        throw Refusal(settings, QStringLiteral("\"%1\" is no port number. Set %2, the number "
                                               "alone, with the key Port in the section [%3] of "
                                               "%4.")
                                    .arg(settings.PortText, PortRange(kind), kind.Section,
                                         settings.SettingsFile));
    // The range is checked before TurnedOff, so -1 or 70000 is refused for either kind, while 0
    // passes on to TurnedOff.
    if (settings.Port < 0 || settings.Port > 65535)
        throw EServerStartError(
            QStringLiteral("The %1 server cannot listen on port %2: no such TCP port. Set %3 "
                           "with the key Port in the section [%4] of %5. The program runs on "
                           "without remote access.")
                .arg(kind.Name)
                .arg(settings.Port)
                .arg(PortRange(kind), kind.Section, settings.SettingsFile),
            false);
    // Port=0 on a kind where it turns the server off returns before Bind and Allow are looked at,
    // so keys that would be refused there are left alone.
    if (settings.TurnedOff())
        return false;
    // Both calls may throw before SetAllowedClients runs, so a refused Bind or Allow applies
    // nothing.
    const QHostAddress address = BindAddress(settings);
    server.SetAllowedClients(AllowedSubnets(settings, address));
    try {
        server.Listen(quint16(settings.Port), settings.SettingsFile, address);
    } catch (const std::runtime_error& error) {
        // Marked as the default port refused only when the user set neither Port nor Bind, so
        // Listen tried the kind's own port and address.
        throw EServerStartError(QString::fromUtf8(error.what()),
                                !settings.PortChosen && settings.Bind.isEmpty());
    }
    return true;
}

QString RefusedConnectionText(const TServerKind& kind, const QString& clientAddress,
                              int refusedSoFar) {
    // The first arg fills %1 to %3 from the strings and the second fills %4 with the count.
    return QStringLiteral("Refused a %1 connection from %2 (not in [%3] Allow); %4 refused so far")
        .arg(kind.Name, clientAddress, kind.Section)
        .arg(refusedSoFar);
}

QString TurnedAwayConnectionText(const TServerKind& kind, const QString& clientAddress,
                                 int maxConnections) {
    return QStringLiteral("Turned away a %1 connection from %2: the server serves %3 clients at "
                          "most")
        .arg(kind.Name, clientAddress)
        .arg(maxConnections);
}
