/*
 * Every call finishes without suspending: no network name, a successful bind, nothing to undo.
 */
#include "services/wifi/network_binding_service.h"

QCoro::Task<std::optional<QString>> NetworkBindingService::getCurrentSsid()
{
    co_return std::nullopt;
}

QCoro::Task<bool> NetworkBindingService::bindToWifi()
{
    co_return true;
}

QCoro::Task<void> NetworkBindingService::unbind()
{
    co_return;
}
