// The chart screen's load without a renderer: the opener's map, the fetch from
// the fake logger on loopback, failures, the way home, and results that come
// too late, on the manual clock.
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/blocking_wait.h"
#include "support/flight_json.h"

#include "flows/chart/chart_load.h"
#include "services/device/api_service.h"
#include "utils/failures.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Flights built here differ only in FLTnum, so comparing whole objects tells which flight was
// shown. The single record has the five columns of data version 200.
QJsonObject flight(int number)
{
    return QJsonObject{{"FLTnum", number},
                       {"data_ver", 200},
                       {"takeoff_localsecs", 1700000000},
                       {"records", QJsonArray{QJsonArray{0, 0, 10, 1000, 10000}}}};
}

// A load on a registry with the manual clock, recording what it tells its renderer.
struct Fixture {
    // Members are destroyed in reverse order, so the load goes before the logger, the registry and
    // the clock. The registry is given the clock's address, so the clock must stay declared above
    // it.
    ManualClock clock;
    ServiceRegistry registry;
    FakeLoggerHttp logger;
    std::unique_ptr<ChartLoad> load;
    QList<QJsonObject> shown;
    QList<std::exception_ptr> failures;

    explicit Fixture(bool wifi = true)
    {
        registry.setClock(&clock);
        // Without this address a fetch cannot reach the fake logger, and its request count stays
        // 0.
        if (wifi)
            api().setDeviceIp(logger.address());
    }
    ApiService &api() { return registry.get<ApiService>(); }

    // Replaces any earlier load. The callbacks are set after construction, so call this before
    // load(); they capture this, so the fixture must stay where it is.
    void open(std::optional<QJsonObject> given, std::optional<QString> id, std::optional<QStringList> ids = {})
    {
        load = std::make_unique<ChartLoad>(api(), std::move(given), std::move(id), QStringLiteral("Last flight"),
                                           std::move(ids));
        load->showFlight = [this](const FlightDataMap &map) { shown << map.toJsonObject(); };
        load->showFailure = [this](const std::exception_ptr &failure) { failures << failure; };
    }
    // Serves flight n for "flight=n".
    void serveFlights(bool hold = false)
    {
        // The number comes from the query itself: "flight=4" split at '=' gives "4", then 4. With
        // hold set, the reply waits for logger.release(), which lets a test look at a fetch under
        // way.
        logger.on(QStringLiteral("/structsaved.json"), [hold](const FakeLoggerHttp::Request &r) {
            FakeLoggerHttp::Reply reply =
                FakeLoggerHttp::json(flightJson(flight(QString::fromLatin1(r.query).section(u'=', 1).toInt())));
            reply.hold = hold;
            return reply;
        });
    }
    int returnsHome() { return int(api().returnHomeRequests().value()); }
};

} // namespace

// Qt Test runs the private slots in the order declared, and failures() once per row of
// failures_data(). Each test builds its own Fixture, so no clock, logger or result carries over.
class ChartLoadTest : public QObject {
    Q_OBJECT
private slots:
    void givenMapServesItsFlightWithoutTheLogger();
    void fetchShowsTheFlightAndCountsItsBytes();
    void failures_data();
    void failures();
    void aMapTheRendererCannotDrawFailsTheLoad();
    void aLaterLoadDropsTheEarlierResult();
    void aLoadWhoseOwnerWentShowsNothing();
};

void ChartLoadTest::givenMapServesItsFlightWithoutTheLogger()
{
    Fixture f(false);
    f.open(flight(12), QStringLiteral("12"), QStringList{"12", "11"});
    QVERIFY(!f.load->hasOutcome());
    blockingWait(f.load->load());
    QCOMPARE(f.shown, QList<QJsonObject>{flight(12)});
    QCOMPARE(f.load->flightData(), std::optional(flight(12)));
    QVERIFY(f.load->dateLabel().has_value());
    QVERIFY(!f.load->isFetching());
    QCOMPARE(f.logger.requestCount(), 0);
    // Another flight needs the logger, which is out of reach here.
    QVERIFY(f.load->select(1));
    // Selecting another flight clears the earlier outcome and its date at once, before load()
    // runs.
    QVERIFY(!f.load->hasOutcome() && !f.load->dateLabel());
    blockingWait(f.load->load());
    QCOMPARE(f.failures.size(), 1);
    // Stepping back serves the given map again.
    QVERIFY(f.load->select(0));
    QVERIFY(!f.load->failure());
    blockingWait(f.load->load());
    // Two shows, both of the given map: the failed load in between added none.
    QCOMPARE(f.shown.size(), 2);
    // The list holds two ids, so index 2 is past its end: select() refuses and the selection stays
    // on "12".
    QVERIFY(!f.load->select(2));
    QCOMPARE(f.load->flightId(), std::optional<QString>(QStringLiteral("12")));
}

void ChartLoadTest::fetchShowsTheFlightAndCountsItsBytes()
{
    Fixture f;
    f.serveFlights(true);
    f.open(std::nullopt, QStringLiteral("4"), QStringList{"5", "4", "3"});
    // The spy is attached before load(), so the change that marks the start of the fetch is
    // counted as the first.
    QSignalSpy changed(f.load.get(), &ChartLoad::changed);
    auto task = f.load->load();
    QVERIFY(f.load->isFetching());
    QCOMPARE(changed.count(), 1);
    QTRY_COMPARE(f.logger.requestCount(), 1);
    QCOMPARE(f.logger.requests().first().query, QByteArray("flight=4"));
    QCOMPARE(f.load->byteText(), QString());
    // The counter is set by hand while the reply is held: 1536 / 1024 gives 1.5 KB, and the new
    // value raises the second change.
    f.api().wifiProgress().setValue(1536);
    QCOMPARE(f.load->byteText(), QStringLiteral("1.5 KB"));
    QCOMPARE(changed.count(), 2);
    f.logger.release();
    blockingWait(std::move(task));
    QCOMPARE(f.shown, QList<QJsonObject>{flight(4)});
    QVERIFY(!f.load->isFetching());
    QCOMPARE(f.load->byteText(), QString()); // the counter goes with the fetch
    QCOMPARE(f.load->titleText(QStringLiteral("Flight Number")).section(u' ', 0, 2), QStringLiteral("Flight Number 4"));
    // After a successful fetch the full delay passes without a request to go home.
    f.clock.advance(ApiService::kReturnHomeDelay);
    QCOMPARE(f.returnsHome(), 0);
}

void ChartLoadTest::failures_data()
{
    QTest::addColumn<bool>("wifi");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("lostLink");
    // The status of this row plays no part, since no request arrives.
    QTest::newRow("logger out of reach: home") << false << 200 << true;
    QTest::newRow("HTTP error: the user may step on") << true << 500 << false;
    QTest::newRow("not JSON: the user may step on") << true << 200 << false;
}

void ChartLoadTest::failures()
{
    QFETCH(bool, wifi);
    QFETCH(int, status);
    QFETCH(bool, lostLink);
    Fixture f(wifi);
    // The same body serves both HTTP rows: status 500 fails as an error reply, status 200 because
    // "broken" does not parse as JSON.
    f.logger.on(QStringLiteral("/structsaved.json"), FakeLoggerHttp::text("broken", status));
    f.open(std::nullopt, QStringLiteral("5"), QStringList{"6", "5"});
    blockingWait(f.load->load());
    QVERIFY(f.shown.isEmpty());
    QCOMPARE(f.failures.size(), 1);
    // Exception pointers compare equal only when they refer to the same exception object, so the
    // load keeps the very failure it reported.
    QVERIFY(f.load->failure() == f.failures.first());
    QVERIFY(f.load->hasOutcome() && !f.load->flightData() && !f.load->isFetching());
    bool disconnected = false;
    // An exception_ptr does not reveal its type, so it is rethrown to tell a lost link from other
    // failures.
    try {
        std::rethrow_exception(f.load->failure());
    } catch (const DeviceDisconnectedException &) {
        disconnected = true;
    } catch (...) {
    }
    QCOMPARE(disconnected, lostLink);
    QCOMPARE(f.logger.requestCount(), wifi ? 1 : 0);
    // One millisecond short of the delay nothing may happen yet; the next millisecond completes
    // it, and only a lost link then asks for home.
    f.clock.advance(ApiService::kReturnHomeDelay - std::chrono::milliseconds(1));
    QCOMPARE(f.returnsHome(), 0);
    f.clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(f.returnsHome(), lostLink ? 1 : 0);
}

void ChartLoadTest::aMapTheRendererCannotDrawFailsTheLoad()
{
    Fixture f(false);
    f.open(flight(3), QStringLiteral("3"));
    // Replaces the recording callback with one that throws, as a renderer would on a map it cannot
    // draw. The load must turn that into a failure and drop the map.
    f.load->showFlight = [](const FlightDataMap &) { throw FormatException(QStringLiteral("no samples")); };
    blockingWait(f.load->load());
    QCOMPARE(f.failures.size(), 1);
    QVERIFY(!f.load->flightData() && !f.load->dateLabel());
    f.clock.advance(ApiService::kReturnHomeDelay);
    QCOMPARE(f.returnsHome(), 0);
}

void ChartLoadTest::aLaterLoadDropsTheEarlierResult()
{
    Fixture f;
    f.serveFlights(true);
    f.open(flight(9), QStringLiteral("9"), QStringList{"9", "8"});
    // The given map belongs to flight 9 only, so flight 8 has to come from the logger.
    QVERIFY(f.load->select(1));
    auto first = f.load->load();
    QTRY_COMPARE(f.logger.requestCount(), 1);
    // Back to the given flight while flight 8 is still on its way.
    QVERIFY(f.load->select(0));
    blockingWait(f.load->load());
    QCOMPARE(f.shown, QList<QJsonObject>{flight(9)});
    QVERIFY(!f.load->isFetching());
    f.logger.release();
    // Waiting for the first task gives the late reply its chance to do harm; without it the checks
    // below could pass before flight 8 arrived.
    blockingWait(std::move(first));
    QCOMPARE(f.shown, QList<QJsonObject>{flight(9)});
    QCOMPARE(f.load->flightData(), std::optional(flight(9)));
    QCOMPARE(f.load->flightId(), std::optional<QString>(QStringLiteral("9")));
}

void ChartLoadTest::aLoadWhoseOwnerWentShowsNothing()
{
    Fixture f;
    f.serveFlights(true);
    f.open(std::nullopt, QStringLiteral("2"));
    auto task = f.load->load();
    QTRY_COMPARE(f.logger.requestCount(), 1);
    // The load is destroyed while its reply is held. The task outlives it and must finish without
    // calling either callback.
    f.load.reset();
    f.logger.release();
    blockingWait(std::move(task));
    QVERIFY(f.shown.isEmpty() && f.failures.isEmpty());
}

QTEST_MAIN(ChartLoadTest)
#include "tst_chart_load.moc"
