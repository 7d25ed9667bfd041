// The flights list over the real device data service and a logger on loopback.
#include "support/screenshot.h"
#include "support/chart_calls.h"
#include "support/async_drive.h"
#include "support/event_settle.h"
#include "support/shell_fixture.h"

#include "bin/flight_image_builder.h"
#include "fakes/manual_clock.h"
#include "app/altrova_app.h"
#include "screens/main_screen.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/theme_service.h"
#include "views/chart/plotly_view.h"
#include "views/flights/flight_list_view.h"
#include "views/flights/flight_row_delegate.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
using Page = FlightListView::Page;

// CRLF lines, a "-1" row, an empty column name between two semicolons, a
// task of a class 5 logger.
const QByteArray kRecords = "FLTnum;Firm_ver;;flight_mins;flight_secs;F5J_height;take_off_millis;"
                            "throttle_shut_millis;takeoff_localsecs;comp_num;task_num\r\n"
                            "1;4105;x;5;30;1234;10000;41000;1700000000;;\r\n"
                            "2;5123;x;3;7;980;20000;31500;1700000600;4;2\r\n"
                            "-1;5123;x;0;0;0;0;0;0;0;0\r\n"
                            "3;5123;x;255;0;-1;30000;4294967295;1700001200;4;1\r\n";

// Keeps the shown order; a row without the field would add an empty string.
QStringList numbersOf(const QList<FlightListRow> &rows)
{
    QStringList numbers;
    for (const FlightListRow &row : rows)
        numbers << row.value(QStringLiteral("FLTnum"));
    return numbers;
}

// A flight-log image: flights 1 and 3 valid, 2 deleted, and a second flight 3.
QByteArray imageWithFourSlots()
{
    flightimage::Slot one;
    one.fltNum = 1;
    one.fwVer = 5123;
    one.bytes44 = 0x01040000; // task 4, launch 1
    flightimage::Slot deleted = one;
    deleted.fltNum = 2;
    // What sets the deleted slot apart is this serial, with a zero as its third byte. The length
    // is passed so that the zero is part of the array.
    deleted.serial = QByteArray("AV\0", 3);
    flightimage::Slot three = one;
    three.fltNum = 3;
    three.flightMins = 4;
    // A copy that differs in its minutes alone, 9 against 4, so a test can tell which of the two
    // equal numbers was decoded.
    flightimage::Slot threeAgain = three;
    threeAgain.flightMins = 9;
    // The slots are not in order of flight number, so a sorted list shows the view's own ordering.
    return flightimage::Image().slot(0, three).slot(1, one).slot(2, deleted).slot(3, threeAgain).bytes();
}

// Holds what one test needs: services on a manual clock, a logger on loopback, recorded chart
// calls and a temporary folder. A test sets replies and address first and then calls show().
// Members are destroyed in reverse order, so the window with its view goes before the services,
// and the registry before the clock it points to. The view is a QPointer because the window owns
// it and a test may delete it.
struct ListFixture {
    ManualClock clock;
    ShellRegistry shell;
    FakeLoggerHttp http;
    ChartCalls charts;
    QTemporaryDir files;
    // The answer of the next file dialog; without a value it is a cancelled dialog. It is read
    // when the dialog is asked for, so it can be set after show().
    std::optional<QString> pickedPath;
    int picks = 0;
    std::unique_ptr<QWidget> window;
    QPointer<FlightListView> view;

    // Prepares the reply but sets no address: without useLogger() the view starts with no device.
    ListFixture()
    {
        shell.registry.setClock(&clock);
        http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(kRecords));
    }

    ApiService &api() { return shell.registry.get<ApiService>(); }
    void useLogger() { api().setDeviceIp(http.address()); }

    // A failed write gives just a warning and the path is returned all the same, so the test fails
    // later, where it checks the opened file.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("could not write %s", qPrintable(path));
        return path;
    }

    // Replaces the view's two ways out, the chart page and the file dialog. The picker does not
    // suspend, and a QCoro task starts at once, so its answer is ready without an event loop turn.
    FlightListViewSeams seams()
    {
        FlightListViewSeams s;
        s.openChart = charts.opener();
        s.pickBinFile = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return pickedPath;
        };
        return s;
    }

    // The layout puts the view under the window, which then owns it. Seams and services are taken
    // here, so a reply the first fetch should see must be set before this call.
    void show(int width = 900, int height = 700)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new FlightListView(shell.registry, seams());
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    // Runs the event loop, which the loopback server needs too, for up to five seconds. It returns
    // true at once when nothing is loading, so where a new fetch matters the tests wait for the
    // request count first.
    bool settled() { return QTest::qWaitFor([this] { return !view->isLoading(); }, 5000); }
    QString snack() const { return SnackBarHost::of(window.get())->text(); }
    void click(const char *name)
    {
        auto *button = view->findChild<QAbstractButton *>(QString::fromLatin1(name));
        // A hidden or missing button gives a warning and no click, so the test stops at its next
        // check and not in a null pointer.
        if (!button || !button->isVisible()) {
            qWarning("no visible %s", name);
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Clicks the middle of the row where the list has laid it out, so the row has to be within the
    // visible part of the viewport.
    void tapRow(int row)
    {
        QListView *list = view->listView();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};
} // namespace

// The tests drive the view through its buttons, keys and rows, then compare its rows, page and
// messages with the requests the logger counted. That count is how they tell a fetch from an
// answer out of the service's cache. Each test builds its own fixture, so no cache, file or
// address passes to the next.
class FlightListViewTest : public QObject {
    Q_OBJECT
private slots:
    void loggerListNewestFirst();
    void fetchFailures_data();
    void fetchFailures();
    void refreshForcesAFreshList();
    void fileModeListsTheImage();
    void fileThatCannotBeReadKeepsTheMode();
    void cancelledDialogChangesNothing();
    void fileNameAfterEitherSeparator();
    void loggerWithoutFlights();
    void closingTheFile_data();
    void closingTheFile();
    void fetchEndingAfterAFileWasOpenedIsDropped();
    void listOfAnEarlierLoggerIsDropped_data();
    void listOfAnEarlierLoggerIsDropped();
    void placeKeptWhenShownAgain_data();
    void placeKeptWhenShownAgain();
    void olderFetchEndingLastIsDropped();
    void viewClosedWhileTheListLoads();
    void defaultOpenerPushesTheChartPage();
    void rowsKeepOneBadgeColumn_data();
    void rowsKeepOneBadgeColumn();
    void screenshots_data();
    void screenshots();
};

void FlightListViewTest::loggerListNewestFirst()
{
    ListFixture f;
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    QCOMPARE(f.view->shownPage(), Page::list);
    // The records come as 1, 2, -1, 3. The -1 row is not a flight and is left out, and the rest is
    // turned round.
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "2", "1"}));
    // The header has an empty name between two semicolons; its column must not become a field with
    // an empty key.
    QVERIFY(!f.view->flights().first().contains(QString()));
    QCOMPARE(f.view->flights().first().value("flight_mins"), QStringLiteral("255"));
    // Newest first: flight 3 is its task's launch 1 and closes the band.
    QCOMPARE(f.view->stripes(), (QList<bool>{false, true, false}));
    QCOMPARE(f.view->listView()->model()->rowCount(), 3);

    // Row 1 is flight 2. A logger row passes no decoded data, only the number and the numbers of
    // the whole list in shown order, from which the chart can step to a neighbour.
    f.tapRow(1);
    QCOMPARE(f.charts.calls.size(), 1);
    const ChartCalls::Call call = f.charts.calls.first();
    QVERIFY(!call.flightData);
    QCOMPARE(call.flightId, std::optional<QString>("2"));
    QCOMPARE(call.title, QStringLiteral("Flight Number 2"));
    QCOMPARE(call.flightIds, std::optional<QStringList>({"3", "2", "1"}));
}

// setup names the situation the test builds, and requests counts what reaches the fixture's own
// logger. Pages are stored as int so that they fit a plain column.
void FlightListViewTest::fetchFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("shown"); // the error text, or the start of it
    QTest::addColumn<bool>("goesHome");
    QTest::addColumn<int>("requests");
    // The text after the colon comes from the network layer and differs between systems, so only
    // its start is compared. The address has no listener, hence 0 requests.
    QTest::newRow("logger gone") << "refused" << int(Page::error) << "Error: Network error getting flight logs CSV: "
                                 << false << 0;
    QTest::newRow("logger answers 404") << "notFound" << int(Page::error)
                                        << "Error: Network error getting flight logs CSV: The reply has status 404"
                                        << false << 1;
    // Of the four cases this one alone asks to go home: a logger is still remembered but cannot be
    // addressed.
    QTest::newRow("remembered logger, no address") << "serialOnly" << int(Page::error) << "Device disconnected" << true
                                                   << 0;
    QTest::newRow("no device at all") << "nothing" << int(Page::noDevice) << QString() << false << 0;
}

void FlightListViewTest::fetchFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, page);
    QFETCH(QString, shown);
    QFETCH(bool, goesHome);
    QFETCH(int, requests);

    ListFixture f;
    ApiService &api = f.api();
    if (setup == QLatin1String("notFound")) {
        // Replaces the fixture's normal reply, so it has to come before show() starts the fetch.
        f.http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text("no such file", 404));
        f.useLogger();
    } else if (setup == QLatin1String("refused")) {
        api.setDeviceIp(QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort()));
    } else if (setup == QLatin1String("serialOnly")) {
        // A status read, then the address went: the logger is still known.
        LoggerOnLoopback logger;
        // The status read gives the service a session, which outlives the cleared address. The
        // view therefore tries a fetch instead of showing the no-device page.
        logger.connect(api);
        api.setDeviceIp(QString());
        QVERIFY(api.hasDeviceSession());
    }
    f.show();
    if (setup == QLatin1String("nothing")) {
        // Nothing is fetched at start; F5 tries and finds no logger.
        QCOMPARE(f.view->shownPage(), Page::noDevice);
        QTest::keyClick(f.view, Qt::Key_F5);
    }
    QVERIFY(f.settled());
    QCOMPARE(int(f.view->shownPage()), page);
    QCOMPARE(f.http.requestCount(), requests);
    if (!shown.isEmpty())
        QVERIFY2(f.view->shownErrorText().startsWith(shown), qPrintable(f.view->shownErrorText()));
    if (page == int(Page::error)) {
        QVERIFY(f.view->findChild<AppButton *>("errorReloadButton")->isVisible());
        QVERIFY(f.view->findChild<AppButton *>("errorImportButton")->isVisible());
    }

    // The clock stops one millisecond before the delay, where no request may exist yet, and then
    // steps onto it. In the other cases the count stays 0 even after the delay.
    f.clock.advance(ApiService::kReturnHomeDelay - 1ms);
    QCOMPARE(api.returnHomeRequests().value(), 0);
    f.clock.advance(1ms);
    QCOMPARE(api.returnHomeRequests().value(), goesHome ? 1 : 0);
}

void FlightListViewTest::refreshForcesAFreshList()
{
    ListFixture f;
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    QCOMPARE(f.http.requestCount(), 1);
    // The new reply has four rows where the first had three, so the listed numbers show whether
    // the view used it. Its lines end in a bare LF, which must read like CRLF.
    f.http.on(QStringLiteral("FLT_records.txt"),
              FakeLoggerHttp::text("FLTnum;flight_mins\n1;2\n2;3\n3;4\n4;5\n"));

    // The header's button and F5 both skip the service's cached list.
    f.click("refreshButton");
    // The request reaches the server through the event loop, so the count is waited for and not
    // read right after the click.
    QTRY_COMPARE(f.http.requestCount(), 2);
    QVERIFY(f.settled());
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"4", "3", "2", "1"}));
    // F5 works wherever the focus is in the window.
    QTest::keyClick(f.window.get(), Qt::Key_F5);
    QTRY_COMPARE(f.http.requestCount(), 3);
    QVERIFY(f.settled());
}

// Follows a file from the import button to the charts. The picked path is set after the view is
// shown, and the logger stays connected throughout, so a fetch in file mode would be possible and
// would be counted.
void FlightListViewTest::fileModeListsTheImage()
{
    ListFixture f;
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    f.pickedPath = f.writeFile(QStringLiteral("FlightData.bin"), imageWithFourSlots());
    f.click("importBinButton");
    QVERIFY(f.settled());

    QVERIFY(f.view->isFileMode());
    QCOMPARE(f.view->binFileName(), std::optional<QString>("FlightData.bin"));
    // The valid flights, highest number first; the deleted one is left out.
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "3", "1"}));
    QCOMPARE(f.snack(), QStringLiteral("Loaded 3 flights from FlightData.bin"));
    QVERIFY(!f.view->findChild<QAbstractButton *>("refreshButton")->isVisible());
    QVERIFY(f.view->findChild<QAbstractButton *>("closeBinButton")->isVisible());

    // Decoded at the tap; the later of two equal numbers wins, and there is no navigation.
    f.tapRow(2);
    // Tapping either 3 asks for a number that two slots share. The slot with 9 minutes comes later
    // in the image than the one with 4, so 9 is the expected value.
    f.tapRow(0);
    QCOMPARE(f.charts.calls.size(), 2);
    QCOMPARE(f.charts.calls[0].flightData->value("FLTnum").toInt(), 1);
    const ChartCalls::Call three = f.charts.calls[1];
    QVERIFY(three.flightData);
    QCOMPARE(three.flightData->value("flight_mins").toInt(), 9);
    QCOMPARE(three.flightId, std::optional<QString>("3"));
    QCOMPARE(three.title, QStringLiteral("Flight Number 3"));
    // A file's chart gets its data directly and no list of numbers, unlike a chart opened from the
    // logger's list.
    QVERIFY(!three.flightIds);

    // F5 fetches nothing in file mode.
    const int before = f.http.requestCount();
    // The key is sent both to the list and to the window, as F5 can arrive by either route.
    QTest::keyClick(f.view->listView(), Qt::Key_F5);
    QTest::keyClick(f.window.get(), Qt::Key_F5);
    QVERIFY(!f.view->isLoading());
    // Gives a request started by mistake the chance to go out before the counts are compared.
    QCoreApplication::processEvents();
    QCOMPARE(f.http.requestCount(), before);
    QVERIFY(f.view->isFileMode());
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "3", "1"}));
}

// A read error shows a snack bar and the error page but leaves the view in logger mode. A readable
// image without flights is no error: it switches to file mode and shows the empty page.
void FlightListViewTest::fileThatCannotBeReadKeepsTheMode()
{
    ListFixture f;
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    f.pickedPath = f.files.filePath(QStringLiteral("missing.bin"));
    f.click("importBinButton");
    QVERIFY(f.settled());
    QVERIFY(!f.view->isFileMode());
    QVERIFY2(f.snack().startsWith(QStringLiteral("Failed to read file: ")), qPrintable(f.snack()));
    QCOMPARE(f.view->shownPage(), Page::error);

    // An image without flights opens as a file that has none.
    f.pickedPath = f.writeFile(QStringLiteral("empty.bin"), flightimage::Image().bytes());
    // The error page has replaced the list, so the import goes through that page's own button.
    f.click("errorImportButton");
    QVERIFY(f.settled());
    QVERIFY(f.view->isFileMode());
    QCOMPARE(f.view->shownPage(), Page::empty);
    QCOMPARE(f.view->findChild<QLabel *>("emptyText")->text(), QStringLiteral("No flights found in this file"));
    // There is nothing to fetch again for a file, so the empty page hides its reload button.
    QVERIFY(!f.view->findChild<QAbstractButton *>("emptyReloadButton")->isVisible());
}

void FlightListViewTest::cancelledDialogChangesNothing()
{
    ListFixture f;
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    f.click("importBinButton");
    // Read without waiting, since the picker answers within the click. A cancelled dialog must not
    // start loading, change the mode or show a message.
    QCOMPARE(f.picks, 1);
    QVERIFY(!f.view->isLoading());
    QVERIFY(!f.view->isFileMode());
    QCOMPARE(f.view->shownPage(), Page::list);
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "2", "1"}));
    QVERIFY(!SnackBarHost::of(f.window.get())->isShowing());
}

void FlightListViewTest::fileNameAfterEitherSeparator()
{
    ListFixture f;
    f.show();
    // A name as a Windows path gives it: the part after the last backslash.
    f.pickedPath = f.writeFile(QStringLiteral("exports\\FlightData.bin"), imageWithFourSlots());
    // No logger was set, so the import button shown is the one on the no-device page.
    f.click("noDeviceImportButton");
    QVERIFY(f.settled());
    QVERIFY(f.view->isFileMode());
    QCOMPARE(f.view->binFileName(), std::optional<QString>("FlightData.bin"));
    QCOMPARE(f.view->findChild<ElidedLabel *>("binFileSource")->text(), QStringLiteral("File: FlightData.bin"));
    QCOMPARE(f.snack(), QStringLiteral("Loaded 3 flights from FlightData.bin"));
}

// A reply with a header and no rows is a valid, empty list: it leads to the empty page and not to
// the error page, and it is cached like another list.
void FlightListViewTest::loggerWithoutFlights()
{
    ListFixture f;
    f.http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text("FLTnum;flight_mins\r\n"));
    f.useLogger();
    f.show();
    QVERIFY(f.settled());
    QCOMPARE(f.view->shownPage(), Page::empty);
    QCOMPARE(f.view->findChild<QLabel *>("emptyText")->text(), QStringLiteral("NO DEVICE DATA"));
    QVERIFY(f.view->findChild<QAbstractButton *>("emptyImportButton")->isVisible());
    // Reload does not force: the service answers from its cache.
    f.click("emptyReloadButton");
    QVERIFY(f.settled());
    QCOMPARE(f.http.requestCount(), 1);
    QCOMPARE(f.view->shownPage(), Page::empty);
}

void FlightListViewTest::closingTheFile_data()
{
    QTest::addColumn<bool>("logger");
    QTest::newRow("with a logger") << true;
    QTest::newRow("without a logger") << false;
}

// Leaving file mode returns to what the view would show at its start: the logger's list if there
// is one, else the no-device page.
void FlightListViewTest::closingTheFile()
{
    QFETCH(bool, logger);
    ListFixture f;
    if (logger)
        f.useLogger();
    f.show();
    QVERIFY(f.settled());
    f.pickedPath = f.writeFile(QStringLiteral("FlightData.bin"), imageWithFourSlots());
    // With a logger the list page is up and the header's button is used; without one, the
    // no-device page has its own.
    f.click(logger ? "importBinButton" : "noDeviceImportButton");
    QVERIFY(f.settled());
    QVERIFY(f.view->isFileMode());
    QCOMPARE(f.view->shownPage(), Page::list);

    f.click("closeBinButton");
    QVERIFY(f.settled());
    QVERIFY(!f.view->isFileMode());
    if (logger) {
        // The logger's list again, from the service's cache.
        QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "2", "1"}));
        QCOMPARE(f.http.requestCount(), 1);
    } else {
        QCOMPARE(f.view->shownPage(), Page::noDevice);
        QCOMPARE(f.http.requestCount(), 0);
    }
}

// The logger's list is held back while a file is opened, then released. The late result may fill
// the service's cache but must not replace the file's rows, its mode or the data behind a tap.
void FlightListViewTest::fetchEndingAfterAFileWasOpenedIsDropped()
{
    ListFixture f;
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text(kRecords);
    // The server counts a held request as soon as it comes and keeps the answer back until
    // release(), which fixes the order of the two results.
    held.hold = true;
    f.http.on(QStringLiteral("FLT_records.txt"), held);
    f.useLogger();
    f.show();
    QTRY_COMPARE(f.http.requestCount(), 1);
    QVERIFY(f.view->isLoading());

    // The header's buttons work while the list loads.
    f.pickedPath = f.writeFile(QStringLiteral("FlightData.bin"), imageWithFourSlots());
    f.click("importBinButton");
    // True although the fetch is still open: opening the file takes over the loading state from
    // the fetch.
    QVERIFY(f.settled());
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "3", "1"}));

    f.http.release();
    // The fetch has ended inside the service, which cached the list.
    QTRY_VERIFY(f.http.allWritten());
    settleEvents();
    // A task that is done at once, with the request count still 1, shows that the list came from
    // the cache. So the fetch really ended, and the checks below do not pass merely because
    // nothing had arrived.
    DrivenTask<QString> cached(f.api().getAllFlightRecordsCsv(false));
    QVERIFY(cached.isDone());
    QCOMPARE(cached.result(), QString::fromLatin1(kRecords));
    QCOMPARE(f.http.requestCount(), 1);
    QCoreApplication::processEvents();
    QVERIFY(f.view->isFileMode());
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"3", "3", "1"}));
    // Rows and decoded data have to come from the same source. The tap returns flight data, which
    // a logger row would not have.
    f.tapRow(0);
    QCOMPARE(f.charts.calls.size(), 1);
    QCOMPARE(f.charts.calls[0].flightData->value("FLTnum").toInt(), 3);
}

void FlightListViewTest::listOfAnEarlierLoggerIsDropped_data()
{
    QTest::addColumn<bool>("otherAnswers");
    QTest::newRow("the other logger answers") << true;
    QTest::newRow("the other logger's list fails") << false;
}

// The first logger's list is held, the address changes, then the old list is released. The view
// must ask the new logger by itself and show that one's answer, be it rows or an error, while the
// old rows 3, 2, 1 are dropped.
void FlightListViewTest::listOfAnEarlierLoggerIsDropped()
{
    QFETCH(bool, otherAnswers);
    ListFixture f;
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text(kRecords);
    held.hold = true;
    f.http.on(QStringLiteral("FLT_records.txt"), held);
    FakeLoggerHttp other;
    other.on(QStringLiteral("FLT_records.txt"),
             otherAnswers ? FakeLoggerHttp::text("FLTnum;Firm_ver;flight_mins;flight_secs\r\n7;4105;1;2\r\n8;4105;3;4\r\n")
                          : FakeLoggerHttp::text("", 500));
    f.useLogger();
    f.show();
    QTRY_COMPARE(f.http.requestCount(), 1);

    // Another logger comes while the first one's list is on its way.
    f.api().setDeviceIp(other.address());
    f.http.release();
    // Nobody pressed refresh: this request has to come from the view once it sees that the list
    // belongs to an earlier logger.
    QTRY_COMPARE(other.requestCount(), 1);
    QVERIFY(f.settled());
    if (otherAnswers) {
        QTRY_COMPARE(numbersOf(f.view->flights()), (QStringList{"8", "7"}));
    } else {
        // The list the user now waits for failed: it says so, it does not stay loading.
        QCOMPARE(f.view->shownPage(), Page::error);
        QVERIFY(f.view->shownErrorText().contains(QStringLiteral("500")));
    }
    QVERIFY(!f.view->isLoading());
}

// The main screen keeps only the shown view: back from the settings, the list
// is a new one. With the same rows it stands where it was, fetching nothing;
// with other rows it starts at the top.
void FlightListViewTest::placeKeptWhenShownAgain_data()
{
    QTest::addColumn<bool>("sameRows");
    QTest::newRow("same rows") << true;
    QTest::newRow("another logger's rows") << false;
}

// Runs the view inside the real main screen, because the place must outlive the view itself. The
// fixture's own window is not used; the app builds one from the same registry.
void FlightListViewTest::placeKeptWhenShownAgain()
{
    QFETCH(bool, sameRows);
    ListFixture f;
    // Forty rows make the list much longer than the 600 px window, so there is room to scroll.
    QByteArray records = "FLTnum;Firm_ver;flight_mins;flight_secs;F5J_height\r\n";
    for (int n = 1; n <= 40; ++n)
        records += QByteArray::number(n) + ";4105;3;" + QByteArray::number(n % 60) + ";853\r\n";
    AltrovaApp::Options options;
    // Only the flights view is built with the fixture's seams, so no real dialog or chart opens;
    // the other kinds come from the normal factory.
    options.viewFactory = [&f](MainViewKind kind, const MainViewCallbacks &cb, ServiceRegistry &r) -> QWidget * {
        if (kind == MainViewKind::flightList)
            return new FlightListView(r, f.seams());
        return createMainView(kind, cb, r);
    };
    AltrovaApp app(f.shell.registry, options);
    app.theme().finishTransition();
    LoggerOnLoopback logger;
    logger.http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(records));
    logger.connect(f.api());
    app.window()->resize(900, 600);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    app.mainScreen()->selectDestination(2);
    auto *list = qobject_cast<FlightListView *>(app.mainScreen()->currentView());
    QVERIFY(list);
    QTRY_VERIFY(!list->isLoading());
    QScrollBar *bar = list->listView()->verticalScrollBar();
    // The range is known once the rows are laid out, so it is waited for before scrolling.
    QTRY_VERIFY(bar->maximum() > 1000);
    // Scrolled as a user does, with the wheel.
    QListView *rows = list->listView();
    const QPoint middle = rows->viewport()->rect().center();
    // Eight wheel notches downwards; 120 is one step of a usual wheel in Qt.
    for (int i = 0; i < 8; ++i) {
        QWheelEvent wheel(middle, rows->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rows->viewport(), &wheel);
    }
    const int place = bar->value();
    // The place must be well away from the top. Otherwise a new list starting at 0 would look like
    // one that kept its place.
    QVERIFY2(place > 300, qPrintable(QString::number(place)));
    const int requests = logger.http.requestCount();

    app.mainScreen()->selectDestination(5); // the settings
    // The earlier view is no longer the current one, so list, bar and rows must not be used from
    // here on. They are fetched again after switching back.
    QVERIFY(!qobject_cast<FlightListView *>(app.mainScreen()->currentView()));
    FakeLoggerHttp other;
    if (!sameRows) {
        // The second logger reports its own serial number and one more flight, 41, so both the
        // device and the rows differ. Its status is read before the view comes back.
        other.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(R"({"SerialID":"AV2-000900","FirmwareVersion":"4.1.36"})"));
        other.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(records + "41;4105;1;1;900\r\n"));
        f.api().setDeviceIp(other.address());
        blockingWait(f.api().fetchDeviceStatus());
    }
    app.mainScreen()->selectDestination(2);
    list = qobject_cast<FlightListView *>(app.mainScreen()->currentView());
    QVERIFY(list);
    QTRY_VERIFY(!list->isLoading());
    bar = list->listView()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 1000);
    QCoreApplication::processEvents();
    if (sameRows) {
        // The place may be restored after the rows are laid out, so the value is waited for.
        QTRY_COMPARE(bar->value(), place);
        QCOMPARE(logger.http.requestCount(), requests); // from the cache
    } else {
        // With other rows the old offset would point at a different flight, so the list starts at
        // the top with the newest one, 41.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(list->flights().first().value("FLTnum"), QStringLiteral("41"));
    }
    f.clock.settle();
}

// A fetch that ends after a later one was asked for does not put its older
// list over the later one's, nor ends the later one's loading.
void FlightListViewTest::olderFetchEndingLastIsDropped()
{
    ListFixture f;
    int served = 0;
    // The reply depends on the order of the requests: the first gets one flight and is held, later
    // ones get two and are answered at once. The row count thus tells which fetch filled the list.
    f.http.on(QStringLiteral("FLT_records.txt"), [&served](const FakeLoggerHttp::Request &) {
        FakeLoggerHttp::Reply reply;
        if (served++ == 0) {
            reply = FakeLoggerHttp::text("FLTnum;flight_mins\r\n1;3\r\n");
            reply.hold = true; // the first list comes last
        } else {
            reply = FakeLoggerHttp::text("FLTnum;flight_mins\r\n1;3\r\n2;4\r\n");
        }
        return reply;
    });
    f.useLogger();
    f.show();
    QTRY_COMPARE(f.http.requestCount(), 1);
    // A refresh while the first fetch is still open sends a second request and does not join the
    // waiting one.
    f.click("refreshButton");
    QTRY_COMPARE(numbersOf(f.view->flights()), (QStringList{"2", "1"}));
    // The later fetch has ended, so loading is over even though the first is still waiting for its
    // reply.
    QVERIFY(!f.view->isLoading());
    f.http.release();
    QTRY_VERIFY(f.http.allWritten());
    // If the older result is dropped correctly nothing happens, so there is no event to wait for.
    // The pause gives a wrong overwrite time to show.
    QTest::qWait(50);
    QCOMPARE(numbersOf(f.view->flights()), (QStringList{"2", "1"}));
    QCOMPARE(f.view->shownPage(), Page::list);
}

// Deletes the view while its fetch is open. The service must still finish and cache the list, and
// the view's own continuation must not touch the deleted object when the reply comes.
void FlightListViewTest::viewClosedWhileTheListLoads()
{
    ListFixture f;
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text(kRecords);
    held.hold = true;
    f.http.on(QStringLiteral("FLT_records.txt"), held);
    f.useLogger();
    f.show();
    QTRY_COMPARE(f.http.requestCount(), 1);
    // The QPointer turns null with the deletion, and the fixture's window later finds no child
    // left to delete.
    delete f.view;
    f.http.release();
    // The fetch has ended inside the service, which cached the list.
    QTRY_VERIFY(f.http.allWritten());
    settleEvents();
    DrivenTask<QString> cached(f.api().getAllFlightRecordsCsv(false));
    QVERIFY(cached.isDone());
    QCOMPARE(cached.result(), QString::fromLatin1(kRecords));
    QCOMPARE(f.http.requestCount(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!f.view);
}

void FlightListViewTest::defaultOpenerPushesTheChartPage()
{
    ShellRegistry shell;
    auto *root = new QWidget;
    PageStack pages(root);
    QWidget *context = new QWidget(root);
    // Calls the real opener with the arguments a tap on a logger row gives: no decoded data, then
    // the number, the title and the list of numbers. One page must lie on the stack afterwards,
    // and it must be the chart view.
    pushChartPage(shell.registry)(context, std::nullopt, QStringLiteral("3"), QStringLiteral("Flight Number 3"),
                                  QStringList{"3", "2", "1"});
    QCOMPARE(pages.pushedCount(), 1);
    QVERIFY(qobject_cast<PlotlyView *>(pages.top()));
}

void FlightListViewTest::rowsKeepOneBadgeColumn_data()
{
    // Both widths check the alignment. At 800 px the ordinary row must also fit uncut, while at
    // 520 px its texts may be shortened.
    QTest::addColumn<int>("width");
    QTest::newRow("800 px") << 800;
    QTest::newRow("520 px") << 520;
}

// A number or values too wide for their place are cut with an ellipsis: every
// row's texts start at the same place and end before the chevron.
void FlightListViewTest::rowsKeepOneBadgeColumn()
{
    QFETCH(int, width);
    ListFixture f;
    // Three numbers of very different length: 7, then 4294967294, which just fits 32 bits, then 26
    // digits that fit no number field. They are listed in reverse, so row 0 is the unreadable one,
    // row 1 the wide one and row 2 the ordinary one.
    f.http.on(QStringLiteral("FLT_records.txt"),
              FakeLoggerHttp::text("FLTnum;Firm_ver;flight_mins;flight_secs;F5J_height;take_off_millis;"
                                   "throttle_shut_millis;takeoff_localsecs\r\n"
                                   "7;4105;3;7;853;10000;41000;1700000000\r\n"
                                   "4294967294;5123;254;254;-2147483648;1;"
                                   "4294967294;4294967295\r\n"
                                   "12345678901234567890123456;4105;3;7;853;10000;41000;1700000000\r\n"));
    f.useLogger();
    f.show(width, 600);
    QVERIFY(f.settled());
    QListView *list = f.view->listView();
    QCOMPARE(list->model()->rowCount(), 3);
    // The layouts are computed from the rows and rectangles the list has on screen, so positions
    // can be compared without reading pixels.
    QList<FlightRowDelegate::Layout> rows;
    for (int i = 0; i < 3; ++i)
        rows << FlightRowDelegate::layout(f.view->flights().at(i), list->visualRect(list->model()->index(i, 0)));
    const FlightRowDelegate::Layout &none = rows.at(0);
    const FlightRowDelegate::Layout &wide = rows.at(1);
    const FlightRowDelegate::Layout &plain = rows.at(2);

    // A number no flight-number field holds is none; the widest one it holds is cut.
    QCOMPARE(none.badgeText, QStringLiteral("?"));
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("?"));
    QVERIFY2(wide.badgeText.endsWith(u'…'), qPrintable(wide.badgeText));
    // chopped(1) takes off the ellipsis. What remains must be at least one digit and the beginning
    // of the real number, so the cut falls at the end.
    QVERIFY(wide.badgeText.size() > 1 && QStringLiteral("4294967294").startsWith(wide.badgeText.chopped(1)));
    QCOMPARE(plain.badgeText, QStringLiteral("7"));
    // The badges may differ in width, but they share one centre line and stay within the badge
    // column. That is what keeps the icons and subtitles of the rows on the same left edge.
    QCOMPARE(wide.badge.center().x(), plain.badge.center().x());
    QVERIFY(wide.badge.width() <= FlightRowDelegate::kBadgeColumn);
    QCOMPARE(wide.title.first().iconRect.left(), plain.title.first().iconRect.left());
    QCOMPARE(wide.subtitleRect.left(), plain.subtitleRect.left());
    QVERIFY(wide.badge.right() < wide.title.first().iconRect.left());

    for (const FlightRowDelegate::Layout &row : rows) {
        QVERIFY(!row.title.isEmpty());
        for (const FlightRowDelegate::TitleItem &item : row.title)
            QVERIFY2(item.textRect.right() < row.chevron.left(),
                     qPrintable(QStringLiteral("%1 ends at %2").arg(item.text).arg(item.textRect.right())));
        QVERIFY(row.subtitleRect.right() < row.chevron.left());
    }
    // The widest values the logger can hold: whole where they fit, else cut.
    const QStringList widest{"254:254", "-214748364.8 m", "4294968s"};
    for (int i = 0; i < wide.title.size(); ++i) {
        const QString &text = wide.title.at(i).text;
        QVERIFY2(text == widest.at(i) || (text.endsWith(u'…') && widest.at(i).startsWith(text.chopped(1))),
                 qPrintable(text));
    }
    // The ordinary row's 3 min 7 s, height 853 and 41000 - 10000 ms give 03:07, 85.3 m and 31s,
    // with no ellipsis.
    if (width >= 800) {
        QStringList whole;
        for (const FlightRowDelegate::TitleItem &item : plain.title)
            whole << item.text;
        QCOMPARE(whole, (QStringList{"03:07", "85.3 m", "31s"}));
    }
}

void FlightListViewTest::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("extremes"); // newest rows with values past their fields
    QTest::addColumn<QString>("language");
    QTest::newRow("flights-list-light") << false << false << 1200 << true << 760 << false << "en";
    QTest::newRow("flights-list-dark") << true << false << 1200 << true << 760 << false << "en";
    QTest::newRow("flights-file-light") << false << true << 1200 << true << 760 << false << "en";
    QTest::newRow("flights-file-dark-narrow") << true << true << 420 << true << 760 << false << "en";
    QTest::newRow("flights-list-dark-narrow") << true << false << 420 << true << 760 << false << "en";
    QTest::newRow("flights-no-device-light") << false << false << 1200 << false << 760 << false << "en";
    QTest::newRow("flights-no-device-dark") << true << false << 1200 << false << 760 << false << "en";
    // Adds four rows, German and English in light and dark, at 800 by 600 with the extreme values
    // in the list.
    for (const char *language : {"de", "en"}) {
        for (const bool dark : {false, true}) {
            const QByteArray name = "flights-extremes-" + QByteArray(language) + (dark ? "-dark-800" : "-light-800");
            QTest::newRow(name.constData()) << dark << false << 800 << true << 600 << true << language;
        }
    }
}

// Builds the whole app for one table row and saves a picture of its window. Apart from the view
// type, the end of loading, file mode and the saving itself, nothing about the picture is checked.
void FlightListViewTest::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(bool, file);
    QFETCH(int, width);
    QFETCH(bool, connected);
    QFETCH(int, height);
    QFETCH(bool, extremes);
    QFETCH(QString, language);

    ListFixture f;
    QByteArray records = "FLTnum;Firm_ver;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                         "takeoff_localsecs;comp_num;task_num\r\n";
    for (int n = 1; n <= 14; ++n) {
        // Flights go in groups of three: flight 7 is launch 1 of task 3. This gives the list bands
        // to draw.
        const int task = (n - 1) / 3 + 1;
        const int launch = (n - 1) % 3 + 1;
        // For flight 7 this gives 3 minutes, 119 % 60 = 59 seconds, a height field of 1159, and
        // millis of 70000 and 100500, which lie 30.5 s apart. The firmware number changes at
        // flight 6.
        records += QByteArray::number(n) + (n < 6 ? ";4105;" : ";5123;") + QByteArray::number(3 + n % 7) + ";"
                   + QByteArray::number((n * 17) % 60) + ";" + QByteArray::number(900 + n * 37) + ";"
                   + QByteArray::number(10000 * n) + ";" + QByteArray::number(10000 * n + 28400 + n * 300) + ";"
                   + QByteArray::number(1700000000 + n * 900) + ";" + QByteArray::number(task) + ";"
                   + QByteArray::number(launch) + "\r\n";
    }
    // These rows are added last, so they stand at the top of the newest-first list and are in the
    // picture without scrolling.
    if (extremes) {
        records += "12345678901234567890123456;5123;9223372036854775807;9223372036854775807;-9223372036854775808;1;9223372036854775807;"
                   "9223372036854775807;99999999999;12345678901234567890\r\n";
        // The issue's row: 99999999999:99999999999, 9999999999.9 m, 100000000000000 s.
        records += "16;5123;99999999999;99999999999;99999999999;1;100000000000001;1612137599;3;1\r\n";
    }
    f.http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(records));
    auto &theme = f.shell.registry.get<ThemeService>();
    waitLoaded(theme);
    // Theme and language are set and waited for before the app is built, so its window starts with
    // both in place.
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = f.shell.registry.get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(language));

    AltrovaApp::Options options;
    options.viewFactory = [&f](MainViewKind kind, const MainViewCallbacks &cb, ServiceRegistry &r) -> QWidget * {
        if (kind == MainViewKind::flightList)
            return new FlightListView(r, f.seams());
        return createMainView(kind, cb, r);
    };
    AltrovaApp app(f.shell.registry, options);
    app.theme().finishTransition();
    LoggerOnLoopback logger;
    logger.http.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(records));
    // Left out for the no-device pictures: the reply is prepared, but the service gets no address.
    if (connected)
        logger.connect(f.api());
    app.window()->resize(width, height);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    app.mainScreen()->selectDestination(2);
    auto *view = qobject_cast<FlightListView *>(app.mainScreen()->currentView());
    QVERIFY(view);
    QTRY_VERIFY(!view->isLoading());
    if (file) {
        flightimage::Image image;
        for (int n = 1; n <= 9; ++n) {
            flightimage::Slot slot;
            slot.fltNum = quint32(n);
            slot.fwVer = 5123;
            // The launch goes into the top byte and the task into the one below. Flight 5 is
            // launch 2 of task 2, which gives 0x02020000.
            slot.bytes44 = quint32(((n - 1) % 3 + 1) << 24 | ((n - 1) / 3 + 1) << 16);
            slot.flightMins = quint8(4 + n % 5);
            slot.flightSecs = quint8(n * 7 % 60);
            slot.takeoffLocalSecs = quint32(1709579600 + n * 600);
            image.slot(n - 1, slot);
        }
        // The path is set just before the import button is pressed, because the picker reads it at
        // that moment.
        f.pickedPath = f.writeFile(QStringLiteral("FlightData-20260316-101500.bin"), image.bytes());
        QMetaObject::invokeMethod(view, [view] { view->findChild<QAbstractButton *>("importBinButton")->click(); });
        QTRY_VERIFY(view->isFileMode());
    }
    // Lets pending layout and painting finish before the window is grabbed.
    QTest::qWait(50);
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));
    // The home view's search began at start: let it end while its services exist.
    f.clock.settle();
    blockingWait(locale.setLocale(QStringLiteral("en")));
}

// The views are widgets and need a full QApplication, which this macro creates before the tests
// run.
QTEST_MAIN(FlightListViewTest)
#include "tst_flight_list_view.moc"
