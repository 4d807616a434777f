#pragma once

// The instrument commands that remote clients send over SCPI (IEEE 488.2 and the SCPI
// standard), as the parser gives them, and what the SCPI server asks of the program that hosts
// it. The parser (ScpiParser) turns a line into commands; the server (ScpiServer) keeps each
// client's error queue and status registers and answers the commands that are about them; the
// host carries out the rest.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Every command the program knows. "Query" ones end with '?' and answer; the others do not.
enum class EScpiCommand {
    // IEEE 488.2 common commands
    Clear,                  // *CLS
    EventEnable,            // *ESE <0..255>
    EventEnableQuery,       // *ESE?
    EventStatusQuery,       // *ESR?
    IdentifyQuery,          // *IDN?
    OperationComplete,      // *OPC
    OperationCompleteQuery, // *OPC?
    Reset,                  // *RST
    StatusByteQuery,        // *STB?
    SelfTestQuery,          // *TST?
    Wait,                   // *WAI
    // SYSTem
    ErrorNextQuery,  // SYSTem:ERRor[:NEXT]?
    ErrorCountQuery, // SYSTem:ERRor:COUNt?
    VersionQuery,    // SYSTem:VERSion?
    // INSTrument
    CatalogQuery, // INSTrument:CATalog?
    Select,       // INSTrument[:SELect] <string>
    SelectQuery,  // INSTrument[:SELect]?
    // One measurement now, on the selected meter, outside a run
    MeasureCapacitanceQuery, // MEASure:CAPacitance? [<channel list>]
    MeasureTemperatureQuery, // MEASure:TEMPerature?
    MeasureResistanceQuery,  // MEASure:RESistance?
    // The newest value of the run, without measuring
    FetchCapacitanceQuery, // FETCh:CAPacitance? [<channel list>]
    FetchTemperatureQuery, // FETCh:TEMPerature?
    FetchResistanceQuery,  // FETCh:RESistance?
    // The next value of the run
    ReadCapacitanceQuery, // READ:CAPacitance? [<channel list>]
    ReadTemperatureQuery, // READ:TEMPerature?
    ReadResistanceQuery,  // READ:RESistance?
    // Runs
    Initiate,                // INITiate[:IMMediate]
    Abort,                   // ABORt
    OperationConditionQuery, // STATus:OPERation:CONDition?
    TriggerTimer,            // TRIGger:TIMer <seconds>|MINimum|MAXimum|DEFault
    TriggerTimerQuery,       // TRIGger:TIMer?
};

// One parameter as the client wrote it, checked against what its command takes.
struct TScpiParameter {
    enum class EKind {
        Number,      // decimal numeric program data; Number holds it in the command's base unit
                     // (seconds, farad, ...), its SI prefix and unit suffix applied
        String,      // '...' or "...": Text holds its content, doubled quotes made single
        ChannelList, // (@1,2) or (@1:2): Channels holds the channels, in order, ranges spread
        Word,        // character data such as MIN, MAX, DEF: Text holds its long form upper case
                     // ("MINIMUM", "MAXIMUM", "DEFAULT")
    };
    EKind Kind = EKind::Number;
    double Number = 0;
    QString Text;
    std::vector<int> Channels;

    bool operator==(const TScpiParameter&) const = default;
};

struct TScpiCommand {
    EScpiCommand Command = EScpiCommand::Clear;
    std::vector<TScpiParameter> Parameters;

    bool operator==(const TScpiCommand&) const = default;
};

// An entry of a client's error queue: a standard code and its text, as SYSTem:ERRor? gives it
// ("-113,\"Undefined header\""), with what went wrong after a ';' where that helps
// ("-221,\"Settings conflict;a run is in progress\"").
struct TScpiError {
    int Code = 0;
    QString Text;

    bool operator==(const TScpiError&) const = default;
};

// Codes of the SCPI standard that the program uses.
namespace ScpiErrors {
inline constexpr int None = 0;
inline constexpr int DataTypeError = -104;
inline constexpr int SyntaxError = -102;
inline constexpr int ParameterNotAllowed = -108;
inline constexpr int MissingParameter = -109;
inline constexpr int UndefinedHeader = -113;
inline constexpr int InvalidSuffix = -131;
inline constexpr int InitIgnored = -213;
inline constexpr int SettingsConflict = -221;
inline constexpr int DataOutOfRange = -222;
inline constexpr int IllegalParameterValue = -224;
inline constexpr int DataStale = -230;
// The log cannot be written: a run's start or stop failed on it.
inline constexpr int MassStorageError = -250;
inline constexpr int HardwareError = -240;
inline constexpr int HardwareMissing = -241;
inline constexpr int QueueOverflow = -350;
} // namespace ScpiErrors

// The standard's text of code ("Syntax error", "Undefined header", ...), and an entry of it
// with detail after a ';' when detail is not empty.
QString ScpiErrorText(int code);
TScpiError MakeScpiError(int code, const QString& detail = {});

// A number as a response gives it: NR3, seven significant digits ("1.249849E-12"); NaN or
// infinity as the standard's NaN, 9.91E+37.
QByteArray ScpiNumber(double value);
// A string response: in double quotes, a double quote in it doubled, UTF-8; control characters
// (a line end would split the response) as '?'.
QByteArray ScpiString(const QString& text);

// What a client has of its own beyond its error queue and status registers, which the server
// keeps.
struct TScpiSession {
    // The meter the client selected by serial number; empty: the first meter.
    QString Selected;
};

// The outcome of one command: a query's response (without separators or line end), or an error
// for the client's queue, or neither (a command that went well).
struct TScpiOutcome {
    std::optional<QByteArray> Response;
    std::optional<TScpiError> Error;
};

// What the SCPI server asks of the program: it carries out the commands that are about the
// meters and the run. Every call comes on the server's thread, the program's main one.
class TScpiHost {
public:
    using TDone = std::function<void(TScpiOutcome)>;
    // Carries out command for a client whose session is session (valid only during the call;
    // Select and Reset change it). Calls done exactly once, at once or later on the same thread
    // (a measurement answers when it is done); the server carries out the client's next command
    // only then, and serves other clients meanwhile. Never called for the commands the server
    // answers itself: *CLS, *ESE, *ESE?, *ESR?, *STB?, *OPC, *OPC?, *WAI, SYSTem:ERRor...,
    // SYSTem:VERSion?. *RST comes here after the server has cleared the client's queue and
    // registers.
    virtual void ExecuteScpi(TScpiSession& session, const TScpiCommand& command, TDone done) = 0;

protected:
    ~TScpiHost() = default;
};
