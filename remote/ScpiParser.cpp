#include "remote/ScpiParser.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The kinds of parameter a command may take, as bits of TTakes::Kinds.
enum ETakes : unsigned { Number = 1, String = 2, Channels = 4, Word = 8 };

// What a command takes after its header: Min to Max parameters, each of one of Kinds.
struct TTakes {
    int Min = 0;
    int Max = 0;
    unsigned Kinds = 0;
    // The unit a number's suffix may name, with or without an SI prefix; none: no suffix.
    const char* Unit = nullptr;
    // The words allowed, as headers are tabled, '|' between them.
    const char* Words = nullptr;
};

struct TEntry {
    // Nodes separated by ':', each in its long form with the short form upper case, optional
    // ones in brackets; a query ends with '?'.
    const char* Header;
    EScpiCommand Command;
    TTakes Takes = {};
};

constexpr TTakes OneNumber{1, 1, Number};
constexpr TTakes OneString{1, 1, String};
constexpr TTakes OptionalChannels{0, 1, Channels};
constexpr TTakes Seconds{1, 1, Number | Word, "S", "MINimum|MAXimum|DEFault"};

// Every command the parser knows, one line each.
constexpr TEntry Entries[] = {
    {"*CLS", EScpiCommand::Clear},
    {"*ESE", EScpiCommand::EventEnable, OneNumber},
    {"*ESE?", EScpiCommand::EventEnableQuery},
    {"*ESR?", EScpiCommand::EventStatusQuery},
    {"*IDN?", EScpiCommand::IdentifyQuery},
    {"*OPC", EScpiCommand::OperationComplete},
    {"*OPC?", EScpiCommand::OperationCompleteQuery},
    {"*RST", EScpiCommand::Reset},
    {"*STB?", EScpiCommand::StatusByteQuery},
    {"*TST?", EScpiCommand::SelfTestQuery},
    {"*WAI", EScpiCommand::Wait},
    {"SYSTem:ERRor[:NEXT]?", EScpiCommand::ErrorNextQuery},
    {"SYSTem:ERRor:COUNt?", EScpiCommand::ErrorCountQuery},
    {"SYSTem:VERSion?", EScpiCommand::VersionQuery},
    {"INSTrument:CATalog?", EScpiCommand::CatalogQuery},
    {"INSTrument[:SELect]", EScpiCommand::Select, OneString},
    {"INSTrument[:SELect]?", EScpiCommand::SelectQuery},
    {"MEASure:CAPacitance?", EScpiCommand::MeasureCapacitanceQuery, OptionalChannels},
    {"MEASure:TEMPerature?", EScpiCommand::MeasureTemperatureQuery},
    {"MEASure:RESistance?", EScpiCommand::MeasureResistanceQuery},
    {"FETCh:CAPacitance?", EScpiCommand::FetchCapacitanceQuery, OptionalChannels},
    {"FETCh:TEMPerature?", EScpiCommand::FetchTemperatureQuery},
    {"FETCh:RESistance?", EScpiCommand::FetchResistanceQuery},
    {"READ:CAPacitance?", EScpiCommand::ReadCapacitanceQuery, OptionalChannels},
    {"READ:TEMPerature?", EScpiCommand::ReadTemperatureQuery},
    {"READ:RESistance?", EScpiCommand::ReadResistanceQuery},
    {"INITiate[:IMMediate]", EScpiCommand::Initiate},
    {"ABORt", EScpiCommand::Abort},
    {"STATus:OPERation:CONDition?", EScpiCommand::OperationConditionQuery},
    {"TRIGger:TIMer", EScpiCommand::TriggerTimer, Seconds},
    {"TRIGger:TIMer?", EScpiCommand::TriggerTimerQuery},
};

// The SI prefixes a suffix may put before its unit. Case does not count, so "MA" is mega and
// "M" milli.
constexpr struct {
    const char* Prefix;
    double Factor;
} Prefixes[] = {{"", 1},     {"G", 1e9},  {"MA", 1e6}, {"K", 1e3},
                {"M", 1e-3}, {"U", 1e-6}, {"N", 1e-9}, {"P", 1e-12}};

// A header node or a word: written in full or in its short form, in any case.
struct TNode {
    QByteArray Long;  // upper case
    QByteArray Short; // the upper-case letters of the tabled form
    bool Optional = false;

    bool Matches(QByteArrayView upper) const { return upper == Long || upper == Short; }
};

TNode MakeNode(QByteArrayView tabled, bool optional) {
    TNode node{tabled.toByteArray().toUpper(), {}, optional};
    for (const char c : tabled)
        if (!(c >= 'a' && c <= 'z'))
            node.Short.append(c);
    return node;
}

// A table entry made ready for matching.
struct TCommandEntry {
    const TEntry* Entry;
    std::vector<TNode> Nodes;
    bool Query = false;
    bool Common = false;
    std::vector<TNode> Words;
};

TCommandEntry MakeCommandEntry(const TEntry& entry) {
    TCommandEntry made{&entry, {}, false, entry.Header[0] == '*', {}};
    QByteArrayView header(entry.Header);
    if (header.endsWith('?')) {
        made.Query = true;
        header.chop(1);
    }
    for (qsizetype pos = 0; pos < header.size();) {
        const bool optional = header[pos] == '[';
        pos += optional ? 2 : header[pos] == ':' ? 1 : 0; // "[:" or ':' before the node
        qsizetype end = pos;
        while (end < header.size() && header[end] != ':' && header[end] != '[' &&
               header[end] != ']')
            ++end;
        made.Nodes.push_back(MakeNode(header.sliced(pos, end - pos), optional));
        pos = end + (optional ? 1 : 0);
    }
    for (QByteArrayView words(entry.Takes.Words ? entry.Takes.Words : ""); !words.empty();) {
        const qsizetype bar = words.indexOf('|');
        made.Words.push_back(MakeNode(words.first(bar < 0 ? words.size() : bar), false));
        words = words.sliced(bar < 0 ? words.size() : bar + 1);
    }
    return made;
}

const std::vector<TCommandEntry>& CommandTable() {
    static const std::vector<TCommandEntry> table = [] {
        std::vector<TCommandEntry> made;
        for (const TEntry& entry : Entries)
            made.push_back(MakeCommandEntry(entry));
        return made;
    }();
    return table;
}

// Whether the written nodes from `written` on match the entry's nodes from `node` on, optional
// ones left out or written.
bool MatchNodes(const std::vector<TNode>& nodes, std::size_t node,
                const std::vector<QByteArray>& written, std::size_t at) {
    if (node == nodes.size())
        return at == written.size();
    if (nodes[node].Optional && MatchNodes(nodes, node + 1, written, at))
        return true;
    return at < written.size() && nodes[node].Matches(written[at]) &&
           MatchNodes(nodes, node + 1, written, at + 1);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsMnemonic(QByteArrayView text) {
    if (text.isEmpty() || !IsLetter(text[0]))
        return false;
    for (const char c : text)
        if (!IsLetter(c) && !IsDigit(c) && c != '_')
            return false;
    return true;
}

// What the client wrote, for an error's detail: printable ASCII only (the text goes back to the
// client in SYSTem:ERRor?), and short, as the rest of the line may be long.
QString Excerpt(QByteArrayView bytes) {
    constexpr qsizetype Longest = 40;
    QString text;
    for (const char c : bytes.first(std::min(bytes.size(), Longest)))
        text.append(c >= ' ' && c < 0x7F ? QChar::fromLatin1(c) : QChar(u'?'));
    if (bytes.size() > Longest)
        text.append(QStringLiteral("..."));
    return text;
}

// The first error of a line: it ends the parsing.
struct EScpiLineError {
    TScpiError Error;
};

[[noreturn]] void Fail(int code, const QString& detail) {
    throw EScpiLineError{MakeScpiError(code, detail)};
}

// A parameter as written, before its command's table entry is applied to it.
struct TLexed {
    TScpiParameter Value; // a word's Text as written
    QByteArrayView Written;
    QByteArrayView Suffix; // of a number; empty: none
    // A number beyond a double, or a channel list beyond ScpiMaxListedChannels or with a
    // channel that is no positive int: -222, once the parameters have been counted.
    bool OutOfRange = false;
};

class TLineParser {
public:
    explicit TLineParser(QByteArrayView line)
        : FLine(line) {}

    void Parse(std::vector<TScpiCommand>& commands);

private:
    bool AtEnd() const { return FPos >= FLine.size(); }
    // The character ahead, '\0' beyond the end (which no comparison here mistakes for one).
    char Peek(qsizetype ahead = 0) const {
        return FPos + ahead < FLine.size() ? FLine[FPos + ahead] : '\0';
    }
    bool AtUnitEnd() const { return AtEnd() || Peek() == ';'; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Peek()))
            ++FPos;
    }
    qsizetype SkipDigits() {
        const qsizetype start = FPos;
        while (IsDigit(Peek()))
            ++FPos;
        return FPos - start;
    }
    QByteArrayView From(qsizetype start) const { return FLine.sliced(start, FPos - start); }
    QString Rest() const { return Excerpt(FLine.sliced(FPos)); }

    TScpiCommand ParseUnit();
    const TCommandEntry& FindEntry(QByteArrayView header) const;
    TLexed LexParameter();
    TLexed LexNumber();
    TLexed LexString();
    TLexed LexChannels();
    qint64 LexChannel();
    TLexed LexWord();

    QByteArrayView FLine;
    qsizetype FPos = 0;
    // The header path: long forms, upper case.
    std::vector<QByteArray> FPath;
};

void TLineParser::Parse(std::vector<TScpiCommand>& commands) {
    SkipBlanks();
    while (!AtEnd()) {
        commands.push_back(ParseUnit());
        // ParseUnit stops at the unit's ';' or at the end of the line; blanks may follow the
        // last ';'.
        if (!AtEnd())
            ++FPos;
        SkipBlanks();
    }
}

QString Describe(const TTakes& takes) {
    QStringList kinds;
    if (takes.Kinds & Number)
        kinds << QStringLiteral("a number");
    if (takes.Kinds & String)
        kinds << QStringLiteral("a string");
    if (takes.Kinds & Channels)
        kinds << QStringLiteral("a channel list");
    if (takes.Kinds & Word)
        kinds << QString::fromLatin1(takes.Words).split(u'|');
    return kinds.join(QStringLiteral(" or "));
}

QString CountText(const TTakes& takes, std::size_t given) {
    const QString count = takes.Max == 0 ? QStringLiteral("none")
                          : takes.Min == takes.Max
                              ? QString::number(takes.Max)
                              : QStringLiteral("%1 to %2").arg(takes.Min).arg(takes.Max);
    return QStringLiteral("takes %1, %2 given").arg(count).arg(given);
}

// The factor of a number's suffix, or none when it is not the unit with an allowed prefix.
std::optional<double> SuffixFactor(const char* unit, QByteArrayView suffix) {
    if (!unit)
        return std::nullopt;
    const QByteArray upper = suffix.toByteArray().toUpper();
    for (const auto& prefix : Prefixes)
        if (upper == QByteArray(prefix.Prefix) + unit)
            return prefix.Factor;
    return std::nullopt;
}

// The parameter as the command takes it.
TScpiParameter Apply(const TCommandEntry& entry, TLexed lexed) {
    const TTakes& takes = entry.Entry->Takes;
    TScpiParameter& value = lexed.Value;
    const auto kind = value.Kind;
    const unsigned bit = kind == TScpiParameter::EKind::Number   ? Number
                         : kind == TScpiParameter::EKind::String ? String
                         : kind == TScpiParameter::EKind::Word   ? Word
                                                                 : Channels;
    const auto where = [&] { return QStringLiteral(" where %1 goes").arg(Describe(takes)); };
    // A word where words go but not this one is an illegal value, as the standard has it for
    // a choice from a list; a word where none goes is of the wrong type, like a string would be.
    if (!(takes.Kinds & bit))
        Fail(ScpiErrors::DataTypeError, Excerpt(lexed.Written) + where());
    if (lexed.OutOfRange)
        Fail(ScpiErrors::DataOutOfRange, Excerpt(lexed.Written));
    if (kind == TScpiParameter::EKind::Word) {
        const QByteArray upper = lexed.Written.toByteArray().toUpper();
        const auto word = std::find_if(entry.Words.begin(), entry.Words.end(),
                                       [&](const TNode& node) { return node.Matches(upper); });
        if (word == entry.Words.end())
            Fail(ScpiErrors::IllegalParameterValue, Excerpt(lexed.Written) + where());
        value.Text = QString::fromLatin1(word->Long);
    }
    if (kind == TScpiParameter::EKind::Number && !lexed.Suffix.isEmpty()) {
        const auto factor = SuffixFactor(takes.Unit, lexed.Suffix);
        if (!factor)
            Fail(ScpiErrors::InvalidSuffix,
                 Excerpt(lexed.Suffix) +
                     (takes.Unit
                          ? QStringLiteral(" where %1 goes").arg(QString::fromLatin1(takes.Unit))
                          : QStringLiteral(" where no unit goes")));
        value.Number *= *factor;
        if (!std::isfinite(value.Number))
            Fail(ScpiErrors::DataOutOfRange, Excerpt(lexed.Written));
    }
    return value;
}

TScpiCommand TLineParser::ParseUnit() {
    const qsizetype start = FPos;
    while (!AtUnitEnd() && !IsBlank(Peek()))
        ++FPos;
    const QByteArrayView header = From(start);
    if (header.isEmpty())
        Fail(ScpiErrors::SyntaxError, QStringLiteral("no command before ';'"));
    const TCommandEntry& entry = FindEntry(header);

    // The whole unit is read before its parameters are counted, so that a syntax error in it
    // comes first; those beyond what the command takes are counted, not kept.
    const TTakes& takes = entry.Entry->Takes;
    std::vector<TLexed> lexed;
    std::size_t given = 0;
    SkipBlanks();
    while (!AtUnitEnd()) {
        TLexed parameter = LexParameter();
        if (++given <= std::size_t(takes.Max))
            lexed.push_back(std::move(parameter));
        SkipBlanks();
        if (AtUnitEnd())
            break;
        if (Peek() != ',')
            Fail(ScpiErrors::SyntaxError, QStringLiteral("unexpected ") + Rest());
        ++FPos;
        SkipBlanks();
        if (AtUnitEnd())
            Fail(ScpiErrors::SyntaxError, QStringLiteral("no parameter after ','"));
    }

    if (given > std::size_t(takes.Max))
        Fail(ScpiErrors::ParameterNotAllowed, Excerpt(header) + u' ' + CountText(takes, given));
    TScpiCommand command{entry.Entry->Command, {}};
    for (TLexed& parameter : lexed)
        command.Parameters.push_back(Apply(entry, std::move(parameter)));
    if (given < std::size_t(takes.Min))
        Fail(ScpiErrors::MissingParameter, Excerpt(header) + u' ' + CountText(takes, given));

    // The next unit's header path: this command's with its optional nodes, less the last node.
    if (!entry.Common) {
        FPath.clear();
        for (std::size_t i = 0; i + 1 < entry.Nodes.size(); ++i)
            FPath.push_back(entry.Nodes[i].Long);
    }
    return command;
}

const TCommandEntry& TLineParser::FindEntry(QByteArrayView header) const {
    QByteArrayView nodes = header;
    const bool query = nodes.endsWith('?');
    if (query)
        nodes.chop(1);
    std::vector<QByteArray> written;
    bool valid = true;
    if (nodes.startsWith('*')) {
        valid = IsMnemonic(nodes.sliced(1));
        written.push_back(nodes.toByteArray().toUpper());
    } else {
        // Without a leading ':' the header goes on from the path, and only from there.
        if (nodes.startsWith(':'))
            nodes = nodes.sliced(1);
        else
            written = FPath;
        for (;;) {
            const qsizetype colon = nodes.indexOf(':');
            const QByteArrayView node = colon < 0 ? nodes : nodes.first(colon);
            valid = valid && IsMnemonic(node);
            written.push_back(node.toByteArray().toUpper());
            if (colon < 0)
                break;
            nodes = nodes.sliced(colon + 1);
        }
    }
    if (!valid)
        Fail(ScpiErrors::SyntaxError, QStringLiteral("bad header ") + Excerpt(header));
    for (const TCommandEntry& entry : CommandTable())
        if (entry.Query == query && MatchNodes(entry.Nodes, 0, written, 0))
            return entry;
    Fail(ScpiErrors::UndefinedHeader, Excerpt(header));
}

TLexed TLineParser::LexParameter() {
    const char c = Peek();
    if (c == '\'' || c == '"')
        return LexString();
    if (c == '(')
        return LexChannels();
    if (IsDigit(c) || c == '+' || c == '-' || c == '.')
        return LexNumber();
    if (IsLetter(c))
        return LexWord();
    Fail(ScpiErrors::SyntaxError, QStringLiteral("unexpected ") + Rest());
}

TLexed TLineParser::LexNumber() {
    const qsizetype start = FPos;
    if (Peek() == '+' || Peek() == '-')
        ++FPos;
    qsizetype digits = SkipDigits();
    if (Peek() == '.') {
        ++FPos;
        digits += SkipDigits();
    }
    if (digits == 0)
        Fail(ScpiErrors::SyntaxError, QStringLiteral("bad number ") + Excerpt(FLine.sliced(start)));
    // An exponent needs its digits; without them the letter begins a suffix.
    const bool sign = Peek(1) == '+' || Peek(1) == '-';
    if ((Peek() == 'e' || Peek() == 'E') && IsDigit(Peek(sign ? 2 : 1))) {
        FPos += sign ? 2 : 1;
        SkipDigits();
    }
    TLexed lexed;
    // from_chars, unlike strtod, ignores the locale; it takes no '+'.
    const QByteArrayView mantissa = From(start).sliced(FLine[start] == '+' ? 1 : 0);
    const auto [end, error] =
        std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), lexed.Value.Number);
    if (error == std::errc::result_out_of_range)
        lexed.OutOfRange = true;
    else if (error != std::errc() || end != mantissa.data() + mantissa.size())
        Fail(ScpiErrors::SyntaxError, QStringLiteral("bad number ") + Excerpt(From(start)));

    const qsizetype numberEnd = FPos;
    SkipBlanks();
    const qsizetype suffixStart = FPos;
    while (IsLetter(Peek()))
        ++FPos;
    lexed.Suffix = From(suffixStart);
    if (lexed.Suffix.isEmpty())
        FPos = numberEnd;
    lexed.Written = From(start);
    return lexed;
}

TLexed TLineParser::LexString() {
    const qsizetype start = FPos;
    const char quote = Peek();
    ++FPos;
    QByteArray content;
    for (;;) {
        const qsizetype end = FLine.indexOf(quote, FPos);
        if (end < 0)
            Fail(ScpiErrors::SyntaxError,
                 QStringLiteral("unterminated string ") + Excerpt(FLine.sliced(start)));
        content.append(FLine.sliced(FPos, end - FPos));
        FPos = end + 1;
        // A doubled quote stands for one.
        if (Peek() != quote)
            break;
        content.append(quote);
        ++FPos;
    }
    TLexed lexed;
    lexed.Value.Kind = TScpiParameter::EKind::String;
    lexed.Value.Text = QString::fromUtf8(content);
    lexed.Written = From(start);
    return lexed;
}

TLexed TLineParser::LexChannels() {
    const qsizetype start = FPos;
    const auto bad = [&] {
        Fail(ScpiErrors::SyntaxError,
             QStringLiteral("bad channel list ") + Excerpt(FLine.sliced(start)));
    };
    ++FPos;
    SkipBlanks();
    if (Peek() != '@')
        bad();
    ++FPos;
    TLexed lexed;
    lexed.Value.Kind = TScpiParameter::EKind::ChannelList;
    std::vector<int>& channels = lexed.Value.Channels;
    for (;;) {
        SkipBlanks();
        const qint64 first = LexChannel();
        SkipBlanks();
        qint64 last = first;
        if (Peek() == ':') {
            ++FPos;
            SkipBlanks();
            last = LexChannel();
            SkipBlanks();
        }
        if (first < 0 || last < 0)
            bad();
        // A range spreads either way: (@3:1) is 3, 2, 1.
        const qint64 count = std::abs(last - first) + 1;
        if (first < 1 || last < 1 || first > INT_MAX || last > INT_MAX ||
            qint64(channels.size()) + count > ScpiMaxListedChannels)
            lexed.OutOfRange = true;
        if (!lexed.OutOfRange)
            for (qint64 channel = first;; channel += last < first ? -1 : 1) {
                channels.push_back(int(channel));
                if (channel == last)
                    break;
            }
        if (Peek() == ')')
            break;
        if (Peek() != ',')
            bad();
        ++FPos;
    }
    ++FPos;
    if (lexed.OutOfRange)
        channels.clear();
    lexed.Written = From(start);
    return lexed;
}

// A channel number, INT_MAX + 1 for any beyond an int; -1 where there are no digits.
qint64 TLineParser::LexChannel() {
    qint64 channel = 0;
    qsizetype digits = 0;
    for (; IsDigit(Peek()); ++FPos, ++digits)
        channel = std::min<qint64>(channel * 10 + (Peek() - '0'), qint64(INT_MAX) + 1);
    return digits == 0 ? -1 : channel;
}

TLexed TLineParser::LexWord() {
    const qsizetype start = FPos;
    while (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == '_')
        ++FPos;
    TLexed lexed;
    lexed.Value.Kind = TScpiParameter::EKind::Word;
    lexed.Written = From(start);
    lexed.Value.Text = QString::fromLatin1(lexed.Written);
    return lexed;
}

} // namespace

TScpiLine ParseScpiLine(QByteArrayView line) {
    if (line.endsWith('\r'))
        line.chop(1);
    TScpiLine parsed;
    try {
        TLineParser(line).Parse(parsed.Commands);
    } catch (const EScpiLineError& error) {
        parsed.Error = error.Error;
    }
    return parsed;
}
