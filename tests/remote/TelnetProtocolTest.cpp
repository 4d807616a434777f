/*
 * Feeds raw bytes into TTelnetLineReader and checks the lines it yields, the telnet commands it
 * takes out, its line-length limit, and how lines become commands or go out encoded. Lines calls
 * NextLine until it returns nothing, so each check sees every whole line fed so far.
 */
#include "remote/TelnetProtocol.h"

#include <gtest/gtest.h>

namespace {

QStringList Lines(TTelnetLineReader& reader) {
    QStringList lines;
    while (const auto line = reader.NextLine())
        lines << *line;
    return lines;
}

TEST(TelnetProtocolTest, ReaderSplitsLinesAtLfDropsTheCrAndReadsHighBytesAsQuestionMarks) {
    TTelnetLineReader reader;
    // A CR inside a line stays in it; the last CR waits for a possible LF, so a partial line
    // remains.
    reader.Feed("?\nab\r\nc\rd\n\x80\xFE\x01x\n\r");
    // 0x80 and 0xFE each become '?', while 0x01 passes through.
    EXPECT_EQ(Lines(reader), QStringList({"?", "ab", "c\rd", "??\x01x"}));
    EXPECT_TRUE(reader.HasPartialLine());
    reader.Feed("\n");
    // The held CR and the new LF end an empty line.
    EXPECT_EQ(Lines(reader), QStringList({""}));
    EXPECT_FALSE(reader.HasPartialLine());
}

// Telnet commands as clients send them, whole and split at every byte between two reads.
TEST(TelnetProtocolTest, TelnetCommandsAreTakenOutWhereverAReadSplitsThem) {
    const struct {
        const char* Name;
        QByteArray Sent;
        QStringList Lines;
    } cases[] = {
        // What telnet sends on connecting to port 23, then the user's line.
        {"option negotiation",
         QByteArray("\xFF\xFD\x26\xFF\xFB\x26\xFF\xFD\x03\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFB\x20"
                    "\xFF\xFB\x21\xFF\xFB\x22\xFF\xFB\x27\xFF\xFD\x05S\r\n"),
         {"S"}},
        // WONT and DONT name their option, which may be LF or IAC's own value.
        {"options that look like data", "\xFF\xFC\n\xFF\xFE\xFF?\n", {"?"}},
        {"subnegotiation", QByteArrayLiteral("\xFF\xFA\x18\x00VT100\n\xFF\xFF\xFF\xF0X\n"), {"X"}},
        {"two-byte commands", "\xFF\xF1S\xFF\xF4\xFF\xF6\n", {"S"}},
        {"escaped 255 is a data byte", "\xFF\xFFS\n", {"?S"}},
    };
    for (const auto& c : cases)
        for (qsizetype split = 0; split <= c.Sent.size(); ++split) {
            TTelnetLineReader reader;
            reader.Feed(c.Sent.first(split));
            reader.Feed(c.Sent.sliced(split));
            EXPECT_EQ(Lines(reader), c.Lines) << c.Name << ", split at " << split;
            // Command bytes are consumed entirely, not held back as part of a line.
            EXPECT_EQ(reader.BufferedBytes(), 0) << c.Name << ", split at " << split;
        }
}

TEST(TelnetProtocolTest, AnOverlongLineEndsTheInputAfterTheLinesAheadOfIt) {
    // Exactly the limit, which is still allowed.
    const QByteArray longest(TTelnetLineReader::MaxLineLength, 'a');
    const QString longestLine = QString::fromLatin1(longest);
    const struct {
        const char* Name;
        QByteArray Sent;
        QStringList Lines;
        bool Overlong;
    } cases[] = {
        {"two of the longest",
         longest + "\r\n" + longest + "\n",
         {longestLine, longestLine},
         false},
        {"a line too long", "x\n" + longest + "b\n?\n", {"x"}, true},
        {"too long without its LF", "x\n" + longest + "\rb", {"x"}, true},
        // The CR may still be followed by its LF.
        {"the longest with its CR", "x\n" + longest + "\r", {"x"}, false},
    };
    for (const auto& c : cases) {
        TTelnetLineReader reader;
        reader.Feed(c.Sent);
        // Overlong is reported only after the lines ahead of it are read.
        EXPECT_FALSE(reader.AtOverlongLine()) << c.Name << ": the lines ahead come first";
        EXPECT_EQ(Lines(reader), c.Lines) << c.Name;
        EXPECT_EQ(reader.AtOverlongLine(), c.Overlong) << c.Name;
        if (c.Overlong) {
            // Once past an overlong line, further input yields no line.
            reader.Feed("S\n");
            EXPECT_FALSE(reader.NextLine()) << c.Name << ": nothing after it counts";
        }
    }
}

TEST(TelnetProtocolTest, ALineWithoutEndHoldsNoMoreThanTheLimitHoweverItArrives) {
    const QByteArray longest(TTelnetLineReader::MaxLineLength, 'a');
    TTelnetLineReader trickle;
    // One byte per Feed.
    for (const char c : longest)
        trickle.Feed(QByteArrayView(&c, 1));
    trickle.Feed("\r");
    EXPECT_FALSE(trickle.AtOverlongLine());
    // The limit holds as soon as it is passed, without waiting for the LF.
    trickle.Feed("b");
    EXPECT_TRUE(trickle.AtOverlongLine());
    // 6553600 bytes fed after the limit was passed.
    for (int i = 0; i < 100; ++i)
        trickle.Feed(QByteArray(65536, 'c'));
    // None of it is buffered.
    EXPECT_EQ(trickle.BufferedBytes(), 0);
    EXPECT_FALSE(trickle.NextLine());
}

TEST(TelnetProtocolTest, CommandsCountTheirFirstCharacterWithCaseAfterTrimming) {
    const struct {
        const char* Line;
        ETelnetCommand Command;
    } cases[] = {
        {"?", ETelnetCommand::Status},        {" ?", ETelnetCommand::Status},
        {"\t\x01?x", ETelnetCommand::Status}, {"S", ETelnetCommand::Start},
        {"Stop", ETelnetCommand::Start},      {"X", ETelnetCommand::Stop},
        {"s", ETelnetCommand::None},          {"x", ETelnetCommand::None},
        {"", ETelnetCommand::None},           {"   ", ETelnetCommand::None},
        {"help", ETelnetCommand::None},
    };
    // Only uppercase S and X and '?' count, after leading whitespace and control characters;
    // "Stop" counts as S.
    for (const auto& c : cases)
        EXPECT_EQ(ParseTelnetCommand(QString::fromLatin1(c.Line)), c.Command) << c.Line;
}

TEST(TelnetProtocolTest, LinesGoOutAsAsciiWithCrLf) {
    // '°' is outside ASCII and becomes '?'; each line ends with CR LF.
    EXPECT_EQ(TelnetLine(QStringLiteral("Temp. 21,5 °C")), QByteArray("Temp. 21,5 ?C\r\n"));
    // An empty string still yields its CR LF.
    EXPECT_EQ(TelnetLines({QStringLiteral("a"), QString()}), QByteArray("a\r\n\r\n"));
}

} // namespace
