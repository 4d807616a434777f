/*
 * Tests the fault behaviours of the virtual meter, driven through the TRig helpers. These cover
 * seeded noise and outliers, a busy flag held on, lost responses, and a foreign report ahead of
 * the answer. They also cover failing transfers, latency with a response delay, use from two
 * threads while answers call back into the meter, and the bus's answer queue for each open handle.
 * Each test writes registers, reads, or sends feature requests, then checks the reports the host
 * took or the meter's own counters.
 */
#include "sim/VirtualMeter.h"
#include "tests/sim/VirtualMeterRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Five noisy conversions with outliers; their capacitive and VT codes.
std::vector<std::int32_t> NoisyCodes(TRig& rig) {
    // Step lets each single conversion finish before Read; the codes alternate, with the
    // capacitive one at even indexes.
    rig.Meter.SetCapNoise(0.01);
    rig.Meter.SetOutliers(0.3, 1.0);
    rig.Meter.SetTemperatureNoise(0.5);
    std::vector<std::int32_t> codes;
    for (int i = 0; i < 5; ++i) {
        rig.Write(7, {CapOn, VtOn, ExcA, Single});
        rig.Step(40ms);
        const TBytes answer = rig.Read(7);
        codes.push_back(CodeAt(answer, 1));
        codes.push_back(CodeAt(answer, 4));
    }
    return codes;
}

TEST(VirtualMeterTest, SameSeedGivesTheSameNoise) {
    // Two rigs with seed 7 must agree and one with seed 8 must not. Re-seeding the third rig after
    // it has already drawn noise makes it repeat the first, so SetSeed restarts the sequence.
    TRig first(7), second(7), other(8);
    const std::vector<std::int32_t> codes = NoisyCodes(first);
    EXPECT_EQ(NoisyCodes(second), codes);
    EXPECT_NE(NoisyCodes(other), codes);
    other.Meter.SetSeed(7);
    EXPECT_EQ(NoisyCodes(other), codes);

    // The noise is there: ten conversions differ, and with probability 0.3 at least one
    // outlier of 1 pF shows (the fixed seed makes this certain, not just likely).
    std::map<std::int32_t, int> distinct;
    bool outlier = false;
    // Stepping by 2 takes only the capacitive codes. Five distinct keys means no two of the five
    // were equal; the 0.5 pF threshold is half the outlier size set above.
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        ++distinct[codes[i]];
        outlier = outlier || DecodePf(codes[i]) > 0.5;
    }
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_TRUE(outlier);
}

TEST(VirtualMeterTest, BusyStuckHidesEveryResult) {
    TRig rig;
    rig.Write(7, {CapOn, 0, ExcA, Single});
    rig.Step(11ms);
    // The conversion is started and partly run before the fault is set. Clearing the fault then
    // drops Busy without any further Step.
    rig.Meter.SetBusyStuck(true);
    EXPECT_EQ(rig.Read(1)[3] & Busy, Busy);
    rig.Step(1s);
    EXPECT_EQ(rig.Read(1)[3] & Busy, Busy);
    rig.Meter.SetBusyStuck(false);
    EXPECT_EQ(rig.Read(1)[3] & Busy, 0) << "the result still waits";
}

TEST(VirtualMeterTest, LostResponsesSendNothing) {
    TRig rig;
    // Two requests get no report at all, and the third is answered. ReadTransactions counts only
    // the answered read, so lost ones are not counted. AllResponses keeps losing until it is reset
    // to 0.
    rig.Meter.LoseResponses(2);
    for (int i = 0; i < 2; ++i) {
        rig.RequestRead(7);
        EXPECT_TRUE(rig.Host.Take().empty());
    }
    EXPECT_EQ(rig.Read(7)[0], 0x13);
    EXPECT_EQ(rig.Meter.ReadTransactions(), 1);

    rig.Meter.LoseResponses(TVirtualMeter::AllResponses);
    for (int i = 0; i < 5; ++i)
        rig.RequestRead(7);
    EXPECT_TRUE(rig.Host.Take().empty());
    rig.Meter.LoseResponses(0);
    EXPECT_EQ(rig.Read(7)[0], 0x13);
}

TEST(VirtualMeterTest, ForeignReportComesBeforeTheAnswer) {
    TRig rig;
    // Register 7 holds 0x8A, so only the real answer shows it at offset 3 + 7. The foreign report
    // does not count as a read transaction.
    rig.Write(7, {0x8A});
    rig.Meter.SetForeignReportFirst(true);
    rig.RequestRead(8);
    const std::vector<TReceived> got = rig.Host.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Report[0], TVirtualMeter::ForeignReportId);
    EXPECT_NE(got[0].Report[3 + 7], 0x8A);
    EXPECT_EQ(got[1].Report[0], 0x13);
    EXPECT_EQ(got[1].Report[3 + 7], 0x8A);
    EXPECT_EQ(rig.Meter.ReadTransactions(), 1);
}

TEST(VirtualMeterTest, FailingTransfersAreRefusedAndChangeNothing) {
    TRig rig;
    // The feature request succeeds before the fault, so the refusals below come only from
    // SetTransfersFailing. Afterwards register 7, the LED and the read count are all unchanged.
    EXPECT_TRUE(rig.Feature(PortsAsOutputs));
    rig.Meter.SetTransfersFailing(true);
    EXPECT_FALSE(rig.Output({0x14, 0x90, 2, 7, 0x80}, EPipe::Control));
    EXPECT_FALSE(rig.Output({0x10, 0x90, 0, 7}));
    EXPECT_FALSE(rig.Output({0x12, 0, 7}));
    EXPECT_FALSE(rig.Feature({0x04, 0x00, 0x03, 0, 0}));
    EXPECT_TRUE(rig.Host.Take().empty());
    EXPECT_EQ(rig.Meter.Registers()[7], 0);
    EXPECT_FALSE(rig.Meter.LedOn());
    EXPECT_EQ(rig.Meter.ReadTransactions(), 0);

    rig.Meter.SetTransfersFailing(false);
    rig.Write(7, {0x80});
    EXPECT_EQ(rig.Read(8)[3 + 7], 0x80);
}

TEST(VirtualMeterTest, LatencyBlocksTransfersAndDelaysAnswers) {
    TRig rig;
    rig.Meter.SetLatency(3ms);
    rig.Meter.SetResponseDelay(10ms);
    EXPECT_TRUE(rig.Output({0x10, 0x90, 0, 7}));
    const TTimePoint start = std::chrono::steady_clock::now();
    // The clock is started after the first output, and this call itself must block for at least
    // the latency.
    EXPECT_TRUE(rig.Output({0x12, 0, 7}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms);
    const std::vector<TReceived> got = rig.Host.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].DeliverAt - start, 3ms + 3ms + 10ms);

    const TTimePoint featureStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.Feature({0x04, 0x00, 0x03, 0, 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - featureStart, 3ms);
}

// The host's InputReport takes its own lock and may look at the device; the meter must not
// hold its lock while it sends. Two threads use the meter as the program's worker and window
// threads do.
TEST(VirtualMeterTest, ThreadsShareTheMeterWhileAnswersCallBack) {
    class TPeekingHost final : public TVirtualHidHost {
    public:
        // InputReport locks its own mutex and then calls into the meter, which is the pattern that
        // would stall if the meter sent while holding its lock. Received is changed only under
        // FLock and is read after the join.
        explicit TPeekingHost(TVirtualMeter& meter)
            : FMeter(meter) {}
        void InputReport(const TBytes&, TTimePoint) override {
            std::lock_guard lock(FLock);
            FMeter.LedOn();
            ++Received;
        }
        int Received = 0;

    private:
        TVirtualMeter& FMeter;
        std::mutex FLock;
    };
    TRig rig;
    EXPECT_TRUE(rig.Feature(PortsAsOutputs));
    TPeekingHost host(rig.Meter);
    rig.Meter.AttachHost(&host);
    constexpr int Rounds = 200;
    std::thread worker([&rig] {
        for (int i = 0; i < Rounds; ++i)
            rig.RequestRead(7);
    });
    for (int i = 0; i < Rounds; ++i)
        EXPECT_TRUE(rig.Feature({0x04, static_cast<std::uint8_t>(i % 2 ? 0x03 : 0x00), 0x03}));
    worker.join();
    // The host is detached before it goes out of scope.
    rig.Meter.AttachHost(nullptr);
    EXPECT_EQ(host.Received, Rounds);
    EXPECT_EQ(rig.Meter.ReadTransactions(), Rounds);
    EXPECT_EQ(rig.Meter.LedSwitchOns(), Rounds / 2);
}

// Each handle on the bus keeps as many answers as a hidraw file does, whatever it asked for.
TEST(VirtualMeterTest, BusQueuesAsManyAnswersPerHandleAsHidraw) {
    constexpr int HidrawDepth = 63;
    TVirtualHidBus bus;
    bus.Plug(std::make_shared<TVirtualMeter>(QStringLiteral("SN-Q")));
    const THidDeviceInfo device = bus.Enumerate().at(0);
    const auto main = bus.Open(device, EHidAccess::ReadWrite);
    const auto reader = bus.Open(device, EHidAccess::ReadOnly); // asks for no depth
    ASSERT_TRUE(main && reader);
    // Asking for 128 gives 63, so the depth is capped at the hidraw value.
    EXPECT_EQ(main->SetInputQueueDepth(128), HidrawDepth) << "as discovery asks";

    // Both reports are padded with zeros to the full output report length. Seventy rounds overfill
    // a queue of 63.
    TBytes request = {0x10, 0x90, 0, 1}, force = {0x12, 0, 1};
    request.resize(TVirtualMeter::OutputReportLength);
    force.resize(TVirtualMeter::OutputReportLength);
    for (int i = 0; i < HidrawDepth + 7; ++i) {
        ASSERT_TRUE(main->Write(request.data(), request.size()));
        ASSERT_TRUE(main->Write(force.data(), force.size()));
    }
    for (THidConnection* handle : {main.get(), reader.get()}) {
        std::uint8_t buffer[TVirtualMeter::InputReportLength];
        std::size_t count = 0;
        int queued = 0;
        // A zero timeout drains whatever is queued without waiting. The read-only handle, which
        // wrote nothing, gets 63 answers as well.
        while (handle->Read(buffer, sizeof buffer, count, 0) == EHidReadResult::Ok)
            ++queued;
        EXPECT_EQ(queued, HidrawDepth);
    }
}

} // namespace
