#pragma once

#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/device/api_service.h"
#include "support/log_capture.h"
#include "utils/service_registry.h"

#include <memory>

// The real device data service over the fake logger (HTTP on loopback) and the
// fake Bluetooth link, on a manual clock, with the log captured. A test class
// derives from it, calls setUpApi() in init() and tearDownApi() in cleanup().
class ApiFixture {
protected:
    void setUpApi()
    {
        log = std::make_unique<LogCapture>();
        server = std::make_unique<FakeLoggerHttp>();
        link = std::make_unique<FakeBleLink>();
        startApi();
    }
    void tearDownApi()
    {
        registry.reset();
        api = nullptr;
        link.reset();
        server.reset();
        log.reset();
    }
    // A new registry and service on the same clock and fakes; the old service is gone.
    void restartApi()
    {
        registry.reset();
        startApi();
    }

    ManualClock clock;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<FakeLoggerHttp> server;
    std::unique_ptr<FakeBleLink> link;
    std::unique_ptr<ServiceRegistry> registry;
    ApiService *api = nullptr;

private:
    void startApi()
    {
        registry = std::make_unique<ServiceRegistry>();
        registry->setClock(&clock);
        api = &registry->get<ApiService>();
    }
};
