#include "link/HidBridge.h"

#include "link/hid/HidDevice.h"

#include <algorithm>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The converter's bus address, read/write bit clear.
constexpr std::uint8_t BusAddress = 0x90;

constexpr std::uint8_t ReadRequestId = 0x10;
constexpr std::uint8_t ForceSendId = 0x12;
constexpr std::uint8_t ReadResponseId = 0x13;
constexpr std::uint8_t WriteId = 0x14;
constexpr std::uint8_t PortConfigId = 0x02;
constexpr std::uint8_t PortLatchId = 0x04;

// Port lines 0 and 1 drive the LED, which is lit while they are low.
constexpr std::uint8_t LedLines = 0x03;
constexpr std::uint8_t LinesLow = 0x00;

constexpr std::size_t FeatureLength = 5;
constexpr std::size_t MinReportBuffer = 65;
constexpr std::size_t ReadRequestLength = 4;   // ID, address, length high and low
constexpr std::size_t ResponseCountOffset = 2; // the bridge's count of data bytes
constexpr std::size_t ResponseDataOffset = 3;  // ID, bridge status, byte count
constexpr std::size_t WriteHeaderLength = 4;   // ID, address, count, first register
constexpr std::uint8_t ReadStatusLength = 1;   // the status register
constexpr std::uint8_t ReadValuesLength = 7;   // status and the six data registers
// A read that marks the order of the answers: of a length no other read has, and short of the
// capacitive data, so that reading it leaves a finished result waiting.
constexpr std::uint8_t MarkerLength = 2;

// The meter sends nothing unasked, so a queue that keeps refilling while it is drained is not
// worth waiting out; the transaction goes on and still takes only a response.
constexpr int MaxStaleReports = 1024;

constexpr const char* ReadRequestFailed = "Data Read Request failed";
constexpr const char* ForceSendFailed = "Data Read Force Send Request failed";
constexpr const char* ResponseFailed = "Data Read Response Request failed";
constexpr const char* WriteFailed = "Data Write Request failed";

// A report length from the device's caps; 0 when the caps could not be read.
std::size_t CapsLength(int length) {
    return static_cast<std::size_t>(std::max(length, 0));
}

// A zeroed buffer for reports of the given length, never smaller than a full report.
std::vector<std::uint8_t> ReportBuffer(std::size_t length) {
    return std::vector<std::uint8_t>(std::max(length, MinReportBuffer), 0);
}

} // namespace

void TOwedAnswers::Asked(std::uint8_t count) {
    // Runs alternate between the two lengths while reads keep failing; past this many, the
    // oldest are kept as a number alone.
    constexpr std::size_t MaxRuns = 16;
    if (!FRuns.empty() && FRuns.back().Count == count) {
        ++FRuns.back().Requests;
        return;
    }
    FRuns.push_back({count, 1});
    if (FRuns.size() > MaxRuns) {
        FUnknown += FRuns.front().Requests;
        FRuns.pop_front();
    }
}

bool TOwedAnswers::Owes(std::uint8_t count) const {
    return FUnknown > 0 || std::any_of(FRuns.begin(), FRuns.end(),
                                       [count](const TRun& run) { return run.Count == count; });
}

TOwedAnswers::EAnswer TOwedAnswers::Answered(std::uint8_t count) {
    // Whatever request this answers, the oldest one owed is done with: answered now, or passed
    // over for good.
    if (FUnknown > 0) {
        --FUnknown;
        return EAnswer::Earlier;
    }
    if (FRuns.empty())
        return EAnswer::Earlier;
    const auto same = std::find_if(FRuns.begin(), FRuns.end(),
                                   [count](const TRun& run) { return run.Count == count; });
    if (same == FRuns.end()) {
        // Of no length asked for: the bridge failed some request, the oldest one at least.
        const bool newest = FRuns.size() == 1 && FRuns.front().Requests == 1;
        RetireOldest();
        return newest ? EAnswer::Malformed : EAnswer::Earlier;
    }
    // It answers the oldest request of its length or a later one of that length: either way
    // that one and all before it are done with. It is the newest one's only when no other
    // request of its length is owed.
    const bool newest = same + 1 == FRuns.end() && same->Requests == 1;
    FRuns.erase(FRuns.begin(), same);
    RetireOldest();
    return newest ? EAnswer::Newest : EAnswer::Earlier;
}

void TOwedAnswers::RetireOldest() {
    if (--FRuns.front().Requests == 0)
        FRuns.pop_front();
}

THidBridge::THidBridge(std::unique_ptr<THidDevice> NewHIDDevice)
    : FHIDDevice(std::move(NewHIDDevice)) {
    // Nobody takes the reader's reports: the responses are read through the main handle.
    FHIDDevice->StartReading();
}

THidBridge::~THidBridge() {
    // A meter that is gone cannot be darkened; the device is released all the same when
    // FHIDDevice goes.
    LED_off();
}

QString THidBridge::SerNum() {
    return FHIDDevice->SerialNumber();
}

bool THidBridge::Init() {
    // Lines 0 and 1 as push-pull outputs, no alternate pin functions, clock divider 0.
    const std::uint8_t config[FeatureLength] = {PortConfigId, LedLines, LedLines, 0x00, 0x00};
    FHIDDevice->SetFeature(config, sizeof config);
    return SendPortLatch(LedLines);
}

bool THidBridge::LED_on() {
    return SendPortLatch(LinesLow);
}

bool THidBridge::LED_off() {
    return SendPortLatch(LedLines);
}

bool THidBridge::SendPortLatch(std::uint8_t lines) {
    // Byte 2 is the mask: only lines 0 and 1 are set.
    const std::uint8_t latch[FeatureLength] = {PortLatchId, lines, LedLines, 0x00, 0x00};
    return FHIDDevice->SetFeature(latch, sizeof latch);
}

void THidBridge::ReadTransaction(std::uint8_t count, std::uint8_t* data) {
    const THidCaps caps = FHIDDevice->Caps();
    const std::size_t outLength = CapsLength(caps.OutputReportByteLength);
    const std::size_t inLength = CapsLength(caps.InputReportByteLength);
    // Reports too short for the request or the answer cannot be carried out.
    if (outLength < ReadRequestLength)
        throw EHIDError(ReadRequestFailed);
    if (inLength < ResponseDataOffset + count)
        throw EHIDError(ResponseFailed);

    std::vector<std::uint8_t> input = ReportBuffer(inLength);
    std::size_t transferred = 0;
    // Reports left from earlier transactions would otherwise be taken as this one's answer. A
    // read that fails here is left to the request, which then names the step that failed.
    for (int stale = 0; stale < MaxStaleReports; ++stale) {
        if (FHIDDevice->ReadFile(input.data(), inLength, transferred, 0) != EHidReadResult::Ok)
            break;
        if (input[0] == ReadResponseId)
            FOwedAnswers.Answered(input[ResponseCountOffset]);
    }

    // A lost answer must not hang the caller.
    const auto deadline = TClock::now() + ResponseTimeout;
    // While an earlier request of this length may still be answered, an answer of this length
    // could be that one's. A read of another length, once answered, shows that every earlier
    // answer has come or never will: a status read before a value read, the marker before a
    // status read.
    const std::uint8_t marker = count == ReadValuesLength ? ReadStatusLength : MarkerLength;
    while (FOwedAnswers.Owes(count)) {
        SendReadRequest(marker, outLength);
        FOwedAnswers.Answered(AwaitResponse(input, inLength, deadline));
    }

    SendReadRequest(count, outLength);
    for (;;) {
        const auto answer = FOwedAnswers.Answered(AwaitResponse(input, inLength, deadline));
        if (answer == TOwedAnswers::EAnswer::Newest)
            break;
        // The bridge answered this request, but not with the bytes asked for (the converter
        // did not acknowledge, for one): no value may come of it.
        if (answer == TOwedAnswers::EAnswer::Malformed)
            throw EHIDError(ResponseFailed);
    }
    std::copy_n(input.begin() + ResponseDataOffset, count, data);
}

void THidBridge::SendReadRequest(std::uint8_t count, std::size_t outLength) {
    std::vector<std::uint8_t> output = ReportBuffer(outLength);
    std::size_t transferred = 0;
    output[0] = ReadRequestId;
    output[1] = BusAddress;
    output[2] = 0x00;
    output[3] = count;
    if (!FHIDDevice->WriteFile(output.data(), outLength, transferred))
        throw EHIDError(ReadRequestFailed);
    // From here on its answer may come, whatever fails later and however late it comes.
    FOwedAnswers.Asked(count);

    std::fill(output.begin(), output.end(), 0);
    output[0] = ForceSendId;
    output[1] = 0x00;
    output[2] = count;
    if (!FHIDDevice->WriteFile(output.data(), outLength, transferred))
        throw EHIDError(ForceSendFailed);
}

std::uint8_t THidBridge::AwaitResponse(std::vector<std::uint8_t>& input, std::size_t inLength,
                                       TClock::time_point deadline) {
    std::size_t transferred = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        std::fill(input.begin(), input.end(), 0);
        const EHidReadResult result =
            FHIDDevice->ReadFile(input.data(), inLength, transferred,
                                 static_cast<int>(std::max<long long>(left.count(), 0)));
        if (result != EHidReadResult::Ok)
            throw EHIDError(ResponseFailed);
        // Reports of other kinds are not answers.
        if (input[0] == ReadResponseId)
            return input[ResponseCountOffset];
        // A device that keeps sending other reports must not keep the caller past the time-out.
        if (TClock::now() >= deadline)
            throw EHIDError(ResponseFailed);
    }
}

std::uint8_t THidBridge::ReadStatus() {
    std::uint8_t status = 0;
    ReadTransaction(ReadStatusLength, &status);
    return status;
}

void THidBridge::ReadValues(TRegData& RegData) {
    ReadTransaction(ReadValuesLength, RegData.data());
}

void THidBridge::ReadCAPValues(TRegData& RegData) {
    WaitForConversion(*this);
    ReadValues(RegData);
}

void THidBridge::WriteRegs(std::uint8_t StartReg, std::uint8_t RegCount, TRegData RegData) {
    const std::size_t length = CapsLength(FHIDDevice->Caps().OutputReportByteLength);
    // Never send bytes from beyond the image, nor more than one report holds.
    if (std::size_t{StartReg} + RegCount > RegData.size() || WriteHeaderLength + RegCount > length)
        throw EHIDError(WriteFailed);

    std::vector<std::uint8_t> report = ReportBuffer(length);
    report[0] = WriteId;
    report[1] = BusAddress;
    report[2] = static_cast<std::uint8_t>(RegCount + 1); // the register address counts too
    report[3] = StartReg;
    std::copy_n(RegData.begin() + StartReg, RegCount, report.begin() + WriteHeaderLength);
    if (!FHIDDevice->SetOutputReport(report.data(), length))
        throw EHIDError(WriteFailed);
}
