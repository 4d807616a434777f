// Any bytes as a line from a client: the parser never fails on them, every number it gives is
// finite, every channel list positive and within the limit, every word one the table allows,
// and an error's text is the standard's text with a short, printable detail, since it goes back
// to the client. A CR added at the end changes nothing.
#include "remote/ScpiParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    const TScpiLine parsed = ParseScpiLine(line);
    for (const TScpiCommand& command : parsed.Commands)
        for (const TScpiParameter& parameter : command.Parameters) {
            switch (parameter.Kind) {
            case TScpiParameter::EKind::Number:
                Require(std::isfinite(parameter.Number));
                ScpiNumber(parameter.Number);
                break;
            case TScpiParameter::EKind::String:
                for (const char c : ScpiString(parameter.Text))
                    Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
                break;
            case TScpiParameter::EKind::ChannelList:
                Require(!parameter.Channels.empty() &&
                        parameter.Channels.size() <= std::size_t(ScpiMaxListedChannels));
                for (const int channel : parameter.Channels)
                    Require(channel >= 1);
                break;
            case TScpiParameter::EKind::Word:
                Require(parameter.Text == u"MINIMUM" || parameter.Text == u"MAXIMUM" ||
                        parameter.Text == u"DEFAULT");
                break;
            }
        }
    if (parsed.Error) {
        const TScpiError& error = *parsed.Error;
        const QString standard = ScpiErrorText(error.Code);
        Require(error.Code < 0 && error.Text.startsWith(standard) && error.Text.size() <= 255);
        for (const QChar c : error.Text)
            Require(c.unicode() >= u' ' && c.unicode() < 0x7F);
    }
    if (!line.endsWith('\r')) {
        const TScpiLine withCr = ParseScpiLine(line.toByteArray() + '\r');
        Require(withCr.Commands == parsed.Commands && withCr.Error == parsed.Error);
    }
    return 0;
}
