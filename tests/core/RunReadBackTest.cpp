// What a run logs, read back: every value where the run drew it, none lost at Stop and none
// carried over from the run before.

#include "core/LogReader.h"
#include "core/RunController.h"
#include "model/Meter.h"
#include "tests/support/CoreRun.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A drawn or read-back CAP1 value and its time, ms since 1970.
using TPoint = std::pair<double, std::int64_t>;
using TPoints = std::map<QString, std::vector<TPoint>>;

class RunReadBackTest : public TCoreRunTest, public testing::WithParamInterface<bool> {
protected:
    // The CAP1 points the run draws, by serial.
    TPoints Drawn;

    void RecordDrawnPoints() {
        const auto note = [this](std::size_t meter, EChartQuantity quantity, double value,
                                 std::int64_t time) {
            if (quantity == EChartQuantity::Cap1)
                Drawn[SerialOf(meter)].push_back({value, time});
        };
        QObject::connect(Run.get(), &TRunController::PointAt,
                         [note](std::size_t meter, EChartQuantity quantity, double, double value,
                                std::int64_t time) { note(meter, quantity, value, time); });
        QObject::connect(Run.get(), &TRunController::PointNext, note);
    }

    // The log's CAP1 values by serial, at the times its reader gives them.
    TPoints ReadBack() const {
        TLogReader reader(LogName);
        TPoints points;
        TLogRow row;
        while (reader.Next(row))
            for (std::size_t c = 0; c < reader.Header().Columns.size(); ++c) {
                const TLogColumn& column = reader.Header().Columns[c];
                if (column.Quantity == EChartQuantity::Cap1 && !std::isnan(row.Values[c]))
                    points[reader.Header().Meters[column.Meter].Serial].push_back(
                        {row.Values[c], Run->RunStartMs() + row.ElapsedMs});
            }
        EXPECT_TRUE(reader.Problems().empty());
        return points;
    }

    // Lets the meters' workers post results without taking them, as a busy window would.
    static void ResultsWaitInTheQueue() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

// In each mode the reader puts every value where the live chart drew it, and the results the
// meters had measured when Stop came, still waiting to be taken, are logged and drawn too.
TEST_P(RunReadBackTest, LogReadsBackWhereTheRunDrewAndStopKeepsWhatWasMeasured) {
    const bool fast = GetParam();
    {
        Start(2);
        Run->SetInterval(100);
        Run->SetFastMode(fast);
        RecordDrawnPoints();
        StartRun();
        for (int tick = 0; tick < 4; ++tick)
            ASSERT_TRUE(TickAfterResults({"M1", "M2"}));
        // The meters measure once more (timer mode) or go on converting (fast mode), and Stop
        // comes before the window has taken their results.
        if (!fast) {
            ASSERT_TRUE(WaitForResults({"M1", "M2"}));
            Run->Tick();
        }
        ResultsWaitInTheQueue();
        const int before = RunResults["M1"];
        Run->Stop();
        EXPECT_GT(RunResults["M1"], before) << "Stop took the results waiting for it";

        const TPoints read = ReadBack();
        for (const QString& serial : {QStringLiteral("M1"), QStringLiteral("M2")}) {
            SCOPED_TRACE(serial.toStdString());
            EXPECT_EQ(int(read.at(serial).size()), RunResults[serial]) << "every result logged";
            EXPECT_EQ(read.at(serial), Drawn[serial]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RunReadBackTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& mode) {
                             return std::string(mode.param ? "FastMode" : "TimerMode");
                         });

// A timer run's first row holds only what that run measured: not the values a fast run before
// it left, nor those of a meter whose first acquisition fails.
TEST_F(RunReadBackTest, FirstRowHoldsNothingOfTheRunBefore) {
    Start(1);
    Run->SetFastMode(true);
    StartRun();
    ASSERT_TRUE(TickAfterResults({"M1"}));
    Run->Stop();
    QFile::remove(LogName);

    Run->SetFastMode(false);
    Devices[0]->SetTransfersFailing(true); // the first acquisition fails
    StartRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Failures["M1"].isEmpty(); }, 5000));
    Run->Tick();
    Run->Stop();
    const TRunLog log = Log("CAP1.M1\t");
    ASSERT_EQ(log.Rows.size(), 1u);
    EXPECT_EQ(log.Rows[0].Fields.value(0), QByteArray()) << "no value of the fast run";
}

} // namespace
