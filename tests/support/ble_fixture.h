#pragma once

#include "fakes/fake_ble_central.h"
#include "fakes/manual_clock.h"
#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_firmware_upload.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_logger_commands.h"
#include "services/ble/ble_name_cache.h"
#include "services/ble/ble_scanner.h"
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

// What the Bluetooth tests stand on: the fake central with one fake logger
// behind the platform backend, a manual clock and a preferences store in a
// temporary folder.
struct BleFakes {
    static inline const QString kAddress = QStringLiteral("AA:BB:CC:DD:EE:01");
    static inline const QString kId = QStringLiteral("aa:bb:cc:dd:ee:01");

    explicit BleFakes(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
    {
        clock = std::make_unique<ManualClock>(start);
        store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        auto c = std::make_unique<FakeBleCentral>(*clock);
        central = c.get();
        logger = &central->addLogger(kAddress);
        backend = std::make_unique<PlatformBleBackend>(std::move(c), *clock);
    }

    ~BleFakes()
    {
        // The operations that still wait when the parts go (a hanging call, a
        // store answer) run to their end here, so that no frame is left behind.
        backend.reset();
        settleEvents();
    }

    static AvBleDevice deviceOf(const FakeBleLogger &l)
    {
        BleScanResult result{l.address().toLower(), l.localName == QLatin1String("N/A") ? QString() : l.localName,
                             -60, {{0xFFFF, l.manufacturerData().mid(2)}}};
        return *AvBleDevice::tryParse(result);
    }

    // The stored caches load (each store answer takes a turn of the event loop).
    void settleStore()
    {
        for (int i = 0; i < 4; ++i) {
            settleEvents();
            clock->runDue();
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<PlatformBleBackend> backend;
    FakeBleCentral *central = nullptr;
    FakeBleLogger *logger = nullptr;
};

// The real BleService over the fakes.
struct BleFixture : BleFakes {
    using BleFakes::BleFakes;
    ~BleFixture()
    {
        service.reset();
        clock.reset();
    }

    // Made apart from the constructor so that a test can seed the store first.
    BleService &start()
    {
        service = std::make_unique<BleService>(std::move(backend), *clock, store.get());
        settleStore();
        return *service;
    }

    bool connectLogger() { return drive(*clock, service->connect(deviceOf(*logger))); }

    std::unique_ptr<BleService> service;
};

// Parts of the Bluetooth side built alone over the fakes: the link session
// with its command channel, and on first use the name cache, the scanner, the
// logger commands and the firmware upload.
struct BleParts : BleFakes {
    explicit BleParts(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)) : BleFakes(start)
    {
        link = std::make_unique<BleLinkSession>(*backend, *clock);
        channel = std::make_unique<BleCommandChannel>(*link, *backend, *clock);
    }
    ~BleParts()
    {
        // The users of the link and the channel go first, as in the service.
        m_upload.reset();
        m_commands.reset();
        m_scanner.reset();
        m_names.reset();
        channel.reset();
        link.reset();
        backend.reset();
        clock.reset();
    }

    BleNameCache &names()
    {
        if (!m_names) {
            m_names = std::make_unique<BleNameCache>(store.get());
            settleStore();
        }
        return *m_names;
    }
    BleScanner &scanner()
    {
        if (!m_scanner) {
            m_scanner = std::make_unique<BleScanner>(*backend, *link, names());
            link->setStopScan([s = m_scanner.get()] { return s->stopScan(); });
        }
        return *m_scanner;
    }
    BleLoggerCommands &commands()
    {
        if (!m_commands)
            m_commands = std::make_unique<BleLoggerCommands>(*channel, *link, names(), *clock);
        return *m_commands;
    }
    BleFirmwareUpload &upload()
    {
        if (!m_upload)
            m_upload = std::make_unique<BleFirmwareUpload>(*channel, *link, *clock);
        return *m_upload;
    }

    bool connectLogger() { return drive(*clock, link->connect(deviceOf(*logger))); }

    std::unique_ptr<BleLinkSession> link;
    std::unique_ptr<BleCommandChannel> channel;

private:
    std::unique_ptr<BleNameCache> m_names;
    std::unique_ptr<BleScanner> m_scanner;
    std::unique_ptr<BleLoggerCommands> m_commands;
    std::unique_ptr<BleFirmwareUpload> m_upload;
};

// A text command without fields.
inline BleCommandChannel::Request bleCommand(const char *name)
{
    return BleCommandChannel::Request{{"cmd", name}};
}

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
