/*
 * Carries out the SCPI commands about meters and the run, answering each through its done
 * callback, either at once or later. Identification, catalog, selection, FETCh, the timer and the
 * condition query answer at once. MEASure, READ and *TST? first pass Request or a meter check,
 * then become TWaiting entries in FWaiting. Answer ends them when a meter result, a logged row, a
 * meter failure, a device change, a run change or the 100 ms deadline timer decides them. Fail
 * wraps Answer for errors, and FNewest, cleared at each run start, holds the logged values that
 * FETCh reads.
 */
#include "services/ScpiInstrument.h"

#include "core/MeterSet.h"
#include "core/ProgramSettings.h"
#include "generated/BuildVersion.h"
#include "model/Meter.h"
#include "services/RemoteRunControl.h"

#include <QSysInfo>

#include <chrono>
#include <cmath>

namespace {

// Monotonic milliseconds, so deadlines do not move when the wall clock is changed; the value is
// only meaningful compared with other SteadyMs values.
qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TScpiOutcome Failure(int code, const QString& detail) {
    return {std::nullopt, MakeScpiError(code, detail)};
}

TScpiOutcome Response(const QByteArray& response) {
    return {response, std::nullopt};
}

// The quantity as a SCPI header names it.
QString HeaderName(EChartQuantity quantity) {
    // Any quantity other than the three named falls through to RES.
    switch (quantity) {
    case EChartQuantity::Cap1:
        return QStringLiteral("CAP (@1)");
    case EChartQuantity::Cap2:
        return QStringLiteral("CAP (@2)");
    case EChartQuantity::Temperature:
        return QStringLiteral("TEMP");
    default:
        return QStringLiteral("RES");
    }
}

// A value in the unit SCPI expects: farad, degree Celsius, ohm.
double InSiUnits(EChartQuantity quantity, double value) {
    // Capacitances are scaled by 1e-12, so 150 becomes 1.5e-10; temperature and resistance pass
    // unchanged.
    const bool capacitance = quantity == EChartQuantity::Cap1 || quantity == EChartQuantity::Cap2;
    return capacitance ? value * 1e-12 : value;
}

// The values of quantities, comma-separated, or the first that is missing.
std::optional<QByteArray> Join(const std::vector<EChartQuantity>& quantities,
                               const std::array<std::optional<double>, 4>& values) {
    // All or nothing: one missing or non-finite value (NaN, infinity) makes the whole reply
    // nullopt, never a partial list. An empty quantity list gives an empty reply, not nullopt.
    QByteArray response;
    for (const EChartQuantity quantity : quantities) {
        // The array is indexed by the enum's numeric value, so each quantity used here must have a
        // value below 4.
        const std::optional<double> value = values[std::size_t(quantity)];
        if (!value || !std::isfinite(*value))
            return std::nullopt;
        if (!response.isEmpty())
            response += ',';
        response += ScpiNumber(InSiUnits(quantity, *value));
    }
    return response;
}

bool Logs(const std::vector<EChartQuantity>& logged, EChartQuantity quantity) {
    return std::find(logged.begin(), logged.end(), quantity) != logged.end();
}

} // namespace

TScpiInstrument::TScpiInstrument(TRunController& run, TMeterSet& meters, TProgramKeyTarget& keys,
                                 TRemoteRunControl& control, QObject* parent)
    : QObject(parent)
    , FRun(run)
    , FMeters(meters)
    , FKeys(keys)
    , FControl(control) {
    // The deadline check runs every 100 ms, so a wait can end up to about that long after its
    // deadline.
    FDeadlineTimer.setInterval(100);
    connect(&FDeadlineTimer, &QTimer::timeout, this, &TScpiInstrument::CheckDeadlines);
    // The result's third argument is not used here.
    connect(&FMeters, &TMeterSet::Result, this,
            [this](std::size_t meter, std::span<const double> values, std::uint32_t) {
                MeterResult(meter, values);
            });
    connect(&FMeters, &TMeterSet::MeterFailed, this,
            [this](std::size_t meter, const QString& message) {
                // The index comes from the signal and is checked against the current meter list
                // before use.
                if (meter >= FMeters.Meters().size())
                    return;
                const QString serial = FMeters.Meters()[meter]->SerNum();
                const TScpiError error = MakeScpiError(
                    ScpiErrors::HardwareError, QStringLiteral("meter %1: %2").arg(serial, message));
                // Every wait of any kind that lists the failing meter ends with this error; a
                // self-test therefore answers 1 at the first meter that fails.
                Fail([&](const TWaiting& waiting) -> std::optional<TScpiError> {
                    if (std::find(waiting.Serials.begin(), waiting.Serials.end(), serial) ==
                        waiting.Serials.end())
                        return std::nullopt;
                    return error;
                });
            });
    // At every device change the meters are set up anew: a meter that is back measures again,
    // one that is gone answers that.
    connect(&FMeters, &TMeterSet::MetersChanged, this, [this] {
        // A wait that names a meter no longer in the set fails with HardwareMissing, reporting the
        // first such serial it finds. The re-triggering below then covers only the waits that
        // survived this.
        Fail([&](const TWaiting& waiting) -> std::optional<TScpiError> {
            for (const QString& serial : waiting.Serials)
                if (!MeterOf(serial))
                    return MakeScpiError(ScpiErrors::HardwareMissing,
                                         QStringLiteral("meter %1 has gone").arg(serial));
            return std::nullopt;
        });
        // Outside a run the meters measure only when asked.
        if (!FRun.Running())
            for (const TWaiting& waiting : FWaiting)
                if (waiting.Kind != TWaiting::EKind::Read)
                    for (const QString& serial : waiting.Serials)
                        Trigger(serial);
    });
    // A run start clears FNewest, so FETCh never returns a value from the previous run. Only
    // Measure waits fail on start and only Read waits on stop; self-tests are left running in both
    // cases.
    connect(&FRun, &TRunController::RunningChanged, this, [this](bool running) {
        if (running)
            FNewest.clear();
        // A measurement outside a run does not take a run's result, nor READ the next run's.
        const auto ended = running ? TWaiting::EKind::Measure : TWaiting::EKind::Read;
        const TScpiError error =
            running ? MakeScpiError(ScpiErrors::SettingsConflict,
                                    QStringLiteral("a run started before the measurement ended"))
                    : MakeScpiError(ScpiErrors::DataStale,
                                    QStringLiteral("the run stopped before a new value"));
        Fail([&](const TWaiting& waiting) -> std::optional<TScpiError> {
            if (waiting.Kind != ended)
                return std::nullopt;
            return error;
        });
    });
    // The logged row's 64-bit argument is not used here.
    connect(&FRun, &TRunController::ValuesLogged, this,
            [this](const QString& serial, std::int64_t, const TLoggedValues& values) {
                ValuesLogged(serial, values);
            });
}

TScpiInstrument::~TScpiInstrument() = default;

void TScpiInstrument::ExecuteScpi(TScpiSession& session, const TScpiCommand& command, TDone done) {
    TScpiOutcome error;
    switch (command.Command) {
    // Four comma-separated fields: two fixed words, then the host name, then the build version
    // text.
    case EScpiCommand::IdentifyQuery:
        done(Response("DIELO,DIELOMETER," + QSysInfo::machineHostName().toUtf8() + ',' +
                      QByteArray(dielo::BuildVersionText)));
        return;
    // *RST behaves as ABORt: it stops a running run, and answers with no error when none is
    // running.
    case EScpiCommand::Reset:
        // The server has reset the client's own state; the instrument's is the run.
        RunCommand(false, std::move(done));
        return;
    case EScpiCommand::SelfTestQuery:
        SelfTest(std::move(done));
        return;
    // Each serial is sent as a SCPI string, joined by commas; with no meters the reply is one
    // empty SCPI string.
    case EScpiCommand::CatalogQuery: {
        QByteArrayList serials;
        for (const TMeter* meter : FMeters.Meters())
            serials << ScpiString(meter->SerNum());
        done(Response(serials.isEmpty() ? ScpiString({}) : serials.join(',')));
        return;
    }
    // Only the serial of a connected meter is accepted; otherwise the session's selection stays as
    // it was.
    case EScpiCommand::Select: {
        const QString serial = command.Parameters.at(0).Text;
        if (MeterOf(serial)) {
            session.Selected = serial;
            done({});
            return;
        }
        done(Failure(ScpiErrors::IllegalParameterValue,
                     QStringLiteral("no meter %1 (INST:CAT? lists them)").arg(serial)));
        return;
    }
    // The stored selection is reported even if that meter has since gone. With nothing selected,
    // the first meter is reported, or an empty string when there are none.
    case EScpiCommand::SelectQuery:
        if (!session.Selected.isEmpty())
            done(Response(ScpiString(session.Selected)));
        else
            done(Response(
                ScpiString(FMeters.Meters().empty() ? QString() : FMeters.Meters()[0]->SerNum())));
        return;
    case EScpiCommand::MeasureCapacitanceQuery:
    case EScpiCommand::MeasureTemperatureQuery:
    case EScpiCommand::MeasureResistanceQuery:
        Measure(session, command, std::move(done));
        return;
    case EScpiCommand::FetchCapacitanceQuery:
    case EScpiCommand::FetchTemperatureQuery:
    case EScpiCommand::FetchResistanceQuery:
        Fetch(session, command, std::move(done));
        return;
    case EScpiCommand::ReadCapacitanceQuery:
    case EScpiCommand::ReadTemperatureQuery:
    case EScpiCommand::ReadResistanceQuery:
        Read(session, command, std::move(done));
        return;
    case EScpiCommand::Initiate:
        RunCommand(true, std::move(done));
        return;
    case EScpiCommand::Abort:
        RunCommand(false, std::move(done));
        return;
    // 16 is 2 to the power 4, the value of bit 4.
    case EScpiCommand::OperationConditionQuery:
        // Bit 4: measuring.
        done(Response(FRun.Running() ? "16" : "0"));
        return;
    case EScpiCommand::TriggerTimer:
        SetTimer(command, std::move(done));
        return;
    // The interval is kept in milliseconds and reported in seconds, so 1500 answers 1.5.
    case EScpiCommand::TriggerTimerQuery:
        done(Response(ScpiNumber(FKeys.ProgramKeyValue(EProgramKey::Interval).toInt() / 1000.0)));
        return;
    default:
        // The server answers the rest itself.
        done(Failure(ScpiErrors::UndefinedHeader, {}));
        return;
    }
}

// Order of checks: no meters at all is HardwareMissing whatever the selection; an empty selection
// takes the first meter; a selected serial no longer connected gives nullptr. error is written
// only when nullptr is returned.
TMeter* TScpiInstrument::SelectedMeter(const TScpiSession& session, TScpiOutcome& error) const {
    if (FMeters.Meters().empty()) {
        error = Failure(ScpiErrors::HardwareMissing, QStringLiteral("no meter is connected"));
        return nullptr;
    }
    if (session.Selected.isEmpty())
        return FMeters.Meters().front();
    TMeter* meter = MeterOf(session.Selected);
    if (!meter)
        error = Failure(ScpiErrors::HardwareMissing,
                        QStringLiteral("meter %1 is not connected").arg(session.Selected));
    return meter;
}

// Temperature and resistance headers ignore any parameter. A capacitance command with no parameter
// asks CAP1 only. Otherwise channels map in their given order and duplicates are kept, so (@2,1)
// gives Cap2 then Cap1 and the reply lists channel 2 first. An empty channel list gives an empty
// vector, not an error.
std::optional<std::vector<EChartQuantity>> TScpiInstrument::Quantities(const TScpiCommand& command,
                                                                       TScpiOutcome& error) {
    switch (command.Command) {
    case EScpiCommand::MeasureTemperatureQuery:
    case EScpiCommand::FetchTemperatureQuery:
    case EScpiCommand::ReadTemperatureQuery:
        return std::vector{EChartQuantity::Temperature};
    case EScpiCommand::MeasureResistanceQuery:
    case EScpiCommand::FetchResistanceQuery:
    case EScpiCommand::ReadResistanceQuery:
        return std::vector{EChartQuantity::Resistance};
    default:
        break;
    }
    if (command.Parameters.empty())
        return std::vector{EChartQuantity::Cap1};
    std::vector<EChartQuantity> quantities;
    for (const int channel : command.Parameters[0].Channels) {
        if (channel != 1 && channel != 2) {
            error = Failure(
                ScpiErrors::IllegalParameterValue,
                QStringLiteral("channel %1: the meters have channels 1 and 2").arg(channel));
            return std::nullopt;
        }
        quantities.push_back(channel == 1 ? EChartQuantity::Cap1 : EChartQuantity::Cap2);
    }
    return quantities;
}

// Checks run in a fixed order: the run state the source needs, the meter, the quantities, then
// whether each quantity is available. The Log source has no run-state check, so FETCh also works
// after a run ended. done is called only on failure; on success the caller keeps it.
std::optional<TScpiInstrument::TRequest> TScpiInstrument::Request(const TScpiSession& session,
                                                                  const TScpiCommand& command,
                                                                  ESource source, TDone& done) {
    if (source == ESource::Measurement && FRun.Running()) {
        done(Failure(ScpiErrors::SettingsConflict,
                     QStringLiteral("a run is in progress (FETC? and READ? take its values)")));
        return std::nullopt;
    }
    if (source == ESource::RunningLog && !FRun.Running()) {
        done(Failure(ScpiErrors::SettingsConflict,
                     QStringLiteral("no run is going (INIT starts one; MEAS? measures once)")));
        return std::nullopt;
    }
    TScpiOutcome error;
    TMeter* meter = SelectedMeter(session, error);
    std::optional<std::vector<EChartQuantity>> quantities =
        meter ? Quantities(command, error) : std::nullopt;
    if (!quantities) {
        done(error);
        return std::nullopt;
    }
    // Values from the log depend on whether the run is in fast mode, while a measurement now is
    // checked against the full non-fast list.
    const bool fromTheLog = source != ESource::Measurement;
    const TMeasuredQuantities measured = MeasuredQuantities(meter->RegData());
    // In fast mode the log holds CAP1 alone.
    const std::vector<EChartQuantity> available =
        fromTheLog ? LoggedQuantities(measured, FRun.FastModeRun())
                   : LoggedQuantities(measured, /*fastMode=*/false);
    for (const EChartQuantity quantity : *quantities)
        if (!Logs(available, quantity)) {
            done(Failure(ScpiErrors::SettingsConflict,
                         fromTheLog
                             ? QStringLiteral("the run does not log %1 of meter %2")
                                   .arg(HeaderName(quantity), meter->SerNum())
                             : QStringLiteral("meter %1 does not measure %2: its configuration has "
                                              "it off")
                                   .arg(meter->SerNum(), HeaderName(quantity))));
            return std::nullopt;
        }
    return TRequest{meter, std::move(*quantities)};
}

// The wait is registered before the trigger, so a result delivered while Trigger runs already
// finds it.
void TScpiInstrument::Measure(const TScpiSession& session, const TScpiCommand& command,
                              TDone done) {
    std::optional<TRequest> request = Request(session, command, ESource::Measurement, done);
    if (!request)
        return;
    const QString serial = request->Meter->SerNum();
    Wait({TWaiting::EKind::Measure,
          {serial},
          std::move(request->Quantities),
          SteadyMs() + ResultTimeoutMs,
          std::move(done)});
    Trigger(serial);
}

// Answers at once from FNewest without measuring. If there is no entry for the meter, or any asked
// quantity has no value yet, the reply is DataStale. Because FNewest keeps each quantity's newest
// value separately, the values joined can come from different logged rows.
void TScpiInstrument::Fetch(const TScpiSession& session, const TScpiCommand& command, TDone done) {
    const std::optional<TRequest> request = Request(session, command, ESource::Log, done);
    if (!request)
        return;
    const QString serial = request->Meter->SerNum();
    const auto newest = FNewest.find(serial);
    const std::optional<QByteArray> response =
        newest == FNewest.end() ? std::nullopt : Join(request->Quantities, newest->second);
    done(response
             ? Response(*response)
             : Failure(
                   ScpiErrors::DataStale,
                   QStringLiteral("no value of meter %1 in the log of this run yet").arg(serial)));
}

// Nothing is triggered; the wait ends at the run's next logged row that carries every asked
// quantity. With a 1000 ms interval the deadline is now + 2000 + 10000, that is 12 s.
void TScpiInstrument::Read(const TScpiSession& session, const TScpiCommand& command, TDone done) {
    std::optional<TRequest> request = Request(session, command, ESource::RunningLog, done);
    if (!request)
        return;
    // A timer-mode value enters the log with the row after its tick.
    const int interval =
        FRun.FastModeRun() ? TRunController::FastModeTickInterval : FRun.Settings().Interval;
    Wait({TWaiting::EKind::Read,
          {request->Meter->SerNum()},
          std::move(request->Quantities),
          SteadyMs() + 2 * qint64(interval) + ResultTimeoutMs,
          std::move(done)});
}

// With no meters it answers 1 and the error at once. Otherwise one wait lists every serial. Each
// result strikes one off, and the reply is 0 once all have answered; a failure, a missing meter or
// the deadline answers 1 with the error.
void TScpiInstrument::SelfTest(TDone done) {
    const std::vector<TMeter*>& meters = FMeters.Meters();
    if (meters.empty()) {
        done({QByteArray("1"),
              MakeScpiError(ScpiErrors::HardwareMissing, QStringLiteral("no meter is connected"))});
        return;
    }
    TWaiting waiting{
        TWaiting::EKind::SelfTest, {}, {}, SteadyMs() + ResultTimeoutMs, std::move(done)};
    for (const TMeter* meter : meters)
        waiting.Serials.push_back(meter->SerNum());
    Wait(std::move(waiting));
    // In a run the meters measure anyway; outside one each is asked once.
    if (!FRun.Running())
        for (const TMeter* meter : meters)
            Trigger(meter->SerNum());
}

// A word other than MINIMUM or MAXIMUM leaves the key's default. A number is read as seconds and
// rounded to whole milliseconds before the range check, so 0.0015 s becomes 1.5 ms and llround
// gives 2. Non-finite input is rejected before llround is trusted.
void TScpiInstrument::SetTimer(const TScpiCommand& command, TDone done) {
    const auto [least, most] = ProgramKeyRange(EProgramKey::Interval);
    const TScpiParameter& parameter = command.Parameters.at(0);
    qint64 ms = ProgramKeyInfo(EProgramKey::Interval).Default;
    if (parameter.Kind == TScpiParameter::EKind::Word) {
        if (parameter.Text == QLatin1String("MINIMUM"))
            ms = least;
        else if (parameter.Text == QLatin1String("MAXIMUM"))
            ms = most;
    } else {
        // The interval is kept in whole milliseconds.
        const double milliseconds = parameter.Number * 1000.0;
        if (!std::isfinite(milliseconds) || std::llround(milliseconds) < least ||
            std::llround(milliseconds) > most) {
            done(Failure(ScpiErrors::DataOutOfRange,
                         QStringLiteral("the interval goes from %1 to %2 s")
                             .arg(least / 1000.0)
                             .arg(most / 1000.0)));
            return;
        }
        ms = std::llround(milliseconds);
    }
    FKeys.SetProgramKeyValue(EProgramKey::Interval, int(ms));
    done({});
}

// While a modal dialog shows, the method re-posts itself every ModalPollMs and carries done along,
// with no time limit. Starting while running answers InitIgnored; stopping while stopped succeeds
// with nothing done. An exception from the remote start or stop becomes MassStorageError.
void TScpiInstrument::RunCommand(bool start, TDone done) {
    // As the command server: never inside a question the window asks.
    if (FControl.ShowsModalDialog()) {
        QTimer::singleShot(ModalPollMs, this, [this, start, done = std::move(done)]() mutable {
            RunCommand(start, std::move(done));
        });
        return;
    }
    if (start == FRun.Running()) {
        if (start)
            done(Failure(ScpiErrors::InitIgnored, QStringLiteral("a run is in progress")));
        else
            done({});
        return;
    }
    try {
        if (start)
            FControl.RemoteStart();
        else
            FControl.RemoteStop();
    } catch (const std::exception& error) {
        done(Failure(ScpiErrors::MassStorageError, QString::fromUtf8(error.what())));
        return;
    }
    // A start is confirmed by FRun.Running() afterwards; if it is still false the reply is
    // SettingsConflict.
    if (start && !FRun.Running()) {
        done(Failure(ScpiErrors::SettingsConflict, QStringLiteral("the run did not start")));
        return;
    }
    done({});
}

// Linear search over the connected meters; the first one with a matching serial wins.
TMeter* TScpiInstrument::MeterOf(const QString& serial) const {
    for (TMeter* meter : FMeters.Meters())
        if (meter->SerNum() == serial)
            return meter;
    return nullptr;
}

// Each retry looks the meter up again by serial, so a meter that has gone while the method waits
// for continuous conversions to end stops the retries. Retries come every ContinuousEndPollMs
// until the worker leaves its continuous run.
void TScpiInstrument::Trigger(const QString& serial) {
    TMeter* meter = MeterOf(serial);
    // One that has gone meanwhile is told by the meter set's change.
    if (!meter)
        return;
    // A fast-mode run leaves the meter set for continuous conversions, which a trigger would
    // start and no run would end: a measurement on request is a triggered one.
    if (meter->ContinuousMode())
        meter->SetContinuousMode(false);
    // The conversions of a run that has just stopped end at their next result, which takes the
    // trigger given meanwhile: it is given once they have ended.
    if (meter->MeasurementWorker() && meter->MeasurementWorker()->InContinuousRun()) {
        QTimer::singleShot(ContinuousEndPollMs, this, [this, serial] { Trigger(serial); });
        return;
    }
    meter->TriggerMeasurement();
}

// One timer serves all waits: it starts with the first wait and Answer stops it once the list is
// empty.
void TScpiInstrument::Wait(TWaiting waiting) {
    FWaiting.push_back(std::move(waiting));
    if (!FDeadlineTimer.isActive())
        FDeadlineTimer.start();
}

// Read waits are skipped here because they take logged rows. One result answers every Measure wait
// on that meter: with the asked values, or HardwareError when any of them is missing or
// non-finite. For a self-test it only strikes the serial off, and the self-test is answered once
// no serial is left.
void TScpiInstrument::MeterResult(std::size_t meter, std::span<const double> values) {
    if (meter >= FMeters.Meters().size() || FWaiting.empty())
        return;
    const TMeter& model = *FMeters.Meters()[meter];
    const QString serial = model.SerNum();
    // The values are placed by quantity index, the form Join reads.
    const auto byQuantity = ValuesByQuantity(MeasuredQuantities(model.RegData()), values);
    Answer([&](TWaiting& waiting) -> std::optional<TScpiOutcome> {
        if (waiting.Kind == TWaiting::EKind::Read)
            return std::nullopt;
        const auto own = std::find(waiting.Serials.begin(), waiting.Serials.end(), serial);
        if (own == waiting.Serials.end())
            return std::nullopt;
        if (waiting.Kind == TWaiting::EKind::SelfTest) {
            waiting.Serials.erase(own);
            return waiting.Serials.empty() ? std::optional(Response("0")) : std::nullopt;
        }
        const std::optional<QByteArray> response = Join(waiting.Quantities, byQuantity);
        return response ? Response(*response)
                        : Failure(ScpiErrors::HardwareError,
                                  QStringLiteral("meter %1 gave no value").arg(serial));
    });
}

// row holds only this entry's values, while FNewest merges them into the newest per quantity. A
// READ is therefore answered only by a single row that carries all its quantities. Quantities with
// an index of 4 or more are ignored.
void TScpiInstrument::ValuesLogged(const QString& serial, const TLoggedValues& values) {
    auto& newest = FNewest[serial];
    std::array<std::optional<double>, 4> row;
    for (const auto& [quantity, value] : values)
        if (std::size_t(quantity) < row.size())
            newest[std::size_t(quantity)] = row[std::size_t(quantity)] = value;
    Answer([&](const TWaiting& waiting) -> std::optional<TScpiOutcome> {
        // Read waits are built with exactly one serial, so front() names their meter.
        if (waiting.Kind != TWaiting::EKind::Read || waiting.Serials.front() != serial)
            return std::nullopt;
        // A row without them leaves it to the next.
        const std::optional<QByteArray> response = Join(waiting.Quantities, row);
        return response ? std::optional(Response(*response)) : std::nullopt;
    });
}

// The decided waits are erased and their answers collected first; the callbacks run only
// afterwards. A callback that starts a new wait therefore appends to FWaiting only after erase_if
// has finished with it. The outcome function may also change waits it leaves in place, as a
// self-test's strike-off does.
void TScpiInstrument::Answer(const std::function<std::optional<TScpiOutcome>(TWaiting&)>& outcome) {
    std::vector<std::pair<TDone, TScpiOutcome>> answers;
    std::erase_if(FWaiting, [&](TWaiting& waiting) {
        std::optional<TScpiOutcome> given = outcome(waiting);
        if (!given)
            return false;
        answers.emplace_back(std::move(waiting.Done), std::move(*given));
        return true;
    });
    if (FWaiting.empty())
        FDeadlineTimer.stop();
    for (auto& [done, given] : answers)
        done(std::move(given));
}

// A self-test ended by an error carries the response 1 as well as the error; other kinds carry
// only the error.
void TScpiInstrument::Fail(
    const std::function<std::optional<TScpiError>(const TWaiting&)>& failure) {
    Answer([&](const TWaiting& waiting) -> std::optional<TScpiOutcome> {
        std::optional<TScpiError> error = failure(waiting);
        if (!error)
            return std::nullopt;
        TScpiOutcome outcome{std::nullopt, std::move(*error)};
        // A self-test that fails still answers: 1, with why in the queue.
        if (waiting.Kind == TWaiting::EKind::SelfTest)
            outcome.Response = QByteArray("1");
        return outcome;
    });
}

// A wait expires once its deadline is at or before now. The message joins the serials still listed
// with ", ", so for a self-test it names only the meters that have not answered yet.
void TScpiInstrument::CheckDeadlines() {
    const qint64 now = SteadyMs();
    Fail([&](const TWaiting& waiting) -> std::optional<TScpiError> {
        if (waiting.Deadline > now)
            return std::nullopt;
        const QString meters =
            QStringList(waiting.Serials.begin(), waiting.Serials.end()).join(QStringLiteral(", "));
        return MakeScpiError(ScpiErrors::HardwareError,
                             waiting.Kind == TWaiting::EKind::Read
                                 ? QStringLiteral("no new value of meter %1 in time").arg(meters)
                                 : QStringLiteral("no answer from meter %1 in time").arg(meters));
    });
}
