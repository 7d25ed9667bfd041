/*
 * Checks in what order downloads reach a fake Bluetooth link, which results are cached and when
 * Wi-Fi is used instead. Callers are started as detached coroutines that file their outcome in a
 * shared results map. The tests then release held transfers, move a manual clock and let the event
 * loop settle, and compare the link's commands as short text such as "f1 f7 list". Most tests go
 * through ApiService, while one drives a DownloadQueue directly. Settling before a check matters,
 * because a released transfer reaches its caller only through further events.
 */
#include "support/api_fixture.h"
#include "support/event_settle.h"
#include "support/task_results.h"
#include "services/device/device_failure_texts.h"
#include "utils/debug_print.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QJsonObject flight(int number)
{
    return QJsonObject{{"FLTnum", number}};
}

// "flight_telemetry 7" -> "f7", "flights_list" -> "list"; other commands as they are.
QStringList transfers(const QStringList &commands)
{
    QStringList out;
    for (const QString &c : commands) {
        // 17 is the length of "flight_telemetry " with its space. A command such as
        // "ensure_connected" passes through unchanged and so appears in the expected text of the
        // fallback rows.
        if (c.startsWith(QLatin1String("flight_telemetry ")))
            out << QStringLiteral("f") + c.mid(17);
        else if (c == QLatin1String("flights_list"))
            out << QStringLiteral("list");
        else
            out << c;
    }
    return out;
}

} // namespace

class DownloadQueueTest : public QObject, protected ApiFixture {
    Q_OBJECT

    // Who received what: "f7" for flight 7's map, the list text, or "!" + failure.
    QMap<QString, QString> results;

    void settle()
    {
        // One pass can resume a coroutine that posts another event or arms a timer that is already
        // due, and the next pass picks that up. The clock itself is not advanced here.
        for (int i = 0; i < 20; ++i) {
            clock.runDue();
            settleEvents();
        }
    }

    template <class T>
    void start(const QString &caller, QCoro::Task<T> task)
    {
        // Everything comes in as a parameter because parameters are kept in the coroutine frame.
        // Captures would live in the lambda object, which ends with start() while the coroutine
        // may still be suspended.
        auto runner = [](QCoro::Task<T> t, QString who, QPointer<DownloadQueueTest> self) -> QCoro::Task<void> {
            QString got;
            try {
                T value = co_await std::move(t);
                if constexpr (std::is_same_v<T, FlightDataMap>)
                    got = QStringLiteral("f") + QString::number(value.value("FLTnum").toInt());
                else
                    got = value;
            } catch (const std::exception &e) {
                got = QStringLiteral("!") + failureText(e);
            }
            if (self)
                self->results.insert(who, got);
        };
        // Dropping the task does not cancel it: the coroutine runs on and files its result later.
        // The test object could be gone by then, hence the check of self.
        auto running = runner(std::move(task), caller, QPointer<DownloadQueueTest>(this));
        Q_UNUSED(running);
    }

    // Nothing is in hand and nothing waits in the service's download queue: a
    // user's flight goes out at once and nothing follows it, not even after a
    // prefetch pause. The probe leaves no trace in the link's commands.
    void checkIdle()
    {
        if (!api->ble())
            api->attachBleForOta(link.get());
        if (link->state != BleConnState::connected)
            link->setState(BleConnState::connected, true);
        const qsizetype before = link->commands.size();
        // The fake has no flight 98, so the transfer fails and nothing is cached. That is why
        // checkIdle() can use the same number several times in one scenario and still see a
        // transfer.
        DrivenTask<FlightDataMap> probe(api->getFlightData(QStringLiteral("98")));
        settle();
        QCOMPARE(link->commands.mid(before), QStringList{"flight_telemetry 98"});
        link->release();
        clock.advance(2 * DownloadQueue::kPrefetchPause);
        settle();
        QVERIFY(probe.failed()); // the fake link has no flight 98
        QCOMPARE(link->commands.mid(before), QStringList{"flight_telemetry 98"});
        link->commands.remove(before);
    }

    // One step of a scenario (see queueScenarios_data).
    void runStep(const QString &step)
    {
        if (step.contains(QLatin1String(": "))) {
            const QString who = step.section(QStringLiteral(": "), 0, 0);
            const QString what = step.section(QStringLiteral(": "), 1);
            if (what == QLatin1String("list"))
                start(who, api->getAllFlightRecordsCsv(false));
            else if (what == QLatin1String("list!"))
                start(who, api->getAllFlightRecordsCsv(true));
            else if (what == QLatin1String("flight"))
                start(who, api->getFlightData());
            else
                start(who, api->getFlightData(what.section(' ', 1)));
        } else if (step.startsWith(QLatin1String("prefetch"))) {
            // Empty parts are kept by split, so "prefetch 3,," passes "3" and two empty ids on to
            // the service.
            api->prefetchFlights(step.mid(9).split(','));
        } else if (step == QLatin1String("release")) {
            link->release();
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock.advance(std::chrono::milliseconds(step.mid(5).toInt()));
        } else if (step == QLatin1String("abort")) {
            api->abortPrefetch();
        } else if (step == QLatin1String("resume")) {
            api->resumePrefetch();
        } else if (step == QLatin1String("clear")) {
            api->clearDeviceData();
        } else if (step == QLatin1String("attach")) {
            api->attachBleForOta(link.get());
        } else if (step == QLatin1String("idle")) {
            checkIdle();
        } else if (step.startsWith(QLatin1String("= "))) {
            QCOMPARE(transfers(link->commands).join(' '), step.mid(2));
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
        // Each completed step ends settled, so a following "= ..." sees all that the step caused
        // and not a half-way state.
        settle();
    }

private slots:

    void init()
    {
        results.clear();
        setUpApi();
        link->holdTransfers = true;
        link->flightsListReply = QStringLiteral("csv");
        // A request for flight 0 gets the record numbered 99, which tells the latest flight apart
        // from its own key. 42 and 98 are left out, so requests for them fail.
        for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 99})
            link->flights.insert(n, flight(n == 0 ? 99 : n));
        api->attachBleForOta(link.get());
    }
    void cleanup()
    {
        tearDownApi();
        settle();
    }

    // A Bluetooth-only session. Steps: "A: flight 7" / "A: flight" (the latest) /
    // "A: list" / "A: list!" (forced) start caller A; "release" lets the oldest
    // held transfer answer; "wait N" moves the clock N ms; "= ..." checks the
    // transfers so far; "idle" that nothing is in hand or queued; prefetch,
    // abort, resume, clear, attach.
    void queueScenarios_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("transfers");
        QTest::addColumn<QStringList>("received"); // caller=result, by caller

        // A's answer is numbered 99 but stored under flight 0. B asks for the latest again and is
        // served from the cache; C asks for 99 by number and causes a second transfer.
        QTest::newRow("latest is flight 0, cached apart from its number")
            << QStringList{"A: flight", "release", "B: flight", "C: flight 99", "release"} << "f0 f99"
            << QStringList{"A=f99", "B=f99", "C=f99"};
        // Flight 1 is in hand and 2 to 4 wait. A's request drops those three, but the pause after
        // a prefetched flight still holds: nothing at 299 ms, f7 at 300 ms.
        QTest::newRow("user flight overtakes three queued prefetches")
            << QStringList{"prefetch 1,2,3,4", "A: flight 7", "= f1", "release", "= f1", "wait 299", "= f1",
                           "wait 1", "= f1 f7", "release"}
            << "f1 f7" << QStringList{"A=f7"};
        // After f2 nothing is left to prefetch, so no pause is running and A's flight 5 goes out
        // without a wait step.
        QTest::newRow("300 ms between prefetched flights, none after the last")
            << QStringList{"prefetch 1,2", "release", "wait 299", "= f1", "wait 1", "release", "A: flight 5",
                           "release"}
            << "f1 f2 f5" << QStringList{"A=f5"};
        // A's list was queued before B's flight and still goes second: a user's flight is taken
        // ahead of a user's list.
        QTest::newRow("list behind a running prefetch, then a flight: the flight first")
            << QStringList{"prefetch 1", "A: list", "B: flight 7", "release", "wait 300", "release", "release"}
            << "f1 f7 list" << QStringList{"A=csv", "B=f7"};
        QTest::newRow("two lists while a transfer runs: the logger is asked once")
            << QStringList{"A: flight 3", "B: list", "C: list", "release", "release"} << "f3 list"
            << QStringList{"A=f3", "B=csv", "C=csv"};
        // After flight 3 is cached, "3,," queues nothing. Then 1 is in hand and 2 waits, so "2,3,"
        // adds nothing either: 2 is queued, 3 is cached and the last id is empty.
        QTest::newRow("cached, queued and empty ids add nothing")
            << QStringList{"A: flight 3", "release", "prefetch 3,,", "= f3", "idle", "prefetch 1,2", "prefetch 2,3,",
                           "release", "wait 300", "release", "idle"}
            << "f3 f1 f2" << QStringList{"A=f3"};
        // A user's list goes ahead of flight 2 but does not drop it, as a user's flight would. No
        // wait step stands between the list and f2, since the pause follows prefetched flights and
        // not a user's transfer.
        QTest::newRow("a user list keeps the queued flight prefetches")
            << QStringList{"prefetch 1,2", "A: list", "release", "wait 300", "release", "release"}
            << "f1 list f2" << QStringList{"A=csv"};
        // The abort drops 2 and 3 and turns 4 away, while flight 1 ends normally, so A gets it
        // from the cache without a second f1. B's flight is still fetched. Resuming asks for the
        // list and does not bring back the dropped flights.
        QTest::newRow("abort during a prefetch: it ends and fills the cache; users still served")
            << QStringList{"prefetch 1,2,3", "abort", "release", "wait 600", "= f1", "prefetch 4", "A: flight 1",
                           "B: flight 5", "release", "= f1 f5", "resume", "release", "wait 600"}
            << "f1 f5 list" << QStringList{"A=f1", "B=f5"};
        QTest::newRow("cached list over Bluetooth; a forced refresh asks again")
            << QStringList{"A: list", "release", "B: list", "= list", "C: list!", "release"} << "list list"
            << QStringList{"A=csv", "B=csv", "C=csv"};
        QTest::newRow("a failed transfer reaches its caller and is not cached")
            << QStringList{"A: flight 42", "release", "B: flight 42", "release"} << "f42 f42"
            << QStringList{"A=!TimeoutException: Sin respuesta a flight_telemetry",
                           "B=!TimeoutException: Sin respuesta a flight_telemetry"};
        // The pause applies after a failed prefetch too. A then gets flight 1 from the cache, so
        // f1 appears once.
        QTest::newRow("a failed prefetch is dropped, the next one follows")
            << QStringList{"prefetch 42,1", "release", "wait 300", "release", "A: flight 1"} << "f42 f1"
            << QStringList{"A=f1"};
        // Only A's transfer has reached the link when the data is cleared. B and C are still
        // waiting and fail at once, without a command of their own.
        QTest::newRow("clearing fails the queued caller; the running one still gets its flight")
            << QStringList{"A: flight 1", "B: flight 2", "C: list", "clear", "release"} << "f1"
            << QStringList{"A=f1", "B=!Bad state: " + DeviceFailureTexts::disconnected,
                           "C=!Bad state: " + DeviceFailureTexts::disconnected};
        // A transfer that outlives its session must not fill the next one's cache.
        QTest::newRow("a late list stays out of the next session's cache")
            << QStringList{"A: list", "clear", "attach", "release", "B: list", "release"} << "list list"
            << QStringList{"A=csv", "B=csv"};
        // A's flight is released after the new session began, so A receives it but C has to fetch
        // flight 1 again. B was still queued at the clearing and fails.
        QTest::newRow("a late transfer stays out of the next session's cache")
            << QStringList{"A: flight 1", "B: list", "clear", "attach", "release", "C: flight 1", "release",
                           "D: list", "release"}
            << "f1 f1 list" << QStringList{"A=f1", "B=!Bad state: " + DeviceFailureTexts::disconnected, "C=f1", "D=csv"};
    }

    void queueScenarios()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, transfers);
        QFETCH(QStringList, received);
        for (const QString &step : steps) {
            runStep(step);
            // A failed check inside runStep() returns from that helper alone, so without this test
            // the remaining steps would run on.
            if (QTest::currentTestFailed())
                return;
        }
        // The leading "::" is needed because the fetched column of the same name hides the
        // function.
        QCOMPARE(::transfers(link->commands).join(' '), transfers);
        QStringList got;
        for (auto it = results.cbegin(); it != results.cend(); ++it)
            got << it.key() + QLatin1Char('=') + it.value();
        QCOMPARE(got, received);
        QCOMPARE(link->heldTransfers(), 0);
        checkIdle();
    }

    // The queue on its own over the fake link: a user request goes before the
    // queued prefetches, a pause drops them and refuses new ones, a result of
    // an earlier session stays out of the caches, failAll answers every caller.
    void queueOnItsOwn()
    {
        DeviceSession session;
        std::optional<QString> listCache;
        QMap<QString, FlightDataMap> flightCache;
        // The queue writes into the two caches and uses the session, so all three are declared
        // before it and outlive it. The link is asked for through a function and not passed in
        // directly.
        DownloadQueue queue(clock, session, {listCache, flightCache}, [this] { return link.get(); });

        queue.prefetch({"1", "2", "3"});
        settle();
        QCOMPARE(queue.size(), 2); // flight 1 is in hand
        // This request drops the waiting flights 2 and 3. With the list added next, the size is 2
        // again, but both entries now belong to users.
        start(QStringLiteral("A"), queue.flight("7"));
        start(QStringLiteral("B"), queue.flightsList(false));
        QVERIFY(queue.isQueued(DlRequest::kFlightsList) && queue.isQueued(QStringLiteral("7")));
        QCOMPARE(queue.size(), 2); // the user requests; the prefetches behind them went
        // The pause leaves the two user requests in place; the size stays 2 because flight 4 and
        // the list are both refused.
        queue.pause();
        queue.prefetch({"4"});
        queue.prefetchList();
        QCOMPARE(queue.size(), 2);

        // A new session begins while flight 1 is still running for the old one. The session has to
        // change before the release, or the result would count as current and be cached.
        session.start();
        link->release(); // flight 1 answers for the old session
        settle();
        QVERIFY(!flightCache.contains("1"));
        queue.failAll(QStringLiteral("gone"));
        settle();
        QCOMPARE(results.value("A"), QStringLiteral("!Bad state: gone"));
        QCOMPARE(results.value("B"), QStringLiteral("!Bad state: gone"));
        QCOMPARE(queue.size(), 0);
        // The worker is still in its pause although the queue is empty. Once the time is up it
        // finds nothing to do and ends, which isRunning() then shows.
        clock.advance(DownloadQueue::kPrefetchPause); // the worker's pause after flight 1
        settle();
        QVERIFY(!queue.isRunning());

        queue.resume();
        queue.prefetch({"5"});
        link->release();
        settle();
        // Flight 5 was asked for and answered within one session, so this time the result is
        // cached.
        QVERIFY(flightCache.contains("5"));
        QCOMPARE(::transfers(link->commands).join(' '), QStringLiteral("f1 f5"));
        QVERIFY(!queue.isRunning());
    }

    // The background prefetch of a session: the list, then the last flight when
    // it has a number above 0; a pause only lifted by a new session or resume.
    void sessionPrefetchRules()
    {
        link->holdTransfers = false;
        const auto fetched = [&] {
            // The transfers alone: a loss of the link has the logger's state read again.
            QStringList out;
            for (const QString &c : link->commands) {
                if (c == QLatin1String("flights_list") || c.startsWith(QLatin1String("flight_telemetry ")))
                    out << c;
            }
            return ::transfers(out).join(' ');
        };
        // The last flight is numbered 0, so the list is the one thing fetched.
        blockingWait(api->loadFromBle(link.get(), {}, {{"FLTnum", "0"}}, {}));
        settle();
        QCOMPARE(fetched(), QStringLiteral("list"));

        // Loading again starts a new session, which lifts this pause without a resume. The list is
        // fetched a second time because the earlier one belonged to the old session.
        api->abortPrefetch();
        blockingWait(api->loadFromBle(link.get(), {}, {{"FLTnum", "5"}}, {}));
        settle();
        QCOMPARE(fetched(), QStringLiteral("list list f5"));

        // Resumed while the link is down: nothing is queued.
        api->abortPrefetch();
        // With the link down the resume still uses up the pause. The later resume, with the link
        // up again, therefore has nothing to lift and starts no transfer.
        link->setState(BleConnState::disconnected, true);
        api->resumePrefetch();
        settle();
        QCOMPARE(fetched(), QStringLiteral("list list f5"));
        // Resumed without a pause: nothing either.
        link->setState(BleConnState::connected, true);
        api->resumePrefetch();
        settle();
        QCOMPARE(fetched(), QStringLiteral("list list f5"));
        checkIdle();
    }

    void prefetchOnlyInABluetoothOnlySession()
    {
        link->holdTransfers = false;
        api->setDeviceIp(server->address());
        api->prefetchFlights({"1"});
        // First an address was set, now there is none but the link is only connecting. Either
        // condition alone is enough to refuse a prefetch, and neither flight is kept for later.
        link->state = BleConnState::connecting;
        api->setDeviceIp(QString());
        api->prefetchFlights({"2"});
        settle();
        QVERIFY(link->commands.isEmpty());
        checkIdle();
    }

    // The progress object stays the same per transport and follows the link's bytes.
    void progressNotifier()
    {
        IntValueNotifier *ble = api->fetchProgressNotifier();
        QVERIFY(ble);
        QVERIFY(ble != &api->wifiProgress());
        QSignalSpy spy(ble, &IntValueNotifier::valueChanged);
        link->setProgress(512);
        QCOMPARE(ble->value(), 512);
        api->attachBleForOta(link.get());
        QCOMPARE(api->fetchProgressNotifier(), ble);
        api->setDeviceIp(server->address());
        QCOMPARE(api->fetchProgressNotifier(), &api->wifiProgress());
        api->setDeviceIp(QString());
        api->clearDeviceData();
        QCOMPARE(api->fetchProgressNotifier(), nullptr);
        link->setProgress(700); // detached: no longer followed
        QCOMPARE(ble->value(), 512);
        // The one change counted is 0 to 512; the 700 sent while detached raised no signal. This
        // is checked before attaching again, which moves the value to 700.
        QCOMPARE(spy.count(), 1);
        // Attached again: it starts from the link's count.
        api->attachBleForOta(link.get());
        QCOMPARE(api->fetchProgressNotifier(), ble);
        QCOMPARE(ble->value(), 700);
    }

    void wifiListCachedPerAddress()
    {
        FakeLoggerHttp other;
        server->on("/FLT_records.txt", FakeLoggerHttp::text("one"));
        other.on("/FLT_records.txt", FakeLoggerHttp::text("two"));
        api->setDeviceIp(server->address());
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("one"));
        api->setDeviceIp(other.address());
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("two"));
        // Only the list of the latest address is kept. Coming back to the first server therefore
        // costs a second request, and the two calls after it are served from the cache: two
        // requests here, one at the other server.
        api->setDeviceIp(server->address());
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("one"));
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("one"));
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("one"));
        QCOMPARE(server->requestCount(), 2);
        QCOMPARE(other.requestCount(), 1);
        QVERIFY(link->commands.isEmpty());
    }

    // Wi-Fi first; Bluetooth when it fails and the link is up (the list) or can
    // be brought up again (a flight).
    void wifiFallback_data()
    {
        QTest::addColumn<bool>("list");
        QTest::addColumn<QString>("linkState"); // up, remembered, forgotten, failing reconnect
        QTest::addColumn<QString>("transfers");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("logLine");

        const QString wifiError = QStringLiteral("!Exception: Network error getting flight logs CSV: The reply has status 500");
        const QString flightError = QStringLiteral("!Exception: Network error getting flight data: The reply has status 500");
        QTest::newRow("list, link up") << true << "up" << "list" << "csv"
                                       << "WiFi list fetch failed (" + wifiError.mid(1) + ") — fallback a BLE";
        QTest::newRow("list, link down and remembered") << true << "remembered" << "" << wifiError << "";
        QTest::newRow("flight, link up") << false << "up" << "f7" << "f7"
                                         << "WiFi flight fetch failed (" + flightError.mid(1) + ") — fallback a BLE";
        QTest::newRow("flight, reconnects first") << false << "remembered" << "ensure_connected f7" << "f7"
                                                  << "ApiService: BLE link down — reconnecting before the request";
        QTest::newRow("flight, nothing remembered") << false << "forgotten" << "" << flightError << "";
        // The caller gets the original Wi-Fi error. Why the reconnect failed is told in the log
        // alone.
        QTest::newRow("flight, reconnect fails")
            << false << "failing" << "ensure_connected" << flightError
            << "ApiService: BLE reconnect failed (Bad state: " + BleFailureTexts::reconnectFailed + ")";
    }

    void wifiFallback()
    {
        QFETCH(bool, list);
        QFETCH(QString, linkState);
        QFETCH(QString, transfers);
        QFETCH(QString, result);
        QFETCH(QString, logLine);
        link->holdTransfers = false;
        server->on("/FLT_records.txt", FakeLoggerHttp::text("", 500));
        server->on("/structsaved.json", FakeLoggerHttp::text("", 500));
        api->setDeviceIp(server->address());
        // Each word sets three things: "remembered" is down but can reconnect, "forgotten" is down
        // with no reconnect to try, and "failing" tries to reconnect without success.
        if (linkState != QLatin1String("up"))
            link->state = BleConnState::disconnected;
        link->reconnect = linkState != QLatin1String("forgotten");
        link->reconnectSucceeds = linkState != QLatin1String("failing");

        QString got;
        try {
            got = list ? blockingWait(api->getAllFlightRecordsCsv(false))
                       : QStringLiteral("f") + QString::number(blockingWait(api->getFlightData("7")).value("FLTnum").toInt());
        } catch (const std::exception &e) {
            got = QStringLiteral("!") + failureText(e);
        }
        QCOMPARE(got, result);
        QCOMPARE(::transfers(link->commands).join(' '), transfers);
        QCOMPARE(server->requestCount(), 1);
        if (!logLine.isEmpty())
            QVERIFY2(log->lines().contains(logLine), qPrintable(log->lines().join('\n')));
        // A failure never enters a cache; a Bluetooth list leaves the Wi-Fi list's address alone.
        server->on("/FLT_records.txt", FakeLoggerHttp::text("wifi list"));
        // The number 8 differs from the 7 that was asked for, so the answer can only come from
        // this new reply and not from a flight cached earlier. The check is skipped for flights
        // that Bluetooth delivered.
        server->on("/structsaved.json", FakeLoggerHttp::json(R"({"FLTnum":8})"));
        if (list)
            QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("wifi list"));
        else if (result.startsWith('!'))
            QCOMPARE(blockingWait(api->getFlightData("7")).value("FLTnum").toInt(), 8);
    }

    void noAddressNoLink()
    {
        link->state = BleConnState::disconnected;
        link->reconnect = false;
        QCOMPARE(failureOf(api->getAllFlightRecordsCsv(false)),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QCOMPARE(failureOf(api->getFlightData("3")),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QVERIFY(link->commands.isEmpty());
        // Remembered: a flight reconnects, the list does not.
        link->reconnect = true;
        link->holdTransfers = false;
        QCOMPARE(failureOf(api->getAllFlightRecordsCsv(false)),
                 QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link"));
        QCOMPARE(blockingWait(api->getFlightData("3")), flight(3));
        // The list call before this left no command, so the reconnect belongs to the flight
        // request alone.
        QCOMPARE(link->commands, (QStringList{"ensure_connected", "flight_telemetry 3"}));
    }

    // A Wi-Fi reply that arrives after the session was cleared reaches its
    // caller but fills no cache of the next session.
    void lateWifiReplyStaysOutOfTheCache()
    {
        FakeLoggerHttp::Reply held = FakeLoggerHttp::text("old list");
        held.hold = true;
        server->on("/FLT_records.txt", held);
        api->setDeviceIp(server->address());
        start(QStringLiteral("A"), api->getAllFlightRecordsCsv(false));
        // The request has to be at the server before the data is cleared; otherwise the reply
        // would not be late. This waits in real time because the request goes over a real socket.
        QTRY_COMPARE(server->requestCount(), 1);
        api->clearDeviceData();
        server->release();
        QTRY_COMPARE(results.value("A"), QStringLiteral("old list"));
        server->on("/FLT_records.txt", FakeLoggerHttp::text("new list"));
        // No address was set again, so clearing the data keeps the address in use.
        QCOMPARE(blockingWait(api->getAllFlightRecordsCsv(false)), QStringLiteral("new list"));
    }

    // The worker is one detached task: the service may go while it waits.
    void serviceDestroyedWhileTransferRuns()
    {
        start(QStringLiteral("A"), api->getFlightData("1"));
        start(QStringLiteral("B"), api->getFlightData("2"));
        settle();
        // B is still queued and fails as soon as the service goes. A's transfer is already on the
        // link, which outlives the registry, so A gets its flight after the release. From here on
        // api must not be used.
        registry.reset();
        settle();
        QCOMPARE(results.value("B"), "!Bad state: " + DeviceFailureTexts::disconnected);
        link->release();
        settle();
        QCOMPARE(results.value("A"), QStringLiteral("f1"));
    }
};

QTEST_GUILESS_MAIN(DownloadQueueTest)
#include "tst_download_queue.moc"
