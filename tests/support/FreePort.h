#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A TCP port on the loopback address that nothing listens on now, for a server of a test or a
// bench to take; 0 when none could be had.
inline quint16 FreeLoopbackPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
