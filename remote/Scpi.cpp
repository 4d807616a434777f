#include "remote/Scpi.h"

#include <cmath>

QString ScpiErrorText(int code) {
    switch (code) {
    case ScpiErrors::None:
        return QStringLiteral("No error");
    case ScpiErrors::SyntaxError:
        return QStringLiteral("Syntax error");
    case ScpiErrors::DataTypeError:
        return QStringLiteral("Data type error");
    case ScpiErrors::ParameterNotAllowed:
        return QStringLiteral("Parameter not allowed");
    case ScpiErrors::MissingParameter:
        return QStringLiteral("Missing parameter");
    case ScpiErrors::UndefinedHeader:
        return QStringLiteral("Undefined header");
    case ScpiErrors::InvalidSuffix:
        return QStringLiteral("Invalid suffix");
    case ScpiErrors::InitIgnored:
        return QStringLiteral("Init ignored");
    case ScpiErrors::SettingsConflict:
        return QStringLiteral("Settings conflict");
    case ScpiErrors::DataOutOfRange:
        return QStringLiteral("Data out of range");
    case ScpiErrors::IllegalParameterValue:
        return QStringLiteral("Illegal parameter value");
    case ScpiErrors::DataStale:
        return QStringLiteral("Data corrupt or stale");
    case ScpiErrors::HardwareError:
        return QStringLiteral("Hardware error");
    case ScpiErrors::HardwareMissing:
        return QStringLiteral("Hardware missing");
    case ScpiErrors::MassStorageError:
        return QStringLiteral("Mass storage error");
    case ScpiErrors::QueueOverflow:
        return QStringLiteral("Queue overflow");
    }
    // A code without a text of its own gets its class's, so that a client never reads an empty
    // text.
    if (code <= -100 && code > -200)
        return QStringLiteral("Command error");
    if (code <= -200 && code > -300)
        return QStringLiteral("Execution error");
    if (code <= -400 && code > -500)
        return QStringLiteral("Query error");
    return QStringLiteral("Device-specific error");
}

TScpiError MakeScpiError(int code, const QString& detail) {
    QString text = ScpiErrorText(code);
    if (!detail.isEmpty())
        text += u';' + detail;
    return {code, text};
}

QByteArray ScpiNumber(double value) {
    // No measured value should be NaN or infinite, but a response must stay a number a client
    // can read: the standard's NaN stands for either rather than an assertion, which would end
    // the program over one bad value.
    if (!std::isfinite(value))
        return QByteArrayLiteral("9.91E+37");
    // Qt's formatting, unlike printf's, ignores the locale: never a decimal comma.
    return QByteArray::number(value, 'E', 6);
}

QByteArray ScpiString(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // A line end inside would end the response early at the client and shift every answer
    // after it by one; other control characters go the same way.
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}
