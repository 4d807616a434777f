/*
 * Tests ReadMqttSettings against an [MQTT] section written into a fresh temporary folder, which
 * also holds a password file, a certificate and key files whose permissions the fixture sets. Each
 * test passes section text to Read, which puts the folder in place of %D, writes Settings.ini
 * owner-only and parses it through TIniFile. Malformed sections come from a parameter table, and
 * each must throw EMqttSettingsError with a one-line message that names the key, its value and the
 * file. The other tests cover defaults when Host is empty, a full section with relative and
 * absolute paths, and the permission check on the password file.
 */
#include "remote/MqttSettings.h"

#include "model/IniFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

using namespace std::literals;

namespace {

// OwnerOnly is the mode the secret files must have to be read; GroupReadable adds only group read,
// so the key and password checks can be shown refusing it.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions GroupReadable = OwnerOnly | QFileDevice::ReadGroup;

// A settings file in a folder of its own, beside the files its [MQTT] keys may name.
class MqttSettingsTest : public testing::Test {
protected:
    // Each test gets its own folder, and QTemporaryDir removes it with its files when the fixture
    // is destroyed.
    QTemporaryDir Dir;
    // Members are initialised in declaration order, so Dir must stay declared above this line or
    // filePath would run on an unconstructed folder.
    QString IniName = Dir.filePath(QStringLiteral("Settings.ini"));

    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // sub holds client.pem, so CertFile=sub/../sub/client.pem can be shown coming back
        // normalised, and PasswordFile=sub names a folder rather than an ordinary file.
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("sub")));
        // The CA file and certificate may be readable by others; the full-section test reads them
        // with that mode and accepts them.
        Write(QStringLiteral("ca.pem"), "CA", OwnerOnly | QFileDevice::ReadOther);
        Write(QStringLiteral("sub/client.pem"), "CERT", OwnerOnly | QFileDevice::ReadOther);
        Write(QStringLiteral("client.key"), "KEY", OwnerOnly);
        // Same content as client.key but readable by the group, for the row that refuses such a
        // KeyFile.
        Write(QStringLiteral("open.key"), "KEY", GroupReadable);
        // The first line ends in a blank, then CR LF, then a second line; the expected Password
        // keeps the blank and drops the line ending and everything after it.
        Write(QStringLiteral("password"), "s3cret \xC3\xA4\r\nsecond line\n", OwnerOnly);
        Write(QStringLiteral("empty"), "", OwnerOnly);
        // The first line is empty and the second holds text, so this file shows that only the
        // first line counts as the password.
        Write(QStringLiteral("blank-first-line"), "\ns3cret\n", OwnerOnly);
    }

    QString Path(const QString& name) const { return Dir.filePath(name); }

    void Write(const QString& name, const QByteArray& content,
               QFileDevice::Permissions permissions) {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Permissions are set after closing, so the file is written under the default mode and
        // narrowed afterwards.
        ASSERT_TRUE(file.setPermissions(permissions));
    }

    // %D in iniText stands for the folder.
    TMqttSettings Read(std::string_view iniText) {
        // %D is replaced in the raw bytes with the folder's UTF-8 path; the settings file itself
        // is owner-only.
        Write(QStringLiteral("Settings.ini"),
              QByteArray(iniText.data(), iniText.size()).replace("%D", Dir.path().toUtf8()),
              OwnerOnly);
        // Each call parses the file just written, so a test can call Read several times with
        // different sections.
        return ReadMqttSettings(TIniFile(IniName));
    }
};

// One row of the malformed-section table.
struct TMalformedCase {
    // The section's keys: Host=broker.lab is added after them, so a row's own Host comes first.
    std::string_view Keys;
    // Expected in the message; %F stands for the settings file, %D (here too) for its folder.
    const char* Named;
};

// Lets gtest name a failing row by its keys rather than by the struct's raw bytes.
void PrintTo(const TMalformedCase& malformed, std::ostream* out) {
    *out << malformed.Keys;
}

class MqttMalformedTest : public MqttSettingsTest,
                          public testing::WithParamInterface<TMalformedCase> {};

TEST_P(MqttMalformedTest, IsRefusedNamingKeyValueAndFile) {
    const TMalformedCase& malformed = GetParam();
    try {
        Read("[MQTT]\n"s + std::string(malformed.Keys) + "\nHost=broker.lab\n");
        // Reached only when ReadMqttSettings returned instead of throwing.
        FAIL() << "accepted";
    } catch (const EMqttSettingsError& error) {
        const QString message = QString::fromUtf8(error.what());
        // The expected text gets the same substitutions as the section, so rows can name absolute
        // paths without knowing the folder.
        const QString named = QString::fromUtf8(malformed.Named)
                                  .replace(QStringLiteral("%F"), IniName)
                                  .replace(QStringLiteral("%D"), Dir.path());
        EXPECT_TRUE(message.contains(named)) << named.toStdString() << " in " << error.what();
        EXPECT_TRUE(message.startsWith(QStringLiteral("[MQTT] "))) << error.what();
        EXPECT_TRUE(message.endsWith(QStringLiteral(": publishing stays off."))) << error.what();
        // The message must be one line; the NUL row shows such bytes appear escaped as \x00 rather
        // than raw.
        EXPECT_FALSE(message.contains(u'\n')) << error.what();
    }
}

// Rows whose expected text stops after "in %F" check only that the key, value and file are named.
// The NUL row is written with sv so the string_view keeps the NUL and the text after it; a plain
// literal would end there. An invalid byte appears as the replacement character, and blanks around
// a value are trimmed before the empty check, as the ClientId row shows.
const TMalformedCase MalformedCases[] = {
    {"Host=broker lab", "Host=broker lab in %F is not a host name or address"},
    {"Host=mqtt://broker.lab", "Host=mqtt://broker.lab in %F"},
    // A port is the decimal number alone, never read as the default or as hex.
    {"Port=1883x", "Port=1883x in %F is not a port number (1 to 65535)"},
    {"Port=1883 ; comment", "Port=1883 ; comment in %F"},
    {"Port=-1", "Port=-1 in %F"},
    {"Port=0", "Port=0 in %F"},
    {"Port=70000", "Port=70000 in %F"},
    {"Port=0x75B", "Port=0x75B in %F"},
    {"Topic=lab/+/rig", "Topic=lab/+/rig in %F holds a wildcard"},
    {"Topic=lab/#", "Topic=lab/# in %F holds a wildcard"},
    {"Topic=/lab", "Topic=/lab in %F has an empty level"},
    {"Topic=lab/", "Topic=lab/ in %F has an empty level"},
    {"Topic=lab//rig", "Topic=lab//rig in %F has an empty level"},
    {"Topic=$SYS/lab", "Topic=$SYS/lab in %F begins with $"},
    // A NUL would end the message where it stands.
    {"Topic=lab/\0rig"sv, "Topic=lab/\\x00rig in %F is not UTF-8 text"},
    {"Topic=lab/\xFF", "Topic=lab/\xEF\xBF\xBD in %F is not UTF-8 text"},
    {"ClientId=  ", "ClientId= in %F is empty"},
    {"ClientId=caf\xC3\xA9", "ClientId=caf\xC3\xA9 in %F holds characters other than printable"},
    {"ClientId=rig\t1", "ClientId=rig\\x091 in %F"},
    {"PasswordFile=password", "PasswordFile=password in %F comes without a User"},
    {"User=ana\nPasswordFile=missing", "PasswordFile=missing in %F names a file that does not "
                                       "exist (%D/missing)"},
    {"User=ana\nPasswordFile=sub", "PasswordFile=sub in %F names no ordinary file"},
    {"User=ana\nPasswordFile=empty", "PasswordFile=empty in %F names a file without a password"},
    {"User=ana\nPasswordFile=blank-first-line", "without a password on its first line"},
    {"CAFile=%D/missing.pem", "CAFile=%D/missing.pem in %F names a file that does not exist"},
    {"CAFile=ca.pem\nCertFile=sub/client.pem", "CertFile=sub/client.pem in %F comes without a "
                                               "KeyFile"},
    {"CAFile=ca.pem\nKeyFile=client.key", "KeyFile=client.key in %F comes without a CertFile"},
    {"CertFile=sub/client.pem\nKeyFile=client.key", "CertFile=sub/client.pem in %F needs a CAFile"},
    {"CAFile=ca.pem\nCertFile=sub/client.pem\nKeyFile=open.key",
     "KeyFile=open.key in %F names a file that group or others may read or write (run chmod 600 "
     "%D/open.key)"},
    {"QoS=2", "QoS=2 in %F is not 0 or 1"},
    {"BufferMB=0", "BufferMB=0 in %F is not a whole number of megabytes from 1 to 4096"},
    {"BufferMB=4097", "BufferMB=4097 in %F"},
    {"BufferMB=64MB", "BufferMB=64MB in %F"},
};

// Runs MqttMalformedTest once for each row of MalformedCases.
INSTANTIATE_TEST_SUITE_P(Settings, MqttMalformedTest, testing::ValuesIn(MalformedCases));

TEST_F(MqttSettingsTest, WithoutHostNothingIsCheckedAndTheRestAreDefaults) {
    // Nothing of MQTT starts, so nothing of it can keep the program from starting.
    const TMqttSettings off = Read("[MQTT]\nHost=\nPort=1883x\nPasswordFile=missing\nQoS=7\n");
    EXPECT_FALSE(off.Enabled());
    // SettingsFile is recorded even when publishing is off.
    EXPECT_EQ(off.SettingsFile, IniName);

    // Host alone: no TLS, port 1883, QoS 1, BufferMB 64, and neither user nor password.
    const TMqttSettings plain = Read("[MQTT]\nHost=broker.lab\n");
    EXPECT_TRUE(plain.Enabled());
    EXPECT_FALSE(plain.Tls());
    EXPECT_EQ(plain.Port, 1883);
    EXPECT_EQ(plain.QoS, 1);
    EXPECT_EQ(plain.BufferMB, 64);
    EXPECT_TRUE(plain.User.isEmpty() && plain.Password.isEmpty());
    // This computer's name, as one topic level.
    const QRegularExpression topic(QStringLiteral("^dielometer/([a-z0-9._-]+)$"));
    const QRegularExpressionMatch match = topic.match(plain.Topic);
    ASSERT_TRUE(match.hasMatch()) << plain.Topic.toStdString();
    // The client id is built from the same host-name level as the topic.
    EXPECT_EQ(plain.ClientId, QStringLiteral("dielometer-") + match.captured(1));

    // An IPv6 literal is a valid Host, and a CAFile alone turns TLS on and moves the default port
    // to 8883.
    const TMqttSettings tls = Read("[MQTT]\nHost=::1\nCAFile=ca.pem\n");
    EXPECT_TRUE(tls.Tls());
    EXPECT_EQ(tls.Port, 8883);
}

// Section and key names in any case, blanks around '=', a quoted port and paths relative to the
// settings folder are all accepted.
TEST_F(MqttSettingsTest, AFullSectionIsReadWithFilesBesideTheSettingsFile) {
    // An absolute KeyFile, so both absolute and relative file names are checked in one section.
    const std::string keyFile = Path(QStringLiteral("client.key")).toStdString();
    const TMqttSettings settings =
        Read("[mqtt]\nhost = broker.lab\nPort=\"8884\"\nTopic=lab/\xC3\xA4 rig 1\n"
             "CLIENTID=rig 1\nUser=ana\nPasswordFile=password\nCAFile=ca.pem\n"
             "CertFile=sub/../sub/client.pem\nKeyFile=" +
             keyFile + "\nQoS=0\nBufferMB=4096\n");
    EXPECT_EQ(settings.Host, QStringLiteral("broker.lab"));
    EXPECT_EQ(settings.Port, 8884);
    // A topic level may hold non-ASCII text and blanks; only wildcards, empty levels and a leading
    // $ are refused.
    EXPECT_EQ(settings.Topic, QStringLiteral("lab/ä rig 1"));
    // A blank is printable and accepted in ClientId, unlike the tab and é refused in the table.
    EXPECT_EQ(settings.ClientId, QStringLiteral("rig 1"));
    EXPECT_EQ(settings.User, QStringLiteral("ana"));
    // The first line alone, without its CR LF; the blank is the password's own.
    EXPECT_EQ(settings.Password, QStringLiteral("s3cret ä"));
    // File keys are stored as absolute paths resolved against the settings file's folder.
    EXPECT_EQ(settings.PasswordFile, Path(QStringLiteral("password")));
    EXPECT_EQ(settings.CAFile, Path(QStringLiteral("ca.pem")));
    // sub/../sub is folded away in the stored path.
    EXPECT_EQ(settings.CertFile, Path(QStringLiteral("sub/client.pem")));
    EXPECT_EQ(settings.KeyFile, Path(QStringLiteral("client.key")));
    EXPECT_EQ(settings.QoS, 0);
    // 4096 is the largest buffer accepted; 4097 is refused in the table.
    EXPECT_EQ(settings.BufferMB, 4096);
    EXPECT_EQ(settings.SettingsFile, IniName);
}

TEST_F(MqttSettingsTest, APasswordFileOthersMayReadIsRefusedUntilChmod600) {
    const QString password = Path(QStringLiteral("password"));
    // Group read, other read and group write each make the password file readable or writable by
    // someone else, and each must be refused.
    for (const QFileDevice::Permissions open :
         {GroupReadable, OwnerOnly | QFileDevice::ReadOther, OwnerOnly | QFileDevice::WriteGroup}) {
        ASSERT_TRUE(QFile::setPermissions(password, open));
        try {
            Read("[MQTT]\nHost=broker.lab\nUser=ana\nPasswordFile=password\n");
            // std::hex prints the permission bits of the mode that was wrongly accepted.
            FAIL() << "accepted with permissions " << std::hex << int(open);
        } catch (const EMqttSettingsError& error) {
            // The message offers the chmod command with the file's full path.
            EXPECT_TRUE(QString::fromUtf8(error.what())
                            .contains(QStringLiteral("(run chmod 600 %1)").arg(password)))
                << error.what();
        }
    }
    // Setting the file back to owner-only makes the same section read, showing the refusal came
    // from the mode alone.
    ASSERT_TRUE(QFile::setPermissions(password, OwnerOnly));
    EXPECT_EQ(Read("[MQTT]\nHost=broker.lab\nUser=ana\nPasswordFile=password\n").Password,
              QStringLiteral("s3cret ä"));
}

} // namespace
