/*
 * Drives a PlatformBleBackend over a fake central and a manual clock, so that time limits, prune
 * ticks and the loss debounce can be checked to the millisecond without waiting. init() builds a
 * fresh set for each test and records the scan lists, scanning changes and connection events the
 * backend emits. The tests then set a knob on the fake, start an operation, move the clock and
 * compare the records with the state of backend and fake. They cover scanning first, then
 * connecting and losing a link, then characteristics.
 */
#include "support/async_drive.h"
#include "support/event_settle.h"
#include "fakes/fake_ble_central.h"
#include "fakes/manual_clock.h"
#include "services/ble/platform_ble_backend.h"
#include "utils/failures.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString kId = QStringLiteral("aa:bb:cc:dd:ee:01");
}

class TstPlatformBleBackend : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void ensureReadyReportsAndRetries();
    void advertisementsAccumulate();
    void manufacturerDataParsing();
    void staleDevicesArePruned();
    void scanStopsByItselfPerScan();
    void refusedScanDoesNotLookRunning();
    void scanErrorEndsTheScanAtOnce();
    void connectLearnsMapAndMtu();
    void failedMtuReadGives23();
    void connectFailures_data();
    void connectFailures();
    void lateConnectAfterTimeoutIsClosed();
    void replacedAttemptLeavesNewerLinkAlone();
    void lossReversedWithinDebounceIsSilent();
    void lossIsReportedAfterDebounce();
    void disconnectEmitsNothing();
    void unknownCharacteristicFails();
    void notificationsAreRouted();

private:
    // Declared before the backend, since the backend and the fake central both work with a
    // reference to it and must go first.
    std::unique_ptr<ManualClock> clock;
    // Owned by the backend, so it dangles from backend.reset() in cleanup() until the next init().
    FakeBleCentral *central = nullptr;
    std::unique_ptr<PlatformBleBackend> backend;
    // One entry for each scanResults signal, holding the full list as it was then.
    QList<QList<BleScanResult>> emissions;
    QList<bool> scanning;
    QList<std::pair<QString, bool>> events;
};

void TstPlatformBleBackend::init()
{
    clock = std::make_unique<ManualClock>();
    auto c = std::make_unique<FakeBleCentral>(*clock);
    // The pointer has to be taken before the move, which leaves c empty.
    central = c.get();
    backend = std::make_unique<PlatformBleBackend>(std::move(c), *clock);
    // One test object serves all the tests, so the records of the previous test must go.
    emissions.clear();
    scanning.clear();
    events.clear();
    connect(backend.get(), &BleBackend::scanResults, this,
            [this](const QList<BleScanResult> &r) { emissions.append(r); });
    connect(backend.get(), &BleBackend::scanningChanged, this, [this](bool s) { scanning.append(s); });
    connect(backend.get(), &BleBackend::connectionEvent, this,
            [this](const QString &id, bool up) { events.append({id, up}); });
}

void TstPlatformBleBackend::cleanup()
{
    // The order matters: the backend goes first and takes the fake central with it, then the
    // pending events run, and the clock they may still use goes last.
    backend.reset();
    settleEvents(); // what hung on the central ends (see ~FakeBleCentral)
    clock.reset();
}

void TstPlatformBleBackend::ensureReadyReportsAndRetries()
{
    central->initFailure = QStringLiteral("no adapter");
    QString error;
    QVERIFY(!drive(*clock, backend->ensureReady([&](const QString &e) { error = e; })));
    QCOMPARE(error, QStringLiteral("Bluetooth no disponible: Exception: no adapter"));
    central->initFailure.reset();
    QVERIFY(drive(*clock, backend->ensureReady({})));
    QVERIFY(drive(*clock, backend->ensureReady({})));
    // The failed attempt counts as one and the retry as the second. The third call finds the
    // backend ready and adds none.
    QCOMPARE(central->initializeCalls, 2); // ready once, then no more initialising
}

void TstPlatformBleBackend::advertisementsAccumulate()
{
    drive(*clock, backend->startScan(15s, 15s));
    QCOMPARE(scanning, QList<bool>{true});
    // Two bytes of company id, FFFF, then the five data bytes that the map below holds under that
    // key.
    const QByteArray logger = QByteArray::fromHex("ffff4156010522");
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("Kestrel"), QStringLiteral("-61"), logger});
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("N/A"), QStringLiteral("-70"), {}});
    // Known device again: no name, a bad RSSI, one byte of data.
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("N/A"), QStringLiteral("abc"), QByteArray("\x01", 1)});
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:01"), QString(), QStringLiteral("-55"), {}});

    // One emission for each advertisement. The third and fourth lack a usable name and data, so
    // device 1 keeps "Kestrel" and its earlier block, while the RSSI is replaced each time: -61,
    // then 0 for the unreadable "abc", then -55.
    QCOMPARE(emissions.size(), 4);
    const auto last = emissions.last();
    QCOMPARE(last.size(), 2);
    QCOMPARE(last[0].id, kId); // first seen first, lower case
    QCOMPARE(last[0].name, QStringLiteral("Kestrel"));
    QCOMPARE(last[0].rssi, -55);
    QCOMPARE(last[0].manufacturerData.value(0xFFFF), QByteArray::fromHex("4156010522"));
    QCOMPARE(last[1].id, QStringLiteral("aa:bb:cc:dd:ee:02"));
    QCOMPARE(last[1].name, QString());
    QCOMPARE(emissions[2][0].rssi, 0); // "abc"
}

void TstPlatformBleBackend::manufacturerDataParsing()
{
    // One byte is too short for the two-byte company id, so there is no entry.
    QVERIFY(PlatformBleBackend::parseManufacturerData(QByteArray("\xFF", 1)).isEmpty());
    const auto map = PlatformBleBackend::parseManufacturerData(QByteArray::fromHex("ffff41560102"));
    QCOMPARE(map.size(), 1);
    QCOMPARE(map.value(65535), QByteArray::fromHex("41560102"));
    // The id is read low byte first: 4c 00 is 0x004C. Nothing follows it, so there is no data to
    // hold.
    QCOMPARE(PlatformBleBackend::parseManufacturerData(QByteArray::fromHex("4c00")).value(0x004C), QByteArray());
}

void TstPlatformBleBackend::staleDevicesArePruned()
{
    // The first value is how long the scan runs, the second how long an unheard device stays
    // listed. 60 s keeps the scan alive for the 21 s this test takes.
    drive(*clock, backend->startScan(60s, 15s));
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("A"), QStringLiteral("-50"), {}});
    clock->advance(5s);
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:02"), QStringLiteral("B"), QStringLiteral("-50"), {}});
    clock->advance(10s); // device 1 is now exactly 15 s old: kept
    QCOMPARE(emissions.last().size(), 2);
    // Device 2 was heard 5 s later, so it is 12 s old now and stays.
    clock->advance(2s); // next tick: device 1 is 17 s old
    QCOMPARE(emissions.last().size(), 1);
    QCOMPARE(emissions.last()[0].id, QStringLiteral("aa:bb:cc:dd:ee:02"));
    // Ticks emit the list every 2 s even without new advertisements.
    const int before = emissions.size();
    clock->advance(4s);
    QCOMPARE(emissions.size(), before + 2);
}

void TstPlatformBleBackend::scanStopsByItselfPerScan()
{
    drive(*clock, backend->startScan(15s, 15s));
    clock->advance(10s);
    // The restart comes at 10 s, so the scan must end at 25 s. The check at 16 s is past the first
    // scan's end at 15 s and would fail if that scan's stop delay still ran.
    drive(*clock, backend->startScan(15s, 15s)); // restarted: its own 15 s
    clock->advance(6s);
    QVERIFY(backend->isScanning());
    clock->advance(9s);
    QVERIFY(!backend->isScanning());
    QVERIFY(!central->isScanning());
    // A restart shows as false and then true: the old scan is ended before the new one begins.
    QCOMPARE(scanning, (QList<bool>{true, false, true, false}));
    // Devices of the ended scan are not emitted any more, nor heard.
    const int before = emissions.size();
    central->advertise({QStringLiteral("AA:BB:CC:DD:EE:01"), QStringLiteral("A"), QStringLiteral("-50"), {}});
    clock->advance(4s);
    QCOMPARE(emissions.size(), before);
}

void TstPlatformBleBackend::refusedScanDoesNotLookRunning()
{
    central->scanFailure = QStringLiteral("adapter powered off");
    try {
        drive(*clock, backend->startScan(15s, 15s));
        QFAIL("the platform's refusal must reach the caller");
    } catch (const GeneralException &e) {
        QCOMPARE(e.message(), QStringLiteral("adapter powered off"));
    }
    QVERIFY(!backend->isScanning());
    // The scan is announced before the platform has answered, so a refusal has to take the true
    // back with a false.
    QCOMPARE(scanning, (QList<bool>{true, false}));
    // Neither the prune tick nor the stop delay may stay scheduled for a scan that never ran.
    QCOMPARE(clock->pendingTimers(), 0);
    // The next scan starts normally.
    central->scanFailure.reset();
    drive(*clock, backend->startScan(15s, 15s));
    QVERIFY(backend->isScanning());
    clock->advance(15s);
    QVERIFY(!backend->isScanning());
}

void TstPlatformBleBackend::scanErrorEndsTheScanAtOnce()
{
    QStringList errors;
    connect(backend.get(), &BleBackend::scanError, this, [&](const QString &e) { errors << e; });
    drive(*clock, backend->startScan(15s, 15s));
    QVERIFY(backend->isScanning());
    central->failScan(QStringLiteral("org.bluez.Error.NotReady"));
    QVERIFY(!backend->isScanning());
    QCOMPARE(scanning, (QList<bool>{true, false}));
    QCOMPARE(errors, QStringList{"org.bluez.Error.NotReady"});
    // No prune tick or stop delay of the ended scan is left behind.
    clock->advance(20s);
    // 20 s is past the scan's own 15 s. A stop delay still running would have added a second false
    // by now.
    QCOMPARE(scanning, (QList<bool>{true, false}));
    QVERIFY(emissions.isEmpty());
}

void TstPlatformBleBackend::connectLearnsMapAndMtu()
{
    auto &logger = central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    logger.mtu = 185;
    // 23 is the smallest MTU Bluetooth LE allows, and the answer while nothing better is known.
    QCOMPARE(backend->getMtuNow(kId), 23);
    QVERIFY(!backend->hasAvService(kId, {BleUuids::command}));
    drive(*clock, backend->connect(kId, 15s));
    QCOMPARE(drive(*clock, backend->requestMtu(kId)), 185);
    // UUIDs match in either case: the command is asked for in capitals.
    QVERIFY(backend->hasAvService(kId, {BleUuids::keepalive, BleUuids::command.toUpper(), BleUuids::reply}));
    QVERIFY(!backend->hasAvService(kId, {QStringLiteral("0000ffff-0000-1000-8000-00805f9b34fb")}));
}

void TstPlatformBleBackend::failedMtuReadGives23()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    central->mtuFails = true;
    // Must not throw: a link without a known MTU is still usable, so only the MTU falls back and
    // the service map is learned as usual.
    drive(*clock, backend->connect(kId, 15s));
    QCOMPARE(backend->getMtuNow(kId), 23);
    QVERIFY(backend->hasAvService(kId, {BleUuids::reply}));
}

void TstPlatformBleBackend::connectFailures_data()
{
    // knob names the fault set on the fake; timeout tells whether the failure must be the
    // backend's own time limit or the platform's refusal.
    QTest::addColumn<QString>("knob");
    QTest::addColumn<bool>("timeout");
    QTest::newRow("refused") << "refused" << false;
    QTest::newRow("connect hangs") << "connectHangs" << true;
    QTest::newRow("listing hangs") << "servicesHang" << true;
    QTest::newRow("listing ends too late") << "servicesSlow" << true;
}

void TstPlatformBleBackend::connectFailures()
{
    QFETCH(QString, knob);
    QFETCH(bool, timeout);
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    // The last branch stands for "servicesSlow": the listing takes 20 s against a limit of 15 s
    // for the whole connect.
    if (knob == "refused")
        central->connectFailure = QStringLiteral("refused");
    else if (knob == "connectHangs")
        central->connectHangs = true;
    else if (knob == "servicesHang")
        central->servicesHang = true;
    else
        central->servicesDelayMs = 20000;

    const qint64 start = clock->elapsedMs();
    bool failed = false;
    try {
        drive(*clock, backend->connect(kId, 15s));
    } catch (const AppFailure &e) {
        failed = true;
        QCOMPARE(e.isTimeout(), timeout);
    }
    QVERIFY(failed);
    // The limit covers connecting and listing together, so each of the timed cases ends at exactly
    // 15 s.
    if (timeout)
        QCOMPARE(clock->elapsedMs() - start, qint64(15000));
    // Moves a timed case to 25 s, past the slow listing's end at 20 s.
    clock->advance(10s); // a late listing must not bring the map back
    // The link that came up (listing hangs) is closed again.
    QVERIFY(!central->isConnected(kId));
    // Holds for the refused case too: a failed attempt asks the platform to disconnect even where
    // no link came up.
    QVERIFY(central->disconnectCalls >= 1);
    QVERIFY(!backend->hasAvService(kId, {BleUuids::reply}));
}

void TstPlatformBleBackend::lateConnectAfterTimeoutIsClosed()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    central->connectDelayMs = 20000;
    QVERIFY_THROWS_EXCEPTION(TimeoutException, drive(*clock, backend->connect(kId, 15s)));
    // 15 s of waiting and these 6 s make 21 s, so the platform's answer at 20 s has come. Nobody
    // waits for that link any more; left open, it would hold the logger without the backend
    // knowing it.
    clock->advance(6s); // the platform finally connects
    QVERIFY(!central->isConnected(kId));
    QVERIFY(!backend->hasAvService(kId, {BleUuids::reply}));
    QCOMPARE(backend->getMtuNow(kId), 23);
}

void TstPlatformBleBackend::replacedAttemptLeavesNewerLinkAlone()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    central->connectDelayMs = 20000;
    DrivenTask<void> first(backend->connect(kId, 15s));
    clock->advance(1s);
    // Only the second attempt gets the quick answer; the first is already under way with its 20 s.
    central->connectDelayMs = 0;
    DrivenTask<void> second(backend->connect(kId, 15s));
    QVERIFY(second.run(*clock));
    // run() only says that the task ended; result() would throw if it had failed.
    second.result();
    QVERIFY(first.isDone()); // told at once, not after its own 15 s
    QVERIFY_THROWS_EXCEPTION(StateError, first.result());

    // Neither the first attempt's limit nor its late platform answer touches the new link.
    clock->advance(25s);
    QVERIFY(central->isConnected(kId));
    QVERIFY(backend->hasAvService(kId, {BleUuids::reply}));
    QCOMPARE(central->disconnectCalls, 0);
    central->loseLink(kId);
    clock->advance(1500ms);
    QCOMPARE(events.size(), 1); // the link is still watched
}

void TstPlatformBleBackend::lossReversedWithinDebounceIsSilent()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    drive(*clock, backend->connect(kId, 15s));
    central->loseLink(kId);
    // 1 s is within the 1.5 s debounce. The 5 s afterwards would bring out a report that had not
    // been cancelled, and the service map must still be there without a new connect.
    clock->advance(1s);
    central->restoreLink(kId);
    clock->advance(5s);
    QVERIFY(events.isEmpty());
    QVERIFY(backend->hasAvService(kId, {BleUuids::reply}));
}

void TstPlatformBleBackend::lossIsReportedAfterDebounce()
{
    auto &logger = central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    // Set to something other than 23, so that the 23 after the loss shows that the learned value
    // was dropped.
    logger.mtu = 247;
    drive(*clock, backend->connect(kId, 15s));
    central->loseLink(kId);
    // The debounce is 1500 ms from the loss: one millisecond short of it nothing is reported, and
    // the next one brings the event.
    clock->advance(1499ms);
    QVERIFY(events.isEmpty());
    clock->advance(1ms);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0], std::make_pair(kId, false));
    QCOMPARE(backend->getMtuNow(kId), 23);
    QVERIFY(!backend->hasAvService(kId, {BleUuids::reply}));
}

void TstPlatformBleBackend::disconnectEmitsNothing()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    drive(*clock, backend->connect(kId, 15s));
    drive(*clock, backend->disconnect(kId));
    // Long enough for the 1.5 s debounce to run out: a link closed on request must not be reported
    // as lost.
    clock->advance(5s);
    QVERIFY(events.isEmpty());
    QVERIFY(!central->isConnected(kId));
    QCOMPARE(backend->getMtuNow(kId), 23);
}

void TstPlatformBleBackend::unknownCharacteristicFails()
{
    central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    const QString uuid = QStringLiteral("0000abcd-0000-1000-8000-00805f9b34fb");
    try {
        // Nothing is connected yet, so no services are known. The failure is the same StateError
        // as for a characteristic that a connected device does not have, which the two calls below
        // check.
        drive(*clock, backend->readChar(kId, uuid));
        QFAIL("read of an unknown device must fail");
    } catch (const StateError &e) {
        QCOMPARE(e.message(), QStringLiteral("No service found for char ") + uuid + QStringLiteral(" on ") + kId);
    }
    drive(*clock, backend->connect(kId, 15s));
    QVERIFY_THROWS_EXCEPTION(StateError, drive(*clock, backend->writeChar(kId, uuid, "x", false)));
    QVERIFY_THROWS_EXCEPTION(StateError, drive(*clock, backend->setNotify(kId, uuid, true)));
}

void TstPlatformBleBackend::notificationsAreRouted()
{
    auto &logger = central->addLogger(QStringLiteral("AA:BB:CC:DD:EE:01"));
    logger.setTextReply(QStringLiteral("version"), "{\"fw\":\"1.34\"}");
    // Connecting with a capital id and subscribing with a capital UUID must lead to the same link
    // and characteristic; the signal gives both in lower case.
    drive(*clock, backend->connect(kId.toUpper(), 15s));
    // Subscribed before the command is written, so that the reply finds the notification switched
    // on.
    drive(*clock, backend->setNotify(kId, BleUuids::reply.toUpper(), true));
    QList<QByteArray> values;
    connect(backend.get(), &BleBackend::notification, this,
            [&](const QString &id, const QString &c, const QByteArray &v) {
                QCOMPARE(id, kId);
                QCOMPARE(c, BleUuids::reply);
                values.append(v);
            });
    drive(*clock, backend->writeChar(kId, BleUuids::command, "{\"cmd\":\"version\"}", false));
    clock->runDue();
    QCOMPARE(values, QList<QByteArray>{"{\"fw\":\"1.34\"}"});
    // Just the command: switching the notification on does not count as a write.
    QCOMPARE(logger.writes.size(), 1);
}

QTEST_GUILESS_MAIN(TstPlatformBleBackend)
#include "tst_platform_ble_backend.moc"
