#pragma once

#include "link/Bridge.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class THidDevice;

// The answers the bridge still owes, in the order their requests reached it. The bridge answers
// in order and at most once per request, but however late: an answer retires its own request
// and every earlier one, whose answers can no longer come. Answers carry no request number,
// only their byte count, so an answer is known to be a given request's only when no earlier
// request of the same length is still owed.
class TOwedAnswers {
public:
    enum class EAnswer {
        Newest,    // the answer to the request given last
        Earlier,   // to an earlier request, or to none
        Malformed, // to the request given last, but not of its length
    };

    // A request of count data bytes reached the bridge.
    void Asked(std::uint8_t count);
    // Whether an answer of count bytes may still come for a request given before.
    bool Owes(std::uint8_t count) const;
    // An answer of count data bytes came.
    EAnswer Answered(std::uint8_t count);
    bool Empty() const { return FRuns.empty() && FUnknown == 0; }

private:
    // Requests of one length given one after another.
    struct TRun {
        std::uint8_t Count;
        std::size_t Requests;
    };
    // Retires the oldest request.
    void RetireOldest();

    std::deque<TRun> FRuns;
    // The oldest requests, before FRuns, whose lengths are no longer kept: while any is owed,
    // no answer can be told to be a later request's.
    std::size_t FUnknown = 0;
};

// The bridge of one meter, spoken over its HID device object: converter reads as a request,
// a force-send and an input report through the interrupt pipe; register writes as one output
// report through the control pipe; the LED through the port-line feature reports.
//
// Takes no lock of its own: callers keep to one transaction per meter at a time. Transfers
// may run on any thread; construction, destruction and SerNum run on the window's thread, as
// the HID layer asks of its device objects.
class THidBridge : public TBridge {
public:
    // How long a read transaction waits for its response. An answer that comes later is
    // dropped when it arrives, never taken as the answer of a later request.
    static constexpr std::chrono::milliseconds ResponseTimeout{1000};

    // Takes over the checked-out device (not null), starts its background reader and sends
    // nothing yet.
    explicit THidBridge(std::unique_ptr<THidDevice> NewHIDDevice);
    // Darkens the LED if the meter is still there, then releases the device.
    ~THidBridge() override;

    QString SerNum() override;

    bool Init() override;
    std::uint8_t ReadStatus() override;
    void ReadValues(TRegData& RegData) override;
    // Raises EHIDError "Conversion did not complete" when the busy bit stays set for
    // ConversionTimeout.
    void ReadCAPValues(TRegData& RegData) override;
    // A range beyond the image or beyond one output report raises EHIDError "Data Write Request
    // failed" without sending anything.
    void WriteRegs(std::uint8_t StartReg, std::uint8_t RegCount, TRegData RegData) override;
    bool LED_on() override;
    bool LED_off() override;

private:
    // One read transaction: count data bytes from register 0 on into data.
    void ReadTransaction(std::uint8_t count, std::uint8_t* data);
    // Sends a read request of count bytes and the force-send that makes the bridge answer.
    void SendReadRequest(std::uint8_t count, std::size_t outLength);
    // Reads input reports of inLength bytes into input until a read response comes and returns
    // its byte count; raises
    // EHIDError "Data Read Response Request failed" past deadline.
    std::uint8_t AwaitResponse(std::vector<std::uint8_t>& input, std::size_t inLength,
                               std::chrono::steady_clock::time_point deadline);
    bool SendPortLatch(std::uint8_t lines);

    std::unique_ptr<THidDevice> FHIDDevice;
    // Used by the transactions only, which callers keep to one at a time.
    TOwedAnswers FOwedAnswers;
};
