/*
 * Checks a ModuleBleCentral, which stands in for a real central and makes it only when a call
 * needs the radio. One group of tests hands it a FakeMaker and checks that a single central is
 * made and that calls, failures and signals pass through it. The other group uses the constructor
 * without a maker, where opening the module fails in this program, and checks that the reason
 * reaches the caller, directly or through PlatformBleBackend.
 */
#include "support/async_drive.h"
#include "support/blocking_wait.h"
#include "fakes/fake_ble_central.h"
#include "fakes/manual_clock.h"
#include "services/ble/module_ble_central.h"
#include "services/ble/platform_ble_backend.h"
#include "utils/failures.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QString kCannotOpen = QStringLiteral("the Bluetooth module cannot be opened: ");

// A central over the fake, as the module would make one; counts how often it is asked.
struct FakeMaker {
    // Null until the maker has run. It does not own: the central belongs to whoever called the
    // maker and the pointer is good only as long as that owner keeps it.
    FakeBleCentral *made = nullptr;
    int calls = 0;

    // The returned function captures this, so the FakeMaker must outlive the central that holds
    // it. The tests declare it first for that reason: locals are destroyed in reverse order.
    ModuleBleCentral::Maker maker()
    {
        return [this](Clock &clock) {
            ++calls;
            auto central = std::make_unique<FakeBleCentral>(clock);
            made = central.get();
            return std::unique_ptr<BleCentral>(std::move(central));
        };
    }
};
} // namespace

// This program exports nothing, so the module cannot bind here: every call that
// needs the radio must fail with the reason, and nothing must crash. Over another
// maker's central, every call and every signal must pass through.
class TstModuleBleCentral : public QObject {
    Q_OBJECT
private slots:
    void makesTheCentralOnceAtTheFirstCallThatNeedsIt();
    void signalsComeFromTheMadeCentral_data();
    void signalsComeFromTheMadeCentral();
    void callsReachTheMadeCentral();
    void opensNothingUntilTheRadioIsNeeded();
    void callsFailWithTheReasonWhenTheModuleCannotOpen_data();
    void callsFailWithTheReasonWhenTheModuleCannotOpen();
    void theBackendReportsBluetoothUnavailable();
};

void TstModuleBleCentral::makesTheCentralOnceAtTheFirstCallThatNeedsIt()
{
    ManualClock clock;
    FakeMaker fake;
    ModuleBleCentral central(fake.maker(), clock);
    // Neither stopping a scan nor releasing has anything to act on yet, so they must not cause a
    // central to be made.
    central.stopScanning();
    central.release();
    QCOMPARE(fake.calls, 0);
    // Two calls at once: both wait on the one central.
    DrivenTask<void> first(central.initialize());
    // Begun before the first task is driven to its end. One central is made, yet both calls reach
    // it: calls is 1 and initializeCalls is 2.
    DrivenTask<void> second(central.initialize());
    QVERIFY(first.run(clock));
    QVERIFY(second.run(clock));
    QVERIFY(!first.failed() && !second.failed());
    QCOMPARE(fake.calls, 1);
    QCOMPARE(fake.made->initializeCalls, 2);
    QVERIFY(central.isOpen());
}

void TstModuleBleCentral::signalsComeFromTheMadeCentral_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("advertised") << 0;
    QTest::newRow("connection state") << 1;
    QTest::newRow("value changed") << 2;
    QTest::newRow("scan failed") << 3;
    QTest::newRow("write failed") << 4;
}

void TstModuleBleCentral::signalsComeFromTheMadeCentral()
{
    QFETCH(int, which);
    ManualClock clock;
    FakeMaker fake;
    ModuleBleCentral central(fake.maker(), clock);
    // Without a call that needs the radio there would be no central yet, and fake.made below would
    // be null.
    blockingWait(central.initialize());
    const QString a = QStringLiteral("aa:bb:cc:dd:ee:01");
    QSignalSpy advertised(&central, &BleCentral::advertised);
    QSignalSpy state(&central, &BleCentral::connectionStateChanged);
    QSignalSpy value(&central, &BleCentral::valueChanged);
    QSignalSpy scanFailed(&central, &BleCentral::scanFailed);
    QSignalSpy writeFailed(&central, &BleCentral::writeFailed);
    FakeBleCentral &made = *fake.made;
    switch (which) {
    case 0:
        emit made.advertised(BleAdvertisement{a, QStringLiteral("Altrova"), QStringLiteral("-60"), QByteArray("\xff\xff")});
        QCOMPARE(advertised.size(), 1);
        QCOMPARE(advertised.first().first().value<BleAdvertisement>().address, a);
        break;
    case 1:
        emit made.connectionStateChanged(a, false);
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.first(), (QVariantList{a, false}));
        break;
    case 2:
        emit made.valueChanged(a, QStringLiteral("s"), QStringLiteral("c"), QByteArray("v"));
        QCOMPARE(value.size(), 1);
        // The value is the last of the signal's four arguments.
        QCOMPARE(value.first().last().toByteArray(), QByteArray("v"));
        break;
    case 3:
        emit made.scanFailed(QStringLiteral("gone"));
        QCOMPARE(scanFailed.size(), 1);
        break;
    default:
        emit made.writeFailed(a, QStringLiteral("refused"));
        QCOMPARE(writeFailed.size(), 1);
        break;
    }
    // Each passes once, and only as itself.
    QCOMPARE(advertised.size() + state.size() + value.size() + scanFailed.size() + writeFailed.size(), 1);
}

void TstModuleBleCentral::callsReachTheMadeCentral()
{
    ManualClock clock;
    FakeMaker fake;
    ModuleBleCentral central(fake.maker(), clock);
    // A plain call, not a task, so the central must exist as soon as it returns.
    central.startScanning();
    QVERIFY(fake.made && fake.made->isScanning());
    central.stopScanning();
    QVERIFY(!fake.made->isScanning());
    const QString a = QStringLiteral("aa:bb:cc:dd:ee:01");
    fake.made->addLogger(a);
    DrivenTask<void> linking(central.connectDevice(a));
    QVERIFY(linking.run(clock));
    QVERIFY(!linking.failed());
    QVERIFY(fake.made->isConnected(a));
    // A failure of the made central reaches the caller as it is.
    fake.made->mtuFails = true;
    DrivenTask<int> mtu(central.maxMtu(a));
    QVERIFY(mtu.run(clock));
    QVERIFY(mtu.failed());
    DrivenTask<void> unlinking(central.disconnectDevice(a));
    QVERIFY(unlinking.run(clock));
    QVERIFY(!fake.made->isConnected(a));
    // Now that a central exists the call is passed on. The test reads made afterwards, so
    // release() must leave the made central alive.
    central.release();
    QVERIFY(fake.made->released);
    QCOMPARE(fake.calls, 1);
}

void TstModuleBleCentral::opensNothingUntilTheRadioIsNeeded()
{
    ManualClock clock;
    // Without a maker the central goes to the module itself. Opening it would fail here, so the
    // test also shows that these two calls do not try.
    ModuleBleCentral central(clock);
    central.stopScanning();
    central.release();
    QVERIFY(!central.isOpen());
}

void TstModuleBleCentral::callsFailWithTheReasonWhenTheModuleCannotOpen_data()
{
    QTest::addColumn<int>("call");
    QTest::newRow("initialize") << 0;
    QTest::newRow("start scanning") << 1;
    QTest::newRow("connect") << 2;
    QTest::newRow("write") << 3;
    QTest::newRow("read") << 4;
}

void TstModuleBleCentral::callsFailWithTheReasonWhenTheModuleCannotOpen()
{
    QFETCH(int, call);
    ManualClock clock;
    ModuleBleCentral central(clock);
    const QString address = QStringLiteral("aa:bb:cc:dd:ee:01");
    const QString service = QStringLiteral("service");
    const QString characteristic = QStringLiteral("characteristic");
    QString error;
    // startScanning() throws from the call itself, the others when their task is waited for; the
    // one try block catches both. If a call wrongly succeeded, error would stay empty and the
    // first check below would fail.
    try {
        switch (call) {
        case 0:
            blockingWait(central.initialize());
            break;
        case 1:
            central.startScanning();
            break;
        case 2:
            blockingWait(central.connectDevice(address));
            break;
        case 3:
            blockingWait(central.write(address, service, characteristic, QByteArray("x"), true));
            break;
        default:
            blockingWait(central.read(address, service, characteristic));
            break;
        }
    } catch (...) {
        error = failureText(std::current_exception());
    }
    // Text before the prefix is allowed. This check also has to come first: the next one adds
    // indexOf() to the prefix length, which gives the prefix's end only if it was found.
    QVERIFY2(error.contains(kCannotOpen), qPrintable(error));
    // The loader's reason follows: the symbol this program does not export.
    QVERIFY2(error.size() > error.indexOf(kCannotOpen) + kCannotOpen.size(), qPrintable(error));
    QVERIFY(!central.isOpen());
}

void TstModuleBleCentral::theBackendReportsBluetoothUnavailable()
{
    ManualClock clock;
    PlatformBleBackend backend(std::make_unique<ModuleBleCentral>(clock), clock);
    QString reported;
    // The backend turns the exception into a false result and a message, so nothing is thrown
    // here. The message holds both prefixes: the backend's own, then the module's with its reason.
    QVERIFY(!blockingWait(backend.ensureReady([&](const QString &e) { reported = e; })));
    QVERIFY2(reported.startsWith(QStringLiteral("Bluetooth no disponible: ")), qPrintable(reported));
    QVERIFY2(reported.contains(kCannotOpen), qPrintable(reported));
}

QTEST_GUILESS_MAIN(TstModuleBleCentral)
#include "tst_module_ble_central.moc"
