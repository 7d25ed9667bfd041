#pragma once

#include <memory>

class DeviceService;
class ServiceRegistry;

// Fills the registry with the app-wide services in their start-up order:
// ApiService, ThemeService, LocaleService, SettingsService,
// MdnsDiscoveryService, VenteloService, NimbraService, BleService (each made at
// its first lookup), then the DeviceService that start-up already initialised.
void registerAppServices(ServiceRegistry &registry, std::unique_ptr<DeviceService> device);
