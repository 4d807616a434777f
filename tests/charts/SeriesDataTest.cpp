#include "charts/ChartSeries.h"
#include "charts/GroupedTicker.h"
#include "tests/charts/ChartInspection.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace {

TEST(ChartFormatTest, GroupedLabelsKeepFiveDecimalsWithoutTrailingZeros) {
    const struct {
        double Value;
        const char* English;
        const char* German;
    } cases[] = {
        {1234.5, "1,234.5", "1.234,5"},
        {0.5, "0.5", "0,5"},
        {-0.25, "-0.25", "-0,25"},
        {1000000, "1,000,000", "1.000.000"},
        {0.123456, "0.12346", "0,12346"},
        {-0.000001, "0", "0"}, // no "-0" for a tick a hair below zero
        {42, "42", "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatGrouped(c.Value, QLocale(QLocale::English, QLocale::UnitedStates)),
                  QLatin1String(c.English));
        EXPECT_EQ(FormatGrouped(c.Value, QLocale(QLocale::German, QLocale::Germany)),
                  QLatin1String(c.German));
    }
}

// The point limit drops exactly the oldest points, also where several share a key, and the
// buffer's memory stays near the points it holds while it keeps dropping and appending.
TEST(SeriesDataTest, LimitKeepsTheNewestPointsInTightMemory) {
    for (const int limit : {1, 500, 20000}) {
        TSeriesData data;
        const int total = limit * 5 + 17;
        for (int i = 0; i < total; ++i) {
            // Two points per key, as timer mode gives when a meter answers twice in a tick;
            // the values fall, so the smallest stays the newest and the largest leaves.
            data.Append(i / 2, -i);
            data.LimitTo(limit);
            ASSERT_EQ(data.size(), std::min(i + 1, limit));
        }
        std::vector<TPoint> expected;
        for (int i = total - limit; i < total; ++i)
            expected.push_back({double(i / 2), double(-i)});
        std::vector<TPoint> kept;
        for (auto it = data.constBegin(); it != data.constEnd(); ++it)
            kept.push_back({it->key, it->value});
        EXPECT_EQ(kept, expected) << "limit " << limit;
        bool found = false;
        const QCPRange span = data.ValueSpan(found);
        EXPECT_TRUE(found);
        EXPECT_EQ(span.lower, -(total - 1));
        EXPECT_EQ(span.upper, -(total - limit));
        // At most 24 bytes a point, besides a few chunks that a short series leaves half empty.
        if (limit >= 500) {
            EXPECT_LE(data.AllocatedBytes(), 24u * std::size_t(limit) + 4096) << "limit " << limit;
        }
    }
}

TEST(SeriesDataTest, LoweredLimitGivesTheMemoryBack) {
    TSeriesData data;
    for (int i = 0; i < 100000; ++i)
        data.Append(i, i);
    data.LimitTo(100);
    EXPECT_EQ(data.size(), 100);
    EXPECT_EQ(data.constBegin()->key, 99900);
    // The points and a few chunks of summary.
    EXPECT_LT(data.AllocatedBytes(), 8192u);
    data.Append(100000, std::numeric_limits<double>::quiet_NaN()); // a gap, not a value
    bool found = false;
    EXPECT_EQ(data.ValueSpan(found), QCPRange(99900, 99999));
    data.Clear();
    EXPECT_EQ(data.AllocatedBytes(), 0u);
    data.ValueSpan(found);
    EXPECT_FALSE(found);
}

// Whether the memory at an address is set apart for huge pages ("hg" in its mapping's flags).
bool AdvisedForHugePages(const void* address) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const auto at = quintptr(address);
    bool inside = false;
    // Read line by line: the file changes as it is read, and a whole read may stop short.
    for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (inside && fields.value(0) == "VmFlags:")
            return fields.contains("hg");
        if (!fields.value(0).endsWith(':')) { // a mapping's first line: "begin-end perms ..."
            const QList<QByteArray> range = fields.value(0).split('-');
            inside = range.value(0).toULongLong(nullptr, 16) <= at &&
                     at < range.value(1).toULongLong(nullptr, 16);
        }
    }
    return false;
}

// A long run's points sit untouched for hours. With 4 kB pages a kernel that looks for cold
// memory walks them page by page and stalls the meters' workers; their buffers therefore ask
// for huge pages, whether they grow without a limit or are compacted under one.
TEST(SeriesDataTest, LargeBuffersAskForHugePages) {
    if (!QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "this kernel has no huge pages";
    for (const int limit : {0, 500'000}) {
        TSeriesData data;
        for (int i = 0; i < 1'000'000; ++i) {
            data.Append(i, i);
            data.LimitTo(limit);
        }
        EXPECT_TRUE(AdvisedForHugePages(&*(data.constBegin() + data.size() / 2)))
            << "limit " << limit;
    }
}

// Each point's time, kept as steps from the point before, stays right while the oldest points
// go: steps of nothing, of ms, too long for the compact form, backwards (which count as
// nothing) and points given no time (which stand at the last one's).
TEST(SeriesDataTest, TimesStayRightWhileTheOldestPointsGo) {
    for (const int limit : {0, 3, 1000}) {
        TSeriesData data;
        std::deque<std::int64_t> expected;
        std::mt19937 random(7);
        std::int64_t last = 1'765'000'000'000;
        for (int i = 0; i < 6000; ++i) {
            const int kind = int(random() % 20);
            std::optional<std::int64_t> time = last + std::int64_t(random() % 2000);
            if (kind < 6)
                time = last;
            else if (kind == 6)
                time = last + 70'000 + std::int64_t(random() % 1'000'000);
            else if (kind == 7)
                time = last - 5000;
            else if (kind == 8)
                time.reset();
            data.Append(i, i, time);
            last = std::max(time.value_or(last), last);
            expected.push_back(last);
            data.LimitTo(limit);
            while (limit > 0 && int(expected.size()) > limit)
                expected.pop_front();
            if (i % 97 != 0)
                continue;
            ASSERT_EQ(data.size(), int(expected.size()));
            for (int k = 0; k < data.size(); ++k)
                ASSERT_EQ(data.TimeAt(k), expected[std::size_t(k)])
                    << limit << " " << i << " " << k;
            for (const std::int64_t t : expected)
                for (const std::int64_t probe : {t - 1, t, t + 1}) {
                    const auto first = std::lower_bound(expected.begin(), expected.end(), probe);
                    ASSERT_EQ(data.FirstAtOrAfter(probe), int(first - expected.begin()))
                        << limit << " " << i << " " << probe;
                }
        }
    }
}

} // namespace
