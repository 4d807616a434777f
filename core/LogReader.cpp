/*
 * Reads a log that this program wrote, one line at a time, without holding the whole file. The
 * constructor opens the file and checks the settings header line by line. It assigns each column
 * of the header row to a meter. It then learns the decimal separator from the rows already in the
 * buffer. Next hands out value rows: one line per row in timer mode, and in fast mode rows from a
 * block that is read up to its count line first. ReadLine keeps FLineNumber and FLineEnded
 * current, and ParseRow and Note depend on them for the line just read. Damaged fields are noted
 * and read as NaN, so reading goes on.
 */
#include "core/LogReader.h"

#include "core/LogFile.h"
#include "core/LogTimes.h"

#include <QDir>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace {

// Bytes added to the buffer per refill. A line longer than this only takes more rounds of the loop
// in ReadLine.
constexpr qint64 Chunk = 1 << 20;
// Stands for an empty or missing field, in rows and in the block buffer.
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// True only for a non-empty run of ASCII digits: "12" is true, "" and "1.5" are false. Count lines
// of fast mode are recognised this way.
bool Digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a log ends without its line end or count line.
const QString CutShort = QStringLiteral("the run was cut short, or is still writing the file");

// The decimal separator of a field that has the shape "#.000000" (a sign, the integer digits if
// any, the separator, six decimals), and where its integer digits end; none for other fields.
std::optional<std::string_view> SeparatorOf(std::string_view field, std::size_t& integerEnd) {
    // Example: "-12,345678" gives integerEnd 3; its size of 10 reaches 3+6+1 and it ends in six
    // digits, so the separator is ",". Because the loop takes all leading digits, "1234567" has no
    // separator left and gives none, and the separator found is never empty.
    std::size_t at = !field.empty() && field[0] == '-' ? 1 : 0;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9')
        ++at;
    integerEnd = at;
    if (field.size() < integerEnd + LogDecimals + 1 ||
        !Digits(field.substr(field.size() - LogDecimals)))
        return std::nullopt;
    return field.substr(integerEnd, field.size() - LogDecimals - integerEnd);
}

// A separator is at most one character of UTF-8 and no minus sign.
bool PlausibleSeparator(std::string_view separator) {
    // Four bytes is the longest UTF-8 encoding of one character.
    return separator.size() <= 4 && separator.find('-') == separator.npos;
}

QString Quoted(std::string_view text) {
    // Longer fields are shown as their first 40 bytes followed by "...".
    constexpr std::size_t Longest = 40;
    QString shown = QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), Longest)));
    if (text.size() > Longest)
        shown += QStringLiteral("...");
    return u'"' + shown + u'"';
}

// The quantity of a column name's prefix, e.g. "Temp" of "Temp.M1".
bool QuantityOfPrefix(const QString& prefix, EChartQuantity& quantity) {
    // The four quantities in the order a meter's columns come.
    for (const EChartQuantity which : {EChartQuantity::Cap1, EChartQuantity::Cap2,
                                       EChartQuantity::Temperature, EChartQuantity::Resistance}) {
        if (prefix == LogQuantityName(which)) {
            quantity = which;
            return true;
        }
    }
    return false;
}

} // namespace

TLogReader::TLogReader(const QString& fileName)
    : FFileName(fileName)
    , FFile(fileName) {
    if (!FFile.open(QIODevice::ReadOnly))
        throw ELogReadError(QStringLiteral("The log %1 could not be opened: %2.")
                                .arg(QDir::toNativeSeparators(fileName), FFile.errorString())
                                .toStdString());
    // The size is kept only for the progress report through BytesRead.
    FSize = FFile.size();
    ReadHeader();
}

bool TLogReader::ReadLine(std::string_view& line) {
    while (true) {
        // The returned view points into FBuffer, and a refill moves that data, so a view is valid
        // only until the next call.
        const char* begin = FBuffer.constData() + FPos;
        const auto remaining = std::size_t(FBuffer.size() - FPos);
        if (const auto* end = static_cast<const char*>(std::memchr(begin, '\n', remaining))) {
            const auto length = std::size_t(end - begin);
            FPos += qsizetype(length) + 1;
            FConsumed += qint64(length) + 1;
            line = std::string_view(begin, length);
            // Accepts CRLF line ends as well as LF.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++FLineNumber;
            FLineEnded = true;
            return true;
        }
        // Once the file is exhausted, any bytes left over form a last line without a line end.
        // FLineEnded goes false so ParseRow can report the line as cut short.
        if (FAtEnd) {
            if (remaining == 0)
                return false;
            // The last line, without its line end.
            FPos = FBuffer.size();
            FConsumed += qint64(remaining);
            line = std::string_view(begin, remaining);
            ++FLineNumber;
            FLineEnded = false;
            return true;
        }
        // Consumed bytes are dropped before growing the buffer, so it holds at most an unfinished
        // line plus one chunk.
        FBuffer.remove(0, FPos);
        FPos = 0;
        const qsizetype kept = FBuffer.size();
        FBuffer.resize(kept + Chunk);
        const qint64 read = FFile.read(FBuffer.data() + kept, Chunk);
        if (read < 0)
            throw ELogReadError(QStringLiteral("The log %1 could not be read on after line %2: %3.")
                                    .arg(QDir::toNativeSeparators(FFileName))
                                    .arg(FLineNumber)
                                    .arg(FFile.errorString())
                                    .toStdString());
        FBuffer.resize(kept + qsizetype(read));
        // A read of 0 marks the end of the file. The loop then runs once more to hand out the
        // leftover bytes or to report the end.
        FAtEnd = read == 0;
    }
}

// The end of the file inside the header means the log is incomplete. Every header line read here
// is also kept in FHeader.Lines.
QString TLogReader::HeaderLine(const char* what) {
    std::string_view line;
    if (!ReadLine(line))
        throw ELogReadError(QStringLiteral("%1 is no complete log of this program: it ends at "
                                           "line %2, before %3.")
                                .arg(QDir::toNativeSeparators(FFileName))
                                .arg(FLineNumber)
                                .arg(QLatin1String(what))
                                .toStdString());
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    FHeader.Lines << text;
    return text;
}

void TLogReader::ReadHeader() {
    const QString name = QDir::toNativeSeparators(FFileName);
    const auto refuse = [&](const QString& why) {
        throw ELogReadError(
            QStringLiteral("%1 is not a log of this program: %2.").arg(name, why).toStdString());
    };
    // The first line must start with the program's name and contain no NUL byte, which turns away
    // other text files and binary files.
    std::string_view first;
    if (!ReadLine(first))
        refuse(QStringLiteral("the file is empty"));
    // A text file of another program, or no text at all.
    if (!StartsWith(first, "DieloMeter") || first.find('\0') != std::string_view::npos)
        refuse(QStringLiteral("its first line is %1, not the program's name \"DieloMeter...\"")
                   .arg(Quoted(first)));
    FHeader.Program = QString::fromUtf8(first.data(), qsizetype(first.size()));
    FHeader.Lines << FHeader.Program;

    // Each of lines 2 to 4 starts with its name.
    const auto field = [&](const char* start, const char* what) {
        const QString line = HeaderLine(what);
        if (!line.startsWith(QLatin1String(start)))
            refuse(QStringLiteral("line %1 should start with \"%2\" but reads \"%3\"")
                       .arg(FLineNumber)
                       .arg(QString::fromLatin1(start).trimmed(), line.left(40)));
        return line.mid(qsizetype(std::strlen(start)));
    };
    FHeader.CreatedText = field("Created:\t", "the date of the run");
    // An unreadable date does not refuse the log; Created just stays invalid.
    FHeader.Created = ReadCreatedText(FHeader.CreatedText);
    const QString mode = field("Auto Mode:\t", "the mode of the run");
    if (mode != QLatin1String("On") && mode != QLatin1String("Off"))
        refuse(QStringLiteral("line 3 gives the mode as \"%1\", not \"On\" or \"Off\"").arg(mode));
    FHeader.FastMode = mode == QLatin1String("On");
    FHeader.IntervalText = field("Interval [ms]\t", "the interval");
    // In fast mode the interval is a text such as "11.0", not milliseconds, so IntervalMs stays 0.
    if (!FHeader.FastMode) {
        bool number = false;
        FHeader.IntervalMs = FHeader.IntervalText.toInt(&number);
        if (!number || FHeader.IntervalMs <= 0)
            refuse(QStringLiteral("line 4 gives the interval as \"%1\", not as milliseconds")
                       .arg(FHeader.IntervalText));
    }

    // Each meter's block starts with an empty line and "Settings of"; after the last one an
    // empty line, then the column header row.
    QString line = HeaderLine("the meters' settings");
    if (!line.isEmpty())
        refuse(
            QStringLiteral("line %1 should be empty before the meters' settings").arg(FLineNumber));
    line = HeaderLine("the column header row");
    // Each block runs from its "Settings of " line (12 characters) up to an empty line. The first
    // line after the last block that does not start this way is taken as the column header row.
    while (line.startsWith(QLatin1String("Settings of "))) {
        TLogMeterHeader meter;
        meter.Serial = line.mid(12);
        while (!(line = HeaderLine("the end of a meter's settings")).isEmpty())
            meter.Lines << line;
        FHeader.Meters.push_back(meter);
        line = HeaderLine("the column header row");
    }

    // The header row's text is ignored in fast mode.
    if (FHeader.FastMode) {
        // The rows hold each meter's CAP1 alone, whatever the header row of earlier versions
        // named besides.
        for (std::size_t m = 0; m < FHeader.Meters.size(); ++m)
            FHeader.Columns.push_back(
                {QStringLiteral("CAP1.") + FHeader.Meters[m].Serial, m, EChartQuantity::Cap1});
    } else {
        // The columns come meter by meter, in the order of the meters' blocks, each meter's in
        // the order CAP1, CAP2, Temp, Res: a quantity that a meter has already had belongs to
        // the next one, also when two meters share a serial number (both empty, say).
        std::size_t meter = 0;
        // Example with meters A and B and columns CAP1.A CAP2.A CAP1.B Temp.B. CAP1.A goes to
        // meter 0. CAP2.A ranks above CAP1 and stays with meter 0. CAP1.B ranks no higher than
        // CAP2, so it moves on to meter 1, which is B. The ranking uses the enum's values, so they
        // must rise from CAP1 to Res.
        int lastQuantity = -1;
        // Every name ends with a TAB, so the trailing empty part is dropped.
        const QStringList names = line.split(u'\t', Qt::SkipEmptyParts);
        for (const QString& column : names) {
            const qsizetype dot = column.indexOf(u'.');
            EChartQuantity quantity = EChartQuantity::Cap1;
            if (dot < 0 || !QuantityOfPrefix(column.left(dot), quantity))
                refuse(QStringLiteral("its column header row (line %1) names a column \"%2\", "
                                      "which is no quantity of a meter")
                           .arg(FLineNumber)
                           .arg(column));
            const QString serial = column.mid(dot + 1);
            if (int(quantity) <= lastQuantity)
                ++meter;
            // The search only moves forward, skipping meters that have no columns.
            while (meter < FHeader.Meters.size() && FHeader.Meters[meter].Serial != serial)
                ++meter;
            lastQuantity = int(quantity);
            if (meter == FHeader.Meters.size())
                refuse(QStringLiteral("its column header row (line %1) names a column \"%2\" of "
                                      "a meter whose settings it does not list")
                           .arg(FLineNumber)
                           .arg(column));
            FHeader.Columns.push_back({column, meter, quantity});
        }
    }
    // Fast mode counts the values seen per column, and Next draws its point numbers from these
    // counts.
    FColumnPoints.assign(FHeader.Columns.size(), 0);
    // At this point FBuffer holds the first rows after the header, and LearnSeparator reads them
    // without reading the file further.
    LearnSeparator();
}

void TLogReader::LearnSeparator() {
    // The separator most of the first values use: one damaged field must not make every value
    // after it unreadable. The rows read so far with the header are enough to tell.
    constexpr int Fields = 200;
    const std::string_view rows(FBuffer.constData() + FPos, std::size_t(FBuffer.size() - FPos));
    std::map<std::string_view, int> counts;
    std::string_view best;
    int seen = 0;
    // Looks at up to 200 fields that have the value shape, split at TAB, CR and LF. Count lines
    // and empty fields do not have that shape and are not counted.
    for (std::size_t begin = 0; begin < rows.size() && seen < Fields;) {
        const std::size_t end = rows.find_first_of("\t\r\n", begin);
        const std::string_view field = rows.substr(begin, end - begin);
        std::size_t integerEnd = 0;
        if (const auto separator = SeparatorOf(field, integerEnd);
            separator && PlausibleSeparator(*separator)) {
            ++seen;
            // A strict comparison, so on a tie the separator that got there first stays.
            if (++counts[*separator] > counts[best])
                best = *separator;
        }
        if (end == rows.npos)
            break;
        begin = end + 1;
    }
    // Stays empty when the buffered rows hold no value. ParseValue then takes the separator from
    // the first value it meets.
    FSeparator = best;
}

// A line counts as damaged once, however many problems it has in a row. The first problem always
// counts.
void TLogReader::Note(qint64 line, const QString& reason) {
    if (FProblemCount == 0 || line != FLastProblemLine)
        ++FDamagedLines;
    FLastProblemLine = line;
    ++FProblemCount;
    // Past MaxProblems, problems are only counted.
    if (FProblems.size() < MaxProblems)
        FProblems.push_back({line, reason});
}

bool TLogReader::ParseValue(std::string_view field, double& value) {
    if (field.empty()) {
        value = Nan;
        return true;
    }
    // The sign is read here and applied only at the end, so "-0,000000" becomes -0.0.
    const std::size_t integerStart = field[0] == '-' ? 1 : 0;
    std::size_t integerEnd = 0;
    if (const auto separator = SeparatorOf(field, integerEnd)) {
        // A log whose first rows hold no value learns its separator from the first one.
        if (FSeparator.empty() && PlausibleSeparator(*separator))
            FSeparator = *separator;
        // A field with a different separator falls through to the NaN and infinity check and is
        // then refused.
        if (*separator == FSeparator) {
            const std::string_view integer = field.substr(integerStart, integerEnd - integerStart);
            const std::string_view fraction = field.substr(field.size() - LogDecimals);
            // Up to 15 digits a double holds exactly, and one division rounds as reading the
            // decimal text would.
            if (integer.size() <= 9) {
                std::int64_t units = 0;
                for (const char c : integer)
                    units = units * 10 + (c - '0');
                for (const char c : fraction)
                    units = units * 10 + (c - '0');
                value = double(units) / 1e6;
            } else {
                const std::string text = std::string(integer) + '.' + std::string(fraction);
                std::from_chars(text.data(), text.data() + text.size(), value);
            }
            if (integerStart == 1)
                value = -value;
            return true;
        }
    }
    // What the locale writes for values that are not finite.
    const QString text = QString::fromUtf8(field.data(), qsizetype(field.size())).toLower();
    if (text == QLatin1String("nan")) {
        value = Nan;
        return true;
    }
    if (text == QLatin1String("inf") || text == QLatin1String("-inf")) {
        value = text.startsWith(u'-') ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

void TLogReader::ParseRow(std::string_view line, std::vector<double>& values) {
    const std::size_t columns = FHeader.Columns.size();
    // Every value starts as NaN, so fields the row lacks read as empty.
    values.assign(columns, Nan);
    std::size_t fields = 0;
    std::size_t begin = 0;
    while (begin < line.size()) {
        const std::size_t tab = line.find('\t', begin);
        const bool last = tab == std::string_view::npos;
        const std::string_view field = line.substr(begin, last ? line.npos : tab - begin);
        // Every field is followed by a TAB; text after the last one is a field cut short.
        if (last && !FLineEnded)
            Note(FLineNumber,
                 QStringLiteral("the file ends in the middle of this line: ") + CutShort);
        else if (last)
            Note(FLineNumber,
                 QStringLiteral("the last field %1 has no TAB after it").arg(Quoted(field)));
        // Fields beyond the header's columns are counted but not read.
        if (fields < columns) {
            double value = Nan;
            if (!ParseValue(field, value))
                Note(FLineNumber, QStringLiteral("field %1 (%2) reads %3, which is no value")
                                      .arg(fields + 1)
                                      .arg(FHeader.Columns[fields].Name, Quoted(field)));
            values[fields] = value;
        }
        ++fields;
        if (last)
            break;
        begin = tab + 1;
    }
    // A line cut right after a TAB lacks its end as much as one cut within a field.
    if (!FLineEnded && line.back() == '\t')
        Note(FLineNumber, QStringLiteral("the file ends in the middle of this line: ") + CutShort);
    // A short row without a line end gets no further note, because the cut-short note already
    // covers it.
    if (fields > columns)
        Note(FLineNumber,
             QStringLiteral("the row has %1 fields, but the column header names %2: the fields "
                            "after column %2 are left out")
                 .arg(fields)
                 .arg(columns));
    else if (fields < columns && FLineEnded)
        Note(FLineNumber, QStringLiteral("the row has %1 of %2 fields: the others count as empty")
                              .arg(fields)
                              .arg(columns));
}

bool TLogReader::ReadBlock() {
    FBlockValues.clear();
    FBlockLines.clear();
    FBlockNext = 0;
    std::vector<double> values;
    std::string_view line;
    while (ReadLine(line)) {
        // A line of digits alone closes the block as its count line.
        if (Digits(line)) {
            const std::size_t rows = FBlockLines.size();
            std::size_t count = 0;
            // A count too large for size_t leaves count at 0, so the mismatch is noted.
            std::from_chars(line.data(), line.data() + line.size(), count);
            if (count != rows)
                Note(FLineNumber, QStringLiteral("the count line says %1 rows, but the block "
                                                 "above it has %2")
                                      .arg(count)
                                      .arg(rows));
            ++FBlocks;
            // Blocks with no rows are skipped and still counted, so Next never gets an empty block
            // and the block numbers stay right for the elapsed time.
            if (rows > 0)
                return true;
            continue;
        }
        ParseRow(line, values);
        FBlockValues.insert(FBlockValues.end(), values.begin(), values.end());
        FBlockLines.push_back(FLineNumber);
    }
    // A last block without a count line is still handed out and counted.
    if (!FBlockLines.empty()) {
        Note(FLineNumber, QStringLiteral("the last block has no count line: ") + CutShort);
        ++FBlocks;
    }
    return !FBlockLines.empty();
}

bool TLogReader::Next(TLogRow& row) {
    const std::size_t columns = FHeader.Columns.size();
    if (FHeader.FastMode) {
        // A new block is read only after every row of the current one has been handed out.
        if (FBlockNext == FBlockLines.size() && !ReadBlock())
            return false;
        const std::size_t q = FBlockNext++;
        row.Line = FBlockLines[q];
        row.ElapsedMs =
            FastModeValueElapsedMs(FBlocks, std::int64_t(q), std::int64_t(FBlockLines.size()));
        row.Values.assign(FBlockValues.begin() + std::ptrdiff_t(q * columns),
                          FBlockValues.begin() + std::ptrdiff_t((q + 1) * columns));
        row.Points.resize(columns);
        // A column's point number goes up only for non-NaN values, so an empty field repeats the
        // previous number.
        for (std::size_t c = 0; c < columns; ++c) {
            if (!std::isnan(row.Values[c]))
                ++FColumnPoints[c];
            row.Points[c] = FColumnPoints[c];
        }
        ++FRows;
        return true;
    }
    // In timer mode each line is one row, numbered from 1 in FRows for both its elapsed time and
    // its point number.
    std::string_view line;
    if (!ReadLine(line))
        return false;
    ++FRows;
    row.Line = FLineNumber;
    row.ElapsedMs = TimerRowElapsedMs(FRows, FHeader.IntervalMs);
    // A count line is only noted here and is then parsed as a row like any other.
    if (Digits(line) && columns > 0)
        Note(FLineNumber, QStringLiteral("a count line of fast mode, %1, in a log of timer mode")
                              .arg(Quoted(line)));
    ParseRow(line, row.Values);
    row.Points.assign(columns, FRows);
    return true;
}
