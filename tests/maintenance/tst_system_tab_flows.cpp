// The system tab's download, erase and hibernation flows without a widget: the
// real device data service over the fake logger (HTTP on loopback) or a fake
// Bluetooth link, on the manual clock, and a screen that answers as the test says.
#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/async_drive.h"
#include "support/blocking_wait.h"

#include "flows/maintenance/delete_flight_data_flow.h"
#include "flows/maintenance/download_flight_data_flow.h"
#include "flows/maintenance/hibernate_flow.h"
#include "services/device/api_service.h"
#include "utils/async/completer.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// What the flows ask and tell, in order ("save <name>", "saved <path>", ...),
// answered as the test says.
class ScriptedScreen : public DownloadFlightDataFlow::Screen,
                       public DeleteFlightDataFlow::Screen,
                       public HibernateFlow::Screen {
public:
    bool shown = true;
    // One answer for both yes or no questions, the erase and the hibernation; a test runs only one
    // of these flows.
    bool answer = true;
    // Left empty, it stands for a save dialog that was cancelled.
    std::optional<QString> savePath;
    QStringList calls;
    // Kept apart from calls because the first folder depends on the machine the test runs on,
    // while the entries in calls have to match fixed texts.
    QStringList startFolders;
    // Runs while a question or the save dialog is open.
    std::function<void()> whileAsking;
    // The erase stays shown until the test closes it.
    Completer<void> eraseClosed;

    bool isShown() const override { return shown; }
    QCoro::Task<void> tellWifiRequired() override
    {
        calls << QStringLiteral("wifi required");
        co_return;
    }
    QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString startFolder) override
    {
        calls << QStringLiteral("save ") + suggestedName;
        startFolders << startFolder;
        // Runs the change while the dialog counts as open: after the question is noted and before
        // the answer is read. The flow therefore meets the new situation together with the user's
        // choice.
        asking();
        co_return std::optional<QString>(savePath);
    }
    void tellSaved(QString path) override { calls << QStringLiteral("saved ") + path; }
    QCoro::Task<void> tellFailed(bool wifiRequired, QString failure) override
    {
        // With wifiRequired set the failure text is left out, so the two kinds of failure cannot
        // be mistaken for each other in the list.
        calls << (wifiRequired ? QStringLiteral("failed: wifi required") : QStringLiteral("failed ") + failure);
        co_return;
    }
    QCoro::Task<bool> askToDelete() override
    {
        calls << QStringLiteral("delete?");
        asking();
        co_return bool(answer);
    }
    QCoro::Task<void> showErase() override
    {
        calls << QStringLiteral("erase shown");
        // The copy waits for the same completion as the member: when the test completes
        // eraseClosed, this resumes. Being local, it can be awaited without going through the
        // screen object.
        Completer<void> closed = eraseClosed;
        co_await closed;
    }
    void goHome() override { calls << QStringLiteral("home"); }
    QCoro::Task<bool> askToHibernate() override
    {
        calls << QStringLiteral("hibernate?");
        asking();
        co_return bool(answer);
    }
    void tellHibernated(std::optional<QString> failure) override
    {
        // No failure means that the logger went to sleep; there is no separate flag for success.
        calls << (failure ? QStringLiteral("failed ") + *failure : QStringLiteral("hibernated"));
    }

private:
    void asking()
    {
        // Calling an empty std::function throws, and several tests never set one.
        if (whileAsking)
            whileAsking();
    }
};

// Each entry of `expected` starts the call at its place (failure texts end in details).
bool callsMatch(const QStringList &calls, const QStringList &expected)
{
    // Checked first to keep the index within expected, and so that an outcome told twice fails
    // although its start matches.
    if (calls.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (!calls[i].startsWith(expected[i]))
            return false;
    return true;
}

// What happens while a question is open.
enum class Meanwhile { nothing, newSession, hidden, addressCleared };

// Expected in two cases: when no logger was connected at all, and when a new session began while
// the question was open.
const QString kDisconnected = QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link");

} // namespace

// Needed for the enum to be stored in the data columns, and placed outside the unnamed namespace
// because it specialises a Qt template.
Q_DECLARE_METATYPE(Meanwhile)

class SystemTabFlowsTest : public QObject {
    Q_OBJECT

    ManualClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 5))};
    // Holds the preferences file and the downloads of one test, and is removed with them in
    // cleanup.
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<ServiceRegistry> registry;
    std::unique_ptr<FakeLoggerHttp> logger;
    std::unique_ptr<FakeBleLink> ble;
    std::unique_ptr<ScriptedScreen> screen;
    // Borrowed from registry, so it is valid only from init to cleanup.
    ApiService *api = nullptr;

    PreferencesStore &store() { return registry->get<PreferencesStore>(); }
    std::shared_ptr<DownloadFlightDataFlow> downloadFlow()
    {
        // The flow gets the same manual clock that the tests move forward, which makes the
        // suggested file names predictable.
        return std::make_shared<DownloadFlightDataFlow>(*api, store(), clock, *screen);
    }
    // "wifi": the fake logger's address; "ble": the fake link only; anything else: no logger.
    void connect(const QString &route)
    {
        // Only the start of the route counts, so "wifi-drop" and "wifi-500" connect just as "wifi"
        // does; the rest of the name is for the test, which sets up the answer. As this method
        // hides the one of QObject, the signal connections in the tests are written with QObject::
        // in front.
        if (route.startsWith(QLatin1String("wifi")))
            api->setDeviceIp(logger->address());
        else if (route.startsWith(QLatin1String("ble")))
            api->attachBleForOta(ble.get());
    }
    void setMeanwhile(Meanwhile meanwhile)
    {
        // Only stores the change. It happens when the flow asks its question, so this has to be
        // called before run.
        screen->whileAsking = [this, meanwhile] {
            switch (meanwhile) {
            case Meanwhile::nothing: break;
            case Meanwhile::newSession: api->startSession(); break;
            case Meanwhile::hidden: screen->shown = false; break;
            case Meanwhile::addressCleared: api->setDeviceIp(QString()); break;
            }
        };
    }
    // A failed write only warns, and the path is returned either way. The file is closed on
    // leaving the method, so the bytes have been flushed before a flow looks at it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }
    // A file that cannot be opened gives the same empty result as an empty file.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        // Made first, since the preferences store below keeps its file in this folder.
        files = std::make_unique<QTemporaryDir>();
        registry = std::make_unique<ServiceRegistry>();
        registry->setClock(&clock);
        // Puts a store on a temporary file into the registry before anything asks for one, so the
        // tests neither read nor change real preferences, and each test starts without a last
        // folder.
        registry->set<PreferencesStore>(std::make_unique<PreferencesStore>(files->filePath(QStringLiteral("prefs.ini"))));
        api = &registry->get<ApiService>();
        logger = std::make_unique<FakeLoggerHttp>();
        ble = std::make_unique<FakeBleLink>();
        // No address is set in init: a test starts without a logger until it calls connect, which
        // is what the "none" rows rely on.
        screen = std::make_unique<ScriptedScreen>();
    }
    void cleanup()
    {
        // May already be empty, as one test destroys the screen itself; resetting it again does
        // nothing.
        screen.reset();
        registry.reset();
        api = nullptr;
        // The service was handed a raw pointer to this link, so the registry has to go first.
        ble.reset();
        logger.reset();
        // Last, because the store in the registry has its file in this folder.
        files.reset();
    }

    void download_data();
    void download();
    void downloadOpensInTheLastFolder();
    void downloadRunsToItsEndWithoutTheScreen();
    void erase_data();
    void erase();
    void eraseClosedEarlyDropsTheLateOutcome();
    void hibernate_data();
    void hibernate();
    void hibernationOutcomeNotShownWithoutTheScreen();
};

void SystemTabFlowsTest::download_data()
{
    QTest::addColumn<QString>("route");
    // False leaves the save path empty, as when the dialog is cancelled.
    QTest::addColumn<bool>("choose");
    QTest::addColumn<int>("status");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QStringList>("calls"); // {path}: the chosen file
    QTest::addColumn<bool>("written");
    // Follows from the manual clock, which stands at 14 March 2025, 09:05.
    const QString save = QStringLiteral("save FlightData-20250314-0905.bin");
    QTest::newRow("saved") << "wifi" << true << 200 << Meanwhile::nothing << QStringList{save, "saved {path}"} << true;
    QTest::newRow("cancelled") << "wifi" << false << 200 << Meanwhile::nothing << QStringList{save} << false;
    QTest::newRow("logger answers 500")
        << "wifi" << true << 500 << Meanwhile::nothing
        << QStringList{save, "failed Exception: Network error downloading flash: "} << false;
    QTest::newRow("Bluetooth only") << "ble" << true << 200 << Meanwhile::nothing << QStringList{"wifi required"}
                                    << false;
    QTest::newRow("no logger") << "none" << true << 200 << Meanwhile::nothing << QStringList{"wifi required"} << false;
    QTest::newRow("another logger by the answer") << "wifi" << true << 200 << Meanwhile::newSession
                                                  << QStringList{save, "failed " + kDisconnected} << false;
    // The dialog did return a path, yet nothing is downloaded and nothing more is told.
    QTest::newRow("screen hidden by the answer") << "wifi" << true << 200 << Meanwhile::hidden << QStringList{save}
                                                 << false;
}

void SystemTabFlowsTest::download()
{
    QFETCH(QString, route);
    QFETCH(bool, choose);
    QFETCH(int, status);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QStringList, calls);
    QFETCH(bool, written);
    // 5003 bytes that are not text: 0xff never occurs in valid UTF-8, so a detour through a string
    // would change them and the comparison below would fail.
    const QByteArray image = QByteArray("\x01\x02\x03", 3) + QByteArray(5000, '\xff');
    logger->on(QStringLiteral("downloadFlash"), FakeLoggerHttp::text(image, status, "application/octet-stream"));
    // A good older file under the chosen name is never replaced by a broken one.
    const QString path = writeFile(QStringLiteral("FlightData.bin"), "older good image");
    if (choose)
        screen->savePath = path;
    setMeanwhile(meanwhile);
    connect(route);
    const auto flow = downloadFlow();
    auto seen = std::make_shared<QList<DownloadFlightDataFlow::State>>();
    // The list is shared with the lambda instead of captured by reference, so it stays valid even
    // if the flow were to outlive the test function.
    QObject::connect(flow.get(), &DownloadFlightDataFlow::changed, flow.get(), [seen, f = flow.get()] { *seen << f->state(); });

    blockingWait(flow->run());

    // Replaces {path} in the fetched list itself, which leaves its length as it was for the check
    // below.
    QVERIFY2(callsMatch(screen->calls, calls.replaceInStrings(QStringLiteral("{path}"), path)),
             qPrintable(screen->calls.join(u'|')));
    using S = DownloadFlightDataFlow::State;
    // More than one expected call means that the flow went on after the question. "saved" has two
    // and counts; "Bluetooth only" has just "wifi required", so it does not, although a path was
    // ready.
    const bool asked = choose && calls.size() > 1;
    const bool downloading = asked && meanwhile != Meanwhile::hidden;
    // Every run passes through asking and ends idle, even one that only tells that Wi-Fi is
    // required. A failed download goes through reporting just like a good one.
    QList<S> expected{S::asking};
    if (downloading)
        expected << S::downloading << S::reporting;
    expected << S::idle;
    QCOMPARE(*seen, expected);
    QVERIFY(!flow->isRunning());
    // In every row that does not end in "saved" the older file must still hold its old bytes, the
    // 500 answer included.
    QCOMPARE(contents(path), written ? image : QByteArray("older good image"));
    // Only the chosen file may carry such a name: a partial download left beside it under a name
    // with the same start would make two.
    QCOMPARE(QDir(files->path()).entryList({QStringLiteral("FlightData*")}, QDir::Files).size(), 1);
    // The folder is kept as soon as it is chosen, whatever the download does.
    const std::optional<QString> stored = blockingWait(store().getString(DownloadFlightDataFlow::kLastDirKey));
    // Stored on each Wi-Fi row where a file was chosen, so also after a 500 and when the screen
    // was hidden by the answer. Without Wi-Fi the dialog never opens, and there is no folder to
    // keep.
    QCOMPARE(stored, choose && route == QLatin1String("wifi") ? std::optional<QString>(files->path()) : std::nullopt);
    // No request to a logger asked about in vain.
    QCOMPARE(logger->requestCount(), downloading && meanwhile != Meanwhile::newSession ? 1 : 0);
}

void SystemTabFlowsTest::downloadOpensInTheLastFolder()
{
    logger->on(QStringLiteral("downloadFlash"), FakeLoggerHttp::text("img", 200, "application/octet-stream"));
    // Created beforehand, as the chosen file lies in a subfolder that the temporary directory does
    // not have yet.
    QDir(files->path()).mkpath(QStringLiteral("chosen"));
    screen->savePath = files->filePath(QStringLiteral("chosen/a.bin"));
    connect(QStringLiteral("wifi"));
    const auto flow = downloadFlow();
    blockingWait(flow->run());
    // 09:05 plus 15 hours is 00:05 on the next day, so both the date and the time in the second
    // name must change: 20250314-0905 becomes 20250315-0005.
    clock.advance(std::chrono::hours(15));
    blockingWait(flow->run());
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The first run has no stored folder and starts in the system's download folder, or with an
    // empty one where that does not exist. The second starts where the first file was saved.
    QCOMPARE(screen->startFolders,
             (QStringList{QDir(downloads).exists() ? downloads : QString(), files->filePath(QStringLiteral("chosen"))}));
    // The name follows the clock at each start.
    QCOMPARE(screen->calls.filter(QStringLiteral("save ")),
             (QStringList{"save FlightData-20250314-0905.bin", "save FlightData-20250315-0005.bin"}));
}

void SystemTabFlowsTest::downloadRunsToItsEndWithoutTheScreen()
{
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("whole image", 200, "application/octet-stream");
    // Keeps the download unfinished until release, which gives the test time to start a second run
    // and to leave the screen.
    reply.hold = true;
    logger->on(QStringLiteral("downloadFlash"), reply);
    screen->savePath = files->filePath(QStringLiteral("kept.bin"));
    connect(QStringLiteral("wifi"));
    auto flow = downloadFlow();
    auto run = flow->run();
    // Once the request has arrived, the question is answered and the flow is truly downloading.
    QTRY_COMPARE(logger->lastRequest().path, QByteArray("/downloadFlash"));
    QCOMPARE(flow->state(), DownloadFlightDataFlow::State::downloading);
    // A second start meanwhile does nothing.
    const DrivenTask<void> second(flow->run());
    // Done straight away, with no turn of the event loop in between: the second start is turned
    // down, not queued behind the first.
    QVERIFY(second.isDone());
    QCOMPARE(screen->calls.size(), 1);

    // The screen is left, and lets go of its flow.
    const std::weak_ptr<DownloadFlightDataFlow> left = flow;
    flow.reset();
    screen->shown = false;
    // The test has given up its pointer, so only the running download still keeps the flow alive.
    QVERIFY(!left.expired());
    logger->release();
    blockingWait(std::move(run));
    QCOMPARE(contents(files->filePath(QStringLiteral("kept.bin"))), QByteArray("whole image"));
    // Still only the save question: the file is written to its end, but the outcome is not told to
    // a hidden screen.
    QCOMPARE(screen->calls.size(), 1);
    // The finished run was the last holder, so the flow is gone and nothing leaks.
    QVERIFY(left.expired());
}

void SystemTabFlowsTest::erase_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QString>("failure"); // empty: erased
    QTest::newRow("Wi-Fi") << "wifi" << true << Meanwhile::nothing << "";
    // A connection closed without a reply counts as erased, not as a failure.
    QTest::newRow("Wi-Fi, the logger drops the connection") << "wifi-drop" << true << Meanwhile::nothing << "";
    QTest::newRow("Bluetooth") << "ble" << true << Meanwhile::nothing << "";
    QTest::newRow("Bluetooth, refused") << "ble-refused" << true << Meanwhile::nothing << "Exception: locked";
    QTest::newRow("no logger") << "none" << true << Meanwhile::nothing << kDisconnected;
    QTest::newRow("another logger by the answer") << "ble" << true << Meanwhile::newSession << kDisconnected;
    QTest::newRow("declined") << "ble" << false << Meanwhile::nothing << "";
    QTest::newRow("screen hidden by the answer") << "ble" << true << Meanwhile::hidden << "";
}

void SystemTabFlowsTest::erase()
{
    QFETCH(QString, route);
    QFETCH(bool, yes);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QString, failure);
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Erasing");
    // Only this route loses its reply; on the others the logger answers as usual.
    reply.closeWithoutReply = route == QLatin1String("wifi-drop");
    logger->on(QStringLiteral("erase"), reply);
    if (route == QLatin1String("ble-refused"))
        ble->eraseError = QStringLiteral("locked");
    connect(route);
    screen->answer = yes;
    setMeanwhile(meanwhile);
    const auto flow = std::make_shared<DeleteFlightDataFlow>(*api, *screen);
    auto seen = std::make_shared<QList<DeleteFlightDataFlow::State>>();
    QObject::connect(flow.get(), &DeleteFlightDataFlow::changed, flow.get(), [seen, f = flow.get()] { *seen << f->state(); });

    // Driven in the background, because the run cannot end before the erase is closed, which the
    // test does further down. A blocking wait here would never return.
    DrivenTask<void> run(flow->run());
    using S = DeleteFlightDataFlow::State;
    const bool erasing = yes && meanwhile != Meanwhile::hidden;
    if (erasing) {
        // Waits for either outcome, so that a wrong one shows up in the comparison below and not
        // as a timeout.
        QTRY_VERIFY(flow->state() == S::erased || flow->state() == S::failed);
        QCOMPARE(screen->calls, (QStringList{"delete?", "erase shown"}));
        QCOMPARE(flow->state(), failure.isEmpty() ? S::erased : S::failed);
        QCOMPARE(flow->failure(), failure);
        // The outcome is known, but the run goes on until the erase is closed, and only then does
        // the flow go home and turn idle.
        QVERIFY(flow->isRunning());
        // Home once the user has closed the erase.
        screen->eraseClosed.complete();
    }
    QTRY_VERIFY(run.isDone());
    const QStringList calls = erasing ? QStringList{"delete?", "erase shown", "home"} : QStringList{"delete?"};
    QCOMPARE(screen->calls, calls);
    const QList<S> states = erasing ? QList<S>{S::asking, S::erasing, failure.isEmpty() ? S::erased : S::failed, S::idle}
                                    : QList<S>{S::asking, S::idle};
    QCOMPARE(*seen, states);
    // One request on the route in use, none to a logger asked about in vain.
    const bool sent = erasing && meanwhile != Meanwhile::newSession && route != QLatin1String("none");
    // The other route must stay at 0 on each row. The dropped connection counts 1 as well, so that
    // erase is not sent a second time.
    QCOMPARE(logger->requestCount(), sent && route.startsWith(QLatin1String("wifi")) ? 1 : 0);
    QCOMPARE(ble->commands.count(QStringLiteral("erase")), sent && route.startsWith(QLatin1String("ble")) ? 1 : 0);
}

void SystemTabFlowsTest::eraseClosedEarlyDropsTheLateOutcome()
{
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Erasing");
    reply.hold = true;
    logger->on(QStringLiteral("erase"), reply);
    connect(QStringLiteral("wifi"));
    const auto flow = std::make_shared<DeleteFlightDataFlow>(*api, *screen);
    DrivenTask<void> run(flow->run());
    QTRY_COMPARE(logger->lastRequest().path, QByteArray("/erase"));
    // The flow is busy with its reply held back, which is the only moment when closing can come
    // before the outcome.
    QCOMPARE(flow->state(), DeleteFlightDataFlow::State::erasing);
    // Closed from outside while busy (return home closes every dialog), the screen gone.
    screen->shown = false;
    // Ends the run although the reply is still outstanding. The test keeps its own pointer, so the
    // late reply will find a flow that still exists.
    screen->eraseClosed.complete();
    QTRY_VERIFY(run.isDone());
    QCOMPARE(flow->state(), DeleteFlightDataFlow::State::idle);
    // Created after the flow has turned idle, so it counts only what the late reply brings about.
    QSignalSpy changes(flow.get(), &DeleteFlightDataFlow::changed);
    logger->release();
    // There is no event to wait for when nothing is supposed to happen, so the loop runs for 50 ms
    // to let the released reply come through.
    QTest::qWait(50);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(flow->state(), DeleteFlightDataFlow::State::idle);
    // No "home" at the end: with the screen hidden the flow does not navigate.
    QCOMPARE(screen->calls, (QStringList{"delete?", "erase shown"}));
}

void SystemTabFlowsTest::hibernate_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QStringList>("calls");
    const QString ask = QStringLiteral("hibernate?");
    QTest::newRow("Bluetooth") << "ble" << true << Meanwhile::nothing << QStringList{ask, "hibernated"};
    QTest::newRow("Wi-Fi") << "wifi" << true << Meanwhile::nothing << QStringList{ask, "hibernated"};
    QTest::newRow("Bluetooth, refused") << "ble-refused" << true << Meanwhile::nothing
                                        << QStringList{ask, "failed Exception: busy"};
    QTest::newRow("Wi-Fi fails") << "wifi-500" << true << Meanwhile::nothing
                                 << QStringList{ask, "failed Exception: Failed to execute command AVSleep: "};
    // The question comes even without a logger; the missing connection shows only once the command
    // is to be sent.
    QTest::newRow("no logger") << "none" << true << Meanwhile::nothing << QStringList{ask, "failed " + kDisconnected};
    QTest::newRow("another logger by the answer")
        << "ble" << true << Meanwhile::newSession << QStringList{ask, "failed " + kDisconnected};
    QTest::newRow("declined") << "ble" << false << Meanwhile::nothing << QStringList{ask};
    QTest::newRow("screen hidden by the answer") << "ble" << true << Meanwhile::hidden << QStringList{ask};
}

void SystemTabFlowsTest::hibernate()
{
    QFETCH(QString, route);
    QFETCH(bool, yes);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QStringList, calls);
    // Only the plain "wifi" route gets 200. The Bluetooth rows get 500 too, which has no effect,
    // as they must not send a request here.
    logger->on(QStringLiteral("AVSleep"), FakeLoggerHttp::text("OK", route == QLatin1String("wifi") ? 200 : 500));
    if (route == QLatin1String("ble-refused"))
        ble->sleepError = QStringLiteral("busy");
    connect(route);
    screen->answer = yes;
    // Set before run, which opens the question that triggers it.
    setMeanwhile(meanwhile);
    const auto flow = std::make_shared<HibernateFlow>(*api, *screen);
    auto seen = std::make_shared<QList<HibernateFlow::State>>();
    QObject::connect(flow.get(), &HibernateFlow::changed, flow.get(), [seen, f = flow.get()] { *seen << f->state(); });

    blockingWait(flow->run());

    QVERIFY2(callsMatch(screen->calls, calls), qPrintable(screen->calls.join(u'|')));
    using S = HibernateFlow::State;
    const bool sending = yes && meanwhile != Meanwhile::hidden;
    // A failed command passes through the same states as a good one; the outcome reaches the
    // screen as a text and not as a state.
    const QList<S> states = sending ? QList<S>{S::asking, S::sending, S::idle} : QList<S>{S::asking, S::idle};
    QCOMPARE(*seen, states);
    const bool sent = sending && meanwhile != Meanwhile::newSession && route != QLatin1String("none");
    // A command goes out at most once and on the connected route alone: a Wi-Fi row has 1 here and
    // 0 on the link, a Bluetooth row the reverse.
    QCOMPARE(logger->requestCount(), sent && route.startsWith(QLatin1String("wifi")) ? 1 : 0);
    QCOMPARE(ble->commands.count(QStringLiteral("sleep")), sent && route.startsWith(QLatin1String("ble")) ? 1 : 0);
}

void SystemTabFlowsTest::hibernationOutcomeNotShownWithoutTheScreen()
{
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("OK");
    reply.hold = true;
    logger->on(QStringLiteral("AVSleep"), reply);
    connect(QStringLiteral("wifi"));
    auto flow = std::make_shared<HibernateFlow>(*api, *screen);
    DrivenTask<void> run(flow->run());
    // Past this point the command has reached the logger, and only its answer is missing.
    QTRY_COMPARE(logger->lastRequest().path, QByteArray("/AVSleep"));
    QCOMPARE(flow->state(), HibernateFlow::State::sending);
    const std::weak_ptr<HibernateFlow> left = flow;
    flow.reset();
    // The screen is destroyed here, not just hidden, so the resumed run has to end without calling
    // it.
    screen.reset();
    logger->release();
    QTRY_VERIFY(run.isDone());
    // No exception came out of the run although flow and screen were let go in the middle of it.
    QVERIFY(!run.failed());
    QVERIFY(left.expired());
}

// Provides the application and its event loop, without which neither the loopback requests nor the
// waiting checks would get any further. The include after it is needed because the class with
// Q_OBJECT is declared in this source file.
QTEST_MAIN(SystemTabFlowsTest)
#include "tst_system_tab_flows.moc"
