/*
 * Checks that the [Telnet] and [SCPI] sections of a settings file decide where each server listens
 * and whom it serves. The fixture writes the given ini text to a temporary file and reads it with
 * ReadServerSettings. Parameterised cases then start the server. They either check the start
 * error's message, or connect a real client from its own loopback address and look for a greeting,
 * a refusal or a refused connection. A counting host shows that a refused client never reaches the
 * window. Plain tests check the defaults and that section and key names are read without regard to
 * case.
 */
#include "remote/TelnetSettings.h"

#include "model/IniFile.h"
#include "remote/ScpiServer.h"
#include "remote/TelnetServer.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// The window as the server sees it: any call at all is counted.
class TCountingHost final : public TRemoteRunHost {
public:
    // Counts calls to all four overrides together; the Refused case expects it to stay 0.
    int Calls = 0;

    void RemoteStart() override { ++Calls; }
    void RemoteStop() override { ++Calls; }
    QStringList RemoteStatus() override {
        ++Calls;
        return {};
    }
    bool ShowsModalDialog() override {
        ++Calls;
        return false;
    }
};

// The exact bytes a greeted client must get: the Greeted case reads until at least this many have
// arrived, so any extra byte fails the comparison.
const QByteArray GreetingLines = "Dielo Meter 5.1 Telnet Server\r\n\r\n";

// Greeted: the greeting arrives. Refused: the system accepts, but the server closes without a byte
// and counts one refusal. NothingListens: the connect fails with ConnectionRefusedError.
// StartFails: starting throws and nothing listens.
enum class EAccess { Greeted, Refused, NothingListens, StartFails };

struct TAccessCase {
    const char* Name;
    // The [Telnet] section; Port=0 takes a free port.
    const char* Keys;
    const char* From; // the client's own address
    const char* To;   // the address it connects to
    EAccess Expected;
    // StartFails: the entry and the key that the message names, with the settings file.
    const char* Entry = nullptr;
    const char* Key = nullptr;
};

// Lets gtest print a case by its Name instead of dumping the struct's bytes.
void PrintTo(const TAccessCase& access, std::ostream* out) {
    *out << access.Name;
}

// A server and a settings file to read its keys from.
class TelnetSettingsTest : public testing::Test {
protected:
    QTemporaryDir Dir;
    // Members are initialised in declaration order, so Dir exists before its path is taken here.
    QString IniName = Dir.filePath(QStringLiteral("Settings.ini"));
    TCountingHost Host;
    // Host is declared above, so it is built before the server that is given it and destroyed
    // after it.
    TTelnetServer Server{Host};

    // WriteOnly truncates the file, so each call sees only its own text. EXPECT is used because an
    // ASSERT cannot return from a function that returns a value.
    TServerSettings Read(const QByteArray& iniText, const TServerKind& kind = TelnetServerKind()) {
        QFile file(IniName);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iniText);
        file.close();
        return ReadServerSettings(TIniFile(IniName), kind);
    }
};

class TelnetAccessTest : public TelnetSettingsTest,
                         public testing::WithParamInterface<TAccessCase> {};

TEST_P(TelnetAccessTest, ServesOnlyWhereAndWhomTheSettingsSay) {
    const TAccessCase& access = GetParam();
    // The case's keys follow the section header, so every case reads only the [Telnet] section.
    const TTelnetSettings settings = Read("[Telnet]\n" + QByteArray(access.Keys));
    // The spies are attached before the server starts so no signal is missed.
    QSignalSpy connected(&Server, &TTelnetServer::ClientConnected);
    QSignalSpy refused(&Server, &TTelnetServer::ClientRefused);

    if (access.Expected == EAccess::StartFails) {
        try {
            StartTelnetServer(Server, settings);
            FAIL() << "started";
        } catch (const ETelnetStartError& error) {
            const QString message = QString::fromUtf8(error.what());
            // The message must name the offending value, the key with its section, and the
            // settings file's path.
            for (const QString& named :
                 {QString::fromLatin1(access.Entry),
                  QStringLiteral("key %1 in the section [Telnet]").arg(access.Key), IniName})
                EXPECT_TRUE(message.contains(named))
                    << named.toStdString() << " in " << error.what();
            // Most StartFails cases have no Port key and so run on the default port, yet an error
            // set by the user must still give an error box.
            EXPECT_FALSE(error.DefaultPortRefused()) << "an error box, also on the default port";
        }
        EXPECT_FALSE(Server.IsListening());
        return;
    }

    ASSERT_NO_THROW(StartTelnetServer(Server, settings));
    QTcpSocket client;
    // Binding first would ask the system's proxy settings, on a thread of their own.
    client.setProxy(QNetworkProxy::NoProxy);
    // Binding gives the client a source address of its own, which is what Allow is matched
    // against.
    ASSERT_TRUE(client.bind(QHostAddress(access.From)));
    client.connectToHost(QHostAddress(access.To), Server.Port());
    QByteArray received;
    // Reads as it polls, so bytes that arrive just before the close are kept in received.
    const auto closed = [&] {
        received += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    };
    switch (access.Expected) {
    case EAccess::Greeted:
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (received += client.readAll()).size() >= GreetingLines.size(); }, 5000));
        EXPECT_EQ(received, GreetingLines);
        EXPECT_EQ(connected.size(), 1);
        EXPECT_EQ(Server.RefusedCount(), 0);
        break;
    case EAccess::Refused:
        ASSERT_TRUE(client.waitForConnected(5000)) << "the system accepts before the server";
        // Commands sent before the server has taken the connection are never read.
        client.write("S\n?\n");
        client.flush();
        ASSERT_TRUE(QTest::qWaitFor(closed, 5000));
        // Waits past the server's greeting delay plus 50 ms so that a late greeting would still be
        // caught.
        QTest::qWait(TTelnetServer::GreetingDelayMs + 50); // nothing comes later either
        EXPECT_TRUE(received.isEmpty()) << "no greeting";
        EXPECT_EQ(Host.Calls, 0) << "the host is never called";
        EXPECT_EQ(connected.size(), 0);
        EXPECT_EQ(Server.ConnectionCount(), 0);
        EXPECT_EQ(Server.RefusedCount(), 1);
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused[0][0].toString(), QString::fromLatin1(access.From))
            << "an IPv4 client is named by its IPv4 address";
        break;
    case EAccess::NothingListens:
        ASSERT_TRUE(QTest::qWaitFor(closed, 5000));
        EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
        EXPECT_EQ(connected.size() + refused.size(), 0);
        break;
    // Already returned above; listed so the switch names every enumerator.
    case EAccess::StartFails:
        break;
    }
}

// Loopback only: 127.0.0.0/8 gives the clients addresses of their own.
const TAccessCase AccessCases[] = {
    {"WithoutKeysEveryClient", "Port=0", "127.0.0.2", "127.0.0.1", EAccess::Greeted},
    {"LoopbackBind", "Port=0\nBind=127.0.0.1", "127.0.0.2", "127.0.0.1", EAccess::Greeted},
    {"LoopbackBindListensNowhereElse", "Port=0\nBind=127.0.0.1", "127.0.0.1", "127.0.0.3",
     EAccess::NothingListens},
    {"ClientInAnAllowedSubnet", "Port=0\nallow =  10.1.2.3 ,127.0.0.0/30", "127.0.0.2", "127.0.0.1",
     EAccess::Greeted},
    {"ClientOutsideAllowIsRefused", "Port=0\nAllow=127.0.0.2, 10.0.0.0/8", "127.0.0.3", "127.0.0.1",
     EAccess::Refused},
    // "::" listens on IPv6 and IPv4: IPv4 clients come as ::ffff:a.b.c.d.
    {"MappedClientMatchesItsIPv4Entry", "Port=0\nBind=::\nAllow=127.0.0.2", "127.0.0.2",
     "127.0.0.1", EAccess::Greeted},
    {"MappedClientOutsideAllowIsRefused", "Port=0\nBind=::\nAllow=127.0.0.2, ::1", "127.0.0.3",
     "127.0.0.1", EAccess::Refused},
    {"IPv6Loopback", "Port=0\nBind=::1\nAllow=::1", "::1", "::1", EAccess::Greeted},
    // Without Port: a key the user set is worth an error box even on the default port.
    {"MalformedBind", "Bind=127.0.0.300", "", "", EAccess::StartFails, "\"127.0.0.300\"", "Bind"},
    {"BindNotOnThisComputer", "Bind=192.0.2.1", "", "", EAccess::StartFails, "192.0.2.1", "Bind"},
    {"MalformedAllowEntry", "Allow=10.0.0.0/8, 10.0.0.0/33", "", "", EAccess::StartFails,
     "\"10.0.0.0/33\"", "Allow"},
    {"AllowOfCommasAlone", "Allow=, ,", "", "", EAccess::StartFails, "\", ,\"", "Allow"},
    {"NoSuchPort", "Port=70000", "", "", EAccess::StartFails, "70000", "Port"},
    // Keys that would open the server other than they say are refused, not read as the default
    // port or widened.
    {"PortWithALetter", "Port=2323x", "", "", EAccess::StartFails, "\"2323x\"", "Port"},
    {"PortWithAComment", "Port=23272 ; comment", "", "", EAccess::StartFails, "\"23272 ; comment\"",
     "Port"},
    {"AbbreviatedAddress", "Allow=192.168.1", "", "", EAccess::StartFails, "\"192.168.1\"",
     "Allow"},
    {"AbbreviatedSubnet", "Allow=127.0.0.1, 10/8", "", "", EAccess::StartFails, "\"10/8\"",
     "Allow"},
    {"MappedEntryOnAnIPv4Server", "Allow=::ffff:127.0.0.1", "", "", EAccess::StartFails,
     "\"::ffff:127.0.0.1\"", "Allow"},
    {"IPv6EntryOnAnIPv4Address", "Bind=127.0.0.1\nAllow=::1/128", "", "", EAccess::StartFails,
     "\"::1/128\"", "Allow"},
    {"IPv4EntryOnAnIPv6Address", "Bind=::1\nAllow=127.0.0.1", "", "", EAccess::StartFails,
     "\"127.0.0.1\"", "Allow"},
    {"MappedEntryOnIPv4AndIPv6", "Port=0\nBind=::\nAllow=::ffff:127.0.0.2", "127.0.0.2",
     "127.0.0.1", EAccess::Greeted},
};

// Test names come from each case's Name, so names must stay letters, digits and underscores, as
// gtest requires.
INSTANTIATE_TEST_SUITE_P(Settings, TelnetAccessTest, testing::ValuesIn(AccessCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first read has no [Telnet] section and gives port 23 with PortChosen false. The second shows
// that values are trimmed at the ends only: Allow keeps its inner " , ".
TEST_F(TelnetSettingsTest, KeysAreReadWithoutRegardToCaseAndDefaultToTodaysServer) {
    const TTelnetSettings none = Read("[Window]\nWidth=600\n");
    EXPECT_EQ(none.Port, 23);
    EXPECT_FALSE(none.PortChosen);
    EXPECT_TRUE(none.Bind.isEmpty() && none.Allow.isEmpty());
    EXPECT_EQ(none.SettingsFile, IniName);

    const TTelnetSettings chosen =
        Read("[telnet]\nPORT=2323\nbind = 127.0.0.1 \nALLOW= 10.0.0.0/8 , 127.0.0.1\n");
    EXPECT_EQ(chosen.Port, 2323);
    EXPECT_TRUE(chosen.PortChosen);
    EXPECT_EQ(chosen.Bind, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(chosen.Allow, QStringLiteral("10.0.0.0/8 , 127.0.0.1"));
}

// The SCPI server's keys: the same checks, in its own section, on 127.0.0.1 unless Bind says
// otherwise.
class TAnsweringHost final : public TScpiHost {
public:
    // Answers every command at once through done with an empty result.
    void ExecuteScpi(TScpiSession&, const TScpiCommand&, TDone done) override { done({}); }
};

// Off: Port=0 makes StartServer return false without listening or throwing.
enum class EScpiAccess { Served, NothingListens, Off, StartFails };

struct TScpiAccessCase {
    const char* Name;
    // The [SCPI] section; FREE stands for a free port.
    const char* Keys;
    EScpiAccess Expected;
    const char* To = "127.0.0.1"; // the address a client connects to
    // StartFails: what the message names besides the settings file.
    std::vector<const char*> Named = {};
};

void PrintTo(const TScpiAccessCase& access, std::ostream* out) {
    *out << access.Name;
}

class ScpiAccessTest : public TelnetSettingsTest,
                       public testing::WithParamInterface<TScpiAccessCase> {
protected:
    TAnsweringHost ScpiHost;
    TScpiServer ScpiServer{ScpiHost};
};

TEST_P(ScpiAccessTest, ServesOnlyWhereTheSettingsSay) {
    const TScpiAccessCase& access = GetParam();
    // Port=0 turns SCPI off rather than taking a free port, so a port is found by letting the
    // system pick one for a probe. The probe is then closed and its number is put in place of
    // FREE.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    const TServerSettings settings =
        Read("[SCPI]\n" + QByteArray(access.Keys).replace("FREE", port), ScpiServerKind());

    if (access.Expected == EScpiAccess::StartFails) {
        try {
            StartServer(ScpiServer, settings);
            FAIL() << "started";
        } catch (const EServerStartError& error) {
            const QString message = QString::fromUtf8(error.what());
            // Every SCPI start error must name the server and the settings file, besides the
            // case's own texts.
            QStringList named{QStringLiteral("The SCPI server"), IniName};
            for (const char* text : access.Named)
                named.append(QString::fromLatin1(text));
            for (const QString& text : named)
                EXPECT_TRUE(message.contains(text)) << text.toStdString() << " in " << error.what();
        }
        EXPECT_FALSE(ScpiServer.IsListening());
        return;
    }
    bool listens = false;
    // StartServer's result says whether the server listens; it must agree with IsListening.
    ASSERT_NO_THROW(listens = StartServer(ScpiServer, settings));
    EXPECT_EQ(listens, access.Expected != EScpiAccess::Off);
    EXPECT_EQ(ScpiServer.IsListening(), listens);
    if (!listens)
        return;
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.connectToHost(QHostAddress(access.To), ScpiServer.Port());
    if (access.Expected == EScpiAccess::NothingListens) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
        EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
        return;
    }
    // One query in, and exactly one line "1" back proves that a command was served.
    client.write("*OPC?\n");
    QByteArray received;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (received += client.readAll()).endsWith('\n'); }, 5000));
    EXPECT_EQ(received, "1\n");
}

// Apart from the Off case, FREE is replaced by the probed port; To defaults to 127.0.0.1.
const TScpiAccessCase ScpiAccessCases[] = {
    {"WithoutBindOnLoopback", "Port=FREE", EScpiAccess::Served},
    {"WithoutBindNowhereElse", "Port=FREE", EScpiAccess::NothingListens, "127.0.0.2"},
    {"BindOpensItWider", "Port=FREE\nBind=0.0.0.0", EScpiAccess::Served, "127.0.0.2"},
    // Nothing else is looked at.
    {"PortZeroTurnsItOff", "Port=0\nBind=nonsense\nAllow=10/8", EScpiAccess::Off},
    {"MalformedPort",
     "Port=5025x",
     EScpiAccess::StartFails,
     "",
     {"\"5025x\"", "key Port in the section [SCPI]", "0 turns the server off"}},
    {"MalformedBind",
     "Bind=localhost",
     EScpiAccess::StartFails,
     "",
     {"\"localhost\"", "key Bind in the section [SCPI]", "listen on 127.0.0.1 alone"}},
    {"IPv6EntryOnTheDefaultBind",
     "Allow=::1",
     EScpiAccess::StartFails,
     "",
     {"\"::1\"", "key Allow in the section [SCPI]",
      "listens on 127.0.0.1 (the key Bind is empty)"}},
};

INSTANTIATE_TEST_SUITE_P(Settings, ScpiAccessTest, testing::ValuesIn(ScpiAccessCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A [Telnet] Port does not leak into the SCPI read, which defaults to 5025. Port=0 turns SCPI off,
// but the same key under [Telnet] only asks for a free port.
TEST_F(TelnetSettingsTest, ScpiKeysDefaultToPort5025AndPort0TurnsTheServerOff) {
    const TServerSettings none = Read("[Telnet]\nPort=2323\n", ScpiServerKind());
    EXPECT_EQ(none.Port, 5025);
    EXPECT_FALSE(none.PortChosen);
    EXPECT_FALSE(none.TurnedOff());
    EXPECT_TRUE(Read("[scpi]\nport = 0\n", ScpiServerKind()).TurnedOff());
    EXPECT_FALSE(Read("[Telnet]\nPort=0\n").TurnedOff()) << "the telnet server takes a free port";
}

} // namespace
