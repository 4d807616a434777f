// The SCPI server of the program without a window, in this process, with 8 virtual meters that
// answer a report in 1 ms; a client on a thread of its own over a plain blocking socket, as a
// lab script is:
// - scpi_measure_median_ms, scpi_acquisition_ms, scpi_measure_overhead_ratio: MEAS:CAP? outside
//   a run, 50 times, its round trip against the converter's own acquisition time for the meter's
//   configuration (CAP1 alone; 69 ms, the bridge's transfers included);
// - scpi_query_median_ms, scpi_query_p99_ms: FETC:CAP? during a fast-mode run of the 8 meters,
//   2,000 times.
#include "app/headless/HeadlessProgram.h"
#include "bench/support/BenchMeters.h"
#include "bench/support/Statistics.h"
#include "core/MeterSet.h"
#include "core/RunController.h"
#include "model/MeasurementWorker.h"
#include "model/Meter.h"
#include "tests/support/FreePort.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MeterCount = 8;
constexpr int Measurements = 50;
constexpr int Queries = 2000;

// A lab script's connection: a line out, a line back.
class TClient {
public:
    explicit TClient(int port) {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected =
            ::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const int on = 1;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~TClient() { ::close(FSocket); }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    bool Connected() const { return FConnected; }
    // The answer's line without its LF; empty when the connection failed.
    std::string Query(const std::string& line) {
        const std::string out = line + '\n';
        if (::send(FSocket, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
            return {};
        for (;;) {
            const std::size_t end = FInput.find('\n');
            if (end != std::string::npos) {
                std::string answer = FInput.substr(0, end);
                FInput.erase(0, end + 1);
                return answer;
            }
            char buffer[4096];
            const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (got <= 0)
                return {};
            FInput.append(buffer, std::size_t(got));
        }
    }

private:
    int FSocket = -1;
    bool FConnected = false;
    std::string FInput;
};

// The round trips of query, ms; empty when an answer was not a number.
std::vector<double> RoundTrips(TClient& client, const std::string& query, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = client.Query(query);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (answer.empty() || answer.find('E') == std::string::npos) {
            std::fprintf(stderr, "%s answered \"%s\"\n", query.c_str(), answer.c_str());
            return {};
        }
    }
    return times;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString iniName = dir.filePath(QStringLiteral("Settings.ini"));
    TVirtualHidBus bus;
    const auto meters = PlugBenchMeters(bus, iniName, MeterCount);
    const int port = FreeLoopbackPort();
    {
        WriteBenchFastMode(iniName);
        TIniFile(iniName).WriteInteger(QStringLiteral("SCPI"), QStringLiteral("Port"), port);
    }
    THeadlessOptions options;
    options.SettingsFile = iniName;
    options.LogFile = dir.filePath(QStringLiteral("run.txt"));
    THeadlessProgram program(bus, options, [](const QString&) {});

    double acquisitionMs = -1;
    std::vector<double> measures;
    std::vector<double> fetches;
    bool ok = false;
    std::thread client([&] {
        // The server listens once the program's event loop runs, and finds the meters from it.
        std::unique_ptr<TClient> scpi;
        for (int tries = 0; tries < 100; ++tries) {
            scpi = std::make_unique<TClient>(port);
            if (scpi->Connected() && scpi->Query("INST:CAT?").find("BENCH7") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The configuration's own time, before a fast-mode run changes the configuration.
        QMetaObject::invokeMethod(
            &program,
            [&] {
                const TMeter& meter = *program.MeterSet().Meters().at(0);
                acquisitionMs =
                    double(TriggeredAcquisitionTime(
                               meter.RegData(), meter.MeasurementWorker()->Repeats, meter.SMode())
                               .count());
            },
            Qt::BlockingQueuedConnection);
        measures = RoundTrips(*scpi, "MEAS:CAP?", Measurements);
        ok = !measures.empty() && scpi->Query("INIT;*OPC?") == "1";
        // Until the run has logged a value.
        for (int tries = 0; ok && tries < 100; ++tries) {
            if (scpi->Query("FETC:CAP?;:SYST:ERR?").find("No error") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ok)
            fetches = RoundTrips(*scpi, "FETC:CAP?", Queries);
        ok = ok && !fetches.empty() && scpi->Query("ABOR;*OPC?") == "1";
        QMetaObject::invokeMethod(&program, [&] { program.Finish(THeadlessProgram::ExitDone); });
    });
    const int exitCode = program.Exec();
    client.join();
    if (!ok || exitCode != 0 || acquisitionMs <= 0) {
        std::fprintf(stderr, "the bench did not go as planned (exit code %d)\n", exitCode);
        return 1;
    }
    const double measureMs = Median(measures);
    std::printf("scpi_measure_median_ms = %.2f\n", measureMs);
    std::printf("scpi_acquisition_ms = %.1f\n", acquisitionMs);
    std::printf("scpi_measure_overhead_ratio = %.3f\n", measureMs / acquisitionMs);
    std::printf("scpi_query_median_ms = %.3f\n", Median(fetches));
    std::printf("scpi_query_p99_ms = %.3f\n", Percentile(fetches, 0.99));
    return 0;
}
