#pragma once

#include <QString>

// An IP address as the network layer reports it, with what discovery asks of it.
struct NetworkAddress {
    QString text; // "192.168.4.1", "fe80::1", ...
    bool ipv4 = false;
    bool linkLocal = false;

    bool operator==(const NetworkAddress &) const = default;
};
