#pragma once

#include "sim/VirtualMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// The virtual meter's tests: a meter on a clock stepped by hand and what it sends.
using TTimePoint = std::chrono::steady_clock::time_point;
using TBytes = std::vector<std::uint8_t>;
using EPipe = TVirtualHidDevice::EPipe;

constexpr std::uint8_t Busy = StatusBusy;

struct TReceived {
    TBytes Report;
    TTimePoint DeliverAt;
};

class TCapturingHost final : public TVirtualHidHost {
public:
    void InputReport(const TBytes& report, TTimePoint deliverAt) override {
        std::lock_guard lock(FLock);
        FReports.push_back({report, deliverAt});
    }
    std::vector<TReceived> Take() {
        std::lock_guard lock(FLock);
        return std::exchange(FReports, {});
    }

private:
    std::mutex FLock;
    std::vector<TReceived> FReports;
};

// A meter on a clock stepped by hand, plugged into a host that keeps what it sends.
struct TRig {
    explicit TRig(std::uint64_t seed = 1)
        : Meter("SN-1", seed, [this] { return Now; }) {
        Meter.AttachHost(&Host);
    }
    ~TRig() { Meter.AttachHost(nullptr); }

    void Step(std::chrono::microseconds time) { Now += time; }

    // Sends an output report padded to full length, as the host does.
    bool Output(TBytes report, EPipe pipe = EPipe::Interrupt) {
        report.resize(TVirtualMeter::OutputReportLength);
        return Meter.OutputReport(report.data(), report.size(), pipe);
    }
    bool Feature(TBytes report) {
        report.resize(TVirtualMeter::FeatureReportLength);
        return Meter.FeatureReport(report.data(), report.size());
    }
    void Write(std::uint8_t start, const TBytes& registers) {
        TBytes report = {0x14, 0x90, static_cast<std::uint8_t>(registers.size() + 1), start};
        report.insert(report.end(), registers.begin(), registers.end());
        EXPECT_TRUE(Output(report, EPipe::Control));
    }
    // Sends the read request and the force-send, without taking the answer.
    void RequestRead(std::uint8_t length) {
        EXPECT_TRUE(Output({0x10, 0x90, 0, length}));
        EXPECT_TRUE(Output({0x12, 0, length}));
    }
    // One read transaction; the one input report it answers with.
    TBytes Read(std::uint8_t length) {
        RequestRead(length);
        std::vector<TReceived> got = Host.Take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? TBytes() : got.front().Report;
    }
    bool IsBusy() const { return Meter.Registers()[0] & Busy; }

    TTimePoint Now = TTimePoint() + std::chrono::hours(1);
    TCapturingHost Host;
    TVirtualMeter Meter;
};

// A 24-bit code from an answer to a read from register 0: register r is at byte 3 + r.
inline std::int32_t CodeAt(const TBytes& answer, int reg) {
    const std::size_t i = 3 + static_cast<std::size_t>(reg);
    return answer.size() < i + 3 ? -1 : answer[i] << 16 | answer[i + 1] << 8 | answer[i + 2];
}

inline double DecodePf(std::int32_t code) {
    return (code - 8388608) / 2048000.0;
}

// Register setups (registers 7 to 10).
constexpr std::uint8_t CapOn = 0x80, VtOn = 0x80, ExcA = 0x08;
constexpr std::uint8_t Single = 0x02, Continuous = 0x01;
// The port-line configuration report as the program sends it: lines 0 and 1 outputs.
const TBytes PortsAsOutputs = {0x02, 0x03, 0x03, 0x00, 0x00};
