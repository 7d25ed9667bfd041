#include "support/ble_fixture.h"
#include "support/log_capture.h"

#include <QTest>

using namespace std::chrono_literals;

// The service's own share: its parts go down together, in an order that
// leaves no waiter hanging and nothing scheduled.
class TstBleService : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void serviceDestroyedMidCommand_data();
    void serviceDestroyedMidCommand();
    void serviceDestroyedWhileConnecting();

private:
    std::unique_ptr<BleFixture> f;
    std::optional<LogCapture> m_log; // one per test
};

void TstBleService::init()
{
    m_log.emplace();
    f = std::make_unique<BleFixture>();
    f->start();
}

void TstBleService::cleanup()
{
    f.reset();
}

void TstBleService::serviceDestroyedMidCommand_data()
{
    QTest::addColumn<qint64>("destroyAfterMs");
    QTest::newRow("awaiting the reply") << qint64(1000);
    QTest::newRow("pausing before the retry") << qint64(8200); // in the 500 ms pause after a time-out
    QTest::newRow("awaiting a queued command") << qint64(0);
}

void TstBleService::serviceDestroyedMidCommand()
{
    QFETCH(qint64, destroyAfterMs);
    QVERIFY(f->connectLogger());
    f->logger->silent = true;
    DrivenTask<QJsonObject> waiting(f->service->version());
    DrivenTask<FlightDataMap> queued(f->service->flightTelemetry(7));
    f->clock->advance(std::chrono::milliseconds(destroyAfterMs));
    QVERIFY(!waiting.isDone());
    f->service.reset();
    f->clock->runDue();
    // Both commands end with a failure, and nothing of the gone service stays scheduled.
    QVERIFY(waiting.isDone() && waiting.failed());
    QVERIFY(queued.isDone() && queued.failed());
    QCOMPARE(f->clock->pendingTimers(), 0);
}

void TstBleService::serviceDestroyedWhileConnecting()
{
    f->central->connectHangs = true;
    DrivenTask<bool> connecting(f->service->connect(f->deviceOf(*f->logger)));
    DrivenTask<void> joined(f->service->ensureConnected());
    f->clock->advance(1s);
    f->service.reset();
    f->clock->runDue();
    QVERIFY(connecting.isDone());
    QVERIFY(!connecting.result());
    QVERIFY(joined.isDone() && joined.failed());
    QCOMPARE(f->clock->pendingTimers(), 0);
}

QTEST_GUILESS_MAIN(TstBleService)
#include "tst_ble_service.moc"
