#include "network/qt_network_backend.h"

// The module's one entry point (kNetworkBackendSymbol).
extern "C" Q_DECL_EXPORT NetworkBackend *altrova_network_backend()
{
    static QtNetworkBackend backend;
    return &backend;
}
