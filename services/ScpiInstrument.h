#pragma once

#include "core/ChartQuantity.h"
#include "core/RunController.h"
#include "remote/Scpi.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

class TMeter;
class TMeterSet;
class TProgramKeyTarget;
class TRemoteRunControl;

// The program as an instrument for the SCPI server: what its commands about the meters and the
// run do, for the window and the program without a window alike. A client's meter is the one
// it selected by serial number, or the first one.
//
// - One measurement now (MEASure): outside a run the selected meter acquires once and the
//   reply is the quantity asked for, in SI units, from that very result. A quantity its
//   configuration does not measure, a run in progress or a meter gone is an error and no value.
// - FETCh: the newest value of the selected meter that entered the run's log (the running run's
//   or, after it, the last one's), without measuring. READ: the next one, within a time-out.
// - INITiate and ABORt start and stop a run as a remote start does (asking nobody), waiting
//   while the window shows a question; TRIGger:TIMer sets the run interval as the window's
//   Interval field does.
//
// Measurements that wait for a meter answer when its result comes, when it fails, when it goes,
// or at their time-out; none ever answers with a value that was not measured for it.
class TScpiInstrument final : public QObject, public TScpiHost {
    Q_OBJECT
public:
    // How long MEASure and *TST? wait for a meter's result, and READ beyond two intervals.
    static constexpr int ResultTimeoutMs = 10000;
    // How often INITiate and ABORt look whether the window's question has closed.
    static constexpr int ModalPollMs = 25;
    // How often a measurement looks whether a stopped run's continuous conversions have ended.
    static constexpr int ContinuousEndPollMs = 5;

    // keys: where the run interval lives (the window's field, or the program's values); control:
    // the remote start and stop that every remote client shares. All must outlive this.
    TScpiInstrument(TRunController& run, TMeterSet& meters, TProgramKeyTarget& keys,
                    TRemoteRunControl& control, QObject* parent = nullptr);
    ~TScpiInstrument() override;

    void ExecuteScpi(TScpiSession& session, const TScpiCommand& command, TDone done) override;

private:
    // A reply that waits for results: of one meter (MEASure, READ) or of every meter (*TST?).
    struct TWaiting {
        enum class EKind { Measure, Read, SelfTest } Kind = EKind::Measure;
        // The meters whose next result it waits for, by serial number; *TST? strikes them off.
        std::vector<QString> Serials;
        std::vector<EChartQuantity> Quantities;
        qint64 Deadline = 0; // steady ms
        TDone Done;
    };

    // The client's meter, or none and the error.
    TMeter* SelectedMeter(const TScpiSession& session, TScpiOutcome& error) const;
    // The quantities a command asks for: its channel list or its header.
    static std::optional<std::vector<EChartQuantity>> Quantities(const TScpiCommand& command,
                                                                 TScpiOutcome& error);
    // The client's meter and the quantities a command asks of it.
    struct TRequest {
        TMeter* Meter = nullptr;
        std::vector<EChartQuantity> Quantities;
    };
    // Where a command's values come from: a measurement now, outside a run (MEASure); the log of
    // the running or last run (FETCh); the running run's next logged values (READ).
    enum class ESource { Measurement, Log, RunningLog };
    // The request; or none, once done has the error: a run in progress or none, as the source
    // needs, no meter, a wrong channel, or a quantity that the meter's configuration does not
    // measure or that the run does not log.
    std::optional<TRequest> Request(const TScpiSession& session, const TScpiCommand& command,
                                    ESource source, TDone& done);
    void Measure(const TScpiSession& session, const TScpiCommand& command, TDone done);
    void Fetch(const TScpiSession& session, const TScpiCommand& command, TDone done);
    void Read(const TScpiSession& session, const TScpiCommand& command, TDone done);
    void SelfTest(TDone done);
    void SetTimer(const TScpiCommand& command, TDone done);
    // Starts or stops the run once no question shows.
    void RunCommand(bool start, TDone done);

    void MeterResult(std::size_t meter, std::span<const double> values);
    void ValuesLogged(const QString& serial, const TLoggedValues& values);
    // Ends the waits that outcome gives an answer for (it may change the others), and then gives
    // the answers: an answer brings its client's next command, which may wait anew.
    void Answer(const std::function<std::optional<TScpiOutcome>(TWaiting&)>& outcome);
    // Ends the waits that failure gives an error for, with it; a self-test answers 1 besides.
    void Fail(const std::function<std::optional<TScpiError>(const TWaiting&)>& failure);
    void CheckDeadlines();
    void Wait(TWaiting waiting);
    // The connected meter of that serial number, or none.
    TMeter* MeterOf(const QString& serial) const;
    // One acquisition of the meter, once it can take a trigger.
    void Trigger(const QString& serial);

    TRunController& FRun;
    TMeterSet& FMeters;
    TProgramKeyTarget& FKeys;
    TRemoteRunControl& FControl;
    std::vector<TWaiting> FWaiting;
    QTimer FDeadlineTimer;
    // The newest value of each quantity of each meter that entered the log of the running or
    // last run, by serial number.
    std::map<QString, std::array<std::optional<double>, 4>> FNewest;
};
