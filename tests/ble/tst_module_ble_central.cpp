#include "support/blocking_wait.h"
#include "fakes/manual_clock.h"
#include "services/ble/module_ble_central.h"
#include "services/ble/platform_ble_backend.h"
#include "utils/failures.h"

#include <QTest>

namespace {
const QString kCannotOpen = QStringLiteral("the Bluetooth module cannot be opened: ");
}

// This program exports nothing, so the module cannot bind here: every call that
// needs the radio must fail with the reason, and nothing must crash.
class TstModuleBleCentral : public QObject {
    Q_OBJECT
private slots:
    void opensNothingUntilTheRadioIsNeeded();
    void callsFailWithTheReasonWhenTheModuleCannotOpen_data();
    void callsFailWithTheReasonWhenTheModuleCannotOpen();
    void theBackendReportsBluetoothUnavailable();
};

void TstModuleBleCentral::opensNothingUntilTheRadioIsNeeded()
{
    ManualClock clock;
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
    QVERIFY(!blockingWait(backend.ensureReady([&](const QString &e) { reported = e; })));
    QVERIFY2(reported.startsWith(QStringLiteral("Bluetooth no disponible: ")), qPrintable(reported));
    QVERIFY2(reported.contains(kCannotOpen), qPrintable(reported));
}

QTEST_GUILESS_MAIN(TstModuleBleCentral)
#include "tst_module_ble_central.moc"
