#include "services/app_services.h"

#include "services/api_service.h"
#include "services/ble_service.h"
#include "services/device_service.h"
#include "services/locale_service.h"
#include "services/mdns_discovery_service.h"
#include "services/nimbra_service.h"
#include "services/settings_service.h"
#include "services/theme_service.h"
#include "services/ventelo_service.h"
#include "utils/service_registry.h"

#include <type_traits>

namespace {
// Made at the first lookup, with the registry when the service takes it. An
// instance already in place (a test's fake) wins over the factory.
template <class T>
void lazy(ServiceRegistry &registry)
{
    registry.setFactory<T>([](ServiceRegistry &r) -> std::unique_ptr<T> {
        if constexpr (std::is_constructible_v<T, ServiceRegistry &>)
            return std::make_unique<T>(r);
        else
            return std::make_unique<T>();
    });
}
} // namespace

void registerAppServices(ServiceRegistry &registry, std::unique_ptr<DeviceService> device)
{
    lazy<ApiService>(registry);
    lazy<ThemeService>(registry);
    lazy<LocaleService>(registry);
    lazy<SettingsService>(registry);
    lazy<MdnsDiscoveryService>(registry);
    lazy<VenteloService>(registry);
    lazy<NimbraService>(registry);
    lazy<BleService>(registry);
    if (device)
        registry.set<DeviceService>(std::move(device));
}
