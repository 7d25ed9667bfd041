#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A port on loopback where nothing listens.
inline quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
