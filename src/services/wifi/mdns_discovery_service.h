#pragma once

#include "utils/notifier.h"

class ServiceRegistry;

// The search for loggers on the local network. Placeholder until LAN
// discovery is built: it only has its place in the registry.
class MdnsDiscoveryService : public Notifier {
    Q_OBJECT
public:
    explicit MdnsDiscoveryService(ServiceRegistry &) {}
};
