#pragma once

#include "utils/network/network_backend.h"

// The backend over Qt Network: sockets, the system's resolver (QHostInfo) and
// interface list (QNetworkInterface).
class QtNetworkBackend final : public NetworkBackend {
public:
    StreamSocket *createSocket(bool tls, QObject *parent) override;
    void lookupHost(const QString &hostName, LookupDone done) override;
    QList<InterfaceAddress> interfaceAddresses() override;
};
