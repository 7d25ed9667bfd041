#include "utils/network/network_module.h"

#include "utils/failures.h"
#include "utils/network/network_backend.h"
#include "utils/program_module.h"

NetworkBackend &networkBackend()
{
    // Opened once, never unloaded: its sockets live as long as their connections.
    // Every symbol is bound now, so that one the executable lacks fails here and
    // not in the middle of a transfer.
    static const auto loaded = [] {
        std::pair<NetworkBackend *, QString> result{nullptr, {}};
        const QList<QFunctionPointer> entries = openProgramModule(
            QStringLiteral(ALTROVA_NETWORK_MODULE_NAME), QStringLiteral(ALTROVA_NETWORK_MODULE),
            {kNetworkBackendSymbol}, &result.second, QLibrary::ResolveAllSymbolsHint);
        if (!entries.isEmpty())
            result.first = reinterpret_cast<NetworkBackendFunction>(entries.first())();
        return result;
    }();
    if (!loaded.first)
        throw GeneralException(QStringLiteral("the network module cannot be opened: ") + loaded.second);
    return *loaded.first;
}
