// The maintenance screen on the real device data service over the fake logger
// (HTTP on loopback) or a fake Bluetooth link, the real cloud client over the
// fake cloud, and scripted save, open and confirmation dialogs.
#include "fakes/fake_ble_link.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_logger_update.h"
#include "fakes/manual_clock.h"
#include "support/blocking_wait.h"
#include "support/logger_status.h"
#include "support/shell_fixture.h"
#include "support/ways_out.h"
#include "support/window_dialogs.h"
#include "utils/failures.h"

#include "app/altrova_app.h"
#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/device/firmware_jobs.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "views/firmware/firmware_update_flow.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/advanced_functions_view.h"
#include "views/maintenance/altrova_settings_tab.h"
#include "views/maintenance/maintenance_dialogs.h"
#include "views/maintenance/maintenance_view.h"
#include "views/maintenance/system_configuration_tab.h"
#include "views/maintenance/wifi_setup_form.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QScrollArea>
#include <QFile>
#include <QFileDialog>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

using Shown = SystemConfigurationTab::Shown;

// Answers the screen's questions and file dialogs as the test says, and
// records what it was asked.
class ScriptedDialogs : public MaintenanceDialogs {
public:
    // The arguments of one saveFile call, kept so that a test can check the proposed name, the
    // starting folder and the type filter after the flow has moved on.
    struct SavePrompt {
        QString name;
        QString folder;
        FileTypeGroup type;
    };

    QList<ConfirmRequest> questions;
    // One answer for every question until a test changes it. openAdvanced sets it back to true, so
    // a test that declines must set it after that call.
    bool answer = true;
    QList<SavePrompt> saves;
    // No value stands for a cancelled dialog; openPath below works the same way.
    std::optional<QString> savePath;
    QList<FileTypeGroup> opens;
    std::optional<QString> openPath;

    // The object names in the order asked. Tests compare the whole list, which also proves that no
    // further question was put.
    QStringList questionNames() const
    {
        QStringList names;
        for (const ConfirmRequest &q : questions)
            names << q.objectName;
        return names;
    }

    // Runs while a question is open (the logger may change meanwhile).
    std::function<void()> whileAsking;

    // The request is recorded before whileAsking runs and the answer is read after it, so the hook
    // already finds the question in the list and may still change the answer. Nothing is awaited,
    // so the flow gets its answer without a turn of the event loop.
    QCoro::Task<bool> confirm(QWidget *, ConfirmRequest request) override
    {
        questions << request;
        if (whileAsking)
            whileAsking();
        co_return bool(answer);
    }
    QCoro::Task<std::optional<QString>> saveFile(QWidget *, QString name, QString folder, FileTypeGroup type) override
    {
        saves << SavePrompt{name, folder, type};
        co_return std::optional<QString>(savePath); // a copy: co_return of a member moves from it
    }
    // Records the filter even when the pick is then cancelled or names an unreadable file, so the
    // length of opens tells how often a card really asked for a file.
    QCoro::Task<std::optional<QString>> openFile(QWidget *, FileTypeGroup type) override
    {
        opens << type;
        co_return std::optional<QString>(openPath);
    }
};

// Stand-ins for the hosted views: each records what the tab handed it.
struct Probes {
    int settingsTabsMade = 0;
    // Empties itself when the tab is deleted, so a test never follows a dangling pointer after the
    // tabs were switched.
    QPointer<QWidget> settingsTab;
    QList<FirmwareFlowRequest> firmware;
    QList<bool> repartitionStarts;
    // The callbacks the tab passed to its latest sub-view. A test calls them in place of the
    // view's own arrow or finish; opening another view of the same kind replaces them.
    std::function<void()> repartitionBack;
    std::function<void()> wifiBack;
    std::function<void()> wifiDone;

    // The lambdas keep a pointer to this object, so it must live longer than the view that holds
    // them. Fixture sees to that by deleting its window before its members go.
    MaintenanceSubViews makers()
    {
        MaintenanceSubViews m;
        m.settingsTab = [this](ServiceRegistry &, std::function<void()>, QWidget *parent) {
            ++settingsTabsMade;
            settingsTab = new QWidget(parent);
            settingsTab->setObjectName(QStringLiteral("settingsProbe"));
            return settingsTab.data();
        };
        m.wifiForm = [this](ServiceRegistry &, std::function<void()> back, std::function<void()> done, QWidget *parent) {
            wifiBack = back;
            wifiDone = done;
            return probe(QStringLiteral("wifiProbe"), parent);
        };
        // The whole request is kept, with the image, the file name and the callbacks, so a test
        // can check what was handed over and later act as the update view by calling onBack,
        // onDone or onBleUpsell.
        m.firmwareFlow = [this](ServiceRegistry &, FirmwareFlowRequest request, QWidget *parent) {
            firmware << request;
            return probe(QStringLiteral("firmwareProbe"), parent);
        };
        // recovery tells the two entries apart: true when the screen opened by itself for a logger
        // in recovery, false when the user confirmed the migration. The finish callback is not
        // recorded.
        m.repartitionFlow = [this](ServiceRegistry &, bool recovery, std::function<void()> back, std::function<void()>,
                                   QWidget *parent) {
            repartitionStarts << recovery;
            repartitionBack = back;
            return probe(QStringLiteral("repartitionProbe"), parent);
        };
        return m;
    }

    // An empty widget known by its object name, which is how Fixture::find reaches it to send keys
    // and clicks.
    static QWidget *probe(const QString &name, QWidget *parent)
    {
        auto *w = new QWidget(parent);
        w->setObjectName(name);
        return w;
    }
};

// A list with one entry, as the firmware listing answers it. The four values go through one arg
// call, which fills the markers in a single pass, so a percent sign in an address is not taken for
// another marker.
QString jsonList(const QString &file, const QString &date, bool beta = false, const QString &hash = QStringLiteral("h1"))
{
    return QStringLiteral(R"([{"file":"%1","hash":"%2","date":"%3","beta":%4}])")
        .arg(file, hash, date, beta ? QStringLiteral("true") : QStringLiteral("false"));
}

// The screen in a window, on services of its own over the fakes.
struct Fixture {
    // Members are destroyed in reverse order, so the clock, which the services refer to, goes
    // last, and the fakes go before the registry. Keep this in mind when adding a member that
    // others point to.
    ManualClock clock;
    QTemporaryDir files;
    ShellRegistry shell;
    FakeCloudServer cloud;
    // The logger's update page outlives the logger, which owns its connections.
    FakeLoggerUpdate updatePage;
    FakeLoggerHttp logger;
    FakeBleLink ble;
    // Replies of "/api/listFw" by query ("", "ble", "beta", "ble&beta"); others "[]".
    QMap<QByteArray, FakeCloudServer::Reply> listings;
    // Shared because the screen's seams keep a reference of their own, while the test goes on
    // reading and changing the same object.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    Probes probes;
    // The real hosted views in place of the probes.
    bool realSubViews = false;
    int wentHome = 0;
    int settingsSaved = 0;
    std::unique_ptr<QWidget> window;
    // The window owns the view; this pointer turns null with it. The same holds for mainScreen
    // below.
    QPointer<MaintenanceView> view;
    // Set by openInMainScreen.
    QPointer<MainScreen> mainScreen;

    // The start is fixed so that names made from the time can be compared exactly: by default a
    // download is proposed as FlightData-20250314-0905.bin.
    explicit Fixture(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(9, 5)))
        : clock(start)
    {
        // Clock and cloud client go into the registry before a screen is built on it. The client's
        // address is then set to the fake server, and the call waits for the setting to be stored,
        // so the first check already goes to loopback.
        shell.registry.setClock(&clock);
        shell.registry.set<NimbraService>(std::make_unique<NimbraService>(*shell.store, clock, documentsDir()));
        blockingWait(shell.loadedSettings().updateTessaroUrl(cloud.baseUrl()));
        // The table is read at each request, not copied here, so a test may fill listings at any
        // time before the check, and a query it leaves out answers an empty list.
        cloud.on("GET", QStringLiteral("/api/listFw"), [this](const FakeCloudServer::Request &r) {
            return listings.value(r.query, FakeCloudServer::json("[]"));
        });
    }
    ~Fixture()
    {
        // The window goes while the registry, the fakes and the probes still exist, because its
        // views and their callbacks use them. The events already queued then run before the
        // members follow.
        window.reset();
        QCoreApplication::processEvents();
    }

    QString documentsDir() const { return files.filePath(QStringLiteral("Documents")); }
    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.registry.get<SettingsService>(); }
    PreferencesStore &store() { return *shell.store; }

    // Shows the maintenance view alone in a plain window, without rail or bottom bar; wentHome and
    // settingsSaved count its two callbacks in place of real navigation. Anything that shapes the
    // screen, such as realSubViews or the cloud listings, has to be set before this call.
    void open()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 1000);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        MaintenanceSeams seams;
        seams.dialogs = dialogs;
        if (!realSubViews)
            seams.subViews = probes.makers();
        // Built without a parent: the layout gives it to the window in the next step, and from
        // then on the window deletes it.
        view = new MaintenanceView(
            shell.registry, [this] { ++wentHome; }, [this] { ++settingsSaved; }, nullptr, seams);
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }

    // The screen where the app shows it: view 3 of the main screen, the root of
    // the window's page stack; the other views stand in.
    void openInMainScreen()
    {
        // The probes are not installed here, whatever realSubViews says: in the main screen the
        // hosted views are the real ones. The questions and file dialogs stay scripted.
        MaintenanceSeams seams;
        seams.dialogs = dialogs;
        const MainViewFactory factory = [this, seams](MainViewKind kind, const MainViewCallbacks &callbacks,
                                                      ServiceRegistry &registry) -> QWidget * {
            // The other destinations get an empty widget under their own name. That is enough to
            // see where navigation led, and keeps their services and requests out of these tests.
            if (kind != MainViewKind::maintenance) {
                auto *standIn = new QWidget;
                standIn->setObjectName(mainViewName(kind));
                return standIn;
            }
            view = new MaintenanceView(registry, callbacks.onGoHome, callbacks.onSettingsSaved, nullptr, seams);
            return view.data();
        };
        mainScreen = new MainScreen(shell.registry, factory);
        window = std::make_unique<PageStack>(mainScreen);
        window->resize(1000, 1000);
        SnackBarHost::of(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The factory sets view when it is asked for the maintenance screen, so the pointer is
        // checked after this selection and not before.
        mainScreen->selectDestination(mainViewIndex(MainViewKind::maintenance, false));
        QVERIFY(view);
        QCoreApplication::processEvents();
    }

    // A logger over Wi-Fi whose status the service reads from the fake logger.
    void connectWifi(const QByteArray &status = R"({"SerialID":"AV2-000742","FirmwareVersion":"2.1.32","FwType":"0","hw_type":1})")
    {
        // Both replies must be in place before the status is fetched. The call waits until the
        // status is read, so the screen opens with a known logger. These requests are counted too,
        // which is why tests that count clear the log afterwards. The default version ends in 32,
        // the highest that still offers the migration.
        logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(status));
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue\n"));
        api().setDeviceIp(logger.address());
        blockingWait(api().fetchDeviceStatus());
    }
    // A logger reached over Bluetooth only.
    void connectBle()
    {
        // Version 4.1.36 lies above the limit of 32, so this logger belongs to the Bluetooth
        // family and its picked files are checked against the AVU_ names.
        connectOverBle(api(), ble, {QStringLiteral("AV2-000742"), QStringLiteral("4.1.36"), std::nullopt});
    }

    // Null while the settings tab is shown, because the cast fails then. A tab fetched earlier is
    // deleted on a switch, so fetch it again instead of keeping the pointer.
    SystemConfigurationTab *tab() const { return qobject_cast<SystemConfigurationTab *>(view->tabContent()); }
    // The visible widget of that name (a view just closed may linger hidden until deleted).
    template <class T = QWidget>
    T *find(const QString &name) const
    {
        // A visible match wins over a hidden one. Without a visible match the first hidden one is
        // returned, and null if the name is unknown, so a result alone does not prove that the
        // widget shows.
        const QList<T *> all = window->findChildren<T *>(name);
        for (T *w : all)
            if (w->isVisible())
                return w;
        return all.value(0);
    }
    AppDialog *dialog(const QString &name) const { return visibleDialog(window.get(), name); }
    int openDialogs() const { return openDialogCount(window.get()); }
    QString snackText() const
    {
        // Text left in a hidden bar is not reported, so an empty result means that no message
        // shows at this moment.
        SnackBarHost *host = SnackBarHost::of(window.get());
        return host->isShowing() ? host->text() : QString();
    }

    void activate(const QString &name) { QTest::mouseClick(find(name), Qt::LeftButton); }
    void expandFirmwareCard()
    {
        // The header toggles the card, so a second click would close it again and hide the tiles.
        if (!tab()->firmwareCard()->isExpanded())
            QTest::mouseClick(tab()->firmwareCard()->header(), Qt::LeftButton);
    }
    void clickTile(const QString &name, Qt::KeyboardModifiers modifiers = {})
    {
        expandFirmwareCard();
        QTest::mouseClick(find(name), Qt::LeftButton, modifiers);
    }
    // The modifiers turn the click on the update tile into the gesture that adds the advanced
    // entry to the list, instead of opening the update.
    void unlockAdvanced() { clickTile(QStringLiteral("firmwareUpdateTile"), Qt::ControlModifier | Qt::AltModifier); }
    // The list's entry, then the advanced view after its warning.
    void openAdvanced()
    {
        // The entry does not exist before the gesture, so the order is fixed: unlock, agree to the
        // warning, click. The warning is recorded as the first question, which tests that read the
        // question list must count.
        unlockAdvanced();
        dialogs->answer = true;
        activate(QStringLiteral("advancedFunctionsCard"));
        QTRY_COMPARE(tab()->shown(), Shown::advanced);
    }
    // From the advanced functions, the firmware card with a chosen image, its
    // confirmation answered: the update view that uploads it.
    QPointer<FirmwareUpdateFlow> uploadFromAdvanced(const QByteArray &image)
    {
        // Needs the real sub-views and a logger of the Bluetooth family, or the name
        // AVU_F5J_40.bin would be refused. Returns null if the confirmation does not come within
        // five seconds. When it returns, the upload was confirmed but may not have sent anything
        // yet, so callers wait for progress above zero.
        openAdvanced();
        dialogs->openPath = writeFile(QStringLiteral("AVU_F5J_40.bin"), image);
        QTest::mouseClick(find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"))->firmwareCard(),
                          Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return dialog(QStringLiteral("firmwareConfirmDialog")) != nullptr; }, 5000))
            return nullptr;
        clickOk(dialog(QStringLiteral("firmwareConfirmDialog")));
        return find<FirmwareUpdateFlow>(QStringLiteral("firmwareUpdateFlow"));
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // The path is returned even if the write fails, with a warning in the log. The files lie
        // in the fixture's temporary folder and vanish with it.
        const QString path = files.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }
    static void clickOk(AppDialog *d) { QTest::mouseClick(d->findChild<AppButton *>(QStringLiteral("okButton")), Qt::LeftButton); }
    static QString textOf(AppDialog *d, const QString &name = QStringLiteral("messageText"))
    {
        // Accepts a null dialog and a missing label and gives an empty text for both, so it can be
        // used to build a failure message when the dialog never came.
        auto *label = d ? d->findChild<QLabel *>(name) : nullptr;
        return label ? label->text() : QString();
    }
};

// The texts of the available-firmware dialog, headings and rows in order.
QStringList availabilityTexts(AppDialog *dialog)
{
    // The headings and the rows are labels of the same type inside the scroll area, so one list
    // shows the grouping as well as the texts. The dialog's title and button lie outside it and
    // are not included.
    QStringList texts;
    for (PlainLabel *label : dialog->findChild<QScrollArea *>()->widget()->findChildren<PlainLabel *>())
        texts << label->text();
    return texts;
}

// Where a firmware upload stands, in the order an upload passes through.
enum class UploadState { choosing, uploading, waitingForDevice, succeeded, okShown, failed };

const char *uploadStateName(UploadState state)
{
    // There is no default branch, so a compiler can warn when a new state is not named here. The
    // names become part of the row names.
    switch (state) {
    case UploadState::choosing: return "choosing";
    case UploadState::uploading: return "uploading";
    case UploadState::waitingForDevice: return "100 %, waiting for the device";
    case UploadState::succeeded: return "succeeded, OK not yet active";
    case UploadState::okShown: return "OK";
    case UploadState::failed: return "failed, back on the list";
    }
    return "";
}

// A handed file uploaded from the advanced functions, over Wi-Fi (the fake
// logger's update page, paced by the clock) or Bluetooth (the fake link),
// in the app's main screen, driven until the state shows.
QPointer<FirmwareUpdateFlow> uploadUntil(Fixture &f, bool overBle, UploadState state)
{
    using namespace std::chrono_literals;
    // A failing upload needs other scripts on both routes, so this is fixed before the logger is
    // connected.
    const bool fails = state == UploadState::failed;
    f.realSubViews = true;
    QByteArray image;
    if (overBle) {
        // The image of 2000 bytes goes out in chunks of 100, so there are 20 steps. For the
        // uploading and the failed state the link stops at half, after 1000 bytes, and waits at
        // the gate. For the later states it runs to 100 % and the gate holds back the outcome. The
        // gate must exist before the upload starts.
        f.connectBle();
        f.ble.otaChunk = 100;
        if (state == UploadState::uploading || fails)
            f.ble.otaStopAt = 0.5;
        f.ble.otaGate = Completer<void>();
        image = QByteArray(2000, 'F');
    } else {
        // Four slices of 16384 bytes, 65536 in all, so the upload is still under way after the
        // first one. With holdAnswer the page takes the whole image but keeps its reply, which is
        // the state at 100 %; for a failure it closes the connection at half instead.
        f.connectWifi(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})");
        f.logger.serveUpdate(&f.updatePage);
        FakeLoggerUpdate::Script script;
        script.holdAnswer = !fails;
        if (fails)
            script.behaviour = FakeLoggerUpdate::Behaviour::closeAtHalf;
        f.updatePage.setScript(script);
        image = QByteArray(4 * 16384, 'F');
    }
    f.openInMainScreen();
    // Reached by the tile, without a file, so the update view opens on its list of versions. The
    // other states start from a file handed over by the advanced functions.
    if (state == UploadState::choosing) {
        f.clickTile(QStringLiteral("firmwareUpdateTile"));
        QPointer<FirmwareUpdateFlow> flow = f.find<FirmwareUpdateFlow>(QStringLiteral("firmwareUpdateFlow"));
        if (!flow || !QTest::qWaitFor([&] { return flow->shown() == FirmwareUpdateFlow::Shown::list; }, 5000))
            return nullptr;
        return flow;
    }
    QPointer<FirmwareUpdateFlow> flow = f.uploadFromAdvanced(image);
    if (!flow || !QTest::qWaitFor([&] { return flow->progress() > 0; }, 5000))
        return nullptr;
    // Up to 200 steps of 100 ms, so 20 seconds on the manual clock, each with one real millisecond
    // for the sockets. The condition is tested before every step, so the clock stops as soon as
    // the state is reached and does not run on into the next one.
    const auto passUntil = [&f](const std::function<bool()> &done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            f.clock.advance(100ms);
            QTest::qWait(1);
        }
        return done();
    };
    if (state == UploadState::uploading)
        return flow;
    // Over Bluetooth the open gate lets the stopped link fail; over Wi-Fi the page closes by
    // itself once the clock brings the upload to half. The view may be deleted when the list is
    // back, so the pointer returned can be null, and callers look at the list instead.
    if (fails) {
        if (overBle)
            f.ble.otaGate->complete();
        passUntil([&f] { return f.tab()->shown() == Shown::list; });
        return flow;
    }
    // Wi-Fi needs the clock to send its slices, and a held answer proves that the page has the
    // whole image. Bluetooth is not paced by the clock and skips this step.
    if (!overBle && !passUntil([&f] { return f.updatePage.heldAnswers() == 1; }))
        return nullptr;
    if (!QTest::qWaitFor([&] { return flow->progress() >= 1.0; }, 5000))
        return nullptr;
    if (state == UploadState::waitingForDevice)
        return flow;
    // From here on the outcome is let through: the gate or the held answer was the one thing that
    // kept the view at 100 %.
    if (overBle)
        f.ble.otaGate->complete();
    else
        f.updatePage.releaseAnswer();
    // The success text comes before the OK button is usable. Stopping here, with the clock
    // untouched, gives the state in between.
    if (!QTest::qWaitFor([&] { return flow->status() == AppLocalizations::of().firmwareUpdateSuccess(); }, 5000))
        return nullptr;
    if (state == UploadState::succeeded)
        return flow;
    // OK becomes active after three seconds on the clock, so without this step the view would stay
    // in the succeeded state for good.
    f.clock.advance(3s);
    return QTest::qWaitFor([&] { return flow->updateComplete(); }, 5000) ? flow : nullptr;
}

// Lets an upload still under way end, so that nothing of it outlives the fixture.
void endUploads(Fixture &f)
{
    using namespace std::chrono_literals;
    // The gate and the answer are released in every round, since an upload stopped midway has no
    // answer to release until its last slice is in. The loop ends when no job runs, or after 200
    // rounds, so a stuck job cannot hang the test.
    FirmwareJobs &jobs = f.shell.registry.get<FirmwareJobs>();
    for (int i = 0; i < 200 && jobs.running(); ++i) {
        if (f.ble.otaGate)
            f.ble.otaGate->complete();
        f.updatePage.releaseAnswer();
        f.clock.advance(100ms);
        QTest::qWait(1);
    }
}

// Where a way out led: nowhere (""), the home view, the flight view, the
// maintenance screen's other tab, or the system tab's list.
bool ledTo(Fixture &f, const QString &where)
{
    // The empty string matches no branch and gives false, so callers test "held" by other means.
    // The maintenance cases first check the pointers, because the view or its system tab may be
    // gone after a way out.
    MainScreen *main = f.mainScreen;
    if (where == QLatin1String("home"))
        return main->currentKind() == MainViewKind::home;
    if (where == QLatin1String("flight"))
        return main->currentKind() == MainViewKind::flight;
    if (where == QLatin1String("other tab"))
        return main->currentKind() == MainViewKind::maintenance && f.view && f.view->currentTab() == MaintenanceView::Tab::settings;
    if (where == QLatin1String("list"))
        return main->currentKind() == MainViewKind::maintenance && f.tab() && f.tab()->shown() == Shown::list;
    return false;
}

} // namespace

// Needed to use the enum as a table column. It stands outside the unnamed namespace because the
// macro specialises a template of Qt's and must be used at global scope.
Q_DECLARE_METATYPE(UploadState)

class MaintenanceViewTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared here and pairs each with its _data slot by
    // name. Every test builds its own services and window, so no state passes from one to the
    // next.
    void bluetoothOnlyDownloadNeedsWifi();
    void flashDownload_data();
    void flashDownload();
    void saveDialogOpensInLastFolder();
    void largeFlashImage();
    void writeFailureIsReported();
    void downloadOutlivesTheTab();
    void sessionReplacedWhileAsking();
    void erase_data();
    void erase();
    void eraseDialogRefusesBackWhileBusy();
    void declinedQuestionsDoNothing();
    void hibernation_data();
    void hibernation();
    void recoveryOpensRepartitionOncePerTab();
    void subViewCallbacks();
    void advancedPickHandsTheFileOnce();
    void handedFileUploadWaitsAndFailsBackToTheList();
    void noWayOutWhileTheUploadRuns();
    void waysOutOfTheFirmwareUpdate_data();
    void waysOutOfTheFirmwareUpdate();
    void waysOutOfTheListJobs_data();
    void waysOutOfTheListJobs();
    void waysOutOfTheWifiSetupSave_data();
    void waysOutOfTheWifiSetupSave();
    void returnHomeDroppedWhileTheUploadRuns();
    void invalidPickShowsExpectedName();
    void keysReachTheTabAfterItsDialogs();
    void keysReachTheTabsAfterAFailedUpload();
    void advancedGesture_data();
    void advancedGesture();
    void entryEnabling_data();
    void entryEnabling();
    void migrationConfirmation();
    void availability_data();
    void availability();
    void checkProgressCannotBeDismissed();
    void checkFailingOnItsWayClosesItsProgress();
    void tabsLiveOnlyWhileShown();
    void tabFocusShowsOnlyFromTheKeyboard();
    void screenshots_data();
    void screenshots();
};

// The flash image is fetched by HTTP, so with a Bluetooth link alone the flow ends at a notice. It
// does so before the save dialog, so the user does not choose a file for nothing: no prompt is
// recorded and no request reaches the logger.
void MaintenanceViewTest::bluetoothOnlyDownloadNeedsWifi()
{
    Fixture f;
    f.connectBle();
    f.open();
    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_VERIFY(f.dialog(QStringLiteral("wifiRequiredDialog")));
    AppDialog *d = f.dialog(QStringLiteral("wifiRequiredDialog"));
    QCOMPARE(Fixture::textOf(d), AppLocalizations::of().flightDownloadNeedsWifi());
    QVERIFY(f.dialogs->saves.isEmpty());
    QCOMPARE(f.logger.requestCount(), 0);
    Fixture::clickOk(d);
    QTRY_COMPARE(f.openDialogs(), 0);
}

void MaintenanceViewTest::flashDownload_data()
{
    QTest::addColumn<bool>("choose");
    QTest::addColumn<int>("status"); // of the logger's reply
    QTest::addColumn<bool>("dropConnection");
    QTest::addColumn<QString>("outcome"); // snack, error dialog, or nothing
    // The row decides three things apart from each other: whether a file is chosen, what the
    // logger answers and whether it answers at all. In the last row the status 200 is never sent,
    // as the connection closes first.
    QTest::newRow("saved") << true << 200 << false << "snack";
    QTest::newRow("cancelled") << false << 200 << false << "";
    QTest::newRow("logger answers 500") << true << 500 << false << "error";
    QTest::newRow("connection dropped") << true << 200 << true << "error";
}

void MaintenanceViewTest::flashDownload()
{
    QFETCH(bool, choose);
    QFETCH(int, status);
    QFETCH(bool, dropConnection);
    QFETCH(QString, outcome);

    Fixture f;
    f.connectWifi();
    // 5003 bytes that are not text: the saved file is compared byte for byte, so a conversion on
    // the way would show. The same body goes out with status 500, where it must not be written.
    const QByteArray image = QByteArray("\x01\x02\x03", 3) + QByteArray(5000, '\xff');
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text(image, status, "application/octet-stream");
    reply.closeWithoutReply = dropConnection;
    f.logger.on(QStringLiteral("downloadFlash"), reply);
    // A good older file under the chosen name is never replaced by a broken one.
    const QString path = f.writeFile(QStringLiteral("FlightData-old.bin"), "older good image");
    // Without this the scripted dialog answers as cancelled.
    if (choose)
        f.dialogs->savePath = path;
    f.open();
    // Connecting has already made requests. With the log emptied, the check further down sees the
    // download alone, and a cancelled dialog must leave the count at zero.
    f.logger.clearRequests();

    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_COMPARE(f.dialogs->saves.size(), 1);
    const ScriptedDialogs::SavePrompt prompt = f.dialogs->saves.first();
    // The proposed name comes from the manual clock, which stands at 09:05 on 14 March 2025, and
    // not from the time of the machine.
    QCOMPARE(prompt.name, QStringLiteral("FlightData-20250314-0905.bin"));
    QCOMPARE(prompt.type, (FileTypeGroup{QStringLiteral("Binary"), {QStringLiteral("bin")}}));

    if (outcome == QLatin1String("snack")) {
        QTRY_COMPARE(f.snackText(), QStringLiteral("Save: ") + QDir::toNativeSeparators(path));
        QCOMPARE(f.openDialogs(), 0);
    } else if (outcome == QLatin1String("error")) {
        // The message comes up once the busy dialog is closed; both are checked, so an error never
        // lies under a dialog that cannot be dismissed.
        QTRY_VERIFY(f.dialog(QStringLiteral("flashDownloadErrorDialog")));
        AppDialog *d = f.dialog(QStringLiteral("flashDownloadErrorDialog"));
        QVERIFY(Fixture::textOf(d).startsWith(QStringLiteral("Error: Exception: Network error downloading flash: ")));
        QVERIFY(!f.dialog(QStringLiteral("flashDownloadDialog")));
    } else {
        // Nothing is expected, so there is nothing to wait for. A short real wait gives an
        // unwanted dialog the time to appear.
        QTest::qWait(50);
        QCOMPARE(f.openDialogs(), 0);
    }
    QCOMPARE(f.logger.requestCount() > 0, choose);
    // The folder is kept as soon as it is chosen, whatever the download does.
    const std::optional<QString> stored = blockingWait(f.store().getString(DownloadFlightDataFlow::kLastDirKey));
    QCOMPARE(stored, choose ? std::optional<QString>(f.files.path()) : std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // After a failure the older file must still be whole, so the new image may replace it only
    // once it has arrived completely.
    QCOMPARE(file.readAll(), outcome == QLatin1String("snack") ? image : QByteArray("older good image"));
    QCOMPARE(QDir(f.files.path()).entryList(QDir::Files).size(), 1); // no partial file left beside it
}

void MaintenanceViewTest::saveDialogOpensInLastFolder()
{
    Fixture f(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 30)));
    f.connectWifi();
    f.logger.on(QStringLiteral("downloadFlash"), FakeLoggerHttp::text("img", 200, "application/octet-stream"));
    // The folder has to exist, or the first download would fail at the write and show a dialog in
    // place of the message waited for below.
    QDir(f.files.path()).mkpath(QStringLiteral("chosen"));
    f.dialogs->savePath = f.files.filePath(QStringLiteral("chosen/a.bin"));
    f.open();

    // The second click follows only after the first download's message, so the folder has been
    // stored and the tab is ready for another job.
    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_VERIFY(!f.snackText().isEmpty());
    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_COMPARE(f.dialogs->saves.size(), 2);
    // With nothing stored the dialog starts in the system's download folder if there is one, and
    // otherwise gets an empty folder. The test works out the same choice, so it also passes on a
    // machine without such a folder. The second prompt must start in the folder of the first file.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(f.dialogs->saves[0].folder, QDir(downloads).exists() ? downloads : QString());
    QCOMPARE(f.dialogs->saves[0].name, QStringLiteral("FlightData-20251231-2359.bin"));
    QCOMPARE(f.dialogs->saves[1].folder, f.files.filePath(QStringLiteral("chosen")));
}

void MaintenanceViewTest::largeFlashImage()
{
    Fixture f;
    f.connectWifi();
    // 4 MiB left uninitialised, since the loop below writes every byte.
    QByteArray image(4 * 1024 * 1024, Qt::Uninitialized);
    // The shifted part adds the number of the 4096-byte block, so neighbouring blocks differ. Byte
    // 0 is 0; byte 4096 would be 0 as well, because 4096 * 131 is a multiple of 256, but the block
    // number makes it 1. A block that is lost or written twice therefore changes the file.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 131 + (i >> 12)) & 0xff);
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text(image, 200, "application/octet-stream");
    // The reply carries no length and ends when the connection closes. It pauses after 100000
    // bytes, which leaves time to look at the busy dialog with the download certainly unfinished.
    reply.framing = FakeLoggerHttp::Framing::closeDelimited;
    reply.holdAfterBytes = 100000;
    f.logger.on(QStringLiteral("downloadFlash"), reply);
    f.dialogs->savePath = f.files.filePath(QStringLiteral("flash.bin"));
    f.open();
    f.activate(QStringLiteral("downloadFlightDataCard"));
    // While it runs: the folder is already kept, and the busy dialog cannot be closed.
    QTRY_COMPARE(f.logger.lastRequest().path, QByteArray("/downloadFlash"));
    QCOMPARE(blockingWait(f.store().getString(DownloadFlightDataFlow::kLastDirKey)),
             std::optional<QString>(f.files.path()));
    auto *busy = qobject_cast<ProgressDialog *>(f.dialog(QStringLiteral("flashDownloadDialog")));
    QVERIFY(busy);
    QCOMPARE(busy->text(), QStringLiteral("Download Flight data..."));
    QTest::keyClick(busy, Qt::Key_Escape);
    // The point lies in the corner of the dialog's area, beside the card, where a click would
    // close a dialog that can be dismissed.
    QTest::mouseClick(busy, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(busy->isVisible());
    f.logger.release();
    // Waits for either outcome, so a failed download ends the wait at once and the next check can
    // print its message. The longer limit allows for the size of the image.
    QTRY_VERIFY_WITH_TIMEOUT(!f.snackText().isEmpty() || f.dialog(QStringLiteral("flashDownloadErrorDialog")), 20000);
    QVERIFY2(f.snackText().startsWith(QStringLiteral("Save: ")),
             qPrintable(Fixture::textOf(f.dialog(QStringLiteral("flashDownloadErrorDialog")))));
    QFile file(*f.dialogs->savePath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + u' ' + file.errorString()));
    QVERIFY(file.readAll() == image);
}

void MaintenanceViewTest::writeFailureIsReported()
{
    Fixture f;
    f.connectWifi();
    f.logger.on(QStringLiteral("downloadFlash"), FakeLoggerHttp::text("image", 200, "application/octet-stream"));
    // The folder "gone" is never created, so the logger delivers the image and the write is what
    // fails. The message must name the path, in the notation of the platform, and no success
    // message may follow.
    const QString path = f.files.filePath(QStringLiteral("gone/FlightData.bin"));
    f.dialogs->savePath = path;
    f.open();
    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_VERIFY(f.dialog(QStringLiteral("flashDownloadErrorDialog")));
    AppDialog *d = f.dialog(QStringLiteral("flashDownloadErrorDialog"));
    QVERIFY2(Fixture::textOf(d).startsWith(QStringLiteral("Error: Exception: ") + QDir::toNativeSeparators(path) + u':'),
             qPrintable(Fixture::textOf(d)));
    QCOMPARE(f.snackText(), QString());
    QVERIFY(!QFile::exists(path));
}

void MaintenanceViewTest::downloadOutlivesTheTab()
{
    Fixture f;
    f.connectWifi();
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("whole image", 200, "application/octet-stream");
    // The reply is held back completely, so the tab can be left while the download is under way
    // and the file does not exist yet.
    reply.hold = true;
    f.logger.on(QStringLiteral("downloadFlash"), reply);
    f.dialogs->savePath = f.files.filePath(QStringLiteral("kept.bin"));
    f.open();
    f.activate(QStringLiteral("downloadFlightDataCard"));
    QTRY_COMPARE(f.logger.lastRequest().path, QByteArray("/downloadFlash"));
    // Turns null when the tab is really deleted. The reply is released after that, which proves
    // that the flow finishes without the tab that started it.
    QPointer<SystemConfigurationTab> left = f.tab();
    f.view->showTab(MaintenanceView::Tab::settings);
    QTRY_VERIFY(!left);
    f.logger.release();
    // The file is written, the busy dialog goes, and nothing is shown over the other tab.
    QTRY_VERIFY(QFile::exists(*f.dialogs->savePath));
    QTRY_COMPARE(f.openDialogs(), 0);
    // Leaves time for a message that must not come: the user is on another tab by now.
    QTest::qWait(20);
    QCOMPARE(f.snackText(), QString());
    QFile file(*f.dialogs->savePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("whole image"));
}

void MaintenanceViewTest::sessionReplacedWhileAsking()
{
    // The logger asked about is gone by the answer: nothing is sent to whatever is connected now.
    Fixture f;
    f.connectBle();
    // The hook runs inside the question, before the answer yes is returned. The flow goes on with
    // a yes given for a session that no longer exists.
    f.dialogs->whileAsking = [&] { f.api().startSession(); };
    f.open();
    f.activate(QStringLiteral("hibernateCard"));
    QTRY_COMPARE(f.snackText(), QStringLiteral("Error: DeviceDisconnectedException: no WiFi IP and no BLE link"));
    // The erase reports in its own dialog, which opens even though nothing could be sent, while
    // the sleep command reports in the snack bar. Neither command may appear on the link.
    f.activate(QStringLiteral("deleteFlightDataCard"));
    QTRY_VERIFY(f.dialog(QStringLiteral("eraseDialog")));
    auto *d = qobject_cast<EraseDialog *>(f.dialog(QStringLiteral("eraseDialog")));
    QTRY_COMPARE(d->state(), EraseDialog::State::failed);
    QVERIFY(!f.ble.commands.contains(QStringLiteral("sleep")));
    QVERIFY(!f.ble.commands.contains(QStringLiteral("erase")));
}

void MaintenanceViewTest::erase_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("text");
    // Fetched here since the expected texts are localised. A dropped connection has the same text
    // as an answer, because a logger that restarts after the erase may never reply; a refusal over
    // Bluetooth is a real failure and keeps its reason.
    const AppLocalizations &t = AppLocalizations::of();
    QTest::newRow("Wi-Fi, the logger answers") << "wifi" << t.deleteFlightDataRebooting();
    QTest::newRow("Wi-Fi, the logger drops the connection") << "wifi-drop" << t.deleteFlightDataRebooting();
    QTest::newRow("Bluetooth, done") << "ble" << t.deleteFlightDataRebooting();
    QTest::newRow("Bluetooth, refused") << "ble-refused" << QStringLiteral("Error: Exception: locked");
    QTest::newRow("no logger") << "none"
                               << QStringLiteral("Error: DeviceDisconnectedException: no WiFi IP and no BLE link");
}

void MaintenanceViewTest::erase()
{
    QFETCH(QString, route);
    QFETCH(QString, text);
    Fixture f;
    // The prefix covers both Wi-Fi rows and, in the next branch, both Bluetooth rows. "none"
    // matches neither, so no logger is connected and the erase fails before anything is sent.
    if (route.startsWith(QLatin1String("wifi"))) {
        f.connectWifi();
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Erasing");
        reply.closeWithoutReply = route == QLatin1String("wifi-drop");
        f.logger.on(QStringLiteral("erase"), reply);
    } else if (route.startsWith(QLatin1String("ble"))) {
        f.connectBle();
        if (route == QLatin1String("ble-refused"))
            f.ble.eraseError = QStringLiteral("locked");
    }
    f.open();
    f.logger.clearRequests();

    f.activate(QStringLiteral("deleteFlightDataCard"));
    QTRY_VERIFY(f.dialog(QStringLiteral("eraseDialog")));
    auto *d = qobject_cast<EraseDialog *>(f.dialog(QStringLiteral("eraseDialog")));
    // The result arrives later than the dialog. Waiting for the end of busy first, and comparing
    // afterwards, shows a wrong outcome at once instead of after a timeout.
    QTRY_VERIFY(d->state() != EraseDialog::State::busy);
    // The expected state follows from the expected text: one that begins with "Error" belongs to a
    // failed erase, any other to a finished one.
    QCOMPARE(d->state(), text.startsWith(QLatin1String("Error")) ? EraseDialog::State::failed : EraseDialog::State::done);
    QCOMPARE(d->titleKind(), d->state() == EraseDialog::State::failed ? MessageKind::failure : MessageKind::success);
    QCOMPARE(d->text(), text);
    QCOMPARE(f.dialogs->questionNames(), QStringList{QStringLiteral("deleteFlightDataConfirm")});
    QCOMPARE(f.dialogs->questions[0].text, AppLocalizations::of().deleteFlightDataConfirm());
    // One request on the route in use.
    QCOMPARE(f.logger.requestCount(), route.startsWith(QLatin1String("wifi")) ? 1 : 0);
    QCOMPARE(f.ble.commands.count(QStringLiteral("erase")), route.startsWith(QLatin1String("ble")) ? 1 : 0);
    // The screen stays until OK is clicked, so that the outcome can be read. It goes home after a
    // failure too.
    QCOMPARE(f.wentHome, 0);
    Fixture::clickOk(d);
    QTRY_COMPARE(f.wentHome, 1);
    QCOMPARE(f.openDialogs(), 0);
}

void MaintenanceViewTest::eraseDialogRefusesBackWhileBusy()
{
    Fixture f;
    f.connectWifi();
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Erasing");
    // Keeps the erase unanswered, and so the dialog busy, until release is called.
    reply.hold = true;
    f.logger.on(QStringLiteral("erase"), reply);
    f.open();
    f.activate(QStringLiteral("deleteFlightDataCard"));
    QTRY_VERIFY(f.dialog(QStringLiteral("eraseDialog")));
    auto *d = qobject_cast<EraseDialog *>(f.dialog(QStringLiteral("eraseDialog")));
    // Waits until the erase has reached the logger, so the attempts below meet a command that is
    // under way and not one about to start.
    QTRY_COMPARE(f.logger.lastRequest().path, QByteArray("/erase"));
    QCOMPARE(d->state(), EraseDialog::State::busy);
    // The button is not merely disabled but absent while busy, so there is nothing for Enter to
    // press.
    QVERIFY(!d->findChild<AppButton *>(QStringLiteral("okButton")));
    // Neither a back request nor a click beside the card closes it while busy.
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(d, Qt::BackButton, {}, QPoint(3, 3));
    QTest::qWait(20);
    QVERIFY(d->isVisible());
    f.logger.release();
    QTRY_COMPARE(d->state(), EraseDialog::State::done);
    // Once settled a back request closes it, and the screen goes home.
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_COMPARE(f.wentHome, 1);
}

void MaintenanceViewTest::declinedQuestionsDoNothing()
{
    Fixture f;
    f.connectWifi();
    // The same no goes to all three questions: the erase, the sleep command and the migration.
    f.dialogs->answer = false;
    f.open();
    f.logger.clearRequests();
    f.activate(QStringLiteral("deleteFlightDataCard"));
    f.activate(QStringLiteral("hibernateCard"));
    f.clickTile(QStringLiteral("migrateTile"));
    // Three questions prove that each click reached its flow. The checks that follow then show
    // that none of the flows went on: no request, no dialog, no message, no change of view.
    QTRY_COMPARE(f.dialogs->questions.size(), 3);
    QTest::qWait(20);
    QCOMPARE(f.logger.requestCount(), 0);
    QCOMPARE(f.openDialogs(), 0);
    QCOMPARE(f.snackText(), QString());
    QCOMPARE(f.tab()->shown(), Shown::list);
    QCOMPARE(f.wentHome, 0);
}

void MaintenanceViewTest::hibernation_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("snack");
    // The expected texts are beginnings: the Wi-Fi failure ends with details that are not part of
    // this test, so the comparison further down is by prefix.
    QTest::newRow("Bluetooth") << "ble" << "Command Hibernate AVSync sent successfully";
    QTest::newRow("Wi-Fi") << "wifi" << "Command Hibernate AVSync sent successfully";
    QTest::newRow("Bluetooth refused") << "ble-refused" << "Error: Exception: busy";
    QTest::newRow("Wi-Fi fails") << "wifi-500" << "Error: Exception: Failed to execute command AVSleep: ";
    QTest::newRow("no logger") << "none" << "Error: DeviceDisconnectedException: no WiFi IP and no BLE link";
}

void MaintenanceViewTest::hibernation()
{
    QFETCH(QString, route);
    QFETCH(QString, snack);
    Fixture f;
    if (route.startsWith(QLatin1String("wifi"))) {
        f.connectWifi();
        // Both Wi-Fi rows reach the logger; the status alone decides. Any route other than plain
        // "wifi" answers 500.
        f.logger.on(QStringLiteral("AVSleep"), FakeLoggerHttp::text("OK", route == QLatin1String("wifi") ? 200 : 500));
    } else if (route.startsWith(QLatin1String("ble"))) {
        f.connectBle();
        if (route == QLatin1String("ble-refused"))
            f.ble.sleepError = QStringLiteral("busy");
    }
    f.open();
    f.activate(QStringLiteral("hibernateCard"));
    QTRY_VERIFY(!f.snackText().isEmpty());
    QVERIFY2(f.snackText().startsWith(snack), qPrintable(f.snackText()));
    QCOMPARE(f.dialogs->questionNames(), QStringList{QStringLiteral("hibernateConfirm")});
    QCOMPARE(f.dialogs->questions[0].text, QStringLiteral("Are you sure you want to hibernate AVSync?"));
    // One sleep command on the Bluetooth rows, even when the logger refuses it, so a refusal is
    // not tried again. The other rows must not touch the link.
    QCOMPARE(f.ble.commands.count(QStringLiteral("sleep")), route.startsWith(QLatin1String("ble")) ? 1 : 0);
}

void MaintenanceViewTest::recoveryOpensRepartitionOncePerTab()
{
    Fixture f;
    // It is the FwType in this status that puts the logger in recovery, as the check in the next
    // step confirms before the screen opens.
    f.connectWifi(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.20","FwType":"255"})");
    QVERIFY(f.api().isRecovery());
    f.open();
    // No click leads here: the tab starts the repartition by itself when it finds the logger in
    // recovery, and passes true to say so.
    QTRY_COMPARE(f.probes.repartitionStarts, QList<bool>{true});
    QCOMPARE(f.tab()->shown(), Shown::repartition);
    QVERIFY(f.find(QStringLiteral("repartitionProbe")));

    f.probes.repartitionBack();
    QTRY_COMPARE(f.tab()->shown(), Shown::list);
    // Later changes of the logger's state do not open it again while the tab lives.
    f.api().notifyListeners();
    blockingWait(f.api().fetchDeviceStatus());
    QTest::qWait(20);
    // The logger is still in recovery and the tab has been told twice, so the one entry proves
    // that the tab remembers having opened it. Otherwise the user could never stay on the list.
    QCOMPARE(f.probes.repartitionStarts.size(), 1);
    QCOMPARE(f.tab()->shown(), Shown::list);

    // A new tab opens it once more.
    f.view->showTab(MaintenanceView::Tab::settings);
    // Leaving the system tab deletes it, and its memory of the first opening with it. Coming back
    // builds a new tab that looks at the logger again.
    f.view->showTab(MaintenanceView::Tab::system);
    QTRY_COMPARE(f.probes.repartitionStarts.size(), 2);
}

void MaintenanceViewTest::subViewCallbacks()
{
    Fixture f;
    f.connectWifi();
    f.open();
    f.activate(QStringLiteral("deviceConfigurationCard"));
    QCOMPARE(f.tab()->shown(), Shown::wifiForm);
    // The list is back at once when the view closes, but the view is deleted later, which is why
    // the check below has to wait.
    QPointer<QWidget> form = f.tab()->shownSubView();
    f.probes.wifiBack();
    QCOMPARE(f.tab()->shown(), Shown::list);
    QTRY_VERIFY(!form);
    // A back request on a shown view closes it: Escape and the mouse's back button.
    f.activate(QStringLiteral("deviceConfigurationCard"));
    QTest::keyClick(f.find(QStringLiteral("wifiProbe")), Qt::Key_Escape);
    QCOMPARE(f.tab()->shown(), Shown::list);
    f.activate(QStringLiteral("deviceConfigurationCard"));
    QTest::mouseClick(f.find(QStringLiteral("wifiProbe")), Qt::BackButton);
    QCOMPARE(f.tab()->shown(), Shown::list);
    f.activate(QStringLiteral("deviceConfigurationCard"));
    f.probes.wifiDone();
    // The done callback leaves the screen altogether. With a mere counter in place of the
    // navigation the form is still open, so the back callback is used to return to the list.
    QCOMPARE(f.wentHome, 1);
    f.probes.wifiBack();

    f.clickTile(QStringLiteral("uiUpdateTile"));
    QCOMPARE(f.tab()->shown(), Shown::firmwareUpdate);
    QCOMPARE(f.probes.firmware.size(), 1);
    QVERIFY(f.probes.firmware[0].isUi);
    // Opened from the tile, the request carries no image: the update view is to offer the versions
    // of the cloud.
    QVERIFY(!f.probes.firmware[0].bytes);
    f.probes.firmware[0].onDone();
    QCOMPARE(f.wentHome, 2);
    // Asking for Bluetooth firmware closes the view and asks about the migration.
    f.dialogs->answer = true;
    f.probes.firmware[0].onBleUpsell();
    // Two steps lie behind this: the yes to the migration question and the new view. It starts
    // with false, since the logger is not in recovery.
    QTRY_COMPARE(f.tab()->shown(), Shown::repartition);
    QCOMPARE(f.dialogs->questionNames(), QStringList{QStringLiteral("migrateConfirm")});
    QCOMPARE(f.probes.repartitionStarts, QList<bool>{false});
}

void MaintenanceViewTest::advancedPickHandsTheFileOnce()
{
    Fixture f;
    f.connectWifi();
    f.open();
    f.openAdvanced();
    QCOMPARE(f.dialogs->questionNames(), QStringList{QStringLiteral("advancedWarning")});
    auto *advanced = f.find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"));
    QVERIFY(advanced->firmwareCard()->isActive());

    // The logger reports 2.1.32, which is not a Bluetooth version, so the name has to follow the
    // AV_Fw_ pattern.
    f.dialogs->openPath = f.writeFile(QStringLiteral("AV_Fw_F5K_2.31.bin"), "firmware image");
    QTest::mouseClick(advanced->firmwareCard(), Qt::LeftButton);
    QTRY_COMPARE(f.tab()->shown(), Shown::firmwareUpdate);
    QCOMPARE(f.dialogs->opens, (QList<FileTypeGroup>{{QStringLiteral("Firmware"), {QStringLiteral("bin")}}}));
    QCOMPARE(f.probes.firmware.size(), 1);
    // The tab reads the file itself and hands over its bytes with the bare name, without the
    // folder. The update view does not need the path.
    QCOMPARE(f.probes.firmware[0].bytes, std::optional<QByteArray>("firmware image"));
    QCOMPARE(f.probes.firmware[0].fileName, std::optional<QString>("AV_Fw_F5K_2.31.bin"));
    QVERIFY(!f.probes.firmware[0].isUi);

    // A back request returns to the list, and drops the file.
    QTest::keyClick(f.find(QStringLiteral("firmwareProbe")), Qt::Key_Escape);
    QCOMPARE(f.tab()->shown(), Shown::list);
    f.clickTile(QStringLiteral("firmwareUpdateTile"));
    QCOMPARE(f.probes.firmware.size(), 2);
    // The file belongs to the one request it was picked for. If it stayed in the tab, a later
    // click on the tile would upload it again instead of showing the versions.
    QVERIFY(!f.probes.firmware[1].bytes);
    QVERIFY(!f.probes.firmware[1].fileName);
    // Its back callback drops it too.
    f.probes.firmware[1].onBack();
    QCOMPARE(f.tab()->shown(), Shown::list);
}

// The real firmware update view with a handed file: while it uploads, Escape
// and the mouse's back button do nothing; a failed upload shows its message in
// red and returns to the list instead of an empty page.
void MaintenanceViewTest::handedFileUploadWaitsAndFailsBackToTheList()
{
    Fixture f;
    f.realSubViews = true;
    f.connectBle();
    f.open();
    f.openAdvanced();
    f.dialogs->openPath = f.writeFile(QStringLiteral("AVU_F5J_40.bin"), QByteArray(2000, 'F'));
    // 20 chunks of 100 bytes, stopped after 10 of them: the progress is exactly 0.5, which can be
    // compared without a margin, and stays there until the gate opens.
    f.ble.otaChunk = 100;
    f.ble.otaStopAt = 0.5;
    f.ble.otaGate = Completer<void>();
    QTest::mouseClick(f.find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"))->firmwareCard(),
                      Qt::LeftButton);
    QTRY_COMPARE(f.tab()->shown(), Shown::firmwareUpdate);
    QTRY_VERIFY(f.dialog(QStringLiteral("firmwareConfirmDialog")));
    Fixture::clickOk(f.dialog(QStringLiteral("firmwareConfirmDialog")));
    QPointer<FirmwareUpdateFlow> flow = f.find<FirmwareUpdateFlow>(QStringLiteral("firmwareUpdateFlow"));
    QVERIFY(flow);
    QTRY_COMPARE(flow->progress(), 0.5);
    QCOMPARE(flow->shown(), FirmwareUpdateFlow::Shown::updating);

    // The key and the button go to the update view itself, so they are refused even when the view
    // receives them directly. Events are processed before the check, in case the closing was only
    // queued.
    QTest::keyClick(flow, Qt::Key_Escape);
    QTest::mouseClick(flow, Qt::BackButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    QCOMPARE(f.tab()->shown(), Shown::firmwareUpdate);
    QVERIFY(flow->isVisible());

    f.ble.otaGate->complete();
    QTRY_COMPARE(f.tab()->shown(), Shown::list);
    QCOMPARE(f.snackText(), QStringLiteral("Update failed: Exception: Link lost"));
    QCOMPARE(SnackBarHost::of(f.window.get())->kind(), MessageKind::failure);
    // The view is deleted as well as hidden, so no finished update is kept behind the list.
    QTRY_VERIFY(!flow);
}

// While a firmware upload runs, no way out of its screen works (the tabs,
// every main destination in the rail or the bar, by mouse or keys, Escape,
// the mouse's back button), and another screen's upload is refused: the
// upload runs to its end, its result is shown, the logger gets one POST, and
// the ways out come back once its OK is active.
void MaintenanceViewTest::noWayOutWhileTheUploadRuns()
{
    using namespace std::chrono_literals;
    Fixture f;
    f.realSubViews = true;
    f.connectWifi(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})");
    // With the default script of the page, nothing is held and nothing fails; the clock alone
    // decides how far the upload gets.
    f.logger.serveUpdate(&f.updatePage);
    f.openInMainScreen();
    QPointer<FirmwareUpdateFlow> flow = f.uploadFromAdvanced(QByteArray(4 * 16384, 'F'));
    QVERIFY(flow);
    // The first slice is out; the next one waits for the clock.
    QTRY_VERIFY(flow->progress() > 0);

    MainScreen *screen = f.mainScreen;
    MaintenanceTabBar *tabs = f.view->tabBar();
    // The lock covers the tabs and both forms of the main navigation. The bar is checked already
    // here, while the window is wide enough for the rail.
    QVERIFY(!tabs->isEnabled());
    QVERIFY(!screen->rail()->isEnabled());
    QVERIFY(!screen->bottomBar()->isEnabled());
    // Events run first, so a change of view that was only queued would be seen. The pointers are
    // tested before use, since a way out that worked would have deleted the view.
    const auto stillUploading = [&] {
        QCoreApplication::processEvents();
        return flow && flow->isVisible() && flow->shown() == FirmwareUpdateFlow::Shown::updating
               && screen->currentKind() == MainViewKind::maintenance && f.view
               && f.view->currentTab() == MaintenanceView::Tab::system;
    };
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    QTest::keyClick(tabs, Qt::Key_Right);
    // A direct call has to be refused as well. Disabling the bar stops mouse and keys, but not
    // code that switches the tab.
    f.view->showTab(MaintenanceView::Tab::settings);
    QVERIFY(stillUploading());
    // Tries each destination twice, by a click on its item and by the call behind it, since a
    // disabled bar covers just the first. The index in the message tells which destination gave
    // way.
    const auto clickEveryDestination = [&](NavigationBase *nav) {
        for (int i = 0; i < screen->destinations().size(); ++i) {
            QTest::mouseClick(nav, Qt::LeftButton, {}, nav->itemRect(i).center());
            screen->selectDestination(i);
            QVERIFY2(stillUploading(), qPrintable(QString::number(i)));
        }
        QTest::keyClick(nav, Qt::Key_Up);
        QTest::keyClick(nav, Qt::Key_Return);
        QVERIFY(stillUploading());
    };
    clickEveryDestination(screen->rail());
    // Below a certain width the main screen swaps the rail for the bottom bar. The swap happens
    // during the upload here, and the bar that appears must be locked too.
    f.window->resize(500, 1000);
    QTRY_VERIFY(!screen->isWide());
    QVERIFY(!screen->bottomBar()->isEnabled());
    clickEveryDestination(screen->bottomBar());
    QTest::keyClick(flow, Qt::Key_Escape);
    QTest::mouseClick(flow, Qt::BackButton, {}, QPoint(5, 5));
    QVERIFY(stillUploading());

    // A second screen's upload of the same logger is refused.
    QWidget other;
    other.resize(700, 700);
    auto *layout = new QVBoxLayout(&other);
    int otherBacks = 0;
    FirmwareFlowRequest request;
    // A single slice, which would be done quickly if it were accepted. Its request goes through
    // the same registry, and so meets the job that the first screen has running.
    request.bytes = QByteArray(16384, 'S');
    request.fileName = QStringLiteral("AVU_F5J_41.bin");
    request.onBack = [&otherBacks] { ++otherBacks; };
    layout->addWidget(new FirmwareUpdateFlow(f.shell.registry, request));
    other.show();
    QTRY_VERIFY(visibleDialog(&other, QStringLiteral("firmwareConfirmDialog")));
    Fixture::clickOk(visibleDialog(&other, QStringLiteral("firmwareConfirmDialog")));
    // The refused view asks to go back, as an empty update page would be of no use. The message is
    // shown in its own window, as a caution and not a failure, because nothing went wrong with the
    // logger.
    QTRY_COMPARE(otherBacks, 1);
    SnackBarHost *otherSnack = SnackBarHost::of(&other);
    QVERIFY(otherSnack->isShowing());
    QCOMPARE(otherSnack->text(), AppLocalizations::of().firmwareJobRunning());
    QCOMPARE(otherSnack->kind(), MessageKind::caution);
    QVERIFY(stillUploading());

    // The upload runs to its end and shows its result.
    FirmwareJobs &jobs = f.shell.registry.get<FirmwareJobs>();
    // At most 100 steps of 100 ms, ten seconds on the clock, far more than four slices need. The
    // loop stops with the job, so the three seconds before OK have not passed when it ends.
    for (int i = 0; i < 100 && jobs.running(); ++i) {
        f.clock.advance(100ms);
        QTest::qWait(1);
    }
    QVERIFY(!jobs.running());
    QCOMPARE(flow->status(), AppLocalizations::of().firmwareUpdateSuccess());
    // One complete upload on the page: the second image never reached the logger, and the first
    // was not disturbed by it.
    QCOMPARE(f.updatePage.uploads().size(), 1);
    QVERIFY(f.updatePage.uploads().first().complete);
    // The job is over, yet the navigation stays locked until OK is active. The lock follows the
    // view and not the job alone.
    QVERIFY(!screen->bottomBar()->isEnabled());
    f.clock.advance(3s);
    QTRY_VERIFY(flow->updateComplete());
    QVERIFY(screen->bottomBar()->isEnabled());
    QTest::mouseClick(flow->doneButton(), Qt::LeftButton);
    QTRY_COMPARE(screen->currentKind(), MainViewKind::home);
    QTRY_VERIFY(!flow);
    QVERIFY(screen->bottomBar()->isEnabled());
    // Index 3 is the maintenance screen. The step proves that a real click works again, not just
    // that the bar looks enabled.
    QTest::mouseClick(screen->bottomBar(), Qt::LeftButton, {}, screen->bottomBar()->itemRect(3).center());
    QCOMPARE(screen->currentKind(), MainViewKind::maintenance);
    QVERIFY(f.view->tabBar()->isEnabled());
    QTest::mouseClick(f.view->tabBar(), Qt::LeftButton, {}, f.view->tabBar()->tabRect(1).center());
    QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::settings);
}

// Every state of the firmware update, over Wi-Fi and Bluetooth, and every
// way out of it: free while the image is chosen, held alike while the upload
// runs (also at 100 % while the logger's answer is awaited, and while OK is
// not yet active), free alike once the outcome shows. On the OK screen Escape
// and the mouse's back button do what OK does (the home view); after a
// failure the handed file's screen is back on the list.
void MaintenanceViewTest::waysOutOfTheFirmwareUpdate_data()
{
    QTest::addColumn<bool>("overBle");
    QTest::addColumn<UploadState>("state");
    QTest::addColumn<WayOut>("way");
    QTest::addColumn<QString>("leadsTo"); // empty: held
    // Together with the ways below this gives 46 rows. For one route these are five ways for the
    // choice, four for each of the next four states, which have no arrow, and two for the failure,
    // where only the tab and the rail remain: 5 + 16 + 2 = 23.
    const UploadState states[] = {UploadState::choosing, UploadState::uploading, UploadState::waitingForDevice,
                                  UploadState::succeeded, UploadState::okShown, UploadState::failed};
    for (const bool ble : {false, true})
        for (const UploadState state : states)
            for (const WayOut way :
                 {WayOut::arrow, WayOut::escape, WayOut::mouseBack, WayOut::maintenanceTab, WayOut::mainRail}) {
                const bool free = state == UploadState::choosing || state == UploadState::okShown
                                  || state == UploadState::failed;
                // Only the choice shows an arrow; the list has no way back of its own.
                if ((way == WayOut::arrow && state != UploadState::choosing)
                    || (state == UploadState::failed && (way == WayOut::escape || way == WayOut::mouseBack)))
                    continue;
                // Back from the choice goes to the list, from the outcome home.
                const char *back = state == UploadState::choosing ? "list" : "home";
                QString leadsTo;
                // Stays empty for a held state, and the test reads that as "nothing may change".
                // The tab and the rail lead to the same place from every free state; only the back
                // ways depend on where the user is.
                if (free)
                    leadsTo = way == WayOut::maintenanceTab ? "other tab" : way == WayOut::mainRail ? "flight" : back;
                QTest::addRow("%s, %s, %s", ble ? "Bluetooth" : "Wi-Fi", uploadStateName(state), wayOutName(way))
                    << ble << state << way << leadsTo;
            }
}

void MaintenanceViewTest::waysOutOfTheFirmwareUpdate()
{
    QFETCH(bool, overBle);
    QFETCH(UploadState, state);
    QFETCH(WayOut, way);
    QFETCH(QString, leadsTo);
    Fixture f;
    QPointer<FirmwareUpdateFlow> flow = uploadUntil(f, overBle, state);
    // The widget that receives Escape and the back button. After a failure the update view is on
    // its way out, so the tab takes its place below.
    QWidget *screen = flow;
    if (state == UploadState::failed) {
        QCOMPARE(f.tab()->shown(), Shown::list);
        QVERIFY(f.snackText().startsWith(QStringLiteral("Update failed: ")));
        screen = f.tab();
    } else if (state == UploadState::choosing) {
        QVERIFY(flow);
        QVERIFY(f.mainScreen->rail()->isEnabled());
    } else {
        QVERIFY(flow);
        QCOMPARE(flow->shown(), FirmwareUpdateFlow::Shown::updating);
        QCOMPARE(flow->updateComplete(), state == UploadState::okShown);
    }
    // The view is tested first because it may be gone after a failure. A null arrow is fine for
    // the other ways; the table has an arrow row only for the state that shows one.
    auto *arrow = flow ? flow->findChild<QAbstractButton *>(QStringLiteral("firmwareBackButton")) : nullptr;
    const WayOutTarget at{f.mainScreen, f.view, screen, arrow};
    takeWayOut(way, at);
    // Held means that the screen, the tab and the view inside it are unchanged and that the
    // navigation is still locked, so the attempt did not release the lock either.
    if (leadsTo.isEmpty()) {
        QVERIFY(stillThere(at, MainViewKind::maintenance));
        QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::system);
        QCOMPARE(f.tab()->shown(), Shown::firmwareUpdate);
        QVERIFY(!f.mainScreen->rail()->isEnabled());
        QVERIFY(!f.view->tabBar()->isEnabled());
    } else {
        QTRY_VERIFY2(ledTo(f, leadsTo), qPrintable(leadsTo));
        QVERIFY(f.mainScreen->rail()->isEnabled());
    }
    // Rows that stop midway leave a job running, with its gate or answer still held. It has to end
    // here, while the fakes and services it uses exist.
    endUploads(f);
}

// The system tab's own jobs (the flash download and the erase under their
// busy dialogs, the sleep command) and the device settings tab's save hold
// the tabs and the rail while their request is on its way; once the outcome
// shows, both are free.
void MaintenanceViewTest::waysOutOfTheListJobs_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("outcome");
    QTest::addColumn<WayOut>("way");
    for (const char *job : {"download", "erase", "hibernation", "settings save"})
        for (const bool outcome : {false, true})
            for (const WayOut way : {WayOut::maintenanceTab, WayOut::mainRail}) {
                // The erase's outcome is its dialog's, whose OK leads home.
                if (outcome && QByteArray(job) == "erase")
                    continue;
                // Four jobs in two stages by two ways make 16 rows, less the two for the erase's
                // outcome: 14.
                QTest::addRow("%s, %s, %s", job, outcome ? "outcome shown" : "on its way", wayOutName(way))
                    << QString::fromLatin1(job) << outcome << way;
            }
}

void MaintenanceViewTest::waysOutOfTheListJobs()
{
    QFETCH(QString, job);
    QFETCH(bool, outcome);
    QFETCH(WayOut, way);
    Fixture f;
    f.realSubViews = true;
    f.connectWifi();
    // Takes the reply by value and returns the changed copy, so a held reply can be written in one
    // expression.
    const auto held = [](FakeLoggerHttp::Reply reply) {
        reply.hold = true;
        return reply;
    };
    f.logger.on(QStringLiteral("downloadFlash"), held(FakeLoggerHttp::text("image", 200, "application/octet-stream")));
    f.logger.on(QStringLiteral("erase"), held(FakeLoggerHttp::text("Erasing")));
    f.logger.on(QStringLiteral("AVSleep"), held(FakeLoggerHttp::text("OK")));
    f.logger.on(QStringLiteral("hwstatus"), FakeLoggerHttp::json(R"({"hw_type":1})"));
    // The save is answered with an error, and so the outcome rows for it wait for a message with
    // "Error: ". That the navigation is free again after a failure is the harder case.
    f.logger.on(QStringLiteral("saveKestoConfig"), held(FakeLoggerHttp::text("busy", 500)));
    f.dialogs->savePath = f.files.filePath(QStringLiteral("FlightData.bin"));
    f.openInMainScreen();
    f.logger.clearRequests();

    QWidget *screen = f.tab();
    if (job == QLatin1String("settings save")) {
        f.view->showTab(MaintenanceView::Tab::settings);
        auto *settings = qobject_cast<AltrovaSettingsTab *>(f.view->tabContent());
        QVERIFY(settings);
        QTRY_VERIFY(!settings->isLoading());
        QVERIFY(!settings->loadFailure());
        // Loading the settings made requests of its own. After this the single request waited for
        // below can only be the save.
        f.logger.clearRequests();
        QTest::mouseClick(settings->saveButton(), Qt::LeftButton);
        screen = settings;
    } else {
        const char *card = job == QLatin1String("download") ? "downloadFlightDataCard"
                           : job == QLatin1String("erase")  ? "deleteFlightDataCard"
                                                            : "hibernateCard";
        f.activate(QString::fromLatin1(card));
    }
    // The request has arrived and its reply is held, so the job is certainly under way when the
    // way out is tried.
    QTRY_COMPARE(f.logger.requestCount(), 1);
    // Two of the jobs cover the screen with a busy dialog; the other two show none, and the locked
    // tab bar is the sign that they have begun.
    const bool underDialog = job == QLatin1String("download") || job == QLatin1String("erase");
    if (underDialog)
        QTRY_COMPARE(f.openDialogs(), 1);
    else
        QTRY_VERIFY(!f.view->tabBar()->isEnabled());
    if (outcome) {
        // Each job leaves a different text in the snack bar: the sleep command its success, the
        // download the file's name, the save its error.
        f.logger.release();
        QTRY_VERIFY(f.snackText().contains(job == QLatin1String("hibernation")  ? QStringLiteral("sent successfully")
                                           : job == QLatin1String("download") ? QStringLiteral("FlightData.bin")
                                                                              : QStringLiteral("Error: ")));
    }
    // Read before the way out, because the save starts from the settings tab and the other jobs
    // from the system tab. "Another tab" is judged against this one.
    const MaintenanceView::Tab tab = f.view->currentTab();
    const WayOutTarget at{f.mainScreen, f.view, screen, nullptr};
    takeWayOut(way, at);
    if (!outcome) {
        QVERIFY(stillThere(at, MainViewKind::maintenance));
        QCOMPARE(f.view->currentTab(), tab);
        // After the refused attempt the reply goes out, and both bars must come free. A lock that
        // is never given back would shut the user in.
        f.logger.release();
        QTRY_VERIFY(f.view->tabBar()->isEnabled());
        QVERIFY(f.mainScreen->rail()->isEnabled());
    } else if (way == WayOut::mainRail) {
        QCOMPARE(f.mainScreen->currentKind(), railTarget());
    } else {
        QCOMPARE(f.mainScreen->currentKind(), MainViewKind::maintenance);
        QVERIFY(f.view->currentTab() != tab);
    }
    // The released erase leaves its result dialog open, which must not outlive the row.
    closeOpenDialogs(f.window.get());
}

// The Wi-Fi form's save: while the values are on their way its arrow, Escape,
// the mouse's back button, the tabs and the rail are held alike; after a
// failed save each of them leaves again.
void MaintenanceViewTest::waysOutOfTheWifiSetupSave_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<WayOut>("way");
    QTest::addColumn<QString>("leadsTo"); // empty: held
    for (const bool failed : {false, true})
        for (const WayOut way :
             {WayOut::arrow, WayOut::escape, WayOut::mouseBack, WayOut::maintenanceTab, WayOut::mainRail}) {
            QString leadsTo;
            // Left empty for the rows on the way. After a failure the three back ways lead to the
            // list alike, so the ten rows need just this one case distinction.
            if (failed)
                leadsTo = way == WayOut::maintenanceTab ? "other tab" : way == WayOut::mainRail ? "flight" : "list";
            QTest::addRow("%s, %s", failed ? "save failed" : "on its way", wayOutName(way)) << failed << way << leadsTo;
        }
}

void MaintenanceViewTest::waysOutOfTheWifiSetupSave()
{
    QFETCH(bool, failed);
    QFETCH(WayOut, way);
    QFETCH(QString, leadsTo);
    Fixture f;
    f.realSubViews = true;
    if (failed) {
        // Over Bluetooth the logger may refuse the values.
        f.ble.configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}, {"ssid", "Home"}, {"time_for_connect", 20}};
        // Refuses the values at once, without a held reply, so this branch reaches its outcome by
        // itself. The values the form loads first come from the reply set above it.
        f.ble.wifiSetError = QStringLiteral("wifi_set failed");
        f.connectBle();
    } else {
        f.connectWifi();
        FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Saved, restarting");
        // Keeps the save on its way until the test releases it, after the way out was tried.
        reply.hold = true;
        f.logger.on(QStringLiteral("saveWifi"), reply);
    }
    f.openInMainScreen();
    f.activate(QStringLiteral("deviceConfigurationCard"));
    QTRY_COMPARE(f.tab()->shown(), Shown::wifiForm);
    QPointer<WifiSetupForm> form = f.find<WifiSetupForm>(QStringLiteral("wifiSetupForm"));
    QVERIFY(form);
    QTRY_VERIFY(!form->isLoading());
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    if (failed) {
        QTRY_VERIFY(!form->isSaving());
        // The form stays open after a failure, with the values as typed, so the arrow can still be
        // looked up and used below.
        QCOMPARE(f.snackText(), QStringLiteral("Error saving WiFi: Exception: wifi_set failed"));
    } else {
        // The form is locked for the time of the request. Trying a way out before it has arrived
        // could test the state before the lock.
        QTRY_VERIFY(f.logger.lastRequest().path.contains("saveWifi"));
    }
    auto *arrow = form->findChild<QAbstractButton *>(QStringLiteral("backButton"));
    const WayOutTarget at{f.mainScreen, f.view, form.data(), arrow};
    takeWayOut(way, at);
    if (leadsTo.isEmpty()) {
        QVERIFY(stillThere(at, MainViewKind::maintenance));
        QCOMPARE(f.tab()->shown(), Shown::wifiForm);
        // The arrow belongs to the form and is not covered by the lock of the tabs and the rail,
        // so it is checked by itself.
        QVERIFY(!arrow->isEnabled());
        // The save's outcome is shown, and the ways out are free again.
        f.logger.release();
        QTRY_VERIFY(f.dialog(QStringLiteral("restartDialog")));
        QVERIFY(arrow->isEnabled());
        QVERIFY(f.view->tabBar()->isEnabled());
        closeOpenDialogs(f.window.get());
    } else {
        QTRY_VERIFY2(ledTo(f, leadsTo), qPrintable(leadsTo));
    }
}

// A return home asked (the flights list saw the logger gone) just before an
// upload starts: when it comes due the upload holds the navigation lock, and
// the request is dropped; the upload keeps its screen and shows its outcome.
void MaintenanceViewTest::returnHomeDroppedWhileTheUploadRuns()
{
    using namespace std::chrono_literals;
    Fixture f;
    f.realSubViews = true;
    f.connectWifi(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})");
    f.logger.serveUpdate(&f.updatePage);
    f.openInMainScreen();
    MainScreen *screen = f.mainScreen;
    FakeBleLink link;
    // Known to the service but not connected, so the upload still takes the Wi-Fi route, while a
    // return home has something to let go of.
    link.state = BleConnState::disconnected;
    f.api().attachBleForOta(&link); // a remembered link, which a return home disconnects
    f.api().returnToHomeAfterMessage();

    // 60 slices: longer on the clock than the return home's 3 s.
    QPointer<FirmwareUpdateFlow> flow = f.uploadFromAdvanced(QByteArray(60 * 16384, 'F'));
    QVERIFY(flow);
    QTRY_VERIFY(flow->progress() > 0);

    // The counter goes up when a return home comes due, not when it is asked for. Reading it here
    // separates "not due yet" from "due and dropped", which look the same on the screen.
    const int requests = f.api().returnHomeRequests().value();
    // 31 steps of 100 ms are 3.1 seconds, just past the three the return home waits. The clock has
    // not moved since it was asked for.
    for (int i = 0; i < 31; ++i) {
        f.clock.advance(100ms);
        QTest::qWait(1);
    }
    QCOMPARE(f.api().returnHomeRequests().value(), requests + 1); // it came due
    QVERIFY(flow);
    QCOMPARE(flow->shown(), FirmwareUpdateFlow::Shown::updating);
    // The upload must still be unfinished, or the test would say nothing about the lock.
    QVERIFY(flow->progress() < 1.0);
    QCOMPARE(screen->currentKind(), MainViewKind::maintenance);
    // A return home does more than change the view: it also clears the logger and drops the link.
    // None of that may have happened, since the upload depends on it.
    QVERIFY(f.api().serialId());
    QCOMPARE(f.api().ble(), &link);
    QVERIFY(link.commands.isEmpty());

    // The upload runs to its end and shows its result; Done leaves the screen.
    FirmwareJobs &jobs = f.shell.registry.get<FirmwareJobs>();
    for (int i = 0; i < 100 && jobs.running(); ++i) {
        f.clock.advance(100ms);
        QTest::qWait(1);
    }
    QVERIFY(!jobs.running());
    QCOMPARE(flow->status(), AppLocalizations::of().firmwareUpdateSuccess());
    QVERIFY(f.updatePage.uploads().first().complete);
    f.clock.advance(3s);
    QTRY_VERIFY(flow->updateComplete());
    QTest::mouseClick(flow->doneButton(), Qt::LeftButton);
    QTRY_COMPARE(screen->currentKind(), MainViewKind::home);

    // Without the lock a return home does its whole work again.
    screen->selectDestination(mainViewIndex(MainViewKind::maintenance, false));
    // Asked again with no upload running, the same call changes the view and lets the link go. The
    // link is a local declared after the fixture and so destroyed before it, and the service no
    // longer refers to it by then.
    f.api().returnToHomeAfterMessage();
    f.clock.advance(3s);
    QCOMPARE(screen->currentKind(), MainViewKind::home);
    QVERIFY(!f.api().ble());
}

// In the window of the app, a failed upload brings the tabs back, and the
// keyboard focus with them: the keys reach the screen again.
void MaintenanceViewTest::keysReachTheTabsAfterAFailedUpload()
{
    using namespace std::chrono_literals;
    Fixture f;
    f.realSubViews = true;
    f.connectWifi(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.36","FwType":"0","hw_type":1})");
    f.logger.serveUpdate(&f.updatePage);
    FakeLoggerUpdate::Script script;
    script.behaviour = FakeLoggerUpdate::Behaviour::closeAtHalf;
    f.updatePage.setScript(script);
    f.openInMainScreen();
    f.openAdvanced();
    // Eight slices, 131072 bytes, with the connection closed at half: the lock is in force for
    // several steps of the clock before the failure.
    f.dialogs->openPath = f.writeFile(QStringLiteral("AVU_F5J_40.bin"), QByteArray(8 * 16384, 'F'));
    QTest::mouseClick(f.find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"))->firmwareCard(),
                      Qt::LeftButton);
    QTRY_VERIFY(f.dialog(QStringLiteral("firmwareConfirmDialog")));
    Fixture::clickOk(f.dialog(QStringLiteral("firmwareConfirmDialog")));
    // Makes sure that the lock was on, so that the check further down really sees it released.
    QTRY_VERIFY(!f.view->tabBar()->isEnabled());
    for (int i = 0; i < 100 && f.tab()->shown() != Shown::list; ++i) {
        f.clock.advance(100ms);
        QTest::qWait(1);
    }
    QCOMPARE(f.tab()->shown(), Shown::list);
    QVERIFY(f.snackText().startsWith(QStringLiteral("Update failed: ")));
    QVERIFY(f.view->tabBar()->isEnabled());
    // Disabling a widget takes the keyboard focus from it, and enabling it does not bring the
    // focus back. The screen has to do that itself.
    QTRY_COMPARE(f.window->focusWidget(), f.view->tabBar());
    // Sent to the window and not to the bar, so the key takes the way of a real one and arrives
    // only if the focus is right.
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Right);
    QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::settings);
}

void MaintenanceViewTest::invalidPickShowsExpectedName()
{
    Fixture f;
    f.connectWifi();
    f.open();
    f.openAdvanced();
    auto *advanced = f.find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"));
    // A valid name, but for the other card: the firmware card must refuse it and name the pattern
    // it expects.
    f.dialogs->openPath = f.writeFile(QStringLiteral("AV_UI_3.02.bin"), "ui");
    QTest::mouseClick(advanced->firmwareCard(), Qt::LeftButton);
    QTRY_VERIFY(f.dialog(QStringLiteral("invalidBinFileDialog")));
    QCOMPARE(Fixture::textOf(f.dialog(QStringLiteral("invalidBinFileDialog"))),
             AppLocalizations::of().invalidBinFile(QStringLiteral("AV_Fw_<type>_<ver>.bin")));
    QCOMPARE(f.tab()->shown(), Shown::advanced);
    QVERIFY(f.probes.firmware.isEmpty());
    // A cancelled pick, and a file that cannot be read, leave the view as it was.
    Fixture::clickOk(f.dialog(QStringLiteral("invalidBinFileDialog")));
    QTest::qWait(20); // the flow ends once the dialog's result has reached it
    // This file is never written. Its name is accepted on the UI card, so the reading is what
    // fails, and the view stays open without a dialog.
    f.dialogs->openPath = f.files.filePath(QStringLiteral("AV_UI_3.03.bin"));
    QTest::mouseClick(advanced->uiCard(), Qt::LeftButton);
    QCOMPARE(f.dialogs->opens.last().label, QStringLiteral("UI Firmware"));
    QTest::qWait(20);
    QCOMPARE(f.tab()->shown(), Shown::advanced);
    QCOMPARE(f.openDialogs(), 0);

    // Without a serial the uploads are grey and open nothing.
    readStatusOverWifi(f.api(), f.logger, {std::nullopt, QStringLiteral("4.1.32"), std::nullopt});
    QVERIFY(!advanced->firmwareCard()->isActive());
    // Counted before the click, as the earlier picks are in the list too.
    const qsizetype opens = f.dialogs->opens.size();
    QTest::mouseClick(advanced->uiCard(), Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(f.dialogs->opens.size(), opens);
    // Its back arrow returns to the list.
    QTest::mouseClick(advanced->findChild<QWidget *>(QStringLiteral("backButton")), Qt::LeftButton);
    QCOMPARE(f.tab()->shown(), Shown::list);
}

// A dialog over the tab drops the keyboard focus when it closes: each step
// gives it back, so the keys go on where they were (Escape closes the view
// shown in place of the list, Space takes the card again).
void MaintenanceViewTest::keysReachTheTabAfterItsDialogs()
{
    Fixture f;
    f.connectWifi();
    f.open();
    f.openAdvanced();
    f.dialogs->openPath = f.writeFile(QStringLiteral("AV_UI_3.02.bin"), "ui");
    // The pointer stays valid over the dialog, because a refused file leaves the advanced view in
    // place. The focus must come back to this very card.
    ActionCard *card = f.find<AdvancedFunctionsView>(QStringLiteral("advancedFunctionsView"))->firmwareCard();
    card->setFocus(Qt::TabFocusReason);
    // Like the other keys in this test it goes to the window, which passes it to the widget with
    // the focus. A key sent to the card would arrive even with the focus lost.
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Space);
    QTRY_VERIFY(f.dialog(QStringLiteral("invalidBinFileDialog")));
    Fixture::clickOk(f.dialog(QStringLiteral("invalidBinFileDialog")));
    QTRY_COMPARE(f.window->focusWidget(), card);
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape);
    QCOMPARE(f.tab()->shown(), Shown::list);

    // A flow of the list: the check's progress and its result.
    f.expandFirmwareCard();
    QWidget *check = f.find(QStringLiteral("checkFirmwareTile"));
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Space);
    QTRY_VERIFY(f.dialog(QStringLiteral("availableFirmwareDialog")));
    Fixture::clickOk(f.dialog(QStringLiteral("availableFirmwareDialog")));
    QTRY_COMPARE(f.window->focusWidget(), check);
    QTest::qWait(20); // the check ends once the dialog's result has reached it

    // One of the flow objects: the download's Wi-Fi notice, for a logger over Bluetooth.
    f.connectBle();
    // The same list entry starts another flow now: with the logger on Bluetooth the download ends
    // at its notice, without a save dialog.
    QWidget *download = f.find(QStringLiteral("downloadFlightDataCard"));
    download->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Space);
    QTRY_VERIFY(f.dialog(QStringLiteral("wifiRequiredDialog")));
    Fixture::clickOk(f.dialog(QStringLiteral("wifiRequiredDialog")));
    QTRY_COMPARE(f.window->focusWidget(), download);
}

void MaintenanceViewTest::advancedGesture_data()
{
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("unlocks");
    // Both keys are needed and further ones do no harm, as the row with Shift shows. One of them
    // alone leaves the plain action of the tile.
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    QTest::newRow("Ctrl+Alt+click") << false << ctrlAlt << true;
    QTest::newRow("Ctrl+Alt+Space") << true << ctrlAlt << true;
    QTest::newRow("Ctrl+Alt+Shift+click") << false << (ctrlAlt | Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+click") << false << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Space") << true << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    QTest::newRow("plain click") << false << Qt::KeyboardModifiers() << false;
}

void MaintenanceViewTest::advancedGesture()
{
    QFETCH(bool, keyboard);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, unlocks);
    Fixture f;
    f.connectWifi();
    f.open();
    const AppLocalizations &t = AppLocalizations::of();
    // The five titles without the advanced entry, in the order shown. Both outcomes are compared
    // with this list.
    const QStringList plain{t.deviceConfiguration(), t.downloadFlightData(), t.deleteFlightData(), t.firmwareActions(),
                            t.hibernateAvSync()};
    QCOMPARE(f.tab()->listTitles(), plain);
    f.expandFirmwareCard();
    auto *tile = f.find(QStringLiteral("firmwareUpdateTile"));
    if (keyboard) {
        // Sent to the tile directly, after the focus, so the modifiers travel with the key event
        // as they do with a click.
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Space, modifiers);
    } else {
        QTest::mouseClick(tile, Qt::LeftButton, modifiers);
    }
    if (unlocks) {
        QStringList withAdvanced = plain;
        // Position 4 lies between the firmware card and the sleep entry, which moves down by one.
        withAdvanced.insert(4, t.advancedFunctions());
        QCOMPARE(f.tab()->listTitles(), withAdvanced);
        QCOMPARE(f.tab()->shown(), Shown::list);
        // The gesture is used up by the unlocking: the same click must not open the update as
        // well.
        QVERIFY(f.probes.firmware.isEmpty());
    } else {
        QCOMPARE(f.tab()->listTitles(), plain);
        QCOMPARE(f.tab()->shown(), Shown::firmwareUpdate);
        QCOMPARE(f.probes.firmware.size(), 1);
        QVERIFY(!f.probes.firmware[0].isUi);
    }
}

void MaintenanceViewTest::entryEnabling_data()
{
    QTest::addColumn<std::optional<QString>>("serial");
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<bool>("updates");
    QTest::addColumn<bool>("migrate");
    QTest::newRow("serial, x.32") << std::optional<QString>("AV2-1") << std::optional<QString>("4.1.32") << true << true;
    QTest::newRow("serial, x.33") << std::optional<QString>("AV2-1") << std::optional<QString>("4.1.33") << true << false;
    // What counts is whether a serial was reported, not what it says. The number after the dot is
    // 10, not a decimal fraction, so it is below 32 and the migration is offered.
    QTest::newRow("empty serial counts as known") << std::optional<QString>("") << std::optional<QString>("2.10")
                                                  << true << true;
    QTest::newRow("serial, no dot") << std::optional<QString>("AV2-1") << std::optional<QString>("432") << true << false;
    QTest::newRow("serial, 1.33b") << std::optional<QString>("AV2-1") << std::optional<QString>("1.33b") << true
                                   << false;
    // The version alone would allow the migration; without a serial it is refused like the
    // updates.
    QTest::newRow("no serial") << std::optional<QString>() << std::optional<QString>("4.1.32") << false << false;
    QTest::newRow("no logger") << std::optional<QString>() << std::optional<QString>() << false << false;
}

void MaintenanceViewTest::entryEnabling()
{
    QFETCH(std::optional<QString>, serial);
    QFETCH(std::optional<QString>, version);
    QFETCH(bool, updates);
    QFETCH(bool, migrate);
    Fixture f;
    f.open();
    // A row without both values leaves the service as it started. The screen is opened before the
    // logger connects, so the entries have to change while they are shown.
    if (serial || version) // else no logger at all
        connectOverWifi(f.api(), f.logger, {serial, version, std::nullopt});
    f.expandFirmwareCard();
    const auto tile = [&](const char *name) { return f.find<SubActionTile>(QString::fromLatin1(name)); };
    // Enabled in every row, even without a logger, since the check asks the cloud and not the
    // logger.
    QVERIFY(tile("checkFirmwareTile")->isActionEnabled());
    QCOMPARE(tile("firmwareUpdateTile")->isActionEnabled(), updates);
    QCOMPARE(tile("uiUpdateTile")->isActionEnabled(), updates);
    QCOMPARE(tile("migrateTile")->isActionEnabled(), migrate);
    // A disabled tile is dimmed to 0.4 but stays in its place, so the entries do not move when a
    // logger connects.
    QCOMPARE(tile("migrateTile")->opacity(), migrate ? 1.0 : 0.4);
    QCOMPARE(tile("uiUpdateTile")->opacity(), updates ? 1.0 : 0.4);
    // A disabled entry does nothing.
    f.clickTile(QStringLiteral("uiUpdateTile"));
    QCOMPARE(f.tab()->shown(), updates ? Shown::firmwareUpdate : Shown::list);
}

void MaintenanceViewTest::migrationConfirmation()
{
    Fixture f;
    f.connectWifi();
    f.open();
    f.openAdvanced();
    // The migration tile is on the list, so the advanced view is left first. Its warning stays in
    // the question list, and for that reason the last question is the one examined.
    QTest::keyClick(f.find(QStringLiteral("advancedFunctionsView")), Qt::Key_Escape);
    f.clickTile(QStringLiteral("migrateTile"));
    QTRY_COMPARE(f.tab()->shown(), Shown::repartition);
    const ConfirmRequest &q = f.dialogs->questions.last();
    QCOMPARE(q.objectName, QStringLiteral("migrateConfirm"));
    QCOMPARE(q.title, AppLocalizations::of().updateToBluetooth());
    QCOMPARE(q.text, AppLocalizations::of().updateToBluetoothWarning());
    QCOMPARE(q.yesText, AppLocalizations::of().continueButton());
    // The colour and the icon set this question apart from the harmless ones, because the
    // migration rewrites how the logger's memory is divided.
    QCOMPARE(q.yesColor, maintenanceWarningColor());
    QCOMPARE(q.iconName, QStringLiteral("warning"));
    QCOMPARE(f.probes.repartitionStarts, QList<bool>{false});
}

void MaintenanceViewTest::availability_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<bool>("allowBeta");
    QTest::addColumn<QStringList>("lists"); // "", "ble", "beta", "ble&beta": a JSON list, or a status
    QTest::addColumn<bool>("archiveDeleted");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("queries");
    const QString legacy = QStringLiteral("Original (no Bluetooth)");
    const QString ble = QStringLiteral("Bluetooth");
    // The server's address is known only once it runs, which is not yet the case when the rows are
    // made. The test puts it in for {base}, in the lists and in the expected texts.
    const QString a = QStringLiteral("{base}/fw/a.zip");
    const QString b = QStringLiteral("{base}/fw/b.zip");
    // One family fails with status 500 and the other is shown all the same. The error takes the
    // place of the rows under its own heading, so one broken list does not hide a good one.
    QTest::newRow("legacy logger: both families, a failed one")
        << std::optional<QString>("4.1.32") << false << QStringList{jsonList(a, "2025-03-01"), "500", "", ""} << false
        << QStringList{legacy, "2025-03-01", "Downloaded", ble,
                       "Error: Exception: Network error fetching firmware list: Bad response (status 500) "
                       "[{base}/api/listFw?ble]"}
        << QStringList{"", "ble"};
    QTest::newRow("Bluetooth logger, cached archive deleted")
        << std::optional<QString>("4.1.36") << false << QStringList{"[]", jsonList(b, "", false, "hb"), "", ""} << true
        << QStringList{ble, "b.zip", "Not downloaded"} << QStringList{"", "ble"};
    // Four lists are asked for, two of each family. The archive a.zip is in the stable and in the
    // beta list and gets one row; the entry from the beta list is marked in its label.
    QTest::newRow("no logger, beta allowed")
        << std::optional<QString>() << true
        << QStringList{jsonList(a, "2025-03-01"), "[]", jsonList(a, "2025-03-01"), jsonList(b, "2025-06", true)}
        << false << QStringList{legacy, "2025-03-01", "Downloaded", ble, "2025-06 (beta)", "Downloaded"}
        << QStringList{"", "ble", "beta", "ble&beta"};
    // Version 5.40 narrows the display to Bluetooth, yet both families are queried. An empty
    // family keeps its heading with a line that says so, instead of vanishing.
    QTest::newRow("nothing offered") << std::optional<QString>("5.40") << false << QStringList{"[]", "[]", "", ""}
                                     << false << QStringList{ble, "No versions available"} << QStringList{"", "ble"};
}

void MaintenanceViewTest::availability()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(bool, allowBeta);
    QFETCH(QStringList, lists);
    QFETCH(bool, archiveDeleted);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, queries);
    Fixture f;
    const QString base = f.cloud.baseUrl();
    // In the order of the column lists; the position is what ties a list to its query.
    const QByteArray keys[] = {"", "ble", "beta", "ble&beta"};
    for (int i = 0; i < 4; ++i) {
        QString body = lists[i];
        body.replace(QStringLiteral("{base}"), base);
        if (body.isEmpty())
            continue;
        // A leading bracket means a JSON list with status 200. Anything else is read as a number
        // and sent as the status, so "500" becomes a failed request.
        f.listings.insert(keys[i], body.startsWith(u'[') ? FakeCloudServer::json(body.toUtf8())
                                                         : FakeCloudServer::json("[]", body.toInt()));
    }
    f.cloud.serveArchive(QStringLiteral("/fw/a.zip"), "PK-a");
    if (archiveDeleted) {
        // The record names the offered file, but its archive is gone and cannot be fetched again.
        const QString prefix = NimbraService::firmwareCachePrefix(false, true);
        blockingWait(f.store().setString(prefix + "_file", base + QStringLiteral("/fw/b.zip")));
        // File and hash are those of the offered entry, so the record looks up to date and only
        // the missing archive can make it "Not downloaded".
        blockingWait(f.store().setString(prefix + "_hash", QStringLiteral("hb")));
        blockingWait(f.store().setString(prefix + "_path", f.documentsDir() + QStringLiteral("/gone.zip")));
    } else {
        f.cloud.serveArchive(QStringLiteral("/fw/b.zip"), "PK-b");
    }
    // Stored before the screen opens, so the check finds the wish for beta versions from the
    // start.
    blockingWait(f.settings().updateAllowBetaFirmware(allowBeta));
    f.open();
    connectOverWifi(f.api(), f.logger, {QStringLiteral("AV2-1"), version, std::nullopt});

    f.clickTile(QStringLiteral("checkFirmwareTile"));
    QTRY_VERIFY_WITH_TIMEOUT(f.dialog(QStringLiteral("availableFirmwareDialog")), 10000);
    QVERIFY(!f.dialog(QStringLiteral("firmwareCheckDialog")));
    AppDialog *d = f.dialog(QStringLiteral("availableFirmwareDialog"));
    // The replacement changes the fetched copy in place and returns it, so the table's row keeps
    // its markers.
    QCOMPARE(availabilityTexts(d), texts.replaceInStrings(QStringLiteral("{base}"), base));
    QSet<QString> asked;
    // A set, because the check and the rows of the dialog may ask the same list more than once.
    // What matters is which lists were asked, not how often.
    for (const auto &r : f.cloud.requestsTo("GET", QStringLiteral("/api/listFw")))
        asked << QString::fromLatin1(r.query);
    QCOMPARE(asked, QSet<QString>(queries.begin(), queries.end()));
    Fixture::clickOk(d);
    QTRY_COMPARE(f.openDialogs(), 0);
}

void MaintenanceViewTest::checkProgressCannotBeDismissed()
{
    Fixture f;
    FakeCloudServer::Reply held = FakeCloudServer::json("[]");
    // Pauses before the first byte of the reply, so the check cannot get ahead until the server
    // releases it.
    held.pauses = {0};
    f.listings.insert("", held);
    f.open();
    f.clickTile(QStringLiteral("checkFirmwareTile"));
    QTRY_VERIFY(f.dialog(QStringLiteral("firmwareCheckDialog")));
    auto *progress = f.dialog(QStringLiteral("firmwareCheckDialog"));
    QCOMPARE(qobject_cast<ProgressDialog *>(progress)->text(), QStringLiteral("Check available versions..."));
    // The dismissal is tried while a request is known to be waiting, and so the progress cannot
    // have closed by itself.
    QTRY_VERIFY(f.cloud.pausedReplies() > 0);
    QTest::keyClick(progress, Qt::Key_Escape);
    QTest::mouseClick(progress, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::qWait(20);
    QVERIFY(progress->isVisible());
    // A second tap meanwhile starts no second check.
    f.clickTile(QStringLiteral("checkFirmwareTile"));
    // Every list request of the check and of the rows waits at the start of its reply.
    QTRY_VERIFY_WITH_TIMEOUT((f.cloud.release(), f.dialog(QStringLiteral("availableFirmwareDialog")) != nullptr),
                             10000);
    QTest::qWait(20);
    // One dialog is left: had the second click started a check of its own, another progress or
    // result would show here.
    QCOMPARE(f.openDialogs(), 1);
}

// A check that fails on its way, not by its answer, still closes its progress.
void MaintenanceViewTest::checkFailingOnItsWayClosesItsProgress()
{
    class FailingCheck : public NimbraService {
    public:
        using NimbraService::NimbraService;
        int checks = 0;
        QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &) override
        {
            ++checks;
            throw GeneralException(QStringLiteral("cache folder gone"));
            // Never reached, but the keyword makes the function a coroutine. The exception is
            // therefore stored in the task and thrown where the flow awaits it, instead of leaving
            // the call itself.
            co_return QString();
        }
    };
    Fixture f;
    // Takes the place of the client made by the fixture. It must happen before the screen opens
    // and before anything asks the registry for the old one, as that one is gone afterwards.
    auto &cloud = f.shell.registry.set<NimbraService>(
        std::make_unique<FailingCheck>(*f.shell.store, f.clock, f.documentsDir()));
    auto &check = static_cast<FailingCheck &>(cloud);
    f.open();
    f.clickTile(QStringLiteral("checkFirmwareTile"));
    // The check has already run inside the click, up to its first wait. Closing the progress takes
    // a further turn of the event loop.
    QCOMPARE(check.checks, 1);
    QTRY_COMPARE(f.openDialogs(), 0);
    // The tab is free again: the next tap checks again.
    f.clickTile(QStringLiteral("checkFirmwareTile"));
    QTRY_COMPARE(check.checks, 2);
}

void MaintenanceViewTest::tabsLiveOnlyWhileShown()
{
    Fixture f;
    f.connectWifi();
    f.open();
    QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::system);
    QCOMPARE(f.view->tabBar()->labels(), (QStringList{QStringLiteral("System"), QStringLiteral("Settings")}));
    // The unlocking is kept in the tab and not in the settings, so it lasts as long as the tab
    // does. That makes it a good mark for a tab that was built anew.
    f.unlockAdvanced();
    QVERIFY(f.tab()->isAdvancedUnlocked());
    QPointer<SystemConfigurationTab> system = f.tab();

    QTest::mouseClick(f.view->tabBar(), Qt::LeftButton, {}, f.view->tabBar()->tabRect(1).center());
    QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::settings);
    QCOMPARE(f.probes.settingsTabsMade, 1);
    QVERIFY(f.probes.settingsTab && f.probes.settingsTab->isVisible());
    QTRY_VERIFY(!system);
    // Connected while the settings tab still exists; the switch below deletes it, and the signal
    // proves that it was destroyed and not just hidden.
    QSignalSpy destroyed(f.probes.settingsTab.data(), &QObject::destroyed);

    QTest::mouseClick(f.view->tabBar(), Qt::LeftButton, {}, f.view->tabBar()->tabRect(0).center());
    QTRY_COMPARE(destroyed.size(), 1);
    // The system tab starts afresh.
    QVERIFY(!f.tab()->isAdvancedUnlocked());
    // Five entries again: the advanced one is gone with the old tab.
    QCOMPARE(f.tab()->listTitles().size(), 5);
}

// A click on a tab takes the focus but draws no frame: the bar looks as it
// does without the focus. Focus reached by the keyboard shows.
void MaintenanceViewTest::tabFocusShowsOnlyFromTheKeyboard()
{
    Fixture f;
    f.open();
    // A widget has the focus only in the active window, so without this wait the focus checks
    // could fail by chance.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    MaintenanceTabBar *bar = f.view->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(f.view->currentTab(), MaintenanceView::Tab::settings);
    QVERIFY(bar->hasFocus());
    // Takes the pointer off the bar, so that the highlight under the mouse is not in one picture
    // and missing from the other.
    QTest::mouseMove(f.window.get(), QPoint(5, f.window->height() - 5));
    const QImage clicked = bar->grab().toImage();
    bar->clearFocus();
    const QImage unfocused = bar->grab().toImage();
    QCOMPARE(clicked, unfocused);
    bar->setFocus(Qt::TabFocusReason);
    // The counterpart: it shows that the bar does draw a frame for the keyboard, so the equal
    // pictures above are not equal merely because focus is never drawn.
    QVERIFY(bar->grab().toImage() != unfocused);
}

void MaintenanceViewTest::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("scene");
    // Two themes with 16 scenes each, so 32 pictures. The row name, such as maintenance-dark-busy,
    // is also the name of the picture's file.
    for (const bool dark : {false, true}) {
        for (const char *scene : {"list", "card", "advanced", "erase", "busy", "erased", "available", "migrate",
                                  "warning", "message", "downloading", "downloadFailed", "saved", "hibernate",
                                  "hibernated", "checked"})
            QTest::addRow("maintenance-%s-%s", dark ? "dark" : "light", scene) << dark << QString::fromLatin1(scene);
    }
}

void MaintenanceViewTest::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(QString, scene);
    // Set up without Fixture, because these pictures show the whole application with its own
    // dialogs, not scripted answers. The application is declared last, after the services and
    // fakes, and is therefore destroyed first.
    ManualClock clock;
    QTemporaryDir docs;
    FakeCloudServer cloud;
    FakeLoggerHttp logger;
    ShellRegistry shell;
    shell.registry.setClock(&clock);
    shell.registry.set<NimbraService>(std::make_unique<NimbraService>(*shell.store, clock, docs.path()));
    auto &settings = shell.loadedSettings();
    blockingWait(settings.updateTessaroUrl(cloud.baseUrl()));
    blockingWait(settings.updateAllowBetaFirmware(true));
    cloud.serveArchive(QStringLiteral("/fw/AV_2.31.zip"), "PK");
    // Chosen so that one picture of the result shows three cases: a stable version, a beta version
    // and, for Bluetooth, the error of a list that answers 503.
    cloud.on("GET", QStringLiteral("/api/listFw"), [&](const FakeCloudServer::Request &r) {
        if (r.query.isEmpty())
            return FakeCloudServer::json(jsonList(cloud.baseUrl() + "/fw/AV_2.31.zip", "2025-03-01").toUtf8());
        if (r.query == "beta")
            return FakeCloudServer::json(jsonList(cloud.baseUrl() + "/fw/AVB.zip", "2025-05-20", true).toUtf8());
        return FakeCloudServer::json("[]", r.query == "ble" ? 503 : 200);
    });
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text("Erasing");
    // Held for the one scene that shows the running erase; in the others the answer comes at once.
    // The flash reply below is handled in the same way for the download.
    held.hold = scene == QLatin1String("busy");
    logger.on(QStringLiteral("erase"), held);
    FakeLoggerHttp::Reply flash = FakeLoggerHttp::text("image", scene == QLatin1String("downloadFailed") ? 500 : 200,
                                                       "application/octet-stream");
    flash.hold = scene == QLatin1String("downloading");
    logger.on(QStringLiteral("downloadFlash"), flash);
    logger.on(QStringLiteral("AVSleep"), FakeLoggerHttp::text("OK"));
    logger.on(QStringLiteral("getFlashStatus"),
              FakeLoggerHttp::json(R"({"SerialID":"AV2-000742","FirmwareVersion":"4.1.32","FwType":"0"})"));
    auto &api = shell.registry.get<ApiService>();
    auto &theme = shell.registry.get<ThemeService>();
    // The stored theme is read in the background. The mode is set after that, so that a late load
    // cannot replace it.
    QVERIFY(QTest::qWaitFor([&] { return theme.isLoaded(); }, 2000));
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));

    AltrovaApp app(shell.registry);
    // Ends the change of colours at once; a picture taken during it would show a mix of both
    // themes.
    app.theme().finishTransition();
    app.window()->resize(1100, 820);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    MainScreen *screen = app.mainScreen();
    // The position is looked up by kind, so the scenes do not depend on the order of the
    // destinations.
    screen->selectDestination(int(screen->viewKinds().indexOf(MainViewKind::maintenance)));
    auto *view = qobject_cast<MaintenanceView *>(screen->currentView());
    QVERIFY(view);
    auto *tab = qobject_cast<SystemConfigurationTab *>(view->tabContent());
    QVERIFY(tab);
    // Connected once the home view (which clears the device data) is gone.
    api.setDeviceIp(logger.address());
    blockingWait(api.fetchDeviceStatus());
    QWidget *window = app.window();
    // By keyboard: the entry may lie below the visible part of the list.
    const auto click = [&](const char *name, Qt::KeyboardModifiers mods = {}) {
        // Looks through the whole window, as the entries and the tiles lie at different depths. A
        // missing name fails with that name as the message.
        QWidget *w = window->findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Space, mods);
    };
    // Answers a real question by its button. The dialog is searched for again at each use, since
    // it does not exist until the flow has opened it.
    const auto yes = [&](const char *dialog) {
        QTRY_VERIFY(window->findChild<AppDialog *>(QString::fromLatin1(dialog)));
        QTest::mouseClick(window->findChild<AppDialog *>(QString::fromLatin1(dialog))
                              ->findChild<AppButton *>(QStringLiteral("yesButton")),
                          Qt::LeftButton);
    };
    // The dialog that must be visible before the picture is taken. Scenes without one, such as
    // "saved" or "advanced", keep this empty and are waited for in their own branch.
    const QString expectDialog = scene == QLatin1String("erase")       ? QStringLiteral("deleteFlightDataConfirm")
                                 : scene == QLatin1String("busy")      ? QStringLiteral("eraseDialog")
                                 : scene == QLatin1String("erased")    ? QStringLiteral("eraseDialog")
                                 : scene == QLatin1String("downloading") ? QStringLiteral("flashDownloadDialog")
                                 : scene == QLatin1String("downloadFailed") ? QStringLiteral("flashDownloadErrorDialog")
                                 : scene == QLatin1String("hibernate") ? QStringLiteral("hibernateConfirm")
                                 : scene == QLatin1String("available") ? QStringLiteral("availableFirmwareDialog")
                                 : scene == QLatin1String("migrate")   ? QStringLiteral("migrateConfirm")
                                 : scene == QLatin1String("warning")   ? QStringLiteral("advancedWarning")
                                 : scene == QLatin1String("message")   ? QStringLiteral("wifiRequiredDialog")
                                                                       : QString();
    // Every scene but the plain list has the firmware card open. For "card" that is all there is
    // to do, and it matches no branch further down.
    if (scene != QLatin1String("list"))
        QTest::mouseClick(tab->firmwareCard()->header(), Qt::LeftButton);
    // One folder for all rows, outside the temporary folders of the test, so the pictures are
    // still there after the run.
    const QString dir = QDir::tempPath() + QStringLiteral("/maintenance-shots");
    QDir().mkpath(dir);
    if (scene == QLatin1String("erase") || scene == QLatin1String("busy") || scene == QLatin1String("erased")) {
        click("deleteFlightDataCard");
        if (scene != QLatin1String("erase"))
            yes("deleteFlightDataConfirm");
        if (scene == QLatin1String("erased"))
            QTRY_VERIFY(window->findChild<EraseDialog *>()
                        && window->findChild<EraseDialog *>()->state() == EraseDialog::State::done);
    } else if (scene.startsWith(QLatin1String("download")) || scene == QLatin1String("saved")) {
        // The toolkit's save dialog, answered with a file beside the grabs.
        click("downloadFlightDataCard");
        // The file dialog is found as a child of the window, so it is drawn by the toolkit and not
        // by the system, and can be answered from here.
        QFileDialog *save = nullptr;
        QTRY_VERIFY((save = window->findChild<QFileDialog *>()) && save->isVisible());
        // A file of its own: a held download of another scene may still write its file.
        const QString target = dir + QStringLiteral("/FlightData-") + scene + QStringLiteral(".bin");
        QFile::remove(target);
        // As its accept button does, without its own questions about the file system.
        emit save->fileSelected(target);
        // The call goes through the base class because QFileDialog makes done protected, while it
        // is public in QDialog. It is virtual, so the file dialog's own version runs all the same.
        static_cast<QDialog *>(save)->done(QDialog::Accepted);
        if (scene == QLatin1String("saved"))
            QTRY_VERIFY(SnackBarHost::of(window)->isShowing());
    } else if (scene.startsWith(QLatin1String("hibernat"))) {
        click("hibernateCard");
        if (scene == QLatin1String("hibernated")) {
            yes("hibernateConfirm");
            QTRY_VERIFY(SnackBarHost::of(window)->isShowing());
        }
    } else if (scene == QLatin1String("available") || scene == QLatin1String("checked")) {
        click("checkFirmwareTile");
        if (scene == QLatin1String("checked")) {
            // Closed: the keyboard is back on the tile it started from.
            QTRY_VERIFY(window->findChild<AppDialog *>(QStringLiteral("availableFirmwareDialog")));
            QTest::mouseClick(window->findChild<AppDialog *>(QStringLiteral("availableFirmwareDialog"))
                                  ->findChild<AppButton *>(QStringLiteral("okButton")),
                              Qt::LeftButton);
            QTRY_COMPARE(window->focusWidget(), window->findChild<QWidget *>(QStringLiteral("checkFirmwareTile")));
        }
    } else if (scene == QLatin1String("migrate")) {
        click("migrateTile");
    } else if (scene == QLatin1String("warning") || scene == QLatin1String("advanced")) {
        // The entry for the next click appears with this gesture, so the two calls cannot change
        // places. "warning" stops at the question and "advanced" agrees to it.
        click("firmwareUpdateTile", Qt::ControlModifier | Qt::AltModifier);
        click("advancedFunctionsCard");
        if (scene == QLatin1String("advanced")) {
            yes("advancedWarning");
            QTRY_COMPARE(tab->shown(), Shown::advanced);
        }
    } else if (scene == QLatin1String("message")) {
        // A message dialog: the Wi-Fi notice of a Bluetooth-only logger.
        api.setDeviceIp(QString());
        // With the address removed the service has no Wi-Fi route left, so this click ends at the
        // notice and asks for no file.
        click("downloadFlightDataCard");
    }
    // Existing is not enough: a dialog may be made before it is shown. The longer limit is for the
    // firmware check, which has several requests to answer.
    if (!expectDialog.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<AppDialog *>(expectDialog) &&
                                     window->findChild<AppDialog *>(expectDialog)->isVisible(),
                                 10000);
    // A short pause so that the last layout and painting are finished before the picture.
    QTest::qWait(80);
    // The clicks went by keyboard and left a focus frame on an entry, which would look accidental.
    // "checked" keeps it, because the focus back on the tile is what that scene shows.
    if (expectDialog.isEmpty() && window->focusWidget() && scene != QLatin1String("checked"))
        window->focusWidget()->clearFocus();
    const QString file = dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    QVERIFY(window->grab().save(file));
    // Let a held erase end before the logger goes.
    logger.release();
    // Dialogs of the real application wait for an answer. Closing them here lets their flows end
    // before the window and the services are destroyed.
    closeOpenDialogs(window);
    QTest::qWait(20);
    // The home view's search began at start: let it end while its services exist.
    clock.settle();
}

// Unlike the rules test this one needs a full widget application, since it opens windows, moves
// the focus and takes pictures.
QTEST_MAIN(MaintenanceViewTest)
#include "tst_maintenance_view.moc"
