// The device settings tab's and the Wi-Fi form's load and save without a
// widget: the real device data service over the fake logger (HTTP on
// loopback), on the manual clock, and a screen that notes what it is told.
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/blocking_wait.h"

#include "flows/maintenance/device_settings_flow.h"
#include "flows/maintenance/wifi_setup_flow.h"
#include "services/device/api_service.h"
#include "utils/service_registry.h"

#include <QTest>

#include <memory>

namespace {

// One object plays the screen of both flows, so either can be built on it. Whatever a flow tells
// or asks is appended to calls as a short text, which lets a test check wording, order and number
// in one comparison. The answers a flow gets back come from the public fields, which a test may
// change even while a request is under way.
class ScriptedScreen : public DeviceSettingsFlow::Screen, public WifiSetupFlow::Screen {
public:
    // Answers isShown at the moment a flow asks, so switching it to false during a request shows
    // what the flow does when its reply comes too late for the screen.
    bool shown = true;
    bool confirmRestart = true;
    QStringList calls;
    // Empty until fillForm has run. wifiLoad dereferences it only on rows that expect "filled",
    // and only after the list of calls has matched.
    std::optional<WifiSetupValues> filled;

    bool isShown() const override { return shown; }
    void tellSaveFailed(QString failure) override { calls << QStringLiteral("save failed ") + failure; }
    void tellSaved() override { calls << QStringLiteral("saved"); }
    void tellLoadFailed(QString failure) override { calls << QStringLiteral("load failed ") + failure; }
    void fillForm(WifiSetupValues values) override
    {
        calls << QStringLiteral("filled");
        filled = values;
    }
    // Answers at once without waiting for anything, with the value the field has at that moment.
    // The cast hands over a temporary copy, not the member itself.
    QCoro::Task<bool> askRestarted() override
    {
        calls << QStringLiteral("restart?");
        co_return bool(confirmRestart);
    }
    void finish() override { calls << QStringLiteral("done"); }
};

// What happens while a request is on its way.
enum class Meanwhile { nothing, newSession, hidden, flowGone };

// Compared as the start of a failure text, with "save failed " or "load failed " put before it
// where the screen is told.
const QString kStale = QStringLiteral("Bad state: The connected logger changed");
// One key and value a line, split by a colon. The SSID has a colon of its own, so the expected
// "Field:North" in wifiLoad holds only if the value runs on past the second colon instead of
// ending at "Field".
const QByteArray kConfig = "NameInKesto:Zephyr\nNickInKesto:ZA\nSSID:Field:North\nWifiPass:secret\n"
                           "TimeForConnect:12\nAltitudeTrigger:150\nLedBrightness:60\n";
const QByteArray kFlashStatus = "{\"FwType\":\"STD__\",\"FirmwareVersion\":\"4.1.36\"}";

// Compares by prefix, as failure texts go on with details: "save failed Exception: " accepts
// whatever follows it. An empty expected list matches only when nothing at all was told.
bool callsMatch(const QStringList &calls, const QStringList &expected)
{
    // Comes first, since it keeps expected[i] in range below and makes one call too many fail even
    // when all the earlier ones match.
    if (calls.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (!calls[i].startsWith(expected[i]))
            return false;
    return true;
}

} // namespace

// Lets the enum travel through the test data columns as a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Meanwhile)

class SettingsFlowsTest : public QObject {
    Q_OBJECT

    ManualClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5))};
    // Owns the service that api points to, and is given the address of clock. The clock is
    // declared before it and so is destroyed after it.
    std::unique_ptr<ServiceRegistry> registry;
    std::unique_ptr<FakeLoggerHttp> logger;
    std::unique_ptr<ScriptedScreen> screen;
    // Not owned: it points into registry, and is valid only between init and cleanup.
    ApiService *api = nullptr;

    // Registers an ordinary answer for each route used here. A test then registers a held reply
    // under one of the same names and counts on the later one being served, so this has to be
    // called first.
    void serve(int configStatus = 200, int saveStatus = 200)
    {
        logger->on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(kFlashStatus));
        logger->on(QStringLiteral("hwstatus"), FakeLoggerHttp::json("{\"hw_type\":1}"));
        logger->on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text(kConfig, configStatus));
        logger->on(QStringLiteral("saveKestoConfig"), FakeLoggerHttp::text("OK", saveStatus));
        logger->on(QStringLiteral("saveWifi"), FakeLoggerHttp::text("Saved, restarting", saveStatus));
    }
    // Does `meanwhile` while the reply to `path` is held back, then lets it go and waits for `task`.
    template <class Flow>
    bool finishHeld(QCoro::Task<void> task, const QString &path, Meanwhile meanwhile, std::shared_ptr<Flow> &flow)
    {
        // The request has arrived, its reply held back.
        if (!QTest::qWaitFor([&] { return requestsTo(path.toUtf8()) > 0; }))
            return false;
        // The change falls between the arrival of the request and its reply, so the flow can
        // notice it only when it resumes.
        switch (meanwhile) {
        case Meanwhile::nothing: break;
        // Stands for another logger being connected: from here on the rows expect the stale text
        // or the failure of the reply itself.
        case Meanwhile::newSession: api->startSession(); break;
        case Meanwhile::hidden: screen->shown = false; break;
        // Drops the caller's own pointer, as flow is a reference to it. After such a row the
        // caller must not use flow any more; it can only look at a weak pointer or at the logger.
        case Meanwhile::flowGone: flow.reset(); break;
        }
        // Has to come before the wait, or the task would wait for a reply that is still held back.
        logger->release();
        blockingWait(std::move(task));
        return true;
    }
    // Takes the path with its slash, "/saveWifi", as the logger records it, while the routes are
    // registered without one. Each comparison adds 0 or 1 to the count.
    int requestsTo(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &r : logger->requests())
            n += r.path == path;
        return n;
    }

private slots:
    // Qt Test runs this before each data row as well, so no request count, session or noted call
    // carries over from one row to the next.
    void init()
    {
        registry = std::make_unique<ServiceRegistry>();
        // Set before a service is fetched, so that nothing taken from the registry runs ahead of
        // the manual clock.
        registry->setClock(&clock);
        api = &registry->get<ApiService>();
        logger = std::make_unique<FakeLoggerHttp>();
        screen = std::make_unique<ScriptedScreen>();
        // Needs the logger to exist already, as the address comes from it. Every test here
        // therefore starts with a logger connected over Wi-Fi.
        api->setDeviceIp(logger->address());
    }
    void cleanup()
    {
        // The registry, and the service in it, goes before the logger it talks to. The pointer
        // into the registry is cleared right after, so it does not dangle until the next init.
        screen.reset();
        registry.reset();
        api = nullptr;
        logger.reset();
    }

    void deviceSettingsLoad_data();
    void deviceSettingsLoad();
    void deviceSettingsSave_data();
    void deviceSettingsSave();
    void wifiLoad_data();
    void wifiLoad();
    void wifiSave_data();
    void wifiSave();
    void wifiSaveFailureEndsEditable_data();
    void wifiSaveFailureEndsEditable();
};

void SettingsFlowsTest::deviceSettingsLoad_data()
{
    // The path whose reply is held back, which decides how far the load has got when the change
    // happens.
    QTest::addColumn<QString>("heldAt");
    QTest::addColumn<int>("configStatus");
    QTest::addColumn<Meanwhile>("meanwhile");
    // True when the load came to an end, a failure included: the row with status 500 has true here
    // and a failure text beside it. False means the flow still counts as loading.
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("failure"); // its start; empty: none
    QTest::newRow("loaded") << "/AltrovaConfig" << 200 << Meanwhile::nothing << true << QString();
    QTest::newRow("logger answers 500") << "/AltrovaConfig" << 500 << Meanwhile::nothing << true << "Exception: ";
    QTest::newRow("another logger by the status") << "/getFlashStatus" << 200 << Meanwhile::newSession << true << kStale;
    QTest::newRow("another logger by the text") << "/AltrovaConfig" << 200 << Meanwhile::newSession << true << kStale;
    // Shown all the same, whichever of the two it names.
    QTest::newRow("another logger, then a failure")
        << "/AltrovaConfig" << 500 << Meanwhile::newSession << true << "Exception: ";
    QTest::newRow("screen hidden") << "/hwstatus" << 200 << Meanwhile::hidden << false << QString();
    QTest::newRow("screen gone") << "/AltrovaConfig" << 200 << Meanwhile::flowGone << false << QString();
}

void SettingsFlowsTest::deviceSettingsLoad()
{
    QFETCH(QString, heldAt);
    QFETCH(int, configStatus);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, loaded);
    QFETCH(QString, failure);
    serve(configStatus);
    // Starts as a text reply; the two JSON routes replace it whole below. Only the settings text
    // takes the status of the row, so 500 there leaves the other two requests answered as usual.
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text(heldAt == "/AltrovaConfig" ? kConfig : QByteArray());
    if (heldAt == "/getFlashStatus")
        held = FakeLoggerHttp::json(kFlashStatus);
    else if (heldAt == "/hwstatus")
        held = FakeLoggerHttp::json("{\"hw_type\":1}");
    else
        held.status = configStatus;
    held.hold = true;
    // Cuts the slash, "/hwstatus" to "hwstatus", and takes the place of the answer that serve
    // registered for that route.
    logger->on(heldAt.mid(1), held);
    auto flow = std::make_shared<DeviceSettingsFlow>(*api, *screen);
    // Watches the flow without keeping it alive, so that after the flowGone row it can show that
    // the finished load let go of it too.
    const std::weak_ptr<DeviceSettingsFlow> alive = flow;
    int changes = 0;
    // The flow is also the context object, so the connection ends with it and the counter is not
    // touched afterwards.
    QObject::connect(flow.get(), &DeviceSettingsFlow::changed, flow.get(), [&changes] { ++changes; });
    // The flow counts as loading from its construction, before load is called.
    QVERIFY(flow->isLoading());

    QVERIFY(finishHeld(flow->load(), heldAt, meanwhile, flow));

    // This load tells the screen nothing, not even a failure. The failure is kept in the flow, and
    // the changed signal is the cue to read it.
    QVERIFY(screen->calls.isEmpty());
    if (meanwhile == Meanwhile::flowGone) {
        QVERIFY(alive.expired());
        QCOMPARE(requestsTo("/AltrovaConfig"), 1);
        return;
    }
    // One signal for a load that ended, whether well or badly, and none when the screen was
    // hidden: there the flow stays in its loading state.
    QCOMPARE(changes, loaded ? 1 : 0);
    QCOMPARE(flow->isLoading(), !loaded);
    // Every text starts with an empty one, so this line alone proves nothing for rows without a
    // failure. The comparison after it makes sure that those have none.
    QVERIFY2(flow->loadFailure().value_or(QString()).startsWith(failure),
             qPrintable(flow->loadFailure().value_or(QStringLiteral("none"))));
    QCOMPARE(flow->loadFailure().has_value(), !failure.isEmpty());
    // No request after the logger has changed or the screen has gone.
    if (meanwhile != Meanwhile::nothing)
        QCOMPARE(logger->lastRequest().path, heldAt.toUtf8());
    if (loaded && failure.isEmpty()) {
        QCOMPARE(flow->settings().altitudeTrigger, QStringLiteral("150"));
        QCOMPARE(flow->settings().ledBrightness, 60);
        QCOMPARE(flow->fwType(), std::optional<QString>(QStringLiteral("STD__")));
        QCOMPARE(flow->hwType(), std::optional<int>(1));
    }
}

void SettingsFlowsTest::deviceSettingsSave_data()
{
    QTest::addColumn<int>("saveStatus");
    // Starts a new session after the load and before the save. The save is then refused without a
    // request, hence the 0 in the last column.
    QTest::addColumn<bool>("newSessionBefore");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QStringList>("calls");
    // The number of save requests. It also tells the test whether there will be a request to hold
    // back.
    QTest::addColumn<int>("sent");
    QTest::newRow("saved") << 200 << false << Meanwhile::nothing << QStringList{"saved"} << 1;
    QTest::newRow("logger answers 500") << 500 << false << Meanwhile::nothing << QStringList{"save failed Exception: "}
                                        << 1;
    QTest::newRow("another logger since the load")
        << 200 << true << Meanwhile::nothing << QStringList{"save failed " + kStale} << 0;
    QTest::newRow("screen hidden") << 200 << false << Meanwhile::hidden << QStringList{} << 1;
    // Answers 500, so that even a failure is shown to stay untold once the flow has been let go.
    QTest::newRow("screen gone") << 500 << false << Meanwhile::flowGone << QStringList{} << 1;
}

void SettingsFlowsTest::deviceSettingsSave()
{
    QFETCH(int, saveStatus);
    QFETCH(bool, newSessionBefore);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QStringList, calls);
    QFETCH(int, sent);
    serve(200, saveStatus);
    auto flow = std::make_shared<DeviceSettingsFlow>(*api, *screen);
    // Nothing is saved before the load.
    blockingWait(flow->save());
    QCOMPARE(requestsTo("/saveKestoConfig"), 0);
    blockingWait(flow->load());
    QVERIFY(!flow->loadFailure());
    // Differs from the 60 that was loaded, so finding 84 in the request body shows that the edited
    // value was sent and not the one read from the logger.
    flow->settings().ledBrightness = 84;
    if (newSessionBefore)
        api->startSession();
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("OK", saveStatus);
    reply.hold = true;
    logger->on(QStringLiteral("saveKestoConfig"), reply);

    QCoro::Task<void> saving = flow->save();
    // Without a request finishHeld would wait in vain and return false, so a save that is refused
    // beforehand is simply run to its end.
    if (sent)
        QVERIFY(finishHeld(std::move(saving), QStringLiteral("/saveKestoConfig"), meanwhile, flow));
    else
        blockingWait(std::move(saving));

    QVERIFY2(callsMatch(screen->calls, calls), qPrintable(screen->calls.join(u'|')));
    QCOMPARE(requestsTo("/saveKestoConfig"), sent);
    if (sent)
        QVERIFY(logger->lastRequest().body.contains("84"));
}

void SettingsFlowsTest::wifiLoad_data()
{
    QTest::addColumn<int>("configStatus");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("loaded") << 200 << Meanwhile::nothing << QStringList{"filled"};
    QTest::newRow("logger answers 500") << 500 << Meanwhile::nothing << QStringList{"load failed Exception: "};
    QTest::newRow("another logger") << 200 << Meanwhile::newSession << QStringList{"load failed " + kStale};
    // The failure of the reply itself is named here, not the change of logger, although both have
    // happened.
    QTest::newRow("another logger, then a failure")
        << 500 << Meanwhile::newSession << QStringList{"load failed Exception: "};
    QTest::newRow("screen hidden") << 200 << Meanwhile::hidden << QStringList{};
    QTest::newRow("screen gone") << 200 << Meanwhile::flowGone << QStringList{};
}

void SettingsFlowsTest::wifiLoad()
{
    QFETCH(int, configStatus);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QStringList, calls);
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text(kConfig, configStatus);
    reply.hold = true;
    logger->on(QStringLiteral("AltrovaConfig"), reply);
    auto flow = std::make_shared<WifiSetupFlow>(*api, *screen);
    const std::weak_ptr<WifiSetupFlow> alive = flow;
    QList<WifiSetupFlow::State> seen;
    // Notes the state at each signal, not only the last one. The raw pointer in the lambda is
    // valid whenever it runs, as the connection ends with the flow.
    QObject::connect(flow.get(), &WifiSetupFlow::changed, flow.get(), [&seen, f = flow.get()] { seen << f->state(); });
    QCOMPARE(flow->state(), WifiSetupFlow::State::loading);

    QVERIFY(finishHeld(flow->load(), QStringLiteral("/AltrovaConfig"), meanwhile, flow));

    QVERIFY2(callsMatch(screen->calls, calls), qPrintable(screen->calls.join(u'|')));
    if (meanwhile == Meanwhile::flowGone) {
        QVERIFY(alive.expired());
        return;
    }
    const bool filled = calls == QStringList{"filled"};
    // Only a filled form becomes editable. After a failed load, or with the screen hidden, no
    // change is signalled and the state stays at loading.
    QCOMPARE(seen, filled ? QList<WifiSetupFlow::State>{WifiSetupFlow::State::editing} : QList<WifiSetupFlow::State>{});
    if (filled) {
        QCOMPARE(screen->filled->name, QStringLiteral("Zephyr"));
        QCOMPARE(screen->filled->ssid1, QStringLiteral("Field:North"));
        QCOMPARE(screen->filled->connectTime, QStringLiteral("12"));
    }
}

void SettingsFlowsTest::wifiSave_data()
{
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("newSessionBefore");
    QTest::addColumn<Meanwhile>("meanwhile");
    // The answer to the question about the restart; it matters only on rows where that question is
    // reached.
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("sent");
    const QString ok = QStringLiteral("Field:North");
    QTest::newRow("saved and confirmed") << ok << false << Meanwhile::nothing << true
                                         << QStringList{"restart?", "done"} << 1;
    QTest::newRow("saved, restart dismissed") << ok << false << Meanwhile::nothing << false
                                              << QStringList{"restart?"} << 1;
    // The service refuses it before a request.
    QTest::newRow("refused value") << "Field\x01" << false << Meanwhile::nothing << true
                                   << QStringList{"save failed "} << 0;
    QTest::newRow("another logger since the load")
        << ok << true << Meanwhile::nothing << true << QStringList{"save failed " + kStale} << 0;
    QTest::newRow("screen hidden") << ok << false << Meanwhile::hidden << true << QStringList{} << 1;
    QTest::newRow("screen gone") << ok << false << Meanwhile::flowGone << true << QStringList{} << 1;
}

void SettingsFlowsTest::wifiSave()
{
    QFETCH(QString, ssid);
    QFETCH(bool, newSessionBefore);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, confirm);
    QFETCH(QStringList, calls);
    QFETCH(int, sent);
    serve();
    screen->confirmRestart = confirm;
    auto flow = std::make_shared<WifiSetupFlow>(*api, *screen);
    WifiSetupValues values;
    values.name = QStringLiteral("Gull");
    values.ssid1 = ssid;
    // Nothing is saved before the load.
    blockingWait(flow->save(values));
    blockingWait(flow->load());
    // Also shows that the save before the load told the screen nothing. The list is then emptied,
    // so that the row's calls cover the real save alone.
    QCOMPARE(screen->calls, QStringList{"filled"});
    screen->calls.clear();
    if (newSessionBefore)
        api->startSession();
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Saved, restarting");
    reply.hold = true;
    logger->on(QStringLiteral("saveWifi"), reply);
    QList<WifiSetupFlow::State> seen;
    // Connected only after the load, which keeps the change to editing that ends the load out of
    // the list.
    QObject::connect(flow.get(), &WifiSetupFlow::changed, flow.get(), [&seen, f = flow.get()] { seen << f->state(); });

    QCoro::Task<void> saving = flow->save(values);
    if (sent) {
        // The state has changed by the time save first hands control back, before any reply. The
        // second call below relies on this to find the flow busy.
        QCOMPARE(flow->state(), WifiSetupFlow::State::saving);
        // A second save meanwhile sends nothing.
        blockingWait(flow->save(values));
        QVERIFY(finishHeld(std::move(saving), QStringLiteral("/saveWifi"), meanwhile, flow));
    } else {
        blockingWait(std::move(saving));
    }

    QVERIFY2(callsMatch(screen->calls, calls), qPrintable(screen->calls.join(u'|')));
    // Save has been called three times by now on rows with a request: before the load, for real,
    // and while busy. Only the real one may count.
    QCOMPARE(requestsTo("/saveWifi"), sent);
    if (sent)
        QVERIFY(logger->lastRequest().body.contains("Gull"));
    if (meanwhile == Meanwhile::flowGone)
        return;
    using S = WifiSetupFlow::State;
    // Save comes back only after a failure; after a success the logger restarts.
    QList<S> expected;
    // Three outcomes: a request that was sent leaves saving alone, a refused value gives saving
    // and then editing, and a logger changed since the load gives no change at all, as that save
    // stops before it enters saving.
    if (sent)
        expected = {S::saving};
    else if (!newSessionBefore)
        expected = {S::saving, S::editing};
    QCOMPARE(seen, expected);
}

void SettingsFlowsTest::wifiSaveFailureEndsEditable_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("shown") << true << QStringList{"save failed Exception: Failed to save WiFi settings: "};
    // Not told, and Save comes back all the same for when the form shows again.
    QTest::newRow("hidden") << false << QStringList{};
}

// A save that never reached the logger (it went away) leaves the form editable.
void SettingsFlowsTest::wifiSaveFailureEndsEditable()
{
    QFETCH(bool, shown);
    QFETCH(QStringList, calls);
    serve();
    auto flow = std::make_shared<WifiSetupFlow>(*api, *screen);
    blockingWait(flow->load());
    screen->calls.clear();
    // Comes after the load, which needs the logger and without which save would do nothing.
    logger->stopListening();
    // Also set after the load, since a hidden screen would not have had its form filled.
    screen->shown = shown;
    QList<WifiSetupFlow::State> seen;
    QObject::connect(flow.get(), &WifiSetupFlow::changed, flow.get(), [&seen, f = flow.get()] { seen << f->state(); });

    blockingWait(flow->save(WifiSetupValues()));

    QVERIFY2(callsMatch(screen->calls, calls), qPrintable(screen->calls.join(u'|')));
    // The added parentheses keep the comma inside the braces from being read as a macro argument
    // separator.
    QCOMPARE(seen, (QList<WifiSetupFlow::State>{WifiSetupFlow::State::saving, WifiSetupFlow::State::editing}));
}

// Runs with a core application only, as there is no widget, yet with the event loop that the
// loopback HTTP needs. The include after it brings in the meta-object code for the test class,
// which is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(SettingsFlowsTest)
#include "tst_settings_flows.moc"
