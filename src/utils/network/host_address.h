#pragma once

#include "utils/network/network_address.h"

#include <QHostAddress>

// The app's view of a Qt Network address.
inline NetworkAddress networkAddress(const QHostAddress &address)
{
    return {address.toString(), address.protocol() == QAbstractSocket::IPv4Protocol, address.isLinkLocal()};
}
