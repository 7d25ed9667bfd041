#pragma once

#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/device/api_service.h"
#include "support/ble_fixture.h"
#include "support/log_capture.h"
#include "utils/service_registry.h"

#include <memory>

// The real device data service over the fake logger (HTTP on loopback) and the
// fake Bluetooth link, on a manual clock, with the log captured. A test class
// derives from it, calls setUpApi() (or setUpApiOverBle()) in init() and
// tearDownApi() in cleanup().
class ApiFixture {
protected:
    void setUpApi()
    {
        log = std::make_unique<LogCapture>();
        server = std::make_unique<FakeLoggerHttp>();
        link = std::make_unique<FakeBleLink>();
        startApi();
    }
    // The device data service with the real Bluetooth service over the fake
    // central (realBle) in place of the fakes; the registry runs on that
    // fixture's clock, which starts at `start`.
    void setUpApiOverBle(QDateTime start)
    {
        log = std::make_unique<LogCapture>();
        realBle = std::make_unique<BleFixture>(start);
        realBle->start();
        startApi();
    }
    void tearDownApi()
    {
        registry.reset();
        api = nullptr;
        realBle.reset();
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
    std::unique_ptr<BleFixture> realBle;
    ApiService *api = nullptr;

private:
    void startApi()
    {
        registry = std::make_unique<ServiceRegistry>();
        registry->setClock(realBle ? realBle->clock.get() : &clock);
        api = &registry->get<ApiService>();
    }
};
