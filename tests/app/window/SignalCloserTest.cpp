#include "core/SignalCloser.h"

#include "app/window/MainWindow.h"
#include "app/window/Program.h"
#include "link/hid/VirtualHidBus.h"
#include "tests/support/ScriptedPrompts.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// SIGTERM, SIGINT and SIGHUP end the program as "Exit" does: the window closes, and its
// shutdown then writes the settings.
// As the program wires it: a signal stops a run and closes the window without a question,
// since nobody may be there to answer it, and a settings file that cannot be written is told
// on standard error, not in a box that would keep the program from ending.
TEST(SignalCloserTest, TerminationSignalsStopTheRunAndCloseTheWindow) {
    TScriptedPrompts prompts;
    QTemporaryDir dir;
    TVirtualHidBus bus;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TUnattendedEnd unattended;
        // SIGHUP's settings go into a folder that does not exist.
        TProgram program(bus, dir.filePath(signal == SIGHUP ? QStringLiteral("gone/Settings.ini")
                                                            : QStringLiteral("Settings.ini")));
        TMainWindow& form = program.Window();
        TSignalCloser closer(&form, [&] { unattended.CloseOnSignal(form); });
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Run().SetLogFileName(dir.filePath(QStringLiteral("run%1.txt").arg(signal)));
        form.StartBtnClick();
        ASSERT_TRUE(form.Run().Running());
        std::raise(signal);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
        EXPECT_FALSE(form.Run().Running());
    }
    EXPECT_TRUE(prompts.Questions.isEmpty());
    EXPECT_TRUE(prompts.Errors.isEmpty()) << prompts.Errors.join(u'\n').toStdString();
    // After the closer is gone the default handling is back (checked without raising it).
    struct sigaction current = {};
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
