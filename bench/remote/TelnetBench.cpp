// The command server on loopback with 5 clients connected: 10,000 lines queued one every
// millisecond, as the window queues them; each client notes when every line arrives.
// - telnet_latency_median_ms, telnet_latency_p99_ms: from queuing a line to a client having
//   read it, over all lines and clients.
#include "remote/TelnetServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Clients = 5;
constexpr int Lines = 10000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A host whose start, stop and status do nothing, so the server's work is only sending queued
// lines.
class TQueueHost final : public TRemoteRunHost {
public:
    void RemoteStart() override {}
    void RemoteStop() override {}
    QStringList RemoteStatus() override { return {}; }
    bool ShowsModalDialog() override { return false; }
};

// A plain blocking client on its own thread: reads lines "stamp" and notes their latency.
void Client(quint16 port, std::vector<double>& latencies, std::atomic<int>& done) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the client still counts itself done, so main's quit condition can reach Clients.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        ++done;
        return;
    }
    std::string pending;
    char buffer[65536];
    // The first two complete lines are the server's greeting and carry no stamp; the count holds
    // across reads.
    int greetingLines = 2;
    while (int(latencies.size()) < Lines) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // One time is taken per read and used for every line that read completed.
        const std::int64_t now = NowNs();
        pending.append(buffer, std::size_t(got));
        std::size_t start = 0;
        // Each pass takes the line between start and the next CRLF; start then moves past the
        // CRLF.
        for (std::size_t end; (end = pending.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            if (greetingLines > 0) {
                --greetingLines;
                continue;
            }
            // Stamps come from NowNs on the same steady clock in this process, so the difference
            // is meaningful: stamp 1,000,000,000 read at 1,000,450,000 gives 0.45 ms.
            const std::int64_t stamp = std::stoll(pending.substr(start, end - start));
            latencies.push_back(double(now - stamp) / 1e6);
        }
        // Drops complete lines and keeps an unfinished line for the next read.
        pending.erase(0, start);
    }
    ::close(fd);
    // Atomic because main's timer reads it from another thread.
    ++done;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TQueueHost host;
    TTelnetServer server(host);
    // Clients connect to whatever Port() reports after this call.
    server.Listen(0);
    // Each client writes only its own vector, and main reads them only after join.
    std::vector<std::vector<double>> latencies(Clients);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i)
        threads.emplace_back(Client, server.Port(), std::ref(latencies[std::size_t(i)]),
                             std::ref(done));

    int queued = 0;
    QTimer tick;
    // A precise 1 ms timer, so lines are queued at the pace the header describes.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (queued < Lines) {
            // The stamp is taken when the line is queued, so latency includes the server's
            // queueing and sending.
            server.QueueLine(QString::number(NowNs()));
            ++queued;
        }
        // Keeps ticking after the last line until every client has read all its lines or given up.
        if (done == Clients)
            app.quit();
    });
    // The lines start once every client has its greeting.
    QTimer::singleShot(500, [&] { tick.start(); });
    app.exec();
    for (std::thread& thread : threads)
        thread.join();

    std::vector<double> all;
    for (const auto& client : latencies)
        all.insert(all.end(), client.begin(), client.end());
    // Every client must have read every line: 5 × 10,000 = 50,000 latencies.
    if (all.size() != std::size_t(Clients) * Lines) {
        std::fprintf(stderr, "%zu of %d lines arrived\n", all.size(), Clients * Lines);
        return 1;
    }
    std::sort(all.begin(), all.end());
    std::printf("telnet_lines = %zu\n", all.size());
    // Of 50,000 sorted values, the median is index 25,000 and the 99th percentile index 49,500.
    std::printf("telnet_latency_median_ms = %.3f\n", all[all.size() / 2]);
    std::printf("telnet_latency_p99_ms = %.3f\n", all[all.size() * 99 / 100]);
    return 0;
}
