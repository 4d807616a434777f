/*
 * Tests of the virtual meter, each driven through a TRig whose clock only moves when the test
 * steps it. A test writes setup registers with a write transaction, steps the clock past a
 * conversion time, and reads the status and data registers back with a read transaction. From the
 * answers and from the meter's counters (lost results, conversions started, register writes,
 * transfers) the tests check timing, result delivery, the transfer functions, the bridge's report
 * layout, the port lines driving the LED, and the report descriptor. Each test builds its own rig,
 * and most table rows do too, so no state carries between them.
 */
#include "sim/VirtualMeter.h"

#include "link/hid/ReportDescriptor.h"
#include "tests/sim/VirtualMeterRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(VirtualMeterTest, ConversionTakesItsConfiguredTimeThenClearsBusy) {
    struct TCase {
        const char* name;
        std::uint8_t cap, vt, exc, config;
        std::chrono::microseconds time;
    };
    const TCase cases[] = {
        {"capacitive, fastest", CapOn, 0, ExcA, Single, 11000us},
        {"capacitive and VT", CapOn, VtOn, ExcA, Single, 11000us + 20100us},
        {"clock halved", CapOn, VtOn, ExcA | 0x80, Single, 2 * 31100us},
        {"both chopped, slowest", CapOn | 0x01, VtOn | 0x01, ExcA, 0xF8 | Single,
         2 * 109600us + 2 * 122100us},
        {"VT only, 62.1 ms", 0, VtOn, 0, 0x80 | Single, 62100us},
    };
    TRig rig;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One transaction writes registers 7 to 10: capacitive setup, VT setup, excitation setup
        // and configuration. A single-mode configuration starts a conversion, so busy must be set
        // at once.
        rig.Write(7, {c.cap, c.vt, c.exc, c.config});
        EXPECT_TRUE(rig.IsBusy());
        EXPECT_EQ(rig.Meter.Registers()[10], c.config) << "mode reads single while converting";
        // The conversion ends exactly at its time: 100 µs short it is still busy, and at the full
        // time it is done. For example, "capacitive and VT" is 11 ms + 20.1 ms = 31.1 ms.
        rig.Step(c.time - 100us);
        EXPECT_TRUE(rig.IsBusy());
        rig.Step(100us);
        EXPECT_FALSE(rig.IsBusy());
        EXPECT_EQ(rig.Meter.Registers()[10], c.config & ~0x07) << "mode reads idle when done";

        // A status poll leaves the result waiting; reading the data takes it.
        EXPECT_EQ(rig.Read(1)[3] & Busy, 0);
        // Read(1) takes only the status byte and leaves the result pending. Read(4) also takes the
        // capacitive data, which consumes the result, so the busy bit reads set again.
        EXPECT_EQ(rig.Read(4)[3] & Busy, 0);
        EXPECT_TRUE(rig.IsBusy());
        rig.Step(1s);
        EXPECT_TRUE(rig.IsBusy()) << "a single conversion gives one result";
    }
    // Each single-mode write counts as one start, one per row, so 5 in all.
    EXPECT_EQ(rig.Meter.ConversionsStarted(), 5);

    // A new start discards a result nobody read.
    rig.Write(10, {Single}); // VT only, 20.1 ms
    rig.Step(20100us);
    EXPECT_FALSE(rig.IsBusy());
    rig.Write(10, {Single});
    EXPECT_TRUE(rig.IsBusy());
}

// With neither channel enabled the cycle needs no time, so each read finds a fresh result. Both
// data fields are 0x800000, the zero code, even though channel 1 has 1.0 pF on it.
TEST(VirtualMeterTest, CycleWithNothingEnabledCompletesAtOnceWithMidScaleData) {
    TRig rig;
    rig.Meter.SetInputCapacitance(1, 1.0);
    rig.Write(7, {0, 0, ExcA, Continuous});
    for (int i = 0; i < 3; ++i) {
        const TBytes answer = rig.Read(7);
        EXPECT_EQ(answer[3] & Busy, 0);
        EXPECT_EQ(CodeAt(answer, 1), 0x800000);
        EXPECT_EQ(CodeAt(answer, 4), 0x800000);
    }
    // No clock time passes, so no result is replaced unread.
    EXPECT_EQ(rig.Meter.LostResults(), 0);
}

TEST(VirtualMeterTest, ContinuousModeDeliversEachResultOnceAndCountsLostOnes) {
    TRig rig;
    rig.Meter.SetDrift(1.0); // pF/s, so each result tells when its cycle ended
    rig.Write(7, {CapOn, 0, ExcA, Continuous});
    EXPECT_EQ(ConfigurationMode.Get(rig.Meter.Registers()[RegConfiguration]), Continuous);

    // Cycles end at 11, 22 and 33 ms. The results of the first two were overwritten before any
    // read, which makes 2 lost.
    rig.Step(38500us); // 3.5 cycles of 11 ms
    EXPECT_EQ(rig.Meter.LostResults(), 2);
    TBytes answer = rig.Read(7);
    EXPECT_EQ(answer[3] & Busy, 0);
    // With drift of 1 pF/s, the cycle ending at 33 ms reads 0.033 pF.
    EXPECT_NEAR(DecodePf(CodeAt(answer, 1)), 0.033, 1e-6) << "the third cycle's result";

    // 38.5 + 5.4 = 43.9 ms, so the fourth cycle is still running.
    rig.Step(5400us);
    EXPECT_TRUE(rig.IsBusy()) << "the fourth cycle ends at 44 ms";
    rig.Step(100us);
    answer = rig.Read(7);
    EXPECT_EQ(answer[3] & Busy, 0);
    EXPECT_NEAR(DecodePf(CodeAt(answer, 1)), 0.044, 1e-6);
    EXPECT_TRUE(rig.IsBusy());

    // The result at 55 ms is waiting unread, not lost, so the count stays 2. Continuous mode is
    // one start, however many cycles it runs.
    rig.Step(11000us);
    EXPECT_EQ(rig.Meter.LostResults(), 2);
    EXPECT_EQ(rig.Meter.ConversionsStarted(), 1);

    // Mode 0 is idle. Read(4) takes the result still pending, so busy afterwards shows that no new
    // cycle finished.
    rig.Write(10, {0x00});
    rig.Read(4);
    rig.Step(1s);
    EXPECT_TRUE(rig.IsBusy()) << "idle mode stops the cycles";
    EXPECT_EQ(rig.Meter.LostResults(), 2);
}

// Every row measures the same inputs, + and - input: channel 1 1.5 and 1.0 pF, channel 2 -3.0
// and 1.0 pF.
TEST(VirtualMeterTest, CapacitiveReadingFollowsTheChannelSetup) {
    constexpr double Step = TVirtualMeter::CapDacStepPf;
    // Full scale is code 0xFFFFFF: 8388607 / 2048000 ≈ 4.0959995 pF. Code 0 decodes to -4.096 pF,
    // the value the invalid and below-full-scale rows expect.
    constexpr double FullScale = (0xFFFFFF - 8388608) / 2048000.0;
    constexpr std::uint8_t Input2 = 0x40, Diff = 0x20;
    // EXC Setup fields: EXCB bits 5-4, EXCA bits 3-2; 1 inverted, 2 enabled, 3 invalid.
    constexpr std::uint8_t ExcB = 0x20, ExcAInverted = 0x04, ExcAInvalid = 0x0C,
                           ExcBInverted = 0x10, ExcBInvalid = 0x30;
    struct TCase {
        const char* name;
        std::uint8_t cap, exc, dacA, dacB;
        double expectedPf;
    };
    // Reading the rows: channel 1 needs EXCA and channel 2 needs EXCB, or the reading is 0 and the
    // DACs are not applied either. Inverted excitation negates the whole reading, and with it the
    // DACs' signs. DAC A subtracts and DAC B adds, and only with bit 0x80 set. Readings out of
    // range clamp to either end of the code range.
    const TCase cases[] = {
        {"single reads the + input", CapOn, ExcA, 0, 0, 1.5},
        {"differential: + minus -", CapOn | Diff, ExcA, 0, 0, 0.5},
        {"channel 2 alone", CapOn | Input2, ExcB, 0, 0, -3.0},
        {"channel 2 differential", CapOn | Input2 | Diff, ExcB, 0, 0, -4.0},
        {"the program's setup: both excitations, level 3", CapOn, ExcA | ExcB | 0x03, 0, 0, 1.5},
        {"the other channel's excitation is no matter", CapOn, ExcA | ExcBInvalid, 0, 0, 1.5},
        {"channel 1 without its excitation", CapOn, ExcB, 0x80 | 5, 0, 0.0},
        {"channel 2 without its excitation", CapOn | Input2 | Diff, ExcA, 0, 0, 0.0},
        {"inverted excitation", CapOn | Diff, ExcAInverted, 0, 0, -0.5},
        {"inverted, CAPDACs too", CapOn | Input2, ExcBInverted, 0x80 | 4, 0, 3.0 + 4 * Step},
        {"invalid excitation", CapOn, ExcAInvalid, 0, 0, -4.096},
        {"DAC A subtracts", CapOn, ExcA, 0x80 | 5, 0, 1.5 - 5 * Step},
        {"DAC A code without enable", CapOn, ExcA, 5, 0, 1.5},
        {"DAC B adds in differential", CapOn | Diff, ExcA, 0, 0x80 | 3, 0.5 + 3 * Step},
        {"DAC B stays connected single-ended", CapOn, ExcA, 0, 0x80 | 3, 1.5 + 3 * Step},
        {"both DACs on channel 2", CapOn | Input2 | Diff, ExcB, 0x80 | 10, 0x80 | 40,
         -4.0 + 30 * Step},
        {"above full scale", CapOn, ExcA, 0, 0x80 | 30, FullScale},
        {"below full scale", CapOn, ExcA, 0x80 | 60, 0, -4.096},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig;
        rig.Meter.SetInputCapacitance(1, 1.5);
        rig.Meter.SetInputCapacitance(1, 1.0, TVirtualMeter::EInputSide::Negative);
        rig.Meter.SetInputCapacitance(2, -3.0);
        rig.Meter.SetInputCapacitance(2, 1.0, TVirtualMeter::EInputSide::Negative);
        // Registers 7 to 12: capacitive setup, VT setup left off, excitation, configuration,
        // CAPDAC A and CAPDAC B.
        rig.Write(7, {c.cap, 0, c.exc, Single, c.dacA, c.dacB});
        // 11 ms is the capacitive-only conversion time from the first test.
        rig.Step(11ms);
        EXPECT_NEAR(DecodePf(CodeAt(rig.Read(7), 1)), c.expectedPf, 1e-6);
    }
    TRig rig;
    // Only channels 1 and 2 exist. Either side of any other channel number throws.
    EXPECT_THROW(rig.Meter.SetInputCapacitance(3, 1.0), std::out_of_range);
    EXPECT_THROW(rig.Meter.SetInputCapacitance(0, 1.0, TVirtualMeter::EInputSide::Negative),
                 std::out_of_range);

    // The transfer function itself: 0.5 pF is code 0x8FA000.
    rig.Meter.SetInputCapacitance(1, 0.5);
    rig.Write(7, {CapOn, 0, ExcA, Single});
    rig.Step(11ms);
    // 0x8FA000 - 0x800000 = 0x0FA000 = 1024000 codes, which is 0.5 × 2048000 codes per pF.
    EXPECT_EQ(CodeAt(rig.Read(7), 1), 0x8FA000);
}

TEST(VirtualMeterTest, VtCodesFollowTheChosenMeasurement) {
    struct TCase {
        const char* name;
        std::uint8_t vt;
        std::function<void(TVirtualMeter&)> set;
        std::int32_t expected;
    };
    // Temperature codes are 2048 per degree about mid-scale. 25 °C gives 0x800000 + 25 × 2048 =
    // 0x80C800. The shorted-input row reads mid-scale whatever the temperature.
    const TCase cases[] = {
        {"internal sensor", VtOn, [](TVirtualMeter& m) { m.SetTemperature(25); }, 0x80C800},
        {"external sensor", VtOn | 0x20, [](TVirtualMeter& m) { m.SetTemperature(-10); },
         8388608 - 10 * 2048},
        {"resistance ratio", VtOn | 0x60 | 0x10,
         [](TVirtualMeter& m) { m.SetResistanceRatio(0.5); }, 0xC00000},
        {"voltage input", VtOn | 0x60, [](TVirtualMeter& m) { m.SetInputVoltage(-585); }, 0x400000},
        {"supply, default 5 V", VtOn | 0x40, [](TVirtualMeter&) {}, 14363400},
        {"supply 3.51 V", VtOn | 0x40, [](TVirtualMeter& m) { m.SetSupplyVoltage(3510); },
         0xC00000},
        {"shorted input", VtOn | 0x02, [](TVirtualMeter& m) { m.SetTemperature(25); }, 0x800000},
        {"clamped", VtOn | 0x60, [](TVirtualMeter& m) { m.SetInputVoltage(5000); }, 0xFFFFFF},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig;
        c.set(rig.Meter);
        // Registers 8 to 10, with excitation 0. The capacitive channel stays off, so the
        // conversion takes the VT time alone, 20.1 ms.
        rig.Write(8, {c.vt, 0, Single});
        rig.Step(20100us);
        EXPECT_EQ(CodeAt(rig.Read(7), 4), c.expected);
    }
}

TEST(VirtualMeterTest, ReadAndWriteTransactionsUseTheBridgeLayout) {
    TRig rig;
    // Layout of a write: ID 0x14, bus address 0x90, byte count (the registers plus the start
    // byte), start register, then the values.
    rig.Write(7, {0x81, 0x82, 0x83, 0x80, 0x85, 0x86});
    const auto regs = rig.Meter.Registers();
    EXPECT_EQ(TBytes(regs.begin() + 7, regs.begin() + 13),
              (TBytes{0x81, 0x82, 0x83, 0x80, 0x85, 0x86}));
    ASSERT_EQ(rig.Meter.RegisterWrites().size(), 1u);
    EXPECT_EQ(rig.Meter.RegisterWrites()[0].Start, 7);
    EXPECT_EQ(rig.Meter.RegisterWrites()[0].Count, 6);
    EXPECT_EQ(rig.Meter.RegisterWrites()[0].Pipe, EPipe::Control);

    // Status and data are read-only, there is nothing past register 18, and 13 to 18 keep
    // what is written.
    rig.Write(0, {0x11, 0x22});
    rig.Write(17, {0x55, 0x66, 0x77});
    EXPECT_EQ(rig.Meter.Registers()[1], 0);
    EXPECT_EQ(rig.Meter.Registers()[17], 0x55);
    EXPECT_EQ(rig.Meter.Registers()[18], 0x66);

    // Layout of an answer: ID 0x13, status 0 for acknowledged, byte count, then the registers from
    // 0 onward, zero-padded to 64 bytes.
    TBytes expected(64, 0);
    expected[0] = 0x13;
    expected[2] = 7;
    for (int i = 0; i < 7; ++i)
        expected[3 + i] = rig.Meter.Registers()[i];
    EXPECT_EQ(rig.Read(7), expected);
    // The count tells a status answer from a value answer.
    EXPECT_EQ(rig.Read(1)[2], 1);

    // The answer is as long as the shorter of the two lengths, and at most 60 bytes.
    const TBytes all = rig.Read(25);
    EXPECT_EQ(all[2], 25);
    EXPECT_EQ(all[3 + 18], 0x66);
    EXPECT_EQ(all[3 + 19], 0) << "past the last register";
    // The request asks for 30 bytes but the force-send asks for only 4, and the answer carries the
    // shorter length.
    EXPECT_TRUE(rig.Output({0x10, 0x90, 0, 30}));
    EXPECT_TRUE(rig.Output({0x12, 0, 4}));
    EXPECT_EQ(rig.Host.Take().at(0).Report[2], 4);
    // A length of 200 is capped at 60 bytes.
    EXPECT_EQ(rig.Read(200)[2], 60);

    // Another bus address gets no acknowledge and no data.
    EXPECT_TRUE(rig.Output({0x10, 0x92, 0, 7}));
    EXPECT_TRUE(rig.Output({0x12, 0, 7}));
    const TBytes nak = rig.Host.Take().at(0).Report;
    EXPECT_EQ(nak[1], TVirtualMeter::StatusNoAcknowledge);
    EXPECT_EQ(nak[2], 0);
    // A write to the wrong address leaves register 7 at its earlier 0x81.
    EXPECT_TRUE(rig.Output({0x14, 0x92, 2, 7, 0x00}, EPipe::Control));
    EXPECT_EQ(rig.Meter.Registers()[7], 0x81);
    // Six read transactions: Read(7), Read(1), Read(25), the 30/4 pair, Read(200) and the
    // unacknowledged pair. The unacknowledged one counts too.
    EXPECT_EQ(rig.Meter.ReadTransactions(), 6);

    // Every report is logged with the pipe it came through.
    const auto transfers = rig.Meter.Transfers();
    ASSERT_GE(transfers.size(), 4u);
    using EKind = TVirtualMeter::TTransfer::EKind;
    EXPECT_EQ(transfers[0].Kind, EKind::Output);
    EXPECT_EQ(transfers[0].Pipe, EPipe::Control);
    EXPECT_EQ(transfers[0].Report.at(0), 0x14);
    // The last four transfers are the two unacknowledged requests, their input answer, and the
    // write on the control pipe.
    const TVirtualMeter::TTransfer* last = &transfers[transfers.size() - 4];
    EXPECT_EQ(last[0].Report.at(0), 0x10);
    EXPECT_EQ(last[0].Pipe, EPipe::Interrupt);
    EXPECT_EQ(last[1].Report.at(0), 0x12);
    EXPECT_EQ(last[2].Kind, EKind::Input);
    EXPECT_EQ(last[2].Report, nak);
    EXPECT_EQ(last[3].Report.at(0), 0x14);
    EXPECT_EQ(last[3].Pipe, EPipe::Control);
}

TEST(VirtualMeterTest, MalformedReportsAreRefused) {
    struct TCase {
        const char* name;
        TBytes report;
        bool feature;
    };
    const TCase cases[] = {
        {"output 0x11", {0x11, 0x90, 0, 7}, false},
        {"the input report's ID as output", {0x13}, false},
        {"a feature ID as output", {0x04, 0x00, 0x03}, false},
        {"output ID as feature", {0x10, 0x90, 0, 7, 0}, true},
        {"feature 0x03", {0x03, 0, 0, 0, 0}, true},
        {"feature longer than 5 bytes", {0x04, 0x00, 0x03, 0, 0, 0}, true},
        {"empty output", {}, false},
        {"write without start register", {0x14, 0x90, 0}, false},
        {"write past the report's end", {0x14, 0x90, 62, 7}, false},
    };
    TRig rig;
    // The lines are made outputs first. A malformed latch report that got through, such as the
    // six-byte one, would then light the LED, which the check further down would catch.
    EXPECT_TRUE(rig.Feature(PortsAsOutputs));
    const auto refused = [&rig](const TBytes& report, bool feature) {
        EXPECT_FALSE(feature
                         ? rig.Meter.FeatureReport(report.data(), report.size())
                         : rig.Meter.OutputReport(report.data(), report.size(), EPipe::Interrupt));
        // A refused report is still logged, marked as not Ok.
        EXPECT_FALSE(rig.Meter.Transfers().back().Ok);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBytes report = c.report;
        // Output reports at full length, so that only their contents are wrong.
        if (!c.feature && !report.empty())
            report.resize(TVirtualMeter::OutputReportLength);
        refused(report, c.feature);
    }

    // Output reports of any other length than the declared 64 bytes, however sound their
    // contents.
    const TBytes write = {0x14, 0x90, 2, 9, 0x0C};
    const TBytes request = {0x10, 0x90, 0, 7};
    // One byte either side of 64, and a short length, so that length alone is what is wrong.
    for (const std::size_t length : {std::size_t{5}, std::size_t{63}, std::size_t{65}}) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        for (TBytes report : {write, request}) {
            report.resize(length);
            refused(report, false);
        }
    }
    // Every refusal left no trace: no answer, LED off, no register write, register 9 still 0.
    EXPECT_TRUE(rig.Host.Take().empty());
    EXPECT_FALSE(rig.Meter.LedOn());
    EXPECT_EQ(rig.Meter.RegisterWriteCount(), 0);
    EXPECT_EQ(rig.Meter.Registers()[9], 0);

    // The same write padded to 64 bytes is accepted, which shows the refusals above came only from
    // the length.
    EXPECT_TRUE(rig.Output(write, EPipe::Control));
    EXPECT_EQ(rig.Meter.Registers()[9], 0x0C);
}

TEST(VirtualMeterTest, PortLatchSwitchesTheLedOnceTheLinesAreOutputs) {
    TRig rig;
    // The lines are inputs until configured: a latch report is taken, but drives nothing.
    EXPECT_TRUE(rig.Feature({0x04, 0x00, 0x03, 0, 0}));
    EXPECT_FALSE(rig.Meter.LedOn());
    EXPECT_TRUE(rig.Feature({0x02, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(rig.Feature({0x04, 0x00, 0x03, 0, 0}));
    EXPECT_FALSE(rig.Meter.LedOn()) << "line 1 is still an input";
    EXPECT_EQ(rig.Meter.LedSwitchOns(), 0);

    EXPECT_TRUE(rig.Feature(PortsAsOutputs));
    EXPECT_EQ(rig.Meter.PortConfiguration(), (std::array<std::uint8_t, 4>{0x03, 0x03, 0, 0}));
    EXPECT_FALSE(rig.Meter.LedOn()) << "line 1 latched nothing while an input";
    EXPECT_TRUE(rig.Feature({0x04, 0x03, 0x03, 0, 0}));

    struct TStep {
        std::uint8_t latch, mask;
        bool on;
        int switchOns;
    };
    const TStep steps[] = {
        {0x00, 0x03, true, 1},  {0x00, 0x03, true, 1},  {0x03, 0x03, false, 1},
        {0x00, 0x00, false, 1}, {0x00, 0x01, false, 1}, {0x00, 0x02, true, 2},
        {0xFC, 0xFC, true, 2},  {0x01, 0x03, false, 2}, {0x00, 0x03, true, 3},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(testing::Message() << "latch " << int(s.latch) << " mask " << int(s.mask));
        EXPECT_TRUE(rig.Feature({0x04, s.latch, s.mask, 0, 0}));
        EXPECT_EQ(rig.Meter.LedOn(), s.on);
        EXPECT_EQ(rig.Meter.LedSwitchOns(), s.switchOns);
    }
    EXPECT_EQ(rig.Meter.Transfers().back().Pipe, EPipe::Control);
    EXPECT_EQ(rig.Meter.Transfers().back().Kind, TVirtualMeter::TTransfer::EKind::Feature);

    // Lines made inputs again float high.
    EXPECT_TRUE(rig.Feature({0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(rig.Meter.LedOn());
}

TEST(VirtualMeterTest, DescriptorDeclaresTheReportsAndTheirLengths) {
    TRig rig;
    EXPECT_EQ(rig.Meter.Product(), "Corvane v2");
    EXPECT_EQ(rig.Meter.Serial(), "SN-1");

    // Walks the short items, adding up the bits of each (main item, report ID).
    const TBytes d = rig.Meter.ReportDescriptor();
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(TBytes(d.begin(), d.begin() + 3), (TBytes{0x06, 0x00, 0xFF}));
    std::map<std::pair<int, int>, unsigned> bits;
    unsigned size = 0, count = 0, id = 0;
    int depth = 0;
    // Each HID short item is a prefix byte whose low two bits give the data size (size code 3
    // means 4 bytes), followed by that data in little-endian order. Report size, count and ID are
    // global items and carry over to later main items, just as the walker keeps them across
    // iterations.
    for (std::size_t i = 0; i < d.size();) {
        const int tag = d[i] & 0xFC;
        const std::size_t n = (d[i] & 3) == 3 ? 4 : d[i] & 3;
        ASSERT_LE(i + 1 + n, d.size());
        unsigned value = 0;
        for (std::size_t k = 0; k < n; ++k)
            value |= unsigned(d[i + 1 + k]) << (8 * k);
        // The tags are 0x74 report size, 0x94 report count, 0x84 report ID, 0x80/0x90/0xB0
        // input/output/feature, and 0xA0/0xC0 the start and end of a collection.
        if (tag == 0x74)
            size = value;
        else if (tag == 0x94)
            count = value;
        else if (tag == 0x84)
            id = value;
        else if (tag == 0x80 || tag == 0x90 || tag == 0xB0)
            bits[{tag, int(id)}] += size * count;
        else if (tag == 0xA0)
            ++depth;
        else if (tag == 0xC0)
            --depth;
        i += 1 + n;
    }
    EXPECT_EQ(depth, 0);
    // Each report holds 63 data bytes, or 4 for features. With the report ID byte added, that
    // gives the 64- and 5-byte lengths checked below.
    const std::map<std::pair<int, int>, unsigned> expected = {
        {{0x80, 0x13}, 63 * 8}, {{0x90, 0x10}, 63 * 8}, {{0x90, 0x12}, 63 * 8},
        {{0x90, 0x14}, 63 * 8}, {{0xB0, 0x02}, 4 * 8},  {{0xB0, 0x04}, 4 * 8},
    };
    EXPECT_EQ(bits, expected);

    // The lengths the program works with.
    const THidCaps caps = ComputeCaps(d);
    EXPECT_EQ(caps.InputReportByteLength, 64);
    EXPECT_EQ(caps.OutputReportByteLength, 64);
    EXPECT_EQ(caps.FeatureReportByteLength, 5);
}

} // namespace
