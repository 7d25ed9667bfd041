/*
 * Runs device searches against a fake HTTP logger on loopback, a scripted resolver and interface
 * list, and a clock moved by hand, then checks the device list, the notifications, the log lines
 * and the requests that reached the logger. A new fixture is built before each test row and holds
 * the shared state; tests script the replies first and then call start() or search(). The search
 * task covers resolving and probing, while details steps may outlive it, so a search is complete
 * when the task is done and pendingIps() is empty. Tests of late replies hold one back, interrupt
 * the search, release the reply and settle before checking that nothing changed.
 */
#include "support/log_capture.h"
#include "fakes/fake_discovery_network.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "support/async_drive.h"
#include "support/blocking_wait.h"
#include "support/event_settle.h"
#include "utils/debug_print.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using Reply = FakeLoggerHttp::Reply;
using Request = FakeLoggerHttp::Request;

namespace {

// Accepts connections on an address and never answers: a host that is there but silent.
struct SilentHost {
    QTcpServer server;
    // The sockets belong to the server as its children; the list keeps them so that a test can see
    // that a probe has connected.
    QList<QTcpSocket *> sockets;

    bool listen(const QString &address, quint16 port)
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto *s = server.nextPendingConnection())
                sockets << s;
        });
        return server.listen(QHostAddress(address), port);
    }
};

QByteArray statusJson(const QJsonObject &status)
{
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

} // namespace

// The details() test keeps values of these types in data columns, which QTest stores and fetches
// by meta-type.
Q_DECLARE_METATYPE(QJsonObject)
Q_DECLARE_METATYPE(Reply)

class MdnsDiscoveryTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Declared before the registry and the service, which are both handed this clock: members
        // are destroyed in reverse order, so the clock outlives them.
        ManualClock clock;
        QTemporaryDir dir;
        ServiceRegistry registry;
        FakeLoggerHttp logger;
        // Shared with the fake network that the service owns. A test can therefore still change
        // the answers, and read which names were looked up, after the service is built.
        std::shared_ptr<FakeDiscoveryNetwork::Script> net = std::make_shared<FakeDiscoveryNetwork::Script>();
        // A pointer, so that a test can destroy the service in mid-search while the clock, the
        // registry and the logger stay alive.
        std::unique_ptr<MdnsDiscoveryService> discovery;
        // Both pointers refer to services owned by the registry and are valid as long as it is.
        ApiService *api = nullptr;
        SettingsService *settings = nullptr;
        // Pilots by serial, for the lookup the service is handed.
        QMap<QString, QJsonObject> pilots;
        // Serials in the order they were asked for, including those without a pilot and those
        // whose lookup throws.
        QStringList pilotLookups;
        bool pilotLookupThrows = false;

        Fixture()
        {
            // The clock and the preferences go into the registry before the first service is asked
            // for, so that services built on request can find them.
            registry.setClock(&clock);
            // The file lies in the fixture's own temporary directory, so a competition chosen in
            // one row cannot reach the next row or the user's real settings.
            registry.set<PreferencesStore>(std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("p.ini"))));
            api = &registry.get<ApiService>();
            settings = &registry.get<SettingsService>();
            // Waits in real time with the event loop running. A timeout is just logged:
            // construction goes on, and the test then runs with settings that are not loaded.
            if (!QTest::qWaitFor([this] { return settings->isLoaded(); }, 5000))
                qWarning("settings did not load");
            net->port = logger.port();
            // The computer's address on the logger's network; its address 1 is the fake logger.
            net->interfaces = FakeDiscoveryNetwork::interfaces({QStringLiteral("127.0.0.2")});
            discovery = std::make_unique<MdnsDiscoveryService>(clock, std::make_unique<FakeDiscoveryNetwork>(net),
                                                               QStringLiteral("logger.test"));
            // Stands in for the competition's pilot list: a serial found in the map gives its
            // pilot, an unknown one gives nullopt. The lambda captures the fixture, which owns the
            // service and so outlives it.
            discovery->setPilotLookup([this](ApiService &, const QString &serial, const QString &) -> std::optional<QJsonObject> {
                pilotLookups << serial;
                if (pilotLookupThrows)
                    throw GeneralException(QStringLiteral("pilot list broken"));
                if (pilots.contains(serial))
                    return pilots.value(serial);
                return std::nullopt;
            });
        }

        ~Fixture()
        {
            // A lookup scripted to hang ends while the service that still
            // waits on it exists (the real resolver always answers at last).
            net->hangingLookup.complete(QList<NetworkAddress>());
            // Lets whatever waited on the lookup run to its end now, before the members are
            // destroyed.
            settleEvents();
        }

        // The form in which the service reports an address in devices() and pendingIps(): host and
        // port, not the bare host.
        QString loggerIp() const { return QStringLiteral("127.0.0.1:%1").arg(logger.port()); }

        // The status reply serves two requests of a search: the probe that recognises the logger
        // and the details step that reads it again.
        void serve(const QJsonObject &status, const QByteArray &config = "NameInKesto: Blue Glider\n")
        {
            logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(statusJson(status)));
            logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text(config));
        }

        // The status request of the details step is held back until release().
        void serveWithDetailsHeld(const QJsonObject &status)
        {
            // Sets the configuration reply too; the status reply it sets is replaced by the
            // handler below.
            serve(status);
            logger.on(QStringLiteral("getFlashStatus"), [this, status](const Request &) {
                Reply r = FakeLoggerHttp::json(statusJson(status));
                // The request being answered is already counted here. The probe sees 1 and is
                // answered at once; the details request sees 2 and is held.
                r.hold = statusRequests() > 1;
                return r;
            });
        }

        // Counts probes and details requests alike. With one logger, 1 means it was probed and 2
        // means its details step has begun.
        int statusRequests() const
        {
            return int(std::count_if(logger.requests().cbegin(), logger.requests().cend(),
                                     [](const Request &r) { return r.path == "/getFlashStatus"; }));
        }

        // Returns without waiting for the search. The task can be done while a details step still
        // waits for a reply, so isDone() alone does not mean that the list is final.
        std::unique_ptr<DrivenTask<void>> start()
        {
            return std::make_unique<DrivenTask<void>>(discovery->startDiscovery(*api, *settings));
        }

        // Runs a search and waits for the probe loop and every details step to end.
        void search()
        {
            auto task = start();
            // The 10 seconds are real time, not the manual clock. On a timeout QVERIFY marks the
            // test as failed but returns from this helper only, so the caller's next lines still
            // run.
            QVERIFY(QTest::qWaitFor([&] { return task->isDone() && discovery->pendingIps().isEmpty(); }, 10000));
        }

        // One full request round trip on loopback: replies written before it
        // have reached their readers by the time it returns.
        void settle()
        {
            // A second server, so that this request does not add to the logger's request count
            // that tests compare afterwards.
            FakeLoggerHttp other;
            other.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("x"));
            blockingWait(api->getAltrovaConfigForIp(other.address()), 10s);
            // Handles events that the last reply left in the queue.
            QCoreApplication::processEvents();
        }
    };

    std::unique_ptr<Fixture> f;
    std::optional<LogCapture> m_log; // one per test

private slots:
    void init()
    {
        // In place before the fixture builds its services, so that their log lines are captured as
        // well.
        m_log.emplace();
        f = std::make_unique<Fixture>();
    }
    // QTest calls this after a failed test too, so a lookup left hanging is ended there as well.
    void cleanup() { f.reset(); }

    // The rule under test: resolved IPv4 addresses come first in their given order, then each
    // usable interface address with its last part set to 1, and an address already in the list is
    // not added again.
    void candidates_data()
    {
        QTest::addColumn<QStringList>("resolved");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("joined to the logger's access point")
            << QStringList() << QStringList{"192.168.4.2"} << QStringList{"192.168.4.1"};
        QTest::newRow("resolved first, then each network's address 1")
            << QStringList{"10.20.30.40"} << QStringList{"192.168.4.2", "172.16.5.9"}
            << QStringList{"10.20.30.40", "192.168.4.1", "172.16.5.1"};
        QTest::newRow("a repeat keeps its first place")
            << QStringList{"192.168.4.1", "10.0.0.8", "192.168.4.1"} << QStringList{"10.0.0.3", "192.168.4.7"}
            << QStringList{"192.168.4.1", "10.0.0.8", "10.0.0.1"};
        QTest::newRow("two addresses of one network") << QStringList() << QStringList{"10.0.0.7", "10.0.0.9"}
                                                      << QStringList{"10.0.0.1"};
        QTest::newRow("loopback interface left out")
            << QStringList() << QStringList{"lo:127.0.0.1", "lo:::1", "10.1.1.5"} << QStringList{"10.1.1.1"};
        // Covers both families: 169.254.x.x for IPv4 and fe80:: for IPv6.
        QTest::newRow("link-local left out")
            << QStringList() << QStringList{"169.254.12.7", "fe80::1c2d", "10.1.1.5"} << QStringList{"10.1.1.1"};
        QTest::newRow("IPv6 gives no candidate")
            << QStringList{"2001:db8::5", "10.9.9.9"} << QStringList{"2001:db8::7", "::ffff:10.2.3.4"}
            << QStringList{"10.9.9.9"};
        // The loopback filter applies to interfaces; an address named by the resolver is taken as
        // it is.
        QTest::newRow("resolved loopback is kept") << QStringList{"127.0.0.1"} << QStringList()
                                                   << QStringList{"127.0.0.1"};
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList();
    }
    void candidates()
    {
        QFETCH(QStringList, resolved);
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, expected);
        QCOMPARE(MdnsDiscoveryService::candidates(FakeDiscoveryNetwork::addresses(resolved),
                                                  FakeDiscoveryNetwork::interfaces(interfaces)),
                 expected);
    }

    // The only candidate is address 1 of the computer's network; the logger
    // there is listed with the details of its status and its configured name.
    void listsLoggerAtNetworkAddressOne()
    {
        f->serve({{"SerialID", "AV2-0007A2"}, {"FirmwareVersion", "4.1.36"}, {"FwType", "0"}});
        QSignalSpy changed(f->discovery.get(), &Notifier::changed);
        auto task = f->start();
        // Nothing has waited for the search yet: the flag must be set by the time start() returns.
        QVERIFY(f->discovery->isSearching());
        QTRY_VERIFY(task->isDone() && f->discovery->pendingIps().isEmpty());

        QCOMPARE(f->net->lookedUp, QStringList{"logger.test"});
        DiscoveredDevice expected;
        expected.ip = f->loggerIp();
        expected.serialId = QStringLiteral("AV2-0007A2");
        expected.firmwareVersion = QStringLiteral("4.1.36");
        expected.displayName = QStringLiteral("Blue Glider");
        QCOMPARE(f->discovery->devices(), QList<DiscoveredDevice>{expected});
        QVERIFY(!f->discovery->isSearching());
        // A lower bound, so a further notification on the way does not break the test.
        QVERIFY(changed.count() >= 3);
        // Probe, details, configuration: nothing else reached the logger.
        QStringList paths;
        for (const Request &r : f->logger.requests())
            paths << QString::fromLatin1(r.path);
        QCOMPARE(paths, (QStringList{"/getFlashStatus", "/getFlashStatus", "/AltrovaConfig"}));
    }

    // The rows fix how a title is chosen. A pilot who owns the logger comes first, then the
    // configured name, then a provisional name made of "My_Av_" and the last four hex digits of
    // the serial, and "Altrova" if there are too few digits.
    void details_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<Reply>("config");
        QTest::addColumn<bool>("competition");
        QTest::addColumn<QJsonObject>("pilot"); // empty: no pilot owns the logger
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("recovery");

        const auto cfg = [](QByteArray text) { return FakeLoggerHttp::text(std::move(text)); };
        // A configuration that is read successfully but has no name line, so the provisional name
        // stays visible in the result.
        const Reply noName = cfg("TimeForConnect: 20\n");
        const QJsonObject plain{{"SerialID", "AV2-0007A2"}, {"FirmwareVersion", "4.1.36"}, {"FwType", "0"}};
        // Builds a status whose firmware type stands under the given key, as text or as a number,
        // to try both spellings and both JSON types.
        const auto withType = [&](const char *key, QJsonValue type) {
            QJsonObject s{{"SerialID", "AV2-0007A2"}, {"FirmwareVersion", "4.1.36"}};
            s.insert(QLatin1String(key), type);
            return s;
        };

        QTest::newRow("configured name") << plain << cfg("NameInKesto: Blue Glider\n") << false << QJsonObject()
                                         << "Blue Glider" << false;
        // The value ends at the second colon and is then trimmed: "  Blue : Wing " becomes "Blue".
        QTest::newRow("name after a further colon is cut")
            << plain << cfg("TimeForConnect: 20\r\nNameInKesto:  Blue : Wing \r\n") << false << QJsonObject()
            << "Blue" << false;
        // A lone CR ends a line, a line without a colon is skipped, and spaces around the key are
        // ignored. Both spellings of the key count and the first match wins, so "Other" is not
        // used.
        QTest::newRow("name line among blank and bare lines, CR breaks")
            << plain << cfg("\r\rjunk\r name_in_kesto : Red Kite \rNameInKesto: Other\r") << false << QJsonObject()
            << "Red Kite" << false;
        // The value is empty once trimmed and counts as no name. The serial AV2-0007A2 ends in
        // 07A2, which gives My_Av_07A2.
        QTest::newRow("empty configured name keeps the provisional one")
            << plain << cfg("name_in_kesto:   \n") << false << QJsonObject() << "My_Av_07A2" << false;
        // A failed configuration request does not cost the logger its place in the list, unlike a
        // failed status request in the details step.
        QTest::newRow("configuration fails: provisional name")
            << plain << FakeLoggerHttp::text("no", 500) << false << QJsonObject() << "My_Av_07A2" << false;
        // ab:cd-12 ef becomes abcd12ef, whose last four digits give 12EF.
        QTest::newRow("serial separators dropped, last four upper-cased")
            << QJsonObject{{"SerialID", "ab:cd-12 ef"}} << noName << false << QJsonObject() << "My_Av_12EF" << false;
        QTest::newRow("exactly four hex digits")
            << QJsonObject{{"SerialID", "XY-12ab"}} << noName << false << QJsonObject() << "My_Av_12AB" << false;
        // Just 1 and 2 are hex digits here, too few for a provisional name.
        QTest::newRow("fewer than four hex digits")
            << QJsonObject{{"SerialID", "XYZ-12G"}} << noName << false << QJsonObject() << "Altrova" << false;
        QTest::newRow("numeric serial in its text form")
            << QJsonObject{{"SerialID", 1234567}} << noName << false << QJsonObject() << "My_Av_4567" << false;
        // A null serial still lists the logger, under the fallback name and without a serial. A
        // reply that lacks the key altogether lists nothing, see replyWithoutSerialListsNothing().
        QTest::newRow("serial null") << QJsonObject{{"SerialID", QJsonValue()}} << noName << false << QJsonObject()
                                     << "Altrova" << false;

        // Recovery mode is recognised by the type FF in either letter case, or by 255 as a number
        // or as text.
        QTest::newRow("FwType FF") << withType("FwType", "FF") << noName << false << QJsonObject() << "My_Av_07A2"
                                   << true;
        QTest::newRow("FwType fF") << withType("FwType", "fF") << noName << false << QJsonObject() << "My_Av_07A2"
                                   << true;
        QTest::newRow("FwType number 255") << withType("FwType", 255) << noName << false << QJsonObject()
                                           << "My_Av_07A2" << true;
        QTest::newRow("fwtype text 255 when FwType is absent")
            << withType("fwtype", "255") << noName << false << QJsonObject() << "My_Av_07A2" << true;
        // With both keys present FwType decides: its 0 stands although fwtype says 255.
        QJsonObject both = withType("FwType", "0");
        both.insert("fwtype", "255");
        QTest::newRow("FwType wins over fwtype") << both << noName << false << QJsonObject() << "My_Av_07A2" << false;
        // The whole value is compared, so 25 does not pass for 255.
        QTest::newRow("FwType 25") << withType("FwType", "25") << noName << false << QJsonObject() << "My_Av_07A2"
                                   << false;
        // The version text alone is enough for recovery, even with an FwType of 0.
        QTest::newRow("firmware version reads recovery")
            << QJsonObject{{"SerialID", "AV2-0007A2"}, {"FirmwareVersion", "Recovery"}, {"FwType", "0"}} << noName
            << false << QJsonObject() << "My_Av_07A2" << true;

        // Gives the pilot rows a configured name to compete with, which shows which of the two
        // wins.
        const Reply named = cfg("NameInKesto: Blue Glider\n");
        QTest::newRow("pilot titles the logger")
            << plain << named << true << QJsonObject{{"LastName", "Novak"}, {"FirstName", "Jan"}} << "Novak, Jan"
            << false;
        // The comma belongs to the title only when both names are there.
        QTest::newRow("pilot without first name: last name alone")
            << plain << named << true << QJsonObject{{"LastName", "Novak"}, {"FirstName", ""}} << "Novak" << false;
        QTest::newRow("pilot without last name: first name alone")
            << plain << named << true << QJsonObject{{"FirstName", "Jan"}} << "Jan" << false;
        // A pilot was found, so the configured name is out of play even though the pilot gives no
        // title: the result is My_Av_07A2, not Blue Glider.
        QTest::newRow("pilot with both names empty keeps the provisional name")
            << plain << named << true << QJsonObject{{"LastName", ""}, {"FirstName", ""}} << "My_Av_07A2" << false;
        // The pilot is in the map, but without a selected competition the lookup is not called at
        // all, as details() checks.
        QTest::newRow("no competition selected: the configured name")
            << plain << named << false << QJsonObject{{"LastName", "Novak"}} << "Blue Glider" << false;
        QTest::newRow("no pilot owns it: the configured name")
            << plain << named << true << QJsonObject() << "Blue Glider" << false;
    }
    void details()
    {
        QFETCH(QJsonObject, status);
        QFETCH(Reply, config);
        QFETCH(bool, competition);
        QFETCH(QJsonObject, pilot);
        QFETCH(QString, name);
        QFETCH(bool, recovery);

        // Must be done before the search starts, since pilots are looked up for the selected
        // competition.
        if (competition)
            blockingWait(f->settings->updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), std::nullopt));
        // The text form the service is expected to use: 1234567 becomes "1234567". A null serial
        // gives "0" here, which no check uses.
        const QString serial = status.value("SerialID").isString() ? status.value("SerialID").toString()
                                                                    : QString::number(status.value("SerialID").toInt());
        // An empty object means that no pilot is entered, so the lookup returns nullopt. A pilot
        // with two empty names is not an empty object and is entered.
        if (!pilot.isEmpty())
            f->pilots.insert(serial, pilot);
        f->logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(statusJson(status)));
        f->logger.on(QStringLiteral("AltrovaConfig"), config);

        f->search();
        QCOMPARE(f->discovery->devices().size(), 1);
        const DiscoveredDevice device = f->discovery->devices().first();
        QCOMPARE(device.displayName, name);
        QCOMPARE(device.isRecovery, recovery);
        QCOMPARE(device.ip, f->loggerIp());
        QVERIFY(!device.ssid);
        if (status.value("SerialID").isNull())
            QVERIFY(!device.serialId);
        else
            QCOMPARE(device.serialId, std::optional<QString>(serial));
        // Without a pilot, asked again once the configured name is read: the
        // competition's pilots may have come meanwhile.
        QStringList lookups;
        if (competition && !status.value("SerialID").isNull())
            lookups = pilot.isEmpty() ? QStringList{serial, serial} : QStringList{serial};
        QCOMPARE(f->pilotLookups, lookups);
        // Also holds for the row whose configuration request fails with 500: that failure leaves
        // no error line.
        QVERIFY(capturedLines().filter(QStringLiteral("Error updating")).isEmpty());
    }

    // The search does not wait for the competition's pilots: a list that comes
    // while a logger's name is read, or after its details, titles it by its
    // pilot; a logger no pilot owns keeps its name.
    void pilotsThatComeLaterTitleTheLogger_data()
    {
        QTest::addColumn<bool>("whileTheNameIsRead");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<QString>("name");
        QTest::newRow("while the name is read") << true << true << "Novak, Jan";
        QTest::newRow("after the details") << false << true << "Novak, Jan";
        QTest::newRow("after the details, no pilot owns it") << false << false << "Blue Glider";
    }
    void pilotsThatComeLaterTitleTheLogger()
    {
        QFETCH(bool, whileTheNameIsRead);
        QFETCH(bool, owned);
        QFETCH(QString, name);
        blockingWait(f->settings->updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), std::nullopt));
        f->serve({{"SerialID", "AV2-0007A2"}});
        Reply config = FakeLoggerHttp::text("NameInKesto: Blue Glider\n");
        // Holding the configuration stops the details step between its two pilot lookups.
        config.hold = whileTheNameIsRead;
        f->logger.on(QStringLiteral("AltrovaConfig"), config);
        const QJsonObject pilot{{"LastName", "Novak"}, {"FirstName", "Jan"}};

        auto task = f->start();
        if (whileTheNameIsRead) {
            QTRY_VERIFY(f->logger.requestCount() >= 3); // the probe, the details' status, the configuration
            // The first lookup has already come back empty. The second, made after the
            // configuration is read, finds this pilot and overrides the name just read.
            f->pilots.insert(QStringLiteral("AV2-0007A2"), pilot);
            f->logger.release();
        }
        QVERIFY(QTest::qWaitFor([&] { return task->isDone() && f->discovery->pendingIps().isEmpty(); }, 10000));
        QCOMPARE(f->discovery->devices().size(), 1);
        if (!whileTheNameIsRead) {
            // Shows that the search ended with the configured name, so a later change of title
            // must come from retitleByPilots().
            QCOMPARE(f->discovery->devices().first().displayName, QStringLiteral("Blue Glider"));
            if (owned)
                f->pilots.insert(QStringLiteral("AV2-0007A2"), pilot);
            f->discovery->retitleByPilots(*f->api, QStringLiteral("17"));
        }
        QCOMPARE(f->discovery->devices().first().displayName, name);
    }

    // A home router answering the status path is not a logger.
    void replyWithoutSerialListsNothing()
    {
        f->serve({{"FirmwareVersion", "1.0"}, {"status", "ok"}});
        f->search();
        QVERIFY(f->discovery->devices().isEmpty());
        // The probe was the one request: without a serial no details step starts and no
        // configuration is read.
        QCOMPARE(f->logger.requestCount(), 1);
    }

    void candidatesAreProbedInOrderOneAtATime()
    {
        // The resolver names a silent host; address 1 of the interface's network is the logger.
        SilentHost silent;
        QVERIFY(silent.listen(QStringLiteral("127.0.1.1"), f->logger.port()));
        f->net->resolve = FakeDiscoveryNetwork::Script::Resolve::answer;
        f->net->resolved = FakeDiscoveryNetwork::addresses({QStringLiteral("127.0.1.1")});
        f->serve({{"SerialID", "AV2-0007A2"}});

        auto task = f->start();
        // Waits until the first probe has connected. Moving the clock earlier would not count
        // towards that probe's timeout.
        QTRY_COMPARE(silent.sockets.size(), 1);
        f->clock.advance(MdnsDiscoveryService::kProbeTimeout - 1ms);
        // Gives a request sent too early the time to arrive, so that the zero below means
        // something.
        f->settle();
        QCOMPARE(f->logger.requestCount(), 0);

        f->clock.advance(1ms);
        QTRY_VERIFY(task->isDone() && f->discovery->pendingIps().isEmpty());
        QCOMPARE(f->discovery->devices().size(), 1);
        QCOMPARE(f->discovery->devices().first().ip, f->loggerIp());
    }

    void resolverGetsFiveSeconds()
    {
        f->net->resolve = FakeDiscoveryNetwork::Script::Resolve::hang;
        f->serve({{"SerialID", "AV2-0007A2"}});

        auto task = f->start();
        // The lookup must have begun before the clock moves, or its time limit would not have
        // started.
        QTRY_COMPARE(f->net->lookedUp.size(), 1);
        f->clock.advance(MdnsDiscoveryService::kResolveTimeout - 1ms);
        f->settle();
        QCOMPARE(f->logger.requestCount(), 0);

        // At kResolveTimeout the search goes on without resolved addresses, and the interface's
        // network still leads to the logger. The hung lookup itself is ended by the fixture's
        // destructor.
        f->clock.advance(1ms);
        QTRY_VERIFY(task->isDone() && f->discovery->pendingIps().isEmpty());
        QCOMPARE(f->discovery->devices().size(), 1);
    }

    // Each source of candidates fails on its own: the other one still finds the logger.
    void failedSourcesOnlySkipThemselves_data()
    {
        QTest::addColumn<bool>("resolverFails");
        QTest::addColumn<bool>("interfacesFail");
        QTest::newRow("resolver fails") << true << false;
        QTest::newRow("interface list fails") << false << true;
    }
    void failedSourcesOnlySkipThemselves()
    {
        QFETCH(bool, resolverFails);
        QFETCH(bool, interfacesFail);
        // The script's resolver fails unless told otherwise, so the first row leaves it alone. In
        // the second row it must name the logger, because the interface list will fail.
        if (!resolverFails) {
            f->net->resolve = FakeDiscoveryNetwork::Script::Resolve::answer;
            f->net->resolved = FakeDiscoveryNetwork::addresses({QStringLiteral("127.0.0.1")});
        }
        f->net->interfacesFail = interfacesFail;
        f->serve({{"SerialID", "AV2-0007A2"}});
        f->search();
        QCOMPARE(f->discovery->devices().size(), 1);
    }

    void failedDetailsDropTheLogger_data()
    {
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<QString>("reason");
        QTest::newRow("second status request fails") << true << "Network error getting flash status for";
        QTest::newRow("pilot lookup fails after listing") << false << "pilot list broken";
    }
    void failedDetailsDropTheLogger()
    {
        QFETCH(bool, statusFails);
        QFETCH(QString, reason);
        f->serve({{"SerialID", "AV2-0007A2"}});
        if (statusFails) {
            // The probe has to succeed, or no details step would start; only requests after the
            // first get the 503.
            f->logger.on(QStringLiteral("getFlashStatus"), [this](const Request &) {
                return f->statusRequests() > 1 ? FakeLoggerHttp::text("busy", 503)
                                               : FakeLoggerHttp::json(R"({"SerialID":"AV2-0007A2"})");
            });
        } else {
            // Without a competition the lookup would not be called and could not throw.
            blockingWait(f->settings->updateCompetition(QStringLiteral("17"), QStringLiteral("Cup"), std::nullopt));
            f->pilotLookupThrows = true;
        }
        QSignalSpy changed(f->discovery.get(), &Notifier::changed);
        f->search();

        QVERIFY(f->discovery->devices().isEmpty());
        const QStringList lines = capturedLines().filter(QStringLiteral("Error updating device details for "));
        // One failure gives one line, which names the address and carries the reason.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Error updating device details for ") + f->loggerIp()
                                          + QStringLiteral(": Exception: ")),
                 qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        // The last notification comes after the logger was dropped.
        QVERIFY(changed.count() >= 3);
    }

    // Details arriving after stopDiscovery, clearDevices or a new search add nothing.
    void staleDetailsAddNothing_data()
    {
        QTest::addColumn<int>("interruption");
        QTest::newRow("stopDiscovery") << 0;
        QTest::newRow("clearDevices") << 1;
    }
    void staleDetailsAddNothing()
    {
        QFETCH(int, interruption);
        f->serveWithDetailsHeld({{"SerialID", "AV2-0007A2"}});
        auto task = f->start();
        // The loop ends although the details reply is still held: it does not wait for details
        // steps.
        QTRY_VERIFY(task->isDone());
        QTRY_COMPARE(f->statusRequests(), 2);
        QCOMPARE(f->discovery->pendingIps(), QSet<QString>{f->loggerIp()});

        if (interruption == 0)
            f->discovery->stopDiscovery();
        else
            f->discovery->clearDevices();
        // Created after the interruption, so notifications from the interruption itself are not
        // counted.
        QSignalSpy changed(f->discovery.get(), &Notifier::changed);
        f->logger.release();
        // First the held reply has to leave the server, then settle() makes sure that the client
        // has read it. Checking earlier would pass without testing anything.
        QTRY_VERIFY(f->logger.allWritten());
        f->settle();

        QVERIFY(f->discovery->devices().isEmpty());
        QCOMPARE(changed.count(), 0);
        // The stale step stopped before reading the configuration.
        QCOMPARE(f->logger.requestCount(), 2);
    }

    // The same at the later waits of a details step: a failing status reply and
    // the configuration request.
    void staleDetailsChangeNothing_data()
    {
        // False holds a failing status reply of the details step, true lets the status through and
        // holds the configuration.
        QTest::addColumn<bool>("atConfiguration");
        QTest::addColumn<int>("interruption");
        QTest::newRow("failing status after stopDiscovery") << false << 0;
        QTest::newRow("failing status after clearDevices") << false << 1;
        QTest::newRow("configuration after stopDiscovery") << true << 0;
        QTest::newRow("configuration after clearDevices") << true << 1;
    }
    void staleDetailsChangeNothing()
    {
        QFETCH(bool, atConfiguration);
        QFETCH(int, interruption);
        const QByteArray status = R"({"SerialID":"AV2-0007A2"})";
        f->logger.on(QStringLiteral("getFlashStatus"), [this, status, atConfiguration](const Request &) {
            // The first status request is the probe, which must succeed in both cases.
            if (atConfiguration || f->statusRequests() == 1)
                return FakeLoggerHttp::json(status);
            Reply r = FakeLoggerHttp::text("busy", 503);
            r.hold = true;
            return r;
        });
        Reply config = FakeLoggerHttp::text("NameInKesto: Late\n");
        config.hold = true;
        f->logger.on(QStringLiteral("AltrovaConfig"), config);

        auto task = f->start();
        QTRY_VERIFY(task->isDone());
        // Probe and details status make 2 requests; the configuration is the third.
        QTRY_COMPARE(f->logger.requestCount(), atConfiguration ? 3 : 2);
        const QList<DiscoveredDevice> listed = f->discovery->devices();
        // A logger is listed once its status is read and before its configuration is, so it is
        // already there in the configuration rows.
        QCOMPARE(listed.size(), atConfiguration ? 1 : 0);

        if (interruption == 0)
            f->discovery->stopDiscovery();
        else
            f->discovery->clearDevices();
        // Taken after the interruption, because the two differ: stopDiscovery keeps a listed
        // logger, clearDevices removes it. The late reply must leave either result as it is.
        const QList<DiscoveredDevice> before = f->discovery->devices();
        const QSet<QString> pendingBefore = f->discovery->pendingIps();
        QSignalSpy changed(f->discovery.get(), &Notifier::changed);
        f->logger.release();
        QTRY_VERIFY(f->logger.allWritten());
        f->settle();

        QCOMPARE(f->discovery->devices(), before);
        // The logger stays with its provisional name; "Late" from the held configuration is not
        // applied.
        if (atConfiguration && interruption == 0)
            QCOMPARE(before.first().displayName, QStringLiteral("My_Av_07A2"));
        QCOMPARE(f->discovery->pendingIps(), pendingBefore);
        QCOMPARE(changed.count(), 0);
        // A request that fails after its search was interrupted is not reported as an error.
        QVERIFY(capturedLines().filter(QStringLiteral("Error updating")).isEmpty());
    }

    // A later search of the same address is not disturbed by the earlier one's late details.
    void newSearchIgnoresTheOldOnesDetails()
    {
        f->serveWithDetailsHeld({{"SerialID", "AV2-0007A2"}});
        auto first = f->start();
        QTRY_COMPARE(f->statusRequests(), 2);
        QTRY_VERIFY(first->isDone());

        // New replies for the second search, sent at once. The reply already held for the first
        // search stays held.
        f->logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(R"({"SerialID":"AV2-0007A2"})"));
        f->logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Second\n"));
        // This can finish while the old reply is still held, so pendingIps() no longer counts the
        // old step even though the address is the same.
        f->search();
        QCOMPARE(f->discovery->devices().size(), 1);
        const int requestsBefore = f->logger.requestCount();

        f->logger.release();
        QTRY_VERIFY(f->logger.allWritten());
        f->settle();
        // The old step went no further than its status request.
        QCOMPARE(f->logger.requestCount(), requestsBefore);
        QCOMPARE(f->discovery->devices().size(), 1);
        QCOMPARE(f->discovery->devices().first().displayName, QStringLiteral("Second"));
        QVERIFY(f->discovery->pendingIps().isEmpty());
    }

    void stopDuringProbeEndsTheLoop()
    {
        SilentHost silent;
        QVERIFY(silent.listen(QStringLiteral("127.0.1.1"), f->logger.port()));
        f->net->resolve = FakeDiscoveryNetwork::Script::Resolve::answer;
        f->net->resolved = FakeDiscoveryNetwork::addresses({QStringLiteral("127.0.1.1")});
        f->serve({{"SerialID", "AV2-0007A2"}});

        auto task = f->start();
        QTRY_COMPARE(silent.sockets.size(), 1);
        // The flag drops at once, while the task may still be waiting for the probe under way.
        f->discovery->stopDiscovery();
        QVERIFY(!f->discovery->isSearching());

        f->clock.advance(MdnsDiscoveryService::kProbeTimeout);
        QTRY_VERIFY(task->isDone());
        f->settle();
        QCOMPARE(f->logger.requestCount(), 0);
        QVERIFY(!f->discovery->isSearching());
    }

    void serviceDestroyedMidSearch_data()
    {
        QTest::addColumn<bool>("duringDetails");
        QTest::newRow("during a probe") << false;
        QTest::newRow("during details") << true;
    }
    void serviceDestroyedMidSearch()
    {
        QFETCH(bool, duringDetails);
        SilentHost silent;
        if (duringDetails) {
            f->serveWithDetailsHeld({{"SerialID", "AV2-0007A2"}});
        } else {
            QVERIFY(silent.listen(QStringLiteral("127.0.1.1"), f->logger.port()));
            f->net->resolve = FakeDiscoveryNetwork::Script::Resolve::answer;
            f->net->resolved = FakeDiscoveryNetwork::addresses({QStringLiteral("127.0.1.1")});
        }
        auto task = f->start();
        if (duringDetails)
            QTRY_COMPARE(f->statusRequests(), 2);
        else
            QTRY_COMPARE(silent.sockets.size(), 1);

        // Comes before the reply and the timeout below, so that whatever was waiting wakes up with
        // the service already gone.
        f->discovery.reset();
        f->logger.release();
        // Ends the probe in the first row, while release() serves the details row. Both are called
        // in both rows.
        f->clock.advance(MdnsDiscoveryService::kProbeTimeout);
        QTRY_VERIFY(task->isDone());
        f->settle();
        // Ending is not enough: losing the service must not surface as a failure of the task.
        QVERIFY(!task->failed());
    }

    void removeByIpNotifiesOnlyWhenItRemoves()
    {
        f->serve({{"SerialID", "AV2-0007A2"}});
        f->search();
        QSignalSpy changed(f->discovery.get(), &Notifier::changed);
        // An address that is not listed: neither the list nor the notification count may change.
        f->discovery->removeByIp(QStringLiteral("127.0.0.9"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f->discovery->devices().size(), 1);
        f->discovery->removeByIp(f->loggerIp());
        QCOMPARE(changed.count(), 1);
        QVERIFY(f->discovery->devices().isEmpty());
    }

    // The system seams: loopback addresses are marked, so they never become
    // candidates; "localhost" comes from the hosts file, not from the network.
    void systemNetwork()
    {
        // Uses the real interfaces and resolver of the machine, unlike the other tests, so the
        // checks hold for whatever addresses it has.
        SystemDiscoveryNetwork system;
        const auto entries = system.interfaceAddresses();
        QVERIFY(!entries.isEmpty());
        for (const auto &entry : entries) {
            // Checked in one direction: a loopback address must carry the mark. The mark is what
            // candidates() filters by.
            if (QHostAddress(entry.address.text).isLoopback())
                QVERIFY2(entry.loopback, qPrintable(entry.address.text));
        }
        const QList<NetworkAddress> local = blockingWait(system.resolve(QStringLiteral("localhost")), 10s);
        // Asks that the IPv4 entry is among the results, since localhost may resolve to ::1 as
        // well.
        QVERIFY(local.contains(NetworkAddress{QStringLiteral("127.0.0.1"), true, false}));
    }

    // The fixture passes a host name of its own, so the default is checked here by itself.
    void defaultHostName() { QCOMPARE(MdnsDiscoveryService::loggerHostName(), QStringLiteral("altrova.local")); }
};

// No window system is needed: sockets and timers run on a QCoreApplication. The .moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MdnsDiscoveryTest)
#include "tst_mdns_discovery.moc"
