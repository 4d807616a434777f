/*
 * Formats and writes the tab-separated log: a settings header, a column header line, then value
 * rows or, in fast mode, blocks that end in a count line. Free functions build each line from
 * TLogSettings and the values. TLogFile keeps the locale given to Open for later rows and sends
 * every line through WriteLines. WriteLines writes unbuffered, flushes, and on failure cuts the
 * file back to where the write began. Dates use the locale's formats with any time zone removed,
 * and ReadCreatedText tries several locales to read them back. Open must come before any write.
 */
#include "core/LogFile.h"

#include "core/ChartQuantity.h"
#include "model/Meter.h"
#include "model/SampleRecord.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// The locale's long time format without its time-zone token: the log shows local time, and a
// zone name would only make the line differ between machines. Quoted text stays as it is.
QString TimeFormatWithoutZone(const QString& format) {
    // Walks the format once. A quoted run is copied up to and including its closing quote, and a
    // doubled quote stays inside the run. A run of t is dropped together with the spaces around
    // it, and one space is put back if text stands on both sides. Every other character is copied.
    // For example, "HH:mm:ss t" gives "HH:mm:ss", and "HH:mm:ss (t) x" gives "HH:mm:ss x".
    QString result;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'\'') {
            qsizetype end = i + 1;
            while (end < format.size()) {
                if (format[end] == u'\'') {
                    if (end + 1 < format.size() && format[end + 1] == u'\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // Without a closing quote, end is the format's size and mid copies the rest.
            result += format.mid(i, end + 1 - i);
            i = end + 1;
        } else if (c == u't') {
            while (i < format.size() && format[i] == u't')
                ++i;
            // A zone in brackets, "(t)", goes with its brackets.
            if (i < format.size() && !result.isEmpty() &&
                ((result.back() == u'(' && format[i] == u')') ||
                 (result.back() == u'[' && format[i] == u']'))) {
                result.chop(1);
                ++i;
            }
            bool blank = false;
            while (!result.isEmpty() && result.back().isSpace()) {
                result.chop(1);
                blank = true;
            }
            while (i < format.size() && format[i].isSpace()) {
                ++i;
                blank = true;
            }
            // The space is put back only between two pieces, never at either end.
            if (blank && !result.isEmpty() && i < format.size())
                result += u' ';
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

QString OnOff(bool on) {
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString RegistersLine(const TRegData& regData) {
    QString line = QStringLiteral("Registers:");
    for (std::uint8_t byte : regData)
        line += u'\t' + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

} // namespace

QString CreatedText(const QDateTime& created, const QLocale& locale) {
    // Converted to local time first, so the text matches the local clock whatever time spec
    // created carries.
    const QDateTime local = created.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(),
                           TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

QDateTime ReadCreatedText(const QString& text) {
    // A log may come from a computer of another language.
    const QLocale locales[] = {QLocale(),
                               QLocale::c(),
                               QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::English, QLocale::UnitedKingdom),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::French, QLocale::France)};
    const auto read = [&](const QLocale& locale) {
        const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' +
                               TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
        QDateTime created = locale.toDateTime(text, format);
        // A two-digit year is of this century.
        if (created.isValid() && created.date().year() < 1970)
            created = created.addYears(100);
        return created;
    };
    // The first locale whose format reads the whole text wins, and the system locale is tried
    // first.
    for (const QLocale& locale : locales)
        if (const QDateTime created = read(locale); created.isValid())
            return created;
    // Any other language, once per log.
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
        if (const QDateTime created = read(locale); created.isValid())
            return created;
    // An invalid QDateTime when no locale reads the text.
    return {};
}

QString FormatValue(double value, const QLocale& locale) {
    if (!std::isfinite(value))
        return locale.toString(value);

    // The shortest text that reads back as the value, rounded from there in decimal. The longest
    // such text, of the smallest subnormal, has some 330 characters.
    char buffer[400];
    // The decimal digits themselves are rounded, half up, so no second binary rounding enters.
    // With LogDecimals of 3, 2.0005 gives the digits 2000, and rounding up makes them 2001,
    // written as 2.001.
    const auto converted =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    const std::string text(buffer, converted.ptr);
    const auto point = text.find('.');
    std::string digits = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Rounding works on the absolute value, so negatives round away from zero as well.
    const bool roundUp = fraction.size() > LogDecimals && fraction[LogDecimals] >= '5';
    fraction.resize(LogDecimals, '0');
    digits += fraction;
    if (roundUp) {
        auto digit = digits.rbegin();
        // Carries through trailing nines. With LogDecimals of 3, 9.9996 gives 9999, then 0000,
        // then a leading 1: 10000, written as 10.000.
        while (digit != digits.rend() && *digit == '9')
            *digit++ = '0';
        if (digit == digits.rend())
            digits.insert(digits.begin(), '1');
        else
            ++*digit;
    }

    // Leading zeros are stripped from the integer part. A value below one keeps no integer digit,
    // so with 3 decimals 0.25 is written as .250. A value that rounds to all zeros gets no minus
    // sign.
    const auto firstDigit = digits.find_first_not_of('0');
    const bool zero = firstDigit == std::string::npos;
    const auto integerEnd = digits.size() - LogDecimals;
    const std::string integer =
        firstDigit < integerEnd ? digits.substr(firstDigit, integerEnd - firstDigit) : "";
    QString result;
    if (value < 0 && !zero)
        result += u'-';
    result += QString::fromLatin1(integer.data(), qsizetype(integer.size()));
    result += locale.decimalPoint();
    result += QString::fromLatin1(digits.data() + integerEnd, LogDecimals);
    return result;
}

QString CapLine(int channel, int mode, int capdacMode, int capdacA, int capdacB) {
    // Mode 0 writes Off, 1 writes Single with CAPDAC A, and 2 writes Differential with A and B.
    // The CAPDAC numbers appear only when capdacMode is above zero. Any other mode leaves only the
    // label. Each field ends in a tab.
    QString line = QStringLiteral("CAP%1:\t").arg(channel);
    switch (mode) {
    case 0:
        line += QStringLiteral("Off\t");
        break;
    case 1:
        line += QStringLiteral("Single\t");
        if (capdacMode > 0)
            line += QString::number(capdacA) + u'\t';
        break;
    case 2:
        line += QStringLiteral("Differential\t");
        if (capdacMode > 0)
            line += QString::number(capdacA) + u'\t' + QString::number(capdacB) + u'\t';
        break;
    default:
        break;
    }
    return line;
}

QStringList SettingsHeaderLines(const TLogSettings& settings, const QLocale& locale,
                                EHeaderForm form) {
    // Blank lines separate the meter blocks only in the log file form.
    const bool blankLines = form == EHeaderForm::LogFile;
    QStringList lines;
    lines << QStringLiteral("DieloMeter5.1 Vantel")
          << QStringLiteral("Created:\t") + CreatedText(settings.Created, locale)
          << QStringLiteral("Auto Mode:\t") + OnOff(settings.FastMode)
          << QStringLiteral("Interval [ms]\t") + settings.Interval;
    for (const TLogMeter& meter : settings.Meters) {
        if (blankLines)
            lines << QString();
        lines << QStringLiteral("Settings of ") + meter.Serial
              << CapLine(1, meter.CAP1Mode, meter.CAPDAC1Mode, meter.CAPDAC1A, meter.CAPDAC1B)
              << CapLine(2, meter.CAP2Mode, meter.CAPDAC2Mode, meter.CAPDAC2A, meter.CAPDAC2B)
              << QStringLiteral("Internal Temperature Sensor:\t") + OnOff(meter.InternalTempEnabled)
              << (meter.ExternalResistorEnabled
                      ? QStringLiteral("External Resistor:\tOn\tReference Resistor\t") +
                            QString::number(meter.ReferenceResistor)
                      : QStringLiteral("External Resistor:\tOff"))
              << RegistersLine(meter.RegData)
              << QStringLiteral("SMode:\t") + QString::number(meter.SMode);
    }
    if (blankLines)
        lines << QString();
    return lines;
}

QStringList StatusReportLines(const TLogSettings& settings, const QLocale& locale) {
    // The status report is the header in its remote form, followed by the same column line a log
    // has.
    return SettingsHeaderLines(settings, locale, EHeaderForm::RemoteStatus)
           << ColumnHeaderLine(settings.Meters, settings.FastMode);
}

QString ColumnHeaderLine(const std::vector<TLogMeter>& meters, bool fastMode) {
    QString line;
    // What the rows hold: the quantities the image measures, which the decoding reads.
    for (const TLogMeter& meter : meters)
        for (const EChartQuantity quantity :
             LoggedQuantities(MeasuredQuantities(meter.RegData), fastMode))
            line += LogQuantityName(quantity) + u'.' + meter.Serial + u'\t';
    return line;
}

QString ValueRow(const std::vector<std::vector<double>>& valuesPerMeter, const QLocale& locale,
                 std::span<const int> columns) {
    QString row;
    // Writes each meter's values in order, each followed by a tab. When columns gives a meter more
    // columns than it has values, extra tabs pad the row, so later meters stay under their
    // headers. A meter with one value and 3 columns gets its value, its tab and two padding tabs.
    for (std::size_t meter = 0; meter < valuesPerMeter.size(); ++meter) {
        for (double value : valuesPerMeter[meter])
            row += FormatValue(value, locale) + u'\t';
        const qsizetype shown = qsizetype(valuesPerMeter[meter].size());
        if (meter < columns.size() && columns[meter] > shown)
            row += QString(columns[meter] - shown, u'\t');
    }
    return row;
}

QStringList FastModeBlock(const std::vector<std::vector<double>>& bufferedPerMeter,
                          const QLocale& locale) {
    // The block has as many rows as the longest buffer. Shorter meters get empty fields but still
    // their tab, so columns stay aligned.
    std::size_t count = 0;
    for (const auto& buffered : bufferedPerMeter)
        count = std::max(count, buffered.size());
    QStringList lines;
    for (std::size_t q = 0; q < count; ++q) {
        QString row;
        for (const auto& buffered : bufferedPerMeter) {
            if (q < buffered.size())
                row += FormatValue(buffered[q], locale);
            row += u'\t';
        }
        lines << row;
    }
    // The closing line gives how many value rows the block has.
    lines << QString::number(count);
    return lines;
}

TLogFile::~TLogFile() {
    Close();
}

void TLogFile::Open(const QString& fileName, const TLogSettings& settings, const QLocale& locale) {
    // Any open file is closed first and the row count reset, so one object can start a new log.
    Close();
    FRowsWritten = 0;
    FFile.setFileName(fileName);
    // Unbuffered: every write goes straight to the system, so a failure shows at the call that
    // caused it and nothing of a failed row lingers in a buffer to turn up later.
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw ELogFileError(QStringLiteral("Cannot create %1: %2")
                                .arg(fileName, FFile.errorString())
                                .toStdString());
    FLocale = locale;
    try {
        QStringList lines = SettingsHeaderLines(settings, locale);
        lines << ColumnHeaderLine(settings.Meters, settings.FastMode);
        WriteLines(lines);
    } catch (...) {
        FFile.close();
        throw;
    }
}

void TLogFile::WriteRowsText(const QStringList& rows) {
    WriteLines(rows);
    // Each preformatted string counts as one row.
    FRowsWritten += rows.size();
}

void TLogFile::WriteRow(const std::vector<std::vector<double>>& valuesPerMeter) {
    WriteLines({ValueRow(valuesPerMeter, FLocale)});
    ++FRowsWritten;
}

void TLogFile::WriteBlock(const std::vector<std::vector<double>>& bufferedPerMeter) {
    const QStringList block = FastModeBlock(bufferedPerMeter, FLocale);
    WriteLines(block);
    // The block ends with its count line.
    FRowsWritten += block.size() - 1;
}

void TLogFile::Close() {
    if (FFile.isOpen())
        FFile.close();
}

void TLogFile::WriteLines(const QStringList& lines) {
    if (!FFile.isOpen())
        throw ELogFileError("Cannot write to the log: no log file is open");
    QByteArray data;
    for (const QString& line : lines)
        data += line.toUtf8() + "\r\n";

    // Where this write starts, so a partial write can be cut back out.
    const qint64 start = FFile.pos();
    qint64 written = 0;
    bool ok = true;
    // Loops because write may accept fewer bytes than given; a return of 0 or -1 ends the loop.
    while (ok && written < data.size()) {
        // A short count comes without a reason; the next attempt then fails with one.
        const qint64 count = FFile.write(data.constData() + written, data.size() - written);
        ok = count > 0;
        if (ok)
            written += count;
    }
    ok = ok && FFile.flush();
    if (!ok) {
        // The message is taken before resize, so resize cannot change the errorString it reports.
        const QString message =
            QStringLiteral("Cannot write to %1: %2").arg(FFile.fileName(), FFile.errorString());
        // Take back the part that was written, so the next write starts on a fresh line.
        if (written > 0)
            FFile.resize(start);
        throw ELogFileError(message.toStdString());
    }
}

QString FreeLogFileName(const QString& fileName) {
    // Returns the name unchanged if it is free. Otherwise it tries name-2, name-3 and so on in the
    // same folder, so run.txt becomes run-2.txt. completeBaseName keeps inner dots, so a.b.txt
    // becomes a.b-2.txt.
    if (!QFileInfo::exists(fileName))
        return fileName;
    const QFileInfo file(fileName);
    const QString suffix = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    for (int n = 2;; ++n) {
        const QString next = file.dir().filePath(
            QStringLiteral("%1-%2%3").arg(file.completeBaseName()).arg(n).arg(suffix));
        if (!QFileInfo::exists(next))
            return next;
    }
}

QString UnattendedLogFileName(const QString& folder, const QDateTime& time) {
    // An empty folder means the current directory. The name carries the time to the second, and
    // FreeLogFileName separates two runs started in the same second.
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    return FreeLogFileName(dir.filePath(
        QStringLiteral("dielometer-%1.txt").arg(time.toString(QStringLiteral("yyyyMMdd-HHmmss")))));
}

TLogMeter LogMeterOf(const TMeter& meter) {
    // Copies each setting the header writes from the meter into a TLogMeter, so the header
    // functions need only that struct.
    TLogMeter m;
    m.Serial = meter.SerNum();
    m.CAP1Mode = meter.CAP1Mode();
    m.CAPDAC1Mode = meter.CAPDAC1Mode();
    m.CAPDAC1A = meter.CAPDAC1A();
    m.CAPDAC1B = meter.CAPDAC1B();
    m.CAP2Mode = meter.CAP2Mode();
    m.CAPDAC2Mode = meter.CAPDAC2Mode();
    m.CAPDAC2A = meter.CAPDAC2A();
    m.CAPDAC2B = meter.CAPDAC2B();
    m.InternalTempEnabled = meter.InternalTempEnabled();
    m.ExternalResistorEnabled = meter.ExternalResistorEnabled();
    m.ReferenceResistor = meter.ReferenceResistor();
    m.RegData = meter.RegData();
    m.SMode = meter.SMode();
    return m;
}
