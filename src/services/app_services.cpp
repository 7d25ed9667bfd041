#include "services/app_services.h"

#include "services/device/api_service.h"
#include "services/ble/ble_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/locale_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "services/competition/ventelo_service.h"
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
