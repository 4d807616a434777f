/*
 * Drives a stress run of the program's telnet server and reports what it saw. The constructor
 * writes a settings file and plugs two virtual meters into a bus of its own; Run starts remote
 * access and connects one well-behaved reader before starting the measurement. Two threads then
 * send random bytes over many connections, some ended with a reset and some with an overlong line,
 * and five clients that never read probe the connection limit. The result compares the logged rows
 * with the lines the reader got and checks that a late client is still served.
 */
#include "tests/support/TelnetAbuse.h"

#include "app/window/MainWindow.h"
#include "app/window/Program.h"
#include "link/hid/VirtualHidBus.h"
#include "model/IniFile.h"
#include "remote/TelnetServer.h"
#include "sim/VirtualMeter.h"
#include "tests/support/MeterSettings.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/StallMonitor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns a blocking socket connected to the loopback port, or -1 when socket or connect fails.
// The receive buffer is set before connecting, since TCP settles its window scaling in the
// handshake.
int Connect(quint16 port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset instead of an orderly shutdown, as a crashed client or a pulled cable.
void CloseAbruptly(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// Retries only on EINTR. A zero send or any other error, such as EPIPE once the server has dropped
// the connection, gives false; MSG_NOSIGNAL turns SIGPIPE into that error.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Whether the peer closed the connection: readable with nothing to read, or an error.
bool PeerClosed(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char byte;
    // Peeks, so a waiting data byte is not consumed; a byte that is there means the connection is
    // still open.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Reads CR LF lines until the peer closes or Stop.
class TReader {
public:
    explicit TReader(int fd)
        : FFd(fd)
        , FThread([this] { Read(); }) {}
    // The thread starts in the initializer list and reads FFd, FStop, FLock and FLines, so FThread
    // must stay the last field declared.
    ~TReader() { Stop(); }
    void Stop() {
        if (!FThread.joinable())
            return;
        // Read notices FStop within one 20 ms poll. The descriptor is closed only after the join,
        // so the thread never reads a closed or reused one.
        FStop = true;
        FThread.join();
        ::close(FFd);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    void Read() {
        std::string pending;
        char buffer[65536];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
            // The thread ends when the peer closes or on an error, but FFd stays open until Stop.
            if (got <= 0)
                break;
            pending.append(buffer, std::size_t(got));
            std::size_t start = 0;
            std::lock_guard lock(FLock);
            // Example: pending "a\r\nb\r\nc" yields lines "a" and "b", and start becomes 6. The
            // erase leaves "c" to be joined with the next chunk.
            for (std::size_t end; (end = pending.find("\r\n", start)) != std::string::npos;
                 start = end + 2)
                FLines.push_back(pending.substr(start, end - start));
            pending.erase(0, start);
        }
    }

    const int FFd;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    std::thread FThread;
};

struct TAbuseCounts {
    std::atomic<long> Sequences{0};
    std::atomic<long> Bytes{0};
    std::atomic<int> Connections{0};
    std::atomic<int> OverlongLines{0};
};

// One abusive client's life: sequences random byte sequences over connection after connection.
void SendGarbage(quint16 port, long sequences, std::uint64_t seed, TAbuseCounts& counts) {
    // Each client has a fixed seed (1234 or 1235), so its byte sequences repeat from run to run.
    std::mt19937_64 random(seed);
    const auto byte = [&] {
        for (;;) {
            // Rejection loop: each of the 253 remaining byte values is equally likely.
            const char c = char(random() & 0xFF);
            if (c != 'S' && c != 'X' && c != '?')
                return c;
        }
    };
    // Option negotiation as telnet programs send it: DO/WILL/WONT/DONT and a subnegotiation.
    const std::string options("\xFF\xFD\x01\xFF\xFB\x03\xFF\xFC\x22\xFF\xFE\x05"
                              "\xFF\xFA\x18\x01\xFF\xF0",
                              18);
    int fd = -1;
    for (long sent = 0; sent < sequences;) {
        if (fd < 0) {
            // Every attempt is counted, including failed ones, which are retried after 5 ms.
            fd = Connect(port);
            ++counts.Connections;
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
        }
        std::string bytes(std::size_t(1 + random() % 64), '\0');
        for (char& c : bytes)
            c = byte();
        // True at sent 0 too, so each client's first sequence carries the option bytes.
        if (sent % 97 == 0)
            bytes += options;
        if (!SendAll(fd, bytes)) {
            ::close(fd); // the server ended this connection; the next one goes on
            fd = -1;
            continue;
        }
        ++sent;
        ++counts.Sequences;
        counts.Bytes += long(bytes.size());
        // The reset is checked first, so at sent 10000, a multiple of both 400 and 2500, the
        // connection is reset and no overlong line is sent.
        if (sent % 400 == 0) {
            CloseAbruptly(fd); // mid-line, most likely
            fd = -1;
        } else if (sent % 2500 == 0) {
            // Over the limit: the server ends the connection.
            ++counts.OverlongLines;
            (void)SendAll(fd, std::string(20000, 'a') + "\n");
            (void)PeerClosed(fd, 1000);
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        CloseAbruptly(fd);
}

} // namespace

TTelnetAbuseRun::TTelnetAbuseRun(long sequences)
    : FSequences(sequences)
    , FPrompts(std::make_unique<TScriptedPrompts>())
    , FBus(std::make_unique<TVirtualHidBus>()) {
    const QString iniName = FDir.filePath(QStringLiteral("Settings.ini"));
    TIniFile ini(iniName);
    // Run takes the port the server actually listens on from TelnetServer->Port().
    ini.WriteInteger(QStringLiteral("Telnet"), QStringLiteral("Port"), 0);
    ini.WriteString(QStringLiteral("Measurement"), QStringLiteral("Logfile"),
                    FDir.filePath(QStringLiteral("run.txt")));
    for (int i = 0; i < 2; ++i) {
        const QString serial = QStringLiteral("M%1").arg(i + 1);
        WriteCap1MeterSettings(ini, serial);
        auto meter = std::make_shared<TVirtualMeter>(serial);
        meter->SetInputCapacitance(1, 1.25 + i);
        meter->SetCapNoise(0.001); // rows differ, so that a lost or repeated one shows
        FBus->Plug(meter);
    }
    // Built last, once the settings file and every meter are in place.
    FProgram = std::make_unique<TProgram>(*FBus, iniName);
}

TTelnetAbuseRun::~TTelnetAbuseRun() = default;

// Any setup step that times out returns a default result.
TTelnetAbuseResult TTelnetAbuseRun::Run() {
    TTelnetAbuseResult result;
    TMainWindow& form = FProgram->Window();
    if (!QTest::qWaitFor([&] { return form.MeterSet().Meters().size() == 2; }, 5000))
        return result;
    form.StartRemoteAccess();
    if (!form.TelnetServer)
        return result;
    const quint16 port = form.TelnetServer->Port();

    const int goodFd = Connect(port);
    if (goodFd < 0)
        return result;
    TReader good(goodFd);
    // The reader's two lines from before the run are skipped when rows are compared.
    if (!QTest::qWaitFor([&] { return good.Lines().size() >= 2; }, 5000))
        return result;

    form.Settings->IntervalSE->setValue(50);
    form.StartBtnClick();
    // Created on the test's thread, so it measures how long that thread's event loop is held up
    // while the clients run.
    TStallMonitor monitor;

    // The abusive clients.
    TAbuseCounts counts;
    std::atomic<int> finished{0};
    std::vector<std::thread> abusers;
    for (int i = 0; i < 2; ++i)
        abusers.emplace_back([&, i] {
            // An odd total gives the first client the extra one: 1001 sequences are split 501 and
            // 500.
            SendGarbage(port, FSequences / 2 + (i == 0 ? FSequences % 2 : 0), 1234 + i, counts);
            ++finished;
        });
    (void)QTest::qWaitFor([&] { return finished == 2; }, 300000); // and then joined in any case
    for (std::thread& abuser : abusers)
        abuser.join();
    QTest::qWait(300); // the server notices the last of them go

    // Five clients that never read, with small receive buffers: the server holds four, the
    // fifth is its sixth connection.
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        // A 4096-byte receive buffer fills quickly, so unread rows back up on the server's side.
        silent.push_back(Connect(port, 4096));
        QTest::qWait(150); // the server takes it in
    }
    QTest::qWait(1500); // rows go on meanwhile
    for (int fd : silent) {
        if (fd < 0)
            continue;
        // A timeout of 0 counts only connections the server has already closed.
        if (PeerClosed(fd, 0))
            result.SixthTurnedAway = true;
        else
            ++result.NeverReadingAccepted;
    }

    result.StillRunning = form.Run().Running();
    form.StopBtnClick();
    result.LongestStallMs = monitor.LongestStallMs();
    for (int fd : silent)
        if (fd >= 0)
            CloseAbruptly(fd);

    // The rows of the log, and what the well-behaved client got.
    QFile log(FDir.filePath(QStringLiteral("run.txt")));
    QStringList rows;
    if (log.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"));
        const qsizetype header = lines.indexOf(QStringLiteral("CAP1.M1\tCAP1.M2\t"));
        // Takes the lines after the header and drops the last one. Example: [header, r1, r2, ""]
        // with header at 0 gives mid(1, 2), which is r1 and r2.
        if (header >= 0)
            rows = lines.mid(header + 1, lines.size() - header - 2);
    }
    result.RowsLogged = int(rows.size());
    // The rows received are compared below, whether they all came or not.
    (void)QTest::qWaitFor([&] { return int(good.Lines().size()) >= rows.size() + 2; }, 5000);
    const std::vector<std::string> received = good.Lines();
    // Minus the two lines that came before the run started.
    result.RowsReceived = int(received.size()) - 2;
    // Counts must match first; then each logged row is compared with the received line two places
    // further on.
    result.RowsInOrder = result.RowsReceived == rows.size();
    for (qsizetype i = 0; result.RowsInOrder && i < rows.size(); ++i)
        result.RowsInOrder = rows[i].toStdString() == received[std::size_t(i) + 2];
    good.Stop();

    // The server still takes clients, once it has seen the others go.
    QTest::qWait(300);
    const int lateFd = Connect(port);
    if (lateFd >= 0) {
        // A new connection counts as served once its two opening lines arrive.
        TReader late(lateFd);
        result.ServerUp = QTest::qWaitFor([&] { return late.Lines().size() >= 2; }, 5000);
    }

    // Read only after every client thread has been joined.
    result.Sequences = counts.Sequences;
    result.BytesSent = counts.Bytes;
    result.Connections = counts.Connections;
    result.OverlongLines = counts.OverlongLines;
    return result;
}
