// The command line of both programs, and whether a window can be shown at all.
#include "app/launch/CommandLine.h"

#include "app/launch/DisplayCheck.h"
#include "tests/support/TextFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using EAction = TCommandLine::EAction;

// Qt's own options reach the window; anything else not ours is refused in every mode, so that
// a mistyped option neither opens the window nor makes a correct one on the same line be lost.
TEST(CommandLineTest, OnlyQtsOwnOptionsPassToTheWindow) {
    // Holds the settings file that the --settings cases name; the directory and everything in it
    // are removed when the test ends.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Settings.ini"));
    // Created empty before any case is parsed, so the path given after --settings names a file
    // that exists.
    WriteAll(ini, {});
    // One command line without the program name, what the parser must decide for it, a text its
    // message must contain, and the Qt options it must hand on to the window.
    struct TCase {
        QStringList Arguments;
        EAction Action;
        const char* Told; // in the refusal
        QStringList QtOptions;
    };
    // Put in front of some cases to show that a correct option on the same line neither rescues a
    // bad one nor is lost beside a Qt option; the window cases check that it reached SettingsFile.
    const QStringList settings = {QStringLiteral("--settings"), ini};
    // Qt options pass in their one-dash, two-dash and joined '=' forms. '-platformx' is refused
    // rather than read as -platform with a joined value. '--view=' and '--view' give different
    // refusals. Window options are refused beside --headless and --export-csv. --wait-for-meters
    // is refused without --start, with a negative number, and outside --headless.
    const TCase cases[] = {
        {{"-platform", "offscreen", "-style=fusion", "--display", ":1", "-reverse"},
         EAction::Window,
         "",
         {"-platform", "offscreen", "-style=fusion", "--display", ":1", "-reverse"}},
        {settings + QStringList{"-qwindowgeometry", "600x400"},
         EAction::Window,
         "",
         {"-qwindowgeometry", "600x400"}},
        {{"--bogus"}, EAction::Refuse, "Unknown option 'bogus'", {}},
        {settings + QStringList{"--bogus"}, EAction::Refuse, "Unknown option 'bogus'", {}},
        {{"-platformx", "offscreen"}, EAction::Refuse, "Unknown options", {}},
        {{"--view"}, EAction::Refuse, "Missing value after '--view'", {}},
        {{"--view="}, EAction::Refuse, "--view needs a file name", {}},
        {{"-platform"}, EAction::Refuse, "Missing value after '-platform'", {}},
        {{"--headless", "-platform", "offscreen"},
         EAction::Refuse,
         "-platform is an option of the window; it does not go with --headless",
         {}},
        {{"--export-csv", "run.txt", "-style", "fusion"},
         EAction::Refuse,
         "it does not go with --export-csv",
         {}},
        {{"--headless", "--wait-for-meters", "5"},
         EAction::Refuse,
         "--wait-for-meters needs --start",
         {}},
        {{"--headless", "--start", "--wait-for-meters", "-1"},
         EAction::Refuse,
         "--wait-for-meters takes a number of seconds from 0",
         {}},
        {{"--wait-for-meters", "5"}, EAction::Refuse, "works only with --headless", {}},
    };
    // SCOPED_TRACE prints the failing case's arguments with each failed expectation, since all
    // cases share one test.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        // A program name is put in front, as argv[0] would be, so the case lists hold only
        // options.
        const TCommandLine line =
            ParseCommandLine(QStringList{QStringLiteral("dielometer-sim")} + c.Arguments, true);
        EXPECT_EQ(line.Action, c.Action) << line.Text.toStdString();
        // An empty Told is contained in any text, so for the window cases only Action and
        // QtOptions decide.
        EXPECT_TRUE(line.Text.contains(QLatin1String(c.Told))) << line.Text.toStdString();
        EXPECT_EQ(line.QtOptions, c.QtOptions);
        // Every refusal carries the usage text as well as its reason; a window case that named
        // --settings must have kept that file as SettingsFile.
        if (c.Action == EAction::Refuse) {
            EXPECT_TRUE(line.Text.contains(QLatin1String("Usage: ")));
        } else if (c.Arguments.contains(QLatin1String("--settings"))) {
            EXPECT_EQ(line.SettingsFile, ini);
        }
    }
}

// --headless --start without --wait-for-meters waits 30000 ms, and the option takes fractional
// seconds.
TEST(CommandLineTest, StartWaitsThirtySecondsForAMeterUnlessToldOtherwise) {
    const QStringList start = {QStringLiteral("dielometer"), QStringLiteral("--headless"),
                               QStringLiteral("--start")};
    EXPECT_EQ(ParseCommandLine(start, false).Headless.WaitForMetersMs, 30000);
    const TCommandLine line =
        ParseCommandLine(start + QStringList{"--wait-for-meters", "0.5"}, false);
    EXPECT_EQ(line.Action, EAction::Headless) << line.Text.toStdString();
    EXPECT_EQ(line.Headless.WaitForMetersMs, 500);
}

// Qt aborts with a core dump when the platform it picks finds no display; the program tells
// first. An explicit platform that needs none is honoured.
TEST(DisplayCheckTest, TellsWhenThePlatformQtWouldPickHasNoDisplay) {
    // Serves as XDG_RUNTIME_DIR; it stays empty through the table, so no Wayland socket is found
    // there until wayland-0 is created after it.
    QTemporaryDir runtime;
    // Qt options, environment entries, and whether MissingDisplay must return an empty text, that
    // is, a window can be shown.
    struct TCase {
        QStringList QtOptions;
        QStringList Environment; // NAME=value
        bool Shown;
    };
    const QString waylandRuntime = QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path();
    // No variables leaves no display. DISPLAY serves X11, and WAYLAND_DISPLAY alone does not.
    // offscreen needs none. 'wayland;xcb' is satisfied by DISPLAY. Wayland with an empty runtime
    // directory fails. A -platform option overrides QT_QPA_PLATFORM in both directions, --platform
    // with a ':' argument is accepted, and -display gives xcb its display.
    const TCase cases[] = {
        {{}, {}, false},
        {{}, {"DISPLAY=:0"}, true},
        {{}, {"WAYLAND_DISPLAY=wayland-1"}, false}, // Qt picks X11 outside a Wayland session
        {{}, {"WAYLAND_DISPLAY=wayland-1", "XDG_SESSION_TYPE=wayland"}, true},
        {{}, {"QT_QPA_PLATFORM=offscreen"}, true},
        {{}, {"QT_QPA_PLATFORM=xcb"}, false},
        {{}, {"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:0"}, true},
        {{}, {"QT_QPA_PLATFORM=wayland", waylandRuntime}, false},
        {{"-platform", "offscreen"}, {"QT_QPA_PLATFORM=xcb"}, true},
        {{"--platform", "minimal:enable_fonts"}, {}, true},
        {{"-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}, false},
        {{"-platform", "xcb", "-display", ":1"}, {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.QtOptions + c.Environment).join(u' ').toStdString());
        // A default QProcessEnvironment is empty rather than a copy of the process's environment,
        // so the host's DISPLAY or WAYLAND_DISPLAY cannot decide a case.
        QProcessEnvironment environment;
        for (const QString& variable : c.Environment)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        const QString missing = MissingDisplay(c.QtOptions, environment);
        // An empty text means a window can be shown; any other text is the message told in its
        // place.
        EXPECT_EQ(missing.isEmpty(), c.Shown) << missing.toStdString();
    }
    // A Wayland socket under the default name is found without WAYLAND_DISPLAY.
    WriteAll(runtime.filePath(QStringLiteral("wayland-0")), {});
    // The same wayland case that fails in the table, now with wayland-0 present in the runtime
    // directory.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    EXPECT_TRUE(MissingDisplay({}, environment).isEmpty());
}

} // namespace
