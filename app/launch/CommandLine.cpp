/*
 * Turns the program's arguments into a TCommandLine: an action such as print, refuse, export CSV
 * or headless, and the values that action needs. Qt's own window options are split off first, so
 * only the rest reaches QCommandLineParser, where an unknown option is refused instead of passing
 * unnoticed. The checks run in a fixed order: parse errors and Qt options with --headless or
 * --export-csv come first, then help, version, stray arguments, export, view, the settings file
 * and the demo's meter count, then headless-only options without --headless, and last the headless
 * values. Each refusal carries its reason followed by the full help text.
 */
#include "app/launch/CommandLine.h"

#include "generated/BuildVersion.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// The options only a run without a window takes.
const QStringList HeadlessOnly = {QStringLiteral("start"), QStringLiteral("log"),
                                  QStringLiteral("duration"), QStringLiteral("progress"),
                                  QStringLiteral("wait-for-meters")};

// The options that Qt itself takes from the command line of a window (QGuiApplication and
// QApplication document them), with a value and without one. They are passed on to Qt; all
// others must be ours.
const QStringList QtOptionsWithValue = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("style"),           QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger")};
// These Qt options take no value; written with '=', such as "-reverse=x", they are left to our
// parser, which refuses them.
const QStringList QtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount")};

// Qt's options apart from ours, each with its value; Qt takes "-platform x" and "--platform x",
// and some also "-style=x".
struct TSplitArguments {
    // Starts with the program name, since argument 0 is never taken for an option, and the parser
    // expects the name first.
    QStringList Ours;
    QStringList Qt;
    QString MissingValue; // a Qt option at the end without its value
};

TSplitArguments SplitQtOptions(const QStringList& arguments) {
    TSplitArguments split;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // E.g. "--style=fusion": the part before '=' is "--style", one dash is dropped, then the
        // other, which leaves "style". It is found in QtOptionsWithValue and kept as one argument.
        // "-platform xcb" gives "platform" and takes the next argument as its value, whatever that
        // argument looks like.
        QString name = argument.section(u'=', 0, 0);
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 1);
        const bool option = i > 0 && name.startsWith(u'-');
        name.remove(0, 1);
        if (option && QtOptionsWithValue.contains(name)) {
            split.Qt << argument;
            if (argument.contains(u'='))
                continue;
            // A Qt option that needs a value but comes last is reported, and the command line is
            // refused.
            if (i + 1 == arguments.size())
                split.MissingValue = argument;
            else
                split.Qt << arguments[++i];
        } else if (option && QtFlags.contains(name) && !argument.contains(u'=')) {
            split.Qt << argument;
        } else {
            split.Ours << argument;
        }
    }
    return split;
}

// The parser names the program from the application object, which does not exist yet.
QString HelpText(const QCommandLineParser& parser, const QString& program) {
    QString text = parser.helpText();
    // The help text holds this placeholder where the program's name belongs.
    text.replace(QLatin1String("<executable_name>"), program);
    return text;
}

TCommandLine Refused(const QString& reason, const QCommandLineParser& parser,
                     const QString& program) {
    TCommandLine line;
    line.Action = TCommandLine::EAction::Refuse;
    line.Text = reason + QStringLiteral("\n\n") + HelpText(parser, program);
    return line;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments, bool demo) {
    // The demo program gets its own name and, below, the --meters option.
    const QString program = demo ? QStringLiteral("dielometer-sim") : QStringLiteral("dielometer");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        demo ? QStringLiteral("Capacitance meters, logged and charted; the demo program on "
                              "virtual meters.")
             : QStringLiteral("Capacitance meters, logged and charted."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run without a window: find the meters, serve remote clients, and print "
                       "one line per event on standard error. SIGTERM, SIGINT or SIGHUP stop a "
                       "run, write its log and the settings, and end the program."));
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("Read and write the program settings in <file> in place of Settings.ini."),
        QStringLiteral("file"));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("Start a run as soon as a meter is found (with --headless)."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write the run's log to <file>; an existing file is kept and the run "
                       "writes the next free name (with --headless)."),
        QStringLiteral("file"));
    const QCommandLineOption duration(
        QStringLiteral("duration"),
        QStringLiteral("Stop the run after <seconds> and end the program (with --headless)."),
        QStringLiteral("seconds"));
    const QCommandLineOption waitForMeters(
        QStringLiteral("wait-for-meters"),
        QStringLiteral("With --start: wait up to <seconds> for a meter (default 30); without "
                       "one by then, end with exit code 1, so that a service is started again "
                       "(with --headless)."),
        QStringLiteral("seconds"));
    const QCommandLineOption progress(
        QStringLiteral("progress"),
        QStringLiteral("Print every 10 s the rows written and each meter's values per second "
                       "(with --headless)."));
    const QCommandLineOption meters(QStringLiteral("meters"),
                                    QStringLiteral("Plug in <count> virtual meters at start "
                                                   "(default 2)."),
                                    QStringLiteral("count"), QStringLiteral("2"));
    const QCommandLineOption exportCsv(
        QStringLiteral("export-csv"),
        QStringLiteral("Write the log <file> as a CSV file beside it, for spreadsheets and "
                       "scripts, and exit."),
        QStringLiteral("file"));
    const QCommandLineOption view(
        QStringLiteral("view"),
        QStringLiteral("Show the log <file> of an earlier run in its charts, read only."),
        QStringLiteral("file"));
    parser.addOptions({help, version, headless, settings, start, log, duration, waitForMeters,
                       progress, exportCsv, view});
    if (demo)
        parser.addOption(meters);

    TCommandLine line;
    // A mistyped option is refused in every mode: taken for Qt's, it would go unnoticed.
    const TSplitArguments split = SplitQtOptions(arguments);
    if (!split.MissingValue.isEmpty())
        return Refused(QStringLiteral("Missing value after '%1'.").arg(split.MissingValue), parser,
                       program);
    // The parser sees only what the split left to us, so Qt's options cannot count as unknown ones
    // here.
    if (!parser.parse(split.Ours))
        return Refused(parser.errorText(), parser, program);
    // Qt's options, values included, are handed back to be passed on to Qt.
    line.QtOptions = split.Qt;
    // The message names only the first Qt argument.
    if (!split.Qt.isEmpty() && (parser.isSet(headless) || parser.isSet(exportCsv)))
        return Refused(QStringLiteral("%1 is an option of the window; it does not go with %2.")
                           .arg(split.Qt.constFirst(), parser.isSet(headless)
                                                           ? QStringLiteral("--headless")
                                                           : QStringLiteral("--export-csv")),
                       parser, program);
    // Help and version come before the checks below, so e.g. "--help --view" prints the help
    // without needing a file name.
    if (parser.isSet(help)) {
        line.Action = TCommandLine::EAction::Print;
        line.Text = HelpText(parser, program);
        return line;
    }
    if (parser.isSet(version)) {
        line.Action = TCommandLine::EAction::Print;
        line.Text = program + u' ' + QLatin1String(dielo::BuildVersionText) + u'\n';
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refused(QStringLiteral("Unexpected argument: %1")
                           .arg(parser.positionalArguments().constFirst()),
                       parser, program);
    // Export is decided before --view and --settings are checked, so a settings file that does not
    // exist is not noticed with --export-csv.
    if (parser.isSet(exportCsv)) {
        line.Action = TCommandLine::EAction::ExportCsv;
        line.LogFile = parser.value(exportCsv);
        if (parser.isSet(headless))
            return Refused(QStringLiteral("--export-csv runs alone, not with --headless."), parser,
                           program);
        return line;
    }
    // Unlike export, --view does not return here: the settings, meter count and headless-only
    // checks below still apply to it.
    if (parser.isSet(view)) {
        line.ViewLog = parser.value(view);
        if (line.ViewLog.isEmpty())
            return Refused(QStringLiteral("--view needs a file name."), parser, program);
        if (parser.isSet(headless))
            return Refused(QStringLiteral("--view shows a window; it does not go with --headless."),
                           parser, program);
    }
    if (parser.isSet(settings)) {
        line.SettingsFile = parser.value(settings);
        // isFile is false for a directory as well as for a missing path.
        if (!QFileInfo(line.SettingsFile).isFile())
            return Refused(
                QStringLiteral("The settings file %1 does not exist.").arg(line.SettingsFile),
                parser, program);
    }
    if (demo) {
        bool number = false;
        // The option's default is "2", so without --meters this reads 2; the range is 0 to 64
        // inclusive, and a value such as "abc" fails the number check.
        line.VirtualMeters = parser.value(meters).toInt(&number);
        if (!number || line.VirtualMeters < 0 || line.VirtualMeters > 64)
            return Refused(QStringLiteral("--meters takes a count from 0 to 64, not \"%1\".")
                               .arg(parser.value(meters)),
                           parser, program);
    }
    // A window run returns here, after any headless-only option has been refused.
    if (!parser.isSet(headless)) {
        for (const QString& name : HeadlessOnly)
            if (parser.isSet(name))
                return Refused(QStringLiteral("--%1 works only with --headless.").arg(name), parser,
                               program);
        return line;
    }

    line.Action = TCommandLine::EAction::Headless;
    THeadlessOptions& options = line.Headless;
    options.SettingsFile = line.SettingsFile;
    options.Start = parser.isSet(start);
    options.LogFile = parser.value(log);
    options.Progress = parser.isSet(progress);
    // value() is empty when --log is not given, which leaves the settings' log file in use; only
    // an explicit empty name such as "--log=" is refused.
    if (parser.isSet(log) && options.LogFile.isEmpty())
        return Refused(QStringLiteral("--log needs a file name."), parser, program);
    // Options of --start that take seconds; a wait may be 0, a duration not.
    const std::pair<const QCommandLineOption*, bool> timeOptions[] = {{&duration, false},
                                                                      {&waitForMeters, true}};
    for (const auto& [option, zeroAllowed] : timeOptions) {
        if (!parser.isSet(*option))
            continue;
        const QString name = option->names().constFirst();
        bool number = false;
        const double seconds = parser.value(*option).toDouble(&number);
        // Fractions are accepted. The test is written as a negation, so a NaN fails it too. The
        // upper bound of 1e9 s keeps the milliseconds well inside qint64.
        if (!number || !(seconds > 0 || (zeroAllowed && seconds == 0)) || seconds > 1e9)
            return Refused(
                QStringLiteral("--%1 takes a number of seconds %2, not \"%3\".")
                    .arg(name,
                         zeroAllowed ? QStringLiteral("from 0") : QStringLiteral("greater than 0"),
                         parser.value(*option)),
                parser, program);
        // The value is checked before --start, so a bad number is reported even when --start is
        // also missing.
        if (!options.Start)
            return Refused(QStringLiteral("--%1 needs --start.").arg(name), parser, program);
        // The cast drops fractions of a millisecond, e.g. 1.5 s gives 1500 ms. "--wait-for-meters
        // 0" gives 0 ms, which ends a program that finds no meter on the first turn of its loop.
        const auto milliseconds = qint64(seconds * 1000.0);
        if (zeroAllowed)
            options.WaitForMetersMs = milliseconds;
        else
            options.DurationMs = milliseconds;
    }
    return line;
}
