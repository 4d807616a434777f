/*
 * Tests ParseScpiLine, which turns one line of SCPI text into the commands it holds plus the first
 * error, along with the response helpers ScpiNumber, ScpiString and MakeScpiError. Case tables
 * give a line, the commands expected before any error and the expected error code. Check parses
 * the line and compares; Same allows a tiny relative difference on numbers scaled by a unit
 * suffix. The tests cover each header in long and short form, how a unit after ';' continues the
 * header path of the one before, every parameter kind, each error and where it stops parsing,
 * error texts, and the formatting of responses and error-queue entries.
 */
#include "remote/ScpiParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// Readable failures: gtest finds these through the types' namespace.
static void PrintTo(const TScpiParameter& parameter, std::ostream* os) {
    // Prints only the field that the parameter's kind uses.
    switch (parameter.Kind) {
    case TScpiParameter::EKind::Number:
        *os << parameter.Number;
        break;
    case TScpiParameter::EKind::String:
        *os << "string '" << parameter.Text.toStdString() << "'";
        break;
    case TScpiParameter::EKind::Word:
        *os << "word " << parameter.Text.toStdString();
        break;
    case TScpiParameter::EKind::ChannelList:
        *os << "(@";
        // Each channel is followed by a blank, so (@1,2) prints as "(@1 2 )".
        for (const int channel : parameter.Channels)
            *os << channel << " ";
        *os << ")";
        break;
    }
}

// The command prints as its enum number, since the parser gives no name for it.
static void PrintTo(const TScpiCommand& command, std::ostream* os) {
    *os << "command " << int(command.Command) << " [";
    for (const TScpiParameter& parameter : command.Parameters) {
        PrintTo(parameter, os);
        *os << "; ";
    }
    *os << "]";
}

// Printed as code,"text", the shape of an error-queue entry.
static void PrintTo(const TScpiError& error, std::ostream* os) {
    *os << error.Code << ",\"" << error.Text.toStdString() << "\"";
}

namespace {

using C = EScpiCommand;
using P = TScpiParameter;

// These helpers fill the aggregate in the order kind, number, text, channels, leaving the fields
// the kind does not use zero or empty.
P Number(double value) {
    return {P::EKind::Number, value, {}, {}};
}
P String(const char* text) {
    return {P::EKind::String, 0, QString::fromUtf8(text), {}};
}
P Word(const char* text) {
    return {P::EKind::Word, 0, QString::fromLatin1(text), {}};
}
// The vector is taken by value and moved into the parameter.
P Channels(std::vector<int> channels) {
    return {P::EKind::ChannelList, 0, {}, std::move(channels)};
}

// Numbers that went through a suffix's factor may be an ulp away from the decimal written in a
// test; everything else compares exactly.
bool Same(const std::vector<TScpiCommand>& got, const std::vector<TScpiCommand>& expected) {
    if (got.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Rounds a copy, so the parsed commands shown in a failure message stay as parsed.
        TScpiCommand rounded = got[i];
        if (rounded.Parameters.size() != expected[i].Parameters.size())
            return false;
        for (std::size_t j = 0; j < rounded.Parameters.size(); ++j) {
            // Every parameter's Number is compared, texts and lists included, where both are
            // normally 0. Within 1e-12 of the expected value, relative, the copy takes the
            // expected value and the exact compare below passes; for example 100 ms scaled by 1e-3
            // may land an ulp from 0.1. When the expected value is 0, only an exact 0 matches.
            double& number = rounded.Parameters[j].Number;
            const double want = expected[i].Parameters[j].Number;
            if (std::abs(number - want) <= 1e-12 * std::abs(want))
                number = want;
        }
        // The command's own operator== then compares kinds, texts and channels exactly.
        if (!(rounded == expected[i]))
            return false;
    }
    return true;
}

// A command as a case expects it; one without parameters needs only its name.
struct TWant {
    EScpiCommand Command;
    std::vector<TScpiParameter> Parameters = {};

    // The implicit conversion lets Check build a vector of TScpiCommand straight from the row's
    // TWant list.
    operator TScpiCommand() const { return {Command, Parameters}; }
};

struct TCase {
    const char* Line;
    std::vector<TWant> Want;
    int Error = ScpiErrors::None; // None: the line parses without one
};

void Check(const TCase& c) {
    // Commands are compared even when an error is expected, so each row also fixes which commands
    // come before the error.
    const TScpiLine parsed = ParseScpiLine(c.Line);
    const std::vector<TScpiCommand> want(c.Want.begin(), c.Want.end());
    EXPECT_TRUE(Same(parsed.Commands, want))
        << c.Line << "\n  got:  " << testing::PrintToString(parsed.Commands)
        << "\n  want: " << testing::PrintToString(want);
    // The streamed message is evaluated only when the expectation fails, that is when Error is
    // set, so dereferencing it there is sound.
    if (c.Error == ScpiErrors::None)
        EXPECT_FALSE(parsed.Error) << c.Line << ": " << testing::PrintToString(*parsed.Error);
    else if (!parsed.Error)
        ADD_FAILURE() << c.Line << ": no error, " << c.Error << " expected";
    else
        EXPECT_EQ(parsed.Error->Code, c.Error)
            << c.Line << ": " << parsed.Error->Text.toStdString();
}

TEST(ScpiParserTest, EveryCommandInLongAndShortFormInAnyCaseWithOptionalNodesLeftOutOrWritten) {
    // A leading ':' starts from the root, INST alone acts as INST:SEL and INIT as INIT:IMM because
    // those nodes are optional, and SYST:ERR? is SYST:ERR:NEXT?. Rows with an empty command list
    // and an error expect nothing carried out.
    const TCase cases[] = {
        {"*CLS", {{C::Clear}}},
        {"*cls", {{C::Clear}}},
        {"*ESE 16", {{C::EventEnable, {Number(16)}}}},
        {"*ese?", {{C::EventEnableQuery}}},
        {"*ESR?", {{C::EventStatusQuery}}},
        {"*Idn?", {{C::IdentifyQuery}}},
        {"*OPC", {{C::OperationComplete}}},
        {"*OPC?", {{C::OperationCompleteQuery}}},
        {"*RST", {{C::Reset}}},
        {"*STB?", {{C::StatusByteQuery}}},
        {"*TST?", {{C::SelfTestQuery}}},
        {"*wai", {{C::Wait}}},
        {"SYST:ERR?", {{C::ErrorNextQuery}}},
        {"system:error:next?", {{C::ErrorNextQuery}}},
        {"SyStEm:ErR:NeXt?", {{C::ErrorNextQuery}}},
        {"SYST:ERR:COUN?", {{C::ErrorCountQuery}}},
        {"SYSTEM:ERROR:COUNT?", {{C::ErrorCountQuery}}},
        {"syst:vers?", {{C::VersionQuery}}},
        {"INST:CAT?", {{C::CatalogQuery}}},
        {"INST 'M1'", {{C::Select, {String("M1")}}}},
        {"instrument:select 'M1'", {{C::Select, {String("M1")}}}},
        {"INST:SEL?", {{C::SelectQuery}}},
        {"Instrument?", {{C::SelectQuery}}},
        {"MEAS:CAP?", {{C::MeasureCapacitanceQuery}}},
        {"measure:temperature?", {{C::MeasureTemperatureQuery}}},
        {"MEAS:RES?", {{C::MeasureResistanceQuery}}},
        {"FETC:CAP?", {{C::FetchCapacitanceQuery}}},
        {"FETCH:TEMP?", {{C::FetchTemperatureQuery}}},
        {"fetc:resistance?", {{C::FetchResistanceQuery}}},
        {"READ:CAP?", {{C::ReadCapacitanceQuery}}},
        {"read:temp?", {{C::ReadTemperatureQuery}}},
        {"READ:RESISTANCE?", {{C::ReadResistanceQuery}}},
        {"INIT", {{C::Initiate}}},
        {"initiate:imm", {{C::Initiate}}},
        {"ABOR", {{C::Abort}}},
        {"abort", {{C::Abort}}},
        {"STAT:OPER:COND?", {{C::OperationConditionQuery}}},
        {"STATUS:OPERATION:CONDITION?", {{C::OperationConditionQuery}}},
        {"TRIG:TIM 1", {{C::TriggerTimer, {Number(1)}}}},
        {"TRIGGER:TIMER?", {{C::TriggerTimerQuery}}},
        {":MEAS:CAP?", {{C::MeasureCapacitanceQuery}}},
        // Nothing between the long and the short form, no query without its '?' and no '?' on
        // a command.
        {"MEASU:CAP?", {}, ScpiErrors::UndefinedHeader},
        {"MEA:CAP?", {}, ScpiErrors::UndefinedHeader},
        {"SYST:ERR:NEX?", {}, ScpiErrors::UndefinedHeader},
        {"REA:CAP?", {}, ScpiErrors::UndefinedHeader},
        {"MEAS:CAP", {}, ScpiErrors::UndefinedHeader},
        {"*IDN", {}, ScpiErrors::UndefinedHeader},
        {"*RST?", {}, ScpiErrors::UndefinedHeader},
        {"INIT?", {}, ScpiErrors::UndefinedHeader},
        {"SYST:ERR:NEXT:NEXT?", {}, ScpiErrors::UndefinedHeader},
        {"MEAS:CAP1?", {}, ScpiErrors::UndefinedHeader},
    };
    // Check reports each failing row, so one bad case does not hide the others.
    for (const TCase& c : cases)
        Check(c);
}

TEST(ScpiParserTest, UnitsGoOnFromTheHeaderPathOfTheCommandBefore) {
    // After MEAS:CAP? the path is MEAS, so TEMP? resolves as MEAS:TEMP?. The path holds optional
    // nodes as if written, so after SYST:ERR? it is SYST:ERR and COUN? resolves, but VERS? does
    // not; after INIT it is INIT, so ABOR fails until written :ABOR. Blank lines give neither
    // commands nor an error.
    const TCase cases[] = {
        {"MEAS:CAP?;TEMP?", {{C::MeasureCapacitanceQuery}, {C::MeasureTemperatureQuery}}},
        {"MEAS:CAP?;:SYST:ERR?", {{C::MeasureCapacitanceQuery}, {C::ErrorNextQuery}}},
        // Only from the path: no falling back to the root.
        {"MEAS:CAP?;SYST:ERR?", {{C::MeasureCapacitanceQuery}}, ScpiErrors::UndefinedHeader},
        {"TEMP?", {}, ScpiErrors::UndefinedHeader},
        // Common commands neither use nor change it.
        {"MEAS:CAP?;*IDN?;RES?",
         {{C::MeasureCapacitanceQuery}, {C::IdentifyQuery}, {C::MeasureResistanceQuery}}},
        {"*RST;MEAS:CAP?", {{C::Reset}, {C::MeasureCapacitanceQuery}}},
        // The path holds the optional nodes as if written.
        {"SYST:ERR?;COUN?", {{C::ErrorNextQuery}, {C::ErrorCountQuery}}},
        {"SYST:ERR?;NEXT?", {{C::ErrorNextQuery}, {C::ErrorNextQuery}}},
        {"INIT;IMM", {{C::Initiate}, {C::Initiate}}},
        {"INIT;ABOR", {{C::Initiate}}, ScpiErrors::UndefinedHeader},
        {"INIT;:ABOR", {{C::Initiate}, {C::Abort}}},
        {"INST 'M1';SEL?;CAT?", {{C::Select, {String("M1")}}, {C::SelectQuery}, {C::CatalogQuery}}},
        {"SYST:ERR:COUN?;VERS?", {{C::ErrorCountQuery}}, ScpiErrors::UndefinedHeader},
        {"SYST:ERR:COUN?;:SYST:VERS?", {{C::ErrorCountQuery}, {C::VersionQuery}}},
        {"TRIG:TIM 1;TIM?", {{C::TriggerTimer, {Number(1)}}, {C::TriggerTimerQuery}}},
        {"MEAS:CAP?;:MEAS:TEMP?;RES?",
         {{C::MeasureCapacitanceQuery}, {C::MeasureTemperatureQuery}, {C::MeasureResistanceQuery}}},
        // Blanks around units, a trailing ';', a CR at the end.
        {" \tMEAS:CAP? ; TEMP?\t;  ", {{C::MeasureCapacitanceQuery}, {C::MeasureTemperatureQuery}}},
        {"*CLS;*RST;\r", {{C::Clear}, {C::Reset}}},
        // Blank lines.
        {"", {}},
        {" \t ", {}},
        {"\r", {}},
    };
    // Check reports each failing row, so one bad case does not hide the others.
    for (const TCase& c : cases)
        Check(c);
}

TEST(ScpiParserTest, ParametersOfEveryKind) {
    // Numbers may drop the digits on one side of the point and carry a sign, an exponent or
    // leading zeros. A suffix multiplies by its prefix: 1E3MS is 1000 × 1e-3 = 1 second, and
    // 1.5e-3 ks is 1.5e-3 × 1e3 = 1.5. A range given high to low spreads downward, so (@3:1,1)
    // gives 3, 2, 1, 1 with the repeat kept.
    const TCase cases[] = {
        {"*ESE 5", {{C::EventEnable, {Number(5)}}}},
        {"*ESE\t-1.5", {{C::EventEnable, {Number(-1.5)}}}},
        {"*ESE .5", {{C::EventEnable, {Number(0.5)}}}},
        {"*ESE +5.", {{C::EventEnable, {Number(5)}}}},
        {"*ESE -.25", {{C::EventEnable, {Number(-0.25)}}}},
        {"*ESE 1e-3", {{C::EventEnable, {Number(1e-3)}}}},
        {"*ESE 1.5E+2", {{C::EventEnable, {Number(150)}}}},
        {"*ESE 007", {{C::EventEnable, {Number(7)}}}},
        // Suffixes: the unit alone or with an SI prefix, blank or not, any case; "MA" is mega.
        {"TRIG:TIM 100 ms", {{C::TriggerTimer, {Number(0.1)}}}},
        {"TRIG:TIM 100MS", {{C::TriggerTimer, {Number(0.1)}}}},
        {"TRIG:TIM 2 s", {{C::TriggerTimer, {Number(2)}}}},
        {"TRIG:TIM 1.5 MAS", {{C::TriggerTimer, {Number(1.5e6)}}}},
        {"TRIG:TIM 1.5mas", {{C::TriggerTimer, {Number(1.5e6)}}}},
        {"TRIG:TIM 5 us", {{C::TriggerTimer, {Number(5e-6)}}}},
        {"TRIG:TIM 5NS", {{C::TriggerTimer, {Number(5e-9)}}}},
        {"TRIG:TIM 5 PS", {{C::TriggerTimer, {Number(5e-12)}}}},
        {"TRIG:TIM 2 KS", {{C::TriggerTimer, {Number(2e3)}}}},
        {"TRIG:TIM 1 GS", {{C::TriggerTimer, {Number(1e9)}}}},
        {"TRIG:TIM 1E3MS", {{C::TriggerTimer, {Number(1)}}}},
        {"TRIG:TIM 1.5e-3 ks ", {{C::TriggerTimer, {Number(1.5)}}}},
        // Words, long or short, any case, as their long form.
        {"TRIG:TIM MIN", {{C::TriggerTimer, {Word("MINIMUM")}}}},
        {"trig:tim maximum", {{C::TriggerTimer, {Word("MAXIMUM")}}}},
        {"TRIG:TIM Def", {{C::TriggerTimer, {Word("DEFAULT")}}}},
        // Strings: either quote, the other inside as it is, a doubled one for one, separators
        // inside.
        {"INST \"M1\"", {{C::Select, {String("M1")}}}},
        {"INST 'it''s'", {{C::Select, {String("it's")}}}},
        {"INST \"say \"\"hi\"\"\"", {{C::Select, {String("say \"hi\"")}}}},
        {"INST '\"'", {{C::Select, {String("\"")}}}},
        {"INST 'a;b,c';*CLS", {{C::Select, {String("a;b,c")}}, {C::Clear}}},
        {"INST ''", {{C::Select, {String("")}}}},
        {"INST '\xC2\xB5'", {{C::Select, {String("\xC2\xB5")}}}},
        // Channel lists: ranges spread, either way; blanks inside.
        {"MEAS:CAP? (@1)", {{C::MeasureCapacitanceQuery, {Channels({1})}}}},
        {"FETC:CAP? (@2,1)", {{C::FetchCapacitanceQuery, {Channels({2, 1})}}}},
        {"READ:CAP? (@1:2)", {{C::ReadCapacitanceQuery, {Channels({1, 2})}}}},
        {"MEAS:CAP? ( @ 1 , 2 : 4 )", {{C::MeasureCapacitanceQuery, {Channels({1, 2, 3, 4})}}}},
        {"MEAS:CAP? (@3:1,1)", {{C::MeasureCapacitanceQuery, {Channels({3, 2, 1, 1})}}}},
        {"MEAS:CAP? (@1);TEMP?",
         {{C::MeasureCapacitanceQuery, {Channels({1})}}, {C::MeasureTemperatureQuery}}},
        // Blanks around parameters and separators.
        {"TRIG:TIM   2 ms  ;TIM?", {{C::TriggerTimer, {Number(2e-3)}}, {C::TriggerTimerQuery}}},
    };
    for (const TCase& c : cases)
        Check(c);

    // Channels 1 up to ScpiMaxListedChannels, the most one list may spread into.
    std::vector<int> most(ScpiMaxListedChannels);
    for (int i = 0; i < ScpiMaxListedChannels; ++i)
        most[i] = i + 1;
    // (@1:1000) must spread into exactly that many channels; the error test refuses (@1:1001).
    Check({"MEAS:CAP? (@1:1000)", {{C::MeasureCapacitanceQuery, {Channels(most)}}}});
}

// Each error, and the commands ahead of it that are carried out.
TEST(ScpiParserTest, TheFirstErrorEndsTheLineAfterTheCommandsAheadOfIt) {
    // The order of checks shows in the rows: a syntax error anywhere in the unit wins over a wrong
    // count (*RST 'x), and a wrong count wins over a number out of range (*RST 1e999). 1e307 GS is
    // out of range only after the 1e9 factor. Two ranges, 600 channels and 401, are refused
    // together, and 2147483648 is beyond an int.
    const TCase cases[] = {
        // Syntax: malformed headers, numbers, strings, channel lists and separators.
        {"*CLS;MEAS::CAP?;*RST", {{C::Clear}}, ScpiErrors::SyntaxError},
        {"MEAS:CAP??", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP?(@1)", {}, ScpiErrors::SyntaxError},
        {":*IDN?", {}, ScpiErrors::SyntaxError},
        {"*", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP?\x01", {}, ScpiErrors::SyntaxError},
        {"*CLS\r\r", {}, ScpiErrors::SyntaxError},
        {"*CLS;;*RST", {{C::Clear}}, ScpiErrors::SyntaxError},
        {";", {}, ScpiErrors::SyntaxError},
        {"*ESE -", {}, ScpiErrors::SyntaxError},
        {"*ESE .", {}, ScpiErrors::SyntaxError},
        {"*ESE .e3", {}, ScpiErrors::SyntaxError},
        {"*ESE 1.2.3", {}, ScpiErrors::SyntaxError},
        {"*ESE 5 5", {}, ScpiErrors::SyntaxError},
        {"*ESE 5,", {}, ScpiErrors::SyntaxError},
        {"*ESE ,5", {}, ScpiErrors::SyntaxError},
        {"*ESE #H1F", {}, ScpiErrors::SyntaxError},
        {"INST 'M1", {}, ScpiErrors::SyntaxError},
        {"INST \"M1';*RST", {}, ScpiErrors::SyntaxError},
        {"INST 'M1'x", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@1", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@)", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (1)", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@1,)", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@1:)", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@-1)", {}, ScpiErrors::SyntaxError},
        {"MEAS:CAP? (@1.5)", {}, ScpiErrors::SyntaxError},
        // Syntax comes before counting: the whole unit is read first.
        {"*RST 'x", {}, ScpiErrors::SyntaxError},
        // Wrong kinds.
        {"*ESE 'x'", {}, ScpiErrors::DataTypeError},
        {"*ESE ON", {}, ScpiErrors::DataTypeError},
        {"*ESE (@1)", {}, ScpiErrors::DataTypeError},
        {"INST 5", {}, ScpiErrors::DataTypeError},
        {"INST M1", {}, ScpiErrors::DataTypeError},
        {"MEAS:CAP? 1", {}, ScpiErrors::DataTypeError},
        {"TRIG:TIM 'MIN'", {}, ScpiErrors::DataTypeError},
        // A word where words go, but not this one.
        {"TRIG:TIM FAST", {}, ScpiErrors::IllegalParameterValue},
        {"TRIG:TIM MINI", {}, ScpiErrors::IllegalParameterValue},
        // Too many, too few.
        {"*RST 1", {}, ScpiErrors::ParameterNotAllowed},
        {"*IDN? 1", {}, ScpiErrors::ParameterNotAllowed},
        {"TRIG:TIM? MIN", {}, ScpiErrors::ParameterNotAllowed},
        {"*ESE 1,2", {}, ScpiErrors::ParameterNotAllowed},
        {"MEAS:CAP? (@1),(@2)", {}, ScpiErrors::ParameterNotAllowed},
        {"*RST 1e999", {}, ScpiErrors::ParameterNotAllowed},
        {"*CLS;*ESE;*RST", {{C::Clear}}, ScpiErrors::MissingParameter},
        {"TRIG:TIM ", {}, ScpiErrors::MissingParameter},
        {"INST ;*RST", {}, ScpiErrors::MissingParameter},
        // Suffixes: only the command's unit, with a prefix allowed; none where it has none. A
        // letter after a number is always a suffix.
        {"TRIG:TIM 1 V", {}, ScpiErrors::InvalidSuffix},
        {"TRIG:TIM 1 MSS", {}, ScpiErrors::InvalidSuffix},
        {"TRIG:TIM 1 TS", {}, ScpiErrors::InvalidSuffix},
        {"TRIG:TIM 1 MIN", {}, ScpiErrors::InvalidSuffix},
        {"TRIG:TIM 1e", {}, ScpiErrors::InvalidSuffix},
        {"*ESE 5 S", {}, ScpiErrors::InvalidSuffix},
        // Beyond a double, or beyond what a channel list may hold.
        {"*ESE 1e999", {}, ScpiErrors::DataOutOfRange},
        {"*ESE -1e999", {}, ScpiErrors::DataOutOfRange},
        {"TRIG:TIM 1e307 GS", {}, ScpiErrors::DataOutOfRange},
        {"MEAS:CAP? (@0)", {}, ScpiErrors::DataOutOfRange},
        {"MEAS:CAP? (@1:1001)", {}, ScpiErrors::DataOutOfRange},
        {"MEAS:CAP? (@1:600,601:1001)", {}, ScpiErrors::DataOutOfRange},
        {"MEAS:CAP? (@1:2147483648)", {}, ScpiErrors::DataOutOfRange},
        {"MEAS:CAP? (@99999999999999999999)", {}, ScpiErrors::DataOutOfRange},
        // What comes after the error is not parsed, errors included.
        {"*CLS;MEAS:CAP?;TEMP?;BAD?;RES?;'",
         {{C::Clear}, {C::MeasureCapacitanceQuery}, {C::MeasureTemperatureQuery}},
         ScpiErrors::UndefinedHeader},
    };
    // Check reports each failing row, so one bad case does not hide the others.
    for (const TCase& c : cases)
        Check(c);
}

TEST(ScpiParserTest, AnErrorNamesWhatWasWrongInShortPrintableText) {
    // Each text is the error's name, ';', then the offending piece. Line is a QByteArray so the
    // literal keeps its NUL and raw bytes: control bytes, NUL and bytes outside ASCII appear as
    // '?'. A long header is cut short and ends in "...". Counts read like "takes 0 to 1" where a
    // parameter is optional.
    const struct {
        QByteArray Line;
        const char* Text;
    } cases[] = {
        {"MEASU:CAP?", "Undefined header;MEASU:CAP?"},
        {"*ESE 1,2", "Parameter not allowed;*ESE takes 1, 2 given"},
        {"MEAS:CAP? (@1),(@2)", "Parameter not allowed;MEAS:CAP? takes 0 to 1, 2 given"},
        {"*IDN? 1", "Parameter not allowed;*IDN? takes none, 1 given"},
        {"TRIG:TIM", "Missing parameter;TRIG:TIM takes 1, 0 given"},
        {"INST 5", "Data type error;5 where a string goes"},
        {"TRIG:TIM FAST", "Illegal parameter value;FAST where a number or MINimum or MAXimum or "
                          "DEFault goes"},
        {"TRIG:TIM 5 V", "Invalid suffix;V where S goes"},
        {"*ESE 5 V", "Invalid suffix;V where no unit goes"},
        {"MEAS:CAP? (@0)", "Data out of range;(@0)"},
        {QByteArrayLiteral("INST 'a\x01\xFF\0b"), "Syntax error;unterminated string 'a???b"},
        {"*ESE 1 2", "Syntax error;unexpected 2"},
        {QByteArray(100, 'A') + '?',
         "Undefined header;AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA..."},
    };
    for (const auto& c : cases) {
        const TScpiLine parsed = ParseScpiLine(c.Line);
        ASSERT_TRUE(parsed.Error) << c.Line.toStdString();
        // The whole text is compared, name and detail together.
        EXPECT_EQ(parsed.Error->Text, QString::fromLatin1(c.Text)) << c.Line.toStdString();
    }
}

TEST(ScpiTest, ResponsesAndErrorEntries) {
    const struct {
        double Value;
        const char* Text;
    } numbers[] = {
        {1.2498489e-12, "1.249849E-12"},
        {25.0, "2.500000E+01"},
        {0, "0.000000E+00"},
        {-1.5, "-1.500000E+00"},
        {1e300, "1.000000E+300"},
        {std::numeric_limits<double>::quiet_NaN(), "9.91E+37"},
        {-std::numeric_limits<double>::infinity(), "9.91E+37"},
    };
    // ScpiNumber writes seven significant digits in exponent form, so 1.2498489e-12 rounds to
    // 1.249849E-12; NaN and both infinities give 9.91E+37.
    for (const auto& n : numbers)
        EXPECT_EQ(ScpiNumber(n.Value), QByteArray(n.Text)) << n.Value;

    // ScpiString quotes with '"' and doubles any '"' inside; an empty QString gives two quotes.
    EXPECT_EQ(ScpiString(QStringLiteral("M1")), QByteArray("\"M1\""));
    EXPECT_EQ(ScpiString(QString()), QByteArray("\"\""));
    EXPECT_EQ(ScpiString(QStringLiteral("say \"hi\"")), QByteArray("\"say \"\"hi\"\"\""));
    // Each control character, CR, LF and tab alike, becomes '?'.
    EXPECT_EQ(ScpiString(QStringLiteral("a\r\nb\tc")), QByteArray("\"a??b?c\""));
    // Non-ASCII text is written as UTF-8. The literal is split so that C is not read as part of
    // the \xB0 escape.
    EXPECT_EQ(ScpiString(QStringLiteral("21 °C")), QByteArray("\"21 \xC2\xB0"
                                                              "C\""));

    // Known codes map to their own names; any other code falls back to the name of its hundreds
    // class, -1xx command, -2xx execution, -3xx device-specific and -4xx query, as -100, -200,
    // -310 and -410 show.
    const struct {
        int Code;
        const char* Text;
    } errors[] = {
        {0, "No error"},
        {-102, "Syntax error"},
        {-104, "Data type error"},
        {-108, "Parameter not allowed"},
        {-109, "Missing parameter"},
        {-113, "Undefined header"},
        {-131, "Invalid suffix"},
        {-213, "Init ignored"},
        {-221, "Settings conflict"},
        {-222, "Data out of range"},
        {-224, "Illegal parameter value"},
        {-230, "Data corrupt or stale"},
        {-240, "Hardware error"},
        {-241, "Hardware missing"},
        {-250, "Mass storage error"},
        {-350, "Queue overflow"},
        // Others by their class.
        {-100, "Command error"},
        {-200, "Execution error"},
        {-410, "Query error"},
        {-310, "Device-specific error"},
    };
    for (const auto& e : errors)
        EXPECT_EQ(MakeScpiError(e.Code), (TScpiError{e.Code, QString::fromLatin1(e.Text)}))
            << e.Code;
    // A detail goes after the name, joined by ';', as in the parser's error texts.
    EXPECT_EQ(MakeScpiError(-221, QStringLiteral("a run is in progress")),
              (TScpiError{-221, QStringLiteral("Settings conflict;a run is in progress")}));
}

} // namespace
