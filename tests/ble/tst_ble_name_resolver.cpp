/*
 * Runs the real BLE service against fake loggers on a hand-moved clock and checks how it fills in
 * missing names and short ids in the background. A test sets the replies and any stored caches
 * before f.start(), starts a scan and then advertises the loggers by hand. A successful resolution
 * shows as a connection, one or two commands, new cache entries and a scan that runs again. The
 * restarted scan has an empty list, so a logger must be advertised again before it can be looked
 * at or resolved.
 */
#include "support/ble_fixture.h"
#include "support/log_capture.h"
#include "support/stored_prefs.h"
#include "utils/debug_print.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Written in upper case on purpose: cache keys, log lines and device ids use the lower-case form.
// The fixture's own logger is the one ending in 01.
const QString kB = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString kC = QStringLiteral("AA:BB:CC:DD:EE:03");

// A logger that answers the two questions of a name resolution.
void answersResolution(FakeBleLogger &l, const QByteArray &serial, const QByteArray &name)
{
    l.name = QString(); // advertised without a name
    // The short id is derived from this serial: "1a:2b:3c:4d" loses its colons, is upper-cased and
    // becomes "AV-1A2B3C4D". Both arguments are pasted into the JSON unescaped, so they must not
    // contain quotes or backslashes.
    l.setTextReply("flash_status", R"({"used":1,"serial":")" + serial + R"("})");
    l.setTextReply("config_get", R"({"name_in_kesto":")" + name + R"(","x":1})");
}

QStringList resolutionLines()
{
    QStringList lines;
    for (const QString &line : capturedLines()) {
        if (line.startsWith(QStringLiteral("[BLE-NAME]")))
            lines << line;
    }
    return lines;
}

} // namespace

// The resolver over the real service: it works on the scanner's list, the
// caches, the link and the commands, and a user's connection waits for it.
class TstBleNameResolver : public QObject {
    Q_OBJECT
private slots:
    void init();

    void unnamedLoggersResolvedInOrder();
    void resolutionAsksOnlyWhatIsMissing();
    void failedLoggerNeverRetried();
    void unreachableLoggerTriedAgainAtALaterScan();
    void connectDuringResolution();
    void noResolutionDuringReconnection();
    void serviceDestroyedDuringResolution();
    void brokenNameCacheLeavesBothEmpty();

private:
    std::optional<LogCapture> m_log; // one per test
};

void TstBleNameResolver::init()
{
    // emplace ends the previous test's capture before it starts the new one, so two never overlap
    // and no cleanup() is needed.
    m_log.emplace();
}

void TstBleNameResolver::unnamedLoggersResolvedInOrder()
{
    BleFixture f;
    FakeBleLogger &a = *f.logger;
    FakeBleLogger &b = f.central->addLogger(kB);
    answersResolution(a, "1a:2b:3c:4d", "  Alpha ");
    answersResolution(b, "0000beef", "Bravo");
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    // Both are listed before the first resolution begins, so B is already a candidate while A is
    // being asked.
    f.central->advertise(a);
    f.central->advertise(b);

    // The first in list order is resolved, then the scan starts again.
    QVERIFY(advanceUntil(*f.clock, [&] { return a.requests.size() == 2 && ble.isScanning(); }));
    QCOMPARE(a.commands(), (QStringList{"flash_status", "config_get"}));
    QVERIFY(b.requests.isEmpty());
    // The resolver drops its link before it scans again.
    QVERIFY(!f.central->isConnected(BleFixture::kAddress));
    QVERIFY(ble.devices().isEmpty()); // the new scan starts with an empty list

    // The second one only when the new scan shows it again.
    f.central->advertise(a);
    // The cached values are on the device as soon as it is advertised, with the name trimmed from
    // "  Alpha " to "Alpha".
    QCOMPARE(ble.devices().value(0).name, QStringLiteral("Alpha"));
    QCOMPARE(ble.devices().value(0).macId, QStringLiteral("AV-1A2B3C4D"));
    f.central->advertise(b);
    QVERIFY(advanceUntil(*f.clock, [&] { return b.requests.size() == 2 && ble.isScanning(); }));
    // A was advertised again in this scan too, but with both values cached it is asked nothing
    // more.
    QCOMPARE(a.requests.size(), 2);

    QCOMPARE(storedObject(*f.store, "ble_name_cache"),
             (QJsonObject{{"aa:bb:cc:dd:ee:01", "Alpha"}, {"aa:bb:cc:dd:ee:02", "Bravo"}}));
    QCOMPARE(storedObject(*f.store, "ble_macid_cache"),
             (QJsonObject{{"aa:bb:cc:dd:ee:01", "AV-1A2B3C4D"}, {"aa:bb:cc:dd:ee:02", "AV-0000BEEF"}}));
    // Three lines per logger, in order: start, id, name. The start lines are listed without their
    // verb, which replaceInStrings then puts in; its pattern ends in the ellipsis right after the
    // address, so the id and name lines stay untouched.
    QCOMPARE(resolutionLines(),
             (QStringList{"[BLE-NAME] aa:bb:cc:dd:ee:01\u2026", "[BLE-NAME] aa:bb:cc:dd:ee:01 \u2192 id AV-1A2B3C4D",
                          "[BLE-NAME] aa:bb:cc:dd:ee:01 \u2192 \"Alpha\"", "[BLE-NAME] aa:bb:cc:dd:ee:02\u2026",
                          "[BLE-NAME] aa:bb:cc:dd:ee:02 \u2192 id AV-0000BEEF",
                          "[BLE-NAME] aa:bb:cc:dd:ee:02 \u2192 \"Bravo\""})
                 .replaceInStrings("[BLE-NAME] aa:bb:cc:dd:ee:01\u2026", "[BLE-NAME] resolviendo aa:bb:cc:dd:ee:01\u2026")
                 .replaceInStrings("[BLE-NAME] aa:bb:cc:dd:ee:02\u2026", "[BLE-NAME] resolviendo aa:bb:cc:dd:ee:02\u2026"));

    // Both known now: a later scan connects to nobody.
    const int connects = f.central->connectCalls;
    f.central->advertise(a);
    f.central->advertise(b);
    // No event is expected, so there is no condition to wait for; five seconds on the clock give
    // an unwanted connection time to show.
    f.clock->advance(5s);
    QCOMPARE(f.central->connectCalls, connects);
}

// Each missing value costs its own command: flash_status for the short id, config_get for the
// name. A value that is already known is not asked for.
void TstBleNameResolver::resolutionAsksOnlyWhatIsMissing()
{
    BleFixture f;
    FakeBleLogger &named = *f.logger; // advertises its name, short id unknown
    answersResolution(named, "1a:2b:3c:4d", "Alpha");
    named.name = QStringLiteral("Alpha");
    FakeBleLogger &known = f.central->addLogger(kB); // short id cached, no name
    answersResolution(known, "0000beef", "Bravo");
    // Must be stored before f.start(), so that the service finds it when it loads the caches.
    storeValue(*f.store, "ble_macid_cache", QString(R"({"aa:bb:cc:dd:ee:02":"AV-0000BEEF"})"));
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    f.central->advertise(named);
    QVERIFY(advanceUntil(*f.clock, [&] { return !named.requests.isEmpty() && ble.isScanning(); }));
    f.central->advertise(known);
    QVERIFY(advanceUntil(*f.clock, [&] { return !known.requests.isEmpty() && ble.isScanning(); }));
    QCOMPARE(named.commands(), QStringList{"flash_status"});
    QCOMPARE(known.commands(), QStringList{"config_get"});
    // "Alpha" is absent because a name seen in an advertisement is not written to the cache; only
    // the one asked for is.
    QCOMPARE(storedObject(*f.store, "ble_name_cache"), (QJsonObject{{"aa:bb:cc:dd:ee:02", "Bravo"}}));
}

void TstBleNameResolver::failedLoggerNeverRetried()
{
    BleFixture f;
    FakeBleLogger &a = *f.logger;
    // Without the reply characteristic the connection itself fails, so this logger counts in
    // connectCalls but never gets a command.
    a.missingCharacteristics = {BleUuids::reply};
    FakeBleLogger &recovery = f.central->addLogger(kB);
    recovery.fwType = 255;
    FakeBleLogger &silent = f.central->addLogger(kC);
    silent.silent = true;
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    // The recovery logger is advertised first, so it would be tried first if it qualified. One
    // connection, and a log line naming the address ending in 01, show that it was passed over.
    f.central->advertise(recovery);
    f.central->advertise(a);
    QVERIFY(advanceUntil(*f.clock, [&] { return f.central->connectCalls == 1 && ble.isScanning(); }));
    QVERIFY(resolutionLines().contains("[BLE-NAME] aa:bb:cc:dd:ee:01 \u2014 conexión falló"));

    // A logger that times out is tried once as well; the recovery logger never.
    f.central->advertise(recovery);
    f.central->advertise(a);
    f.central->advertise(silent);
    QVERIFY(advanceUntil(*f.clock, [&] { return f.central->connectCalls == 2 && ble.isScanning(); }));
    QVERIFY(resolutionLines().last().startsWith(
        "[BLE-NAME] aa:bb:cc:dd:ee:03 \u2014 error: TimeoutException: Sin respuesta a flash_status"));
    // The unanswered command is sent twice before the resolution gives up, and config_get is then
    // not sent at all.
    QCOMPARE(silent.commands(), (QStringList{"flash_status", "flash_status"}));
    // The scan in progress was restarted by a resolution, and that alone must not clear the
    // remembered failures: the count stays at 2 through all rounds.
    for (int round = 0; round < 3; ++round) {
        f.central->advertise(recovery);
        f.central->advertise(a);
        f.central->advertise(silent);
        f.clock->advance(5s);
    }
    QCOMPARE(f.central->connectCalls, 2);
    QCOMPARE(ble.devices().size(), 3); // still listed, recovery included
}

// Out of reach at its first resolution: the next scan started from outside
// tries it again, the scans the resolutions restart do not.
void TstBleNameResolver::unreachableLoggerTriedAgainAtALaterScan()
{
    BleFixture f;
    FakeBleLogger &a = *f.logger;
    answersResolution(a, "1a:2b:3c:4d", "Alpha");
    // Stands in for being out of range: the connection fails before any command, so the commands
    // checked later all come from the successful attempt.
    a.missingCharacteristics = {BleUuids::reply};
    FakeBleLogger &silent = f.central->addLogger(kC);
    silent.silent = true;
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    f.central->advertise(a);
    QVERIFY(advanceUntil(*f.clock, [&] { return f.central->connectCalls == 1 && ble.isScanning(); }));
    f.central->advertise(silent);
    QVERIFY(advanceUntil(*f.clock, [&] { return f.central->connectCalls == 2 && ble.isScanning(); }));
    // This scan was restarted by the resolver, so A stays barred although it is advertised again.
    f.central->advertise(a);
    f.clock->advance(5s);
    QCOMPARE(f.central->connectCalls, 2);

    // Back in range when the user searches again.
    a.missingCharacteristics = {};
    // A scan requested through startScan() lifts the bar for a failed connection but not for a
    // timeout. Both loggers are advertised, yet the count rises only from 2 to 3.
    drive(*f.clock, ble.startScan());
    f.central->advertise(a);
    f.central->advertise(silent);
    QVERIFY(advanceUntil(*f.clock, [&] { return f.central->connectCalls == 3 && ble.isScanning(); }));
    QCOMPARE(a.commands(), (QStringList{"flash_status", "config_get"}));
    f.central->advertise(a);
    QCOMPARE(ble.devices().value(0).name, QStringLiteral("Alpha"));
    // The one that answered nothing once is not asked again.
    f.central->advertise(silent);
    f.clock->advance(5s);
    QCOMPARE(f.central->connectCalls, 3);
}

void TstBleNameResolver::connectDuringResolution()
{
    BleFixture f;
    FakeBleLogger &a = *f.logger;
    answersResolution(a, "11111111", "Alpha");
    // Slow replies hold the resolution open long enough for the user's connection to arrive in the
    // middle of it.
    a.replyDelayMs = 2000;
    FakeBleLogger &b = f.central->addLogger(kB);
    b.name = QStringLiteral("Bravo");
    // With its name advertised and its id cached, B needs no resolution, so a link to it can only
    // be the user's.
    storeValue(*f.store, "ble_macid_cache", QString(R"({"aa:bb:cc:dd:ee:02":"AV-22222222"})"));
    FakeBleLogger &c = f.central->addLogger(kC);
    answersResolution(c, "33333333", "Charlie");
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    f.central->advertise(a);
    f.central->advertise(b);
    f.central->advertise(c);
    QVERIFY(advanceUntil(*f.clock, [&] { return a.requests.size() == 1; }));

    // The user picks B while A is being resolved; the home screen starts a
    // new scan meanwhile, and every logger keeps advertising.
    bool bothUp = false;
    // bothUp stays true once set, so an overlap seen at one of the 100 ms samples is caught even
    // if it has ended by the time of the checks.
    Timer adverts = f.clock->periodic(100ms, [&] {
        f.central->advertise(a);
        f.central->advertise(b);
        f.central->advertise(c);
        int up = 0;
        for (const QString &addr : {BleFixture::kAddress, kB, kC})
            up += f.central->isConnected(addr) ? 1 : 0;
        bothUp = bothUp || up > 1;
    });
    DrivenTask<bool> connecting(ble.connect(f.deviceOf(b)));
    f.clock->advance(100ms);
    // Requested while connect() is still waiting for A's resolution; the new scan must neither
    // cancel that wait nor let C be resolved ahead of the user's choice.
    DrivenTask<void> scanning(ble.startScan());
    QVERIFY(connecting.run(*f.clock));
    QVERIFY(connecting.result());
    // C is still unnamed and advertising, so these ten seconds show that no resolution starts
    // while the user's link is up.
    f.clock->advance(10s);

    QCOMPARE(ble.connectedDevice()->id, kB.toLower());
    QCOMPARE(ble.connState(), BleConnState::connected);
    QVERIFY(!bothUp);
    QVERIFY(!f.central->isConnected(BleFixture::kAddress));
    QVERIFY(!f.central->isConnected(kC));
    QVERIFY(c.requests.isEmpty());
    // Both commands were sent: the user's connection waited for A's resolution to finish instead
    // of cutting it off.
    QCOMPARE(a.commands(), (QStringList{"flash_status", "config_get"}));
}

void TstBleNameResolver::noResolutionDuringReconnection()
{
    BleFixture f;
    f.logger->setTextReply("hwstatus", R"({"bat":1})");
    FakeBleLogger &c = f.central->addLogger(kC);
    answersResolution(c, "33333333", "Charlie");
    BleService &ble = f.start();
    QVERIFY(f.connectLogger());
    drive(*f.clock, ble.startScan()); // the home screen scans; the user mark is cleared
    f.central->loseLink(BleFixture::kAddress);
    f.clock->advance(1500ms);
    QCOMPARE(ble.connState(), BleConnState::disconnected);

    // A command reconnects (600 ms pause first); an unnamed logger shows up meanwhile.
    DrivenTask<QJsonObject> status(ble.hwStatus());
    // 100 ms falls inside the 600 ms pause, when no link is up and C would otherwise be free to be
    // resolved.
    f.clock->advance(100ms);
    f.central->advertise(c);
    QVERIFY(status.run(*f.clock));
    QCOMPARE(status.result().value("bat").toInt(), 1);
    QVERIFY(c.requests.isEmpty());
    QCOMPARE(ble.connectedDevice()->id, BleFixture::kId);
}

void TstBleNameResolver::serviceDestroyedDuringResolution()
{
    BleFixture f;
    answersResolution(*f.logger, "11111111", "Alpha");
    f.logger->replyDelayMs = 2000;
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    f.central->advertise(*f.logger);
    // Stops between the first request and its reply, which is two seconds away, so the service is
    // destroyed with a command in flight.
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->requests.size() == 1; }));
    DrivenTask<bool> waiting(ble.connect(f.deviceOf(*f.logger)));
    // The reference ble dangles from here on. The queued connect() must still end, with false,
    // rather than wait for a service that is gone.
    f.service.reset();
    QVERIFY(waiting.run(*f.clock));
    QVERIFY(!waiting.result());
    // Lets timers left over from the resolution come due while the fixture's clock and central
    // still exist.
    f.clock->advance(20s);
}

void TstBleNameResolver::brokenNameCacheLeavesBothEmpty()
{
    BleFixture f;
    // One unreadable cache discards the other as well: the short id stored next is valid JSON, yet
    // the device shows none.
    storeValue(*f.store, "ble_name_cache", QStringLiteral("{not json"));
    storeValue(*f.store, "ble_macid_cache", QStringLiteral(R"({"aa:bb:cc:dd:ee:01":"AV-0000ABCD"})"));
    answersResolution(*f.logger, "0000abcd", "Alpha");
    BleService &ble = f.start();
    drive(*f.clock, ble.startScan());
    f.central->advertise(*f.logger);
    QCOMPARE(ble.devices().value(0).macId, QString());
    // Resolution still runs (the caches count as loaded) and learns both again.
    QVERIFY(advanceUntil(*f.clock, [&] { return f.logger->requests.size() == 2 && ble.isScanning(); }));
    // Only the name is compared here; that the id was asked for again follows from the two
    // requests awaited above.
    QCOMPARE(storedObject(*f.store, "ble_name_cache"), (QJsonObject{{"aa:bb:cc:dd:ee:01", "Alpha"}}));
}

QTEST_GUILESS_MAIN(TstBleNameResolver)
#include "tst_ble_name_resolver.moc"
