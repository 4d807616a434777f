#include "remote/MqttSettings.h"

#include "model/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString Section = QStringLiteral("MQTT");

constexpr int DefaultPort = 1883;
constexpr int DefaultTlsPort = 8883;

// Group or others may read or write it: a secret in such a file is not its owner's alone.
constexpr QFileDevice::Permissions NotOwnersAlone =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
    QFileDevice::WriteOther;

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}

// A value as a one-line message may show it: control characters (a NUL would end the message)
// as \xNN.
QString Shown(const QString& value) {
    QString shown;
    for (const QChar c : value)
        shown += IsControl(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                              : QString(c);
    return shown;
}

// A path as it may be pasted into a shell.
QString ShellQuoted(QString path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+,:@%=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    return u'\'' + path.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// Text the broker takes as a UTF-8 string: the settings file's reader turns bytes that are no
// UTF-8 into U+FFFD, and brokers refuse control characters and non-characters.
bool IsBrokerText(const QString& text) {
    for (const QChar c : text)
        if (IsControl(c) || c.isNonCharacter() || c == QChar::ReplacementCharacter ||
            c.isSurrogate())
            return false;
    return true;
}

// This computer's name as a topic level and a client id may hold it.
QString HostNameLevel() {
    QString name = QSysInfo::machineHostName().toLower();
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
                          u == u'_' || u == u'.';
        if (!kept)
            c = u'_';
    }
    return name.isEmpty() ? QStringLiteral("unnamed") : name;
}

bool IsHostNameOrAddress(const QString& host) {
    // Labels of letters, digits, '-' and '_' (which resolvers take), as DNS bounds them.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9_-]{1,63}(\\.[A-Za-z0-9_-]{1,63})*\\.?$"));
    return name.match(host).hasMatch() || !QHostAddress(host).isNull();
}

// The section [MQTT] of one settings file, and the refusal of its entries.
class TMqttSection {
public:
    explicit TMqttSection(const TIniFile& ini)
        : FIni(ini)
        , FFile(QDir::toNativeSeparators(ini.FileName()))
        , FFolder(QFileInfo(ini.FileName()).absoluteDir()) {}

    const QString& File() const { return FFile; }

    // The value as written, trimmed; empty when the key is missing.
    QString Value(const QString& key) const { return FIni.ReadString(Section, key, QString()); }

    bool Has(const QString& key) const { return FIni.KeyExists(Section, key); }

    // A whole decimal number from min to max and nothing else, never read as hex or cut short
    // at a letter; def when the key is missing or empty.
    int WholeNumber(const QString& key, int def, int min, int max, const QString& problem) const {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const QString text = Value(key);
        if (text.isEmpty())
            return def;
        const int value = text.toInt();
        if (!digits.match(text).hasMatch() || value < min || value > max)
            Refuse(key, problem);
        return value;
    }

    [[noreturn]] void Refuse(const QString& key, const QString& problem) const {
        throw EMqttSettingsError(QStringLiteral("[%1] %2=%3 in %4 %5: publishing stays off.")
                                     .arg(Section, key, Shown(Value(key)), FFile, problem)
                                     .toStdString());
    }

    // The file that key names, as an absolute path: relative to the settings file's folder, so
    // that a service started in / finds the same files as the window. Empty when the key is.
    // It must be a file this program can read.
    QString ReadableFile(const QString& key) const {
        const QString written = Value(key);
        if (written.isEmpty())
            return {};
        const QString path = QDir::cleanPath(FFolder.absoluteFilePath(written));
        const QString shownPath = path == written ? QString() : QStringLiteral(" (%1)").arg(path);
        const QFileInfo info(path);
        if (!info.exists())
            Refuse(key, QStringLiteral("names a file that does not exist%1").arg(shownPath));
        if (!info.isFile())
            Refuse(key, QStringLiteral("names no ordinary file%1").arg(shownPath));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            Refuse(key, QStringLiteral("names a file this program cannot read%1: %2")
                            .arg(shownPath, file.errorString()));
        return path;
    }

    // As ssh does with keys: a secret that others may read, or replace, is refused.
    void RequireOwnersAlone(const QString& key, const QString& path) const {
        if (QFile::permissions(path) & NotOwnersAlone)
            Refuse(key, QStringLiteral("names a file that group or others may read or write "
                                       "(run chmod 600 %1)")
                            .arg(ShellQuoted(path)));
    }

private:
    const TIniFile& FIni;
    QString FFile;
    QDir FFolder;
};

// The first line of the password file, without its line end.
QString ReadPassword(const TMqttSection& section, const QString& key, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        section.Refuse(key, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    QByteArray line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        section.Refuse(key, QStringLiteral("names a file without a password on its first line"));
    const QString password = QString::fromUtf8(line);
    // The client library takes the password as a C string.
    if (line.contains('\0') || password.toUtf8() != line)
        section.Refuse(key, QStringLiteral("names a file whose first line is no UTF-8 text"));
    return password;
}

} // namespace

TMqttSettings ReadMqttSettings(const TIniFile& ini) {
    const TMqttSection section(ini);
    TMqttSettings settings;
    settings.SettingsFile = section.File();
    const QString hostLevel = HostNameLevel();
    settings.Topic = QStringLiteral("dielometer/") + hostLevel;
    settings.ClientId = QStringLiteral("dielometer-") + hostLevel;

    const QString host = section.Value(QStringLiteral("Host"));
    if (host.isEmpty())
        return settings;
    if (!IsHostNameOrAddress(host))
        section.Refuse(QStringLiteral("Host"),
                       QStringLiteral("is not a host name or address (the name alone: no "
                                      "scheme, no port, no blanks)"));
    settings.Host = host;

    const bool tls = !section.Value(QStringLiteral("CAFile")).isEmpty();
    settings.Port =
        section.WholeNumber(QStringLiteral("Port"), tls ? DefaultTlsPort : DefaultPort, 1, 65535,
                            QStringLiteral("is not a port number (1 to 65535)"));

    if (const QString topic = section.Value(QStringLiteral("Topic")); !topic.isEmpty()) {
        const auto refuse = [&](const char* problem) {
            section.Refuse(QStringLiteral("Topic"), QString::fromLatin1(problem));
        };
        if (topic.contains(u'+') || topic.contains(u'#'))
            refuse("holds a wildcard (+ or #), which only subscriptions may hold");
        if (topic.startsWith(u'/') || topic.endsWith(u'/') || topic.contains(QStringLiteral("//")))
            refuse("has an empty level (a leading, trailing or double /)");
        // Brokers keep these for their own topics, and a subscription to # leaves them out.
        if (topic.startsWith(u'$'))
            refuse("begins with $, which brokers keep for their own topics");
        if (!IsBrokerText(topic))
            refuse("is not UTF-8 text without control characters");
        settings.Topic = topic;
    }

    if (section.Has(QStringLiteral("ClientId"))) {
        const QString clientId = section.Value(QStringLiteral("ClientId"));
        if (clientId.isEmpty())
            section.Refuse(QStringLiteral("ClientId"),
                           QStringLiteral("is empty (leave the key out for the default)"));
        for (const QChar c : clientId)
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                section.Refuse(QStringLiteral("ClientId"),
                               QStringLiteral("holds characters other than printable ASCII"));
        settings.ClientId = clientId;
    }

    settings.User = section.Value(QStringLiteral("User"));
    if (!IsBrokerText(settings.User))
        section.Refuse(QStringLiteral("User"),
                       QStringLiteral("is not UTF-8 text without control characters"));
    if (!section.Value(QStringLiteral("PasswordFile")).isEmpty() && settings.User.isEmpty())
        section.Refuse(QStringLiteral("PasswordFile"),
                       QStringLiteral("comes without a User (a password goes with a user name)"));
    settings.PasswordFile = section.ReadableFile(QStringLiteral("PasswordFile"));
    if (!settings.PasswordFile.isEmpty()) {
        section.RequireOwnersAlone(QStringLiteral("PasswordFile"), settings.PasswordFile);
        settings.Password =
            ReadPassword(section, QStringLiteral("PasswordFile"), settings.PasswordFile);
    }

    const bool cert = !section.Value(QStringLiteral("CertFile")).isEmpty();
    const bool key = !section.Value(QStringLiteral("KeyFile")).isEmpty();
    if (cert != key)
        section.Refuse(cert ? QStringLiteral("CertFile") : QStringLiteral("KeyFile"),
                       QStringLiteral("comes without a %1 (a client certificate needs both)")
                           .arg(cert ? QStringLiteral("KeyFile") : QStringLiteral("CertFile")));
    if (cert && !tls)
        section.Refuse(QStringLiteral("CertFile"),
                       QStringLiteral("needs a CAFile (client certificates work with TLS only)"));
    settings.CAFile = section.ReadableFile(QStringLiteral("CAFile"));
    settings.CertFile = section.ReadableFile(QStringLiteral("CertFile"));
    settings.KeyFile = section.ReadableFile(QStringLiteral("KeyFile"));
    if (key)
        section.RequireOwnersAlone(QStringLiteral("KeyFile"), settings.KeyFile);

    settings.QoS = section.WholeNumber(QStringLiteral("QoS"), settings.QoS, 0, 1,
                                       QStringLiteral("is not 0 or 1"));
    settings.BufferMB =
        section.WholeNumber(QStringLiteral("BufferMB"), settings.BufferMB, 1, 4096,
                            QStringLiteral("is not a whole number of megabytes from 1 to 4096"));
    return settings;
}
