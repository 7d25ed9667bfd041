#pragma once

#include "fakes/fake_ble_central.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_service.h"
#include "services/ble/platform_ble_backend.h"
#include "support/async_drive.h"
#include "support/event_settle.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>

// The real BleService over the fake central and one fake logger, on a manual
// clock, with a preferences store in a temporary folder.
struct BleFixture {
    static inline const QString kAddress = QStringLiteral("AA:BB:CC:DD:EE:01");
    static inline const QString kId = QStringLiteral("aa:bb:cc:dd:ee:01");

    explicit BleFixture(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
    {
        clock = std::make_unique<ManualClock>(start);
        store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        auto c = std::make_unique<FakeBleCentral>(*clock);
        central = c.get();
        logger = &central->addLogger(kAddress);
        backend = std::make_unique<PlatformBleBackend>(std::move(c), *clock);
    }
    ~BleFixture()
    {
        service.reset();
        clock.reset();
    }

    // Made apart from the constructor so that a test can seed the store first.
    BleService &start()
    {
        service = std::make_unique<BleService>(std::move(backend), *clock, store.get());
        // The caches load (each store answer takes a turn of the event loop).
        for (int i = 0; i < 4; ++i) {
            settleEvents();
            clock->runDue();
        }
        return *service;
    }

    AvBleDevice deviceOf(const FakeBleLogger &l) const
    {
        BleScanResult result{l.address().toLower(), l.localName == QLatin1String("N/A") ? QString() : l.localName,
                             -60, {{0xFFFF, l.manufacturerData().mid(2)}}};
        return *AvBleDevice::tryParse(result);
    }

    bool connectLogger() { return drive(*clock, service->connect(deviceOf(*logger))); }

    QTemporaryDir dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<PlatformBleBackend> backend;
    FakeBleCentral *central = nullptr;
    FakeBleLogger *logger = nullptr;
    std::unique_ptr<BleService> service;
};

// Moves the manual clock in small steps until the condition holds (false
// when the budget of clock time ran out first).
template <class Pred>
bool advanceUntil(ManualClock &clock, Pred done, std::chrono::milliseconds budget = std::chrono::seconds(60),
                  std::chrono::milliseconds step = std::chrono::milliseconds(1))
{
    const qint64 end = clock.elapsedMs() + budget.count();
    clock.runDue();
    QCoreApplication::processEvents();
    while (!done() && clock.elapsedMs() < end) {
        clock.advance(step);
        QCoreApplication::processEvents();
    }
    return done();
}

// The failure text of a task that must fail ("" when it succeeded).
template <class T>
QString failureOf(ManualClock &clock, QCoro::Task<T> task)
{
    try {
        drive(clock, std::move(task));
    } catch (const AppFailure &e) {
        return e.toString();
    }
    return {};
}
