// The flight tab over the real services, with a logger on loopback.
#include "support/screenshot.h"
#include "support/answering_ble_logger.h"
#include "support/ble_fixture.h"
#include "support/chart_calls.h"
#include "support/competition_ui_fixture.h"
#include "support/async_drive.h"
#include "support/shell_fixture.h"
#include "fakes/manual_clock.h"

#include "app/altrova_app.h"
#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "services/prefs/device_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/theme_service.h"
#include "views/competition/send_flight_data_view.h"
#include "views/flights/flight_view.h"
#include "views/flights/gauge_chart.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/drop_down.h"
#include "widgets/plain_label.h"
#include "widgets/text_field.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace {
struct LoggerState {
    QByteArray firmware = "4.1.36";
    QByteArray serial = "AV2-000742"; // empty: no serial in the status
    // A piece of JSON, not a whole object: bare members without braces, which serve() puts behind
    // a comma. Empty leaves the counters out of the status altogether.
    QByteArray counters = R"("numberOfRecordsUsed":4200,"maxRecordsAllowed":6000,"currentFlight":37,"maxFlightsAllowed":255)";
    QByteArray lastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                            "takeoff_localsecs;Firm_ver\n3;3;7;853;10000;70300;1709579600;4105\n";
    QByteArray rtc = "RTC OK";
};

// One flight tab with the services behind it, a logger on loopback and counters for what the tab
// asks of its surroundings. Members go in reverse order, so the window and the tab in it are
// destroyed before the callbacks, the logger and the service registry they use. Keep the window
// and view below those.
struct TabFixture {
    ShellRegistry shell;
    FakeLoggerHttp http;
    ChartCalls charts;
    int returnHome = 0;
    int listFlights = 0;
    // The two callbacks the tab handed to its send form. A test calls them to play the user
    // sending or cancelling. Each opening of the form overwrites them, and they are empty until
    // the first one.
    std::function<void()> formSent;
    std::function<void()> formCancel;
    // A guarded pointer, as the tab owns the form: it turns null by itself once the form is
    // deleted, which is how a test sees that the form was released.
    QPointer<QWidget> form;
    std::unique_ptr<QWidget> window;
    QPointer<FlightView> view;

    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.loadedSettings(); }

    // Reads the logger to the end before it returns. A tab shown afterwards opens on finished
    // reads; a test that wants to catch it loading starts fetchDeviceStatus() itself.
    void connect(const LoggerState &state)
    {
        // The answers must stand before the address is set and the fetch begins, or the first
        // requests would find nothing registered.
        serve(state);
        api().setDeviceIp(http.address());
        blockingWait(api().fetchDeviceStatus());
    }

    // The fake logger answers as the state says.
    void serve(const LoggerState &state)
    {
        // The JSON is put together by hand, so that an empty serial or empty counters leave the
        // key out rather than send an empty value. The state's strings go in unescaped and must
        // hold no quotes or backslashes of their own.
        QByteArray status = "{\"FirmwareVersion\":\"" + state.firmware + "\",\"FwType\":\"0\",\"hw_type\":1";
        if (!state.serial.isEmpty())
            status += ",\"SerialID\":\"" + state.serial + "\"";
        if (!state.counters.isEmpty())
            status += "," + state.counters;
        status += "}";
        // Registering a path again replaces its answer. Tests rely on that both ways: they call
        // on() after serve() to break one answer, and serve() once more to mend them all.
        http.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(status));
        http.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        http.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        http.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text(state.rtc));
        http.on(QStringLiteral("last_flt_csvString.txt"), FakeLoggerHttp::text(state.lastFlight));
    }

    // Counts since the fixture was made, so a reload after a finished fetch brings the status
    // count to 2, not 1. The path has its leading slash here ("/RTCstatus"), while the names given
    // to on() have none.
    int requestsFor(const char *path) const
    {
        int n = 0;
        for (const FakeHttpRequest &r : http.requests())
            n += r.path == QByteArray(path) ? 1 : 0;
        return n;
    }

    // Stands in for the chart and the send form, so a tap is recorded instead of opening the real
    // ones. The callbacks hold this fixture's address, so the fixture must outlive the view and
    // stay where it is.
    FlightViewSeams seams()
    {
        FlightViewSeams s;
        s.openChart = charts.opener();
        s.makeSendForm = [this](ServiceRegistry &, std::function<void()> onSent, std::function<void()> onCancel) {
            formSent = std::move(onSent);
            formCancel = std::move(onCancel);
            // Made without a parent: the tab takes it over when it puts it in place, and the
            // guarded pointer above keeps watch without owning it.
            auto *made = new QWidget;
            made->setObjectName(QStringLiteral("sendForm"));
            form = made;
            return made;
        };
        return s;
    }

    // A side panel leaves the tab narrower than its window, as the main screen's rail does.
    void show(int width = 900, int sidePanel = 0)
    {
        // A second call builds a fresh window and lets the old one go, tab included. Whatever a
        // test found in the old tab is then gone.
        window = std::make_unique<QWidget>();
        window->resize(width, 800);
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (sidePanel > 0) {
            auto *panel = new QWidget(window.get());
            // A fixed width, so the tab gets exactly the rest: a window of 900 with a panel of 100
            // leaves it 800.
            panel->setFixedWidth(sidePanel);
            layout->addWidget(panel);
        }
        // The view has no parent until addWidget() gives it to the window, which deletes it from
        // then on. The guarded member pointer turns null if a test deletes the view earlier.
        view = new FlightView(shell.registry, [this] { ++returnHome; }, [this] { ++listFlights; }, seams());
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    // The first visible widget of that name and type inside the tab, or null. Hidden ones are
    // passed over, so null means "the user does not see it", not "it does not exist". Before
    // show() nothing is visible and the answer is null for every name. It needs a living view.
    template <class W = QWidget>
    W *find(const char *name) const
    {
        for (W *w : view->findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QString valueOf(const char *item) const
    {
        QWidget *w = find(item);
        if (!w)
            return QStringLiteral("<none>");
        if (auto *plain = w->findChild<PlainLabel *>(QStringLiteral("value")))
            return plain->text();
        if (auto *elided = w->findChild<ElidedLabel *>(QStringLiteral("value")))
            return elided->text();
        return QStringLiteral("<no value>");
    }
    // False also when the item is not shown at all. A check that something is not marked as an
    // error therefore proves little alone; the tests pair it with valueOf() or find().
    bool valueIsError(const char *item) const
    {
        QWidget *w = find(item);
        return w && w->findChild<QWidget *>(QStringLiteral("value"))->property("error").toBool();
    }
    // The text in the last-flight section's place when no flight is shown.
    QString message() const
    {
        auto *label = find<PlainLabel>("lastFlightMessage");
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Call it while the message is shown, after message() or find() has established that: the
    // label is used without a null check.
    bool messageIsError() const { return find<PlainLabel>("lastFlightMessage")->property("error").toBool(); }
    AppButton *reloadButton() const { return find<AppButton>("reloadButton"); }
    // Every text the tab shows.
    QStringList shownTexts() const
    {
        QStringList texts;
        // Labels alone are gathered. Text a widget paints itself, or holds in a field, is not in
        // the list, so its absence here says nothing about those.
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    }
    // A click at the widget's centre, in its own coordinates. The widget must not be null, so a
    // find() that may fail has to be checked first.
    void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // The text of the snack bar on screen, or an empty string when none is up; comparing with
    // QString() thus checks that nothing was said. It goes by the window and not the view, so it
    // still works after the tab is deleted.
    QString snack() const
    {
        SnackBarHost *host = SnackBarHost::of(window.get());
        return host->isShowing() ? host->text() : QString();
    }
    // The visible dialog of that name, or null. It searches from the window, since a dialog need
    // not lie inside the tab; one that was closed but not yet deleted is hidden and does not
    // count.
    AppDialog *dialog(const char *name) const
    {
        for (AppDialog *d : window->findChildren<AppDialog *>(QString::fromLatin1(name)))
            if (d->isVisible())
                return d;
        return nullptr;
    }
};

// Rounds to the nearest pixel. The images here are made at the widget's logical size with no
// device pixel ratio, so widget coordinates are pixel coordinates; the point must lie inside the
// image.
QColor pixelAt(const QImage &image, QPointF point)
{
    return image.pixelColor(qRound(point.x()), qRound(point.y()));
}

// Allows each channel to be off by up to 11, for blending and rounding: 0x66 against 0x71 passes,
// against 0x72 it does not. Alpha is not compared, so where it matters the callers check it on
// their own.
bool closeTo(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() once before
// them. A slot ending in _data fills the table for the slot of the same name, which then runs once
// for each row with a fixture of its own.
class FlightViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void visibility_data();
    void visibility();
    void lastFlightCard();
    void firmwareMismatch_data();
    void firmwareMismatch();
    void statusStrip_data();
    void statusStrip();
    void connectionCutMidway();
    void reloadAfterAFailedRead_data();
    void reloadAfterAFailedRead();
    void loggerReplacedDuringAReload();
    void tabLeftDuringAReload();
    void bluetoothLinkLost_data();
    void bluetoothLinkLost();
    void absurdValues_data();
    void absurdValues();
    void plotOpensTheChartWithTheFlightNumbers();
    void disabledCardTellsWhy();
    void sendFormSwap();
    void notificationsUpdateTheTab();
    void hardwareStatusDialog_data();
    void hardwareStatusDialog();
    void gaugeColoursWhereTheyBelong();
    void gaugeNeedleEndsStayInView_data();
    void gaugeNeedleEndsStayInView();
    // These switch the app's theme and language: after the tests that read colours.
    void statusStripWholeInASmallWindow_data();
    void statusStripWholeInASmallWindow();
    void sendFormScrollsInASmallWindow_data();
    void sendFormScrollsInASmallWindow();
    void screenshots_data();
    void screenshots();
};

void FlightViewTest::initTestCase()
{
    // Launch times are shown in local time, so the zone is pinned to make the expected texts hold
    // on every machine. 1709579600 is 19:13:20 UTC, and Prague is one hour ahead in early March:
    // 20:13. tzset() makes the C library take up the new value.
    qputenv("TZ", "Europe/Prague");
    tzset();
}

void FlightViewTest::visibility_data()
{
    // The type of a streamed value must match its column. A bare string literal is stored as a
    // QString, which is why the byte array columns below get an explicit QByteArray(...) and the
    // text columns do not.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("flight");
    QTest::addColumn<bool>("competitionMode");
    QTest::addColumn<bool>("competitionChosen");
    QTest::addColumn<bool>("actions");
    QTest::addColumn<QString>("second"); // label of the second card
    QTest::addColumn<QString>("plotReason"); // empty: enabled
    QTest::addColumn<QString>("secondReason");
    const QString none = QStringLiteral("No flights recorded");
    QTest::newRow("nothing connected") << false << QByteArray() << QByteArray() << false << false << false << QString()
                                       << QString() << QString();
    QTest::newRow("no serial") << true << QByteArray() << QByteArray("3") << false << false << false << QString()
                               << QString() << QString();
    // A competition is chosen here but its mode is off: the second card must still list flights,
    // and no competition strip may appear. The choice counts only together with the mode.
    QTest::newRow("normal") << true << QByteArray("AV2-1") << QByteArray("3") << false << true << true << "List Flights"
                            << QString() << QString();
    QTest::newRow("normal, flight 0") << true << QByteArray("AV2-1") << QByteArray("0") << false << false << true
                                      << "List Flights" << none << none;
    QTest::newRow("competition, none chosen") << true << QByteArray("AV2-1") << QByteArray("3") << true << false << true
                                              << "Send Data" << QString() << "Select a competition first";
    QTest::newRow("competition chosen") << true << QByteArray("AV2-1") << QByteArray("3") << true << true << true
                                        << "Send Data" << QString() << QString();
    // Both cards give the lack of flights as their reason: sending needs a flight as much as
    // plotting does, even with a competition chosen.
    QTest::newRow("competition chosen, no flights") << true << QByteArray("AV2-1") << QByteArray("-1") << true << true
                                                    << true << "Send Data" << none << none;
}

void FlightViewTest::visibility()
{
    QFETCH(bool, connected);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, flight);
    QFETCH(bool, competitionMode);
    QFETCH(bool, competitionChosen);
    QFETCH(bool, actions);
    QFETCH(QString, second);
    QFETCH(QString, plotReason);
    QFETCH(QString, secondReason);

    TabFixture f;
    SettingsService &settings = f.settings();
    // The settings are stored before the tab is made, so this test sees how the tab opens with
    // them. How it follows a later change is checked in notificationsUpdateTheTab().
    if (competitionChosen)
        blockingWait(settings.updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"), QStringLiteral("f5j")));
    if (competitionMode)
        blockingWait(settings.updateCompetitionMode(true));
    if (connected) {
        LoggerState state;
        state.serial = serial;
        // The logger's format is a line of column names and a line of values, both split by
        // semicolons. For flight 3 this gives "FLTnum;flight_mins", then "3;4".
        state.lastFlight = "FLTnum;flight_mins\n" + flight + ";4\n";
        f.connect(state);
    }
    f.show();

    // An empty text converts to 0, so "", "0" and "-1" all count as no flight, and just a positive
    // number shows the card.
    const bool flights = flight.toInt() > 0;
    QCOMPARE(f.find("lastFlightMessage") != nullptr, !flights);
    if (!flights) // nothing read is no answer of the logger's
        QCOMPARE(f.message(), connected ? QStringLiteral("No flights recorded") : QStringLiteral("NO DEVICE DATA"));
    QCOMPARE(f.find("flightNumberItem") != nullptr, flights);
    QCOMPARE(f.find("actionRow") != nullptr, actions);
    // The status shows with the status map, serial or not.
    QCOMPARE(f.find("statusSection") != nullptr, connected);
    QCOMPARE(f.find("competitionStrip") != nullptr, competitionMode);
    // Without the action row there are no cards, and the lookups below would give null.
    if (!actions)
        return;
    QWidget *plot = f.find("plotCard");
    QWidget *next = f.find("secondCard");
    QCOMPARE(next->findChild<PlainLabel *>("actionLabel")->text(), second);
    // A card that cannot be used is dimmed and has its reason as tooltip; a usable one has
    // neither. Comparing both with the same expected text keeps the two from drifting apart.
    QCOMPARE(plot->property("dimmed").toBool(), !plotReason.isEmpty());
    QCOMPARE(plot->toolTip(), plotReason);
    QCOMPARE(next->property("dimmed").toBool(), !secondReason.isEmpty());
    QCOMPARE(next->toolTip(), secondReason);
}

void FlightViewTest::lastFlightCard()
{
    // Traces the default flight through every conversion. The height comes in tenths of a metre:
    // 853 is 85.3 m. The motor ran from 10000 to 70300 ms, which is 60.3 s and shows as 61 s, so a
    // started second counts in full. Minutes and seconds are padded: 3 and 7 give 03:07.
    TabFixture f;
    f.connect(LoggerState());
    f.show();
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("3"));
    QCOMPARE(f.valueOf("flightTimeItem"), QStringLiteral("03:07"));
    QCOMPARE(f.valueOf("heightItem"), QStringLiteral("85.3 m"));
    QCOMPARE(f.valueOf("motorTimeItem"), QStringLiteral("61 s"));
    // 2024-03-04 19:13:20 UTC in Prague, with the English patterns.
    QCOMPARE(f.valueOf("launchTimeItem"), QStringLiteral("03/04/2024  20:13"));
}

void FlightViewTest::firmwareMismatch_data()
{
    QTest::addColumn<QByteArray>("flightFirmware");
    QTest::addColumn<bool>("item");
    QTest::addColumn<bool>("marked");
    // The logger itself runs 4.1.36, the default of LoggerState, and each row is held against
    // that. A flight recorded under "4105" is marked, the padded " 4.1.36 " is the same firmware,
    // and "-1" means none was recorded, so no item is shown.
    QTest::newRow("another firmware") << QByteArray("4105") << true << true;
    QTest::newRow("the same after trimming") << QByteArray(" 4.1.36 ") << true << false;
    QTest::newRow("none") << QByteArray("-1") << false << false;
}

void FlightViewTest::firmwareMismatch()
{
    QFETCH(QByteArray, flightFirmware);
    QFETCH(bool, item);
    QFETCH(bool, marked);
    TabFixture f;
    LoggerState state;
    state.lastFlight = "FLTnum;Firm_ver\n3;" + flightFirmware + "\n";
    f.connect(state);
    f.show();
    QWidget *fw = f.find("firmwareItem");
    QCOMPARE(fw != nullptr, item);
    if (!item)
        return;
    QWidget *box = fw->findChild<QWidget *>("valueBox");
    QCOMPARE(box->property("mismatch").toBool(), marked);
    // A marked box is amber at alpha 100; an unmarked one keeps the faint tint of the others.
    QImage image(box->size(), QImage::Format_ARGB32);
    // Starting from full transparency makes the alpha read below that of the box alone.
    image.fill(Qt::transparent);
    // Empty render flags leave out both the window's background and the child widgets. With the
    // default flags the background would be painted beneath the tint, and its alpha could not be
    // measured.
    box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Six pixels in at half height is clear of the border and the corners.
    const QColor fill = image.pixelColor(6, box->height() / 2);
    if (marked) {
        // The small tolerance takes up rounding while painting. The colour needs its own check,
        // since closeTo() does not look at alpha; pixelColor() gives it without the alpha
        // multiplied in, so it compares directly with the opaque amber.
        QVERIFY2(qAbs(fill.alpha() - 100) <= 2, qPrintable(QString::number(fill.alpha())));
        QVERIFY(closeTo(fill, QColor(0xFF, 0xC1, 0x07)));
    } else {
        QVERIFY2(fill.alpha() < 60, qPrintable(QString::number(fill.alpha())));
    }
    // An unmarked box is tapped as well, to show that it opens no dialog.
    f.tap(box);
    AppDialog *dialog = f.dialog("firmwareMismatchDialog");
    QCOMPARE(dialog != nullptr, marked);
    if (dialog) {
        closeOpenDialogs(f.window.get());
    }
}

void FlightViewTest::statusStrip_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("rtc");
    QTest::addColumn<QByteArray>("counters");
    QTest::addColumn<bool>("uiShown");
    QTest::addColumn<QString>("rtcShown");
    QTest::addColumn<bool>("rtcError");
    QTest::addColumn<QString>("flash");
    const QByteArray counters = R"("numberOfRecordsUsed":4200,"maxRecordsAllowed":6000)";
    QTest::newRow("Bluetooth firmware, clock good") << QByteArray("4.1.33") << QByteArray("RTC OK") << counters << false
                                                    << "OK" << false << "70%";
    // The logger's text is cut down for the strip: "NO AVSync Found.<br>" must come out as "NO
    // AVSync", without the tag, and marked as an error.
    QTest::newRow("Wi-Fi firmware, no sync") << QByteArray("4.1.32") << QByteArray("NO AVSync Found.<br>") << counters
                                             << true << "NO AVSync" << true << "70%";
    // With a maximum of 0 there is no share to work out, so the strip says "N/A" instead of
    // dividing by zero.
    QTest::newRow("no maximum") << QByteArray("4.1.32") << QByteArray("RTC OK")
                                << QByteArray(R"("numberOfRecordsUsed":5,"maxRecordsAllowed":0)") << true << "OK" << false
                                << "N/A";
}

void FlightViewTest::statusStrip()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, rtc);
    QFETCH(QByteArray, counters);
    QFETCH(bool, uiShown);
    QFETCH(QString, rtcShown);
    QFETCH(bool, rtcError);
    QFETCH(QString, flash);
    TabFixture f;
    LoggerState state;
    state.firmware = firmware;
    state.rtc = rtc;
    state.counters = counters;
    f.connect(state);
    f.show();
    QCOMPARE(f.valueOf("fwStatus"), QString::fromLatin1(firmware));
    QCOMPARE(f.find("uiStatus") != nullptr, uiShown);
    QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV2-000742"));
    QCOMPARE(f.valueOf("rtcStatus"), rtcShown);
    QCOMPARE(f.valueIsError("rtcStatus"), rtcError);
    QCOMPARE(f.valueOf("flashStatus"), flash);
    // The flash value is marked exactly when it could not be worked out; a plain percentage such
    // as 70% is not an error.
    QCOMPARE(f.valueIsError("flashStatus"), flash == QLatin1String("N/A"));
    // The serial item is twice as wide as each other item.
    const double ratio = double(f.find("serialStatus")->width()) / f.find("fwStatus")->width();
    // Widths are whole pixels, so a ratio of exactly 2 cannot be expected.
    QVERIFY2(ratio > 1.8 && ratio < 2.2, qPrintable(QString::number(ratio)));
}

// In the main screen of an 800x600 window every value of the strip is whole,
// in either language, with the longest texts a logger sends there.
void FlightViewTest::statusStripWholeInASmallWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<bool>("dark");
    // Named for their grabs: a Bluetooth firmware (no UI item), a Wi-Fi one with its UI item.
    for (const char *language : {"en", "de"}) {
        // The two firmwares differ in what the strip has to hold: STD__3.41 leaves four items,
        // STD__3.32 adds the web-UI item and makes five share the same width. Each language thus
        // gets both the roomier and the tighter case.
        QTest::newRow((QByteArray("flight-tab-800x600-bluetooth-") + language + "-light").constData())
            << language << QByteArray("STD__3.41") << false;
        QTest::newRow((QByteArray("flight-tab-800x600-wifi-") + language + "-dark").constData())
            << language << QByteArray("STD__3.32") << true;
    }
}

void FlightViewTest::statusStripWholeInASmallWindow()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, firmware);
    QFETCH(bool, dark);
    ManualClock clock; // the app's, from its start: its home search waits on it
    TabFixture f;
    auto &theme = f.shell.registry.get<ThemeService>();
    // The service must have finished loading its stored setting before a new one is written, or
    // the late load could put the old value back.
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = f.shell.registry.get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(language));
    // Runs at the end of the test, also when a check fails and returns early. It is declared after
    // the fixture and before the app, so the app is already gone and the locale service still
    // lives when it runs.
    const auto restore = qScopeGuard([&] { blockingWait(locale.setLocale(QStringLiteral("en"))); });
    LoggerState state;
    state.firmware = firmware;
    state.rtc = "NO AVSync Found.<br>";
    f.connect(state);

    // Set after the logger was read, so that the blocking fetch does not hang on a clock that
    // moves just when the test moves it, and before the app is made, which must start on it.
    f.shell.registry.setClock(&clock);
    AltrovaApp app(f.shell.registry);
    // Ends the theme's change of colours at once, so that the grab does not catch it halfway.
    app.theme().finishTransition();
    app.window()->resize(800, 600);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    app.mainScreen()->selectDestination(1);
    auto *view = qobject_cast<FlightView *>(app.mainScreen()->currentView());
    QVERIFY(view);
    QTest::qWait(50);
    QStringList values;
    for (const char *name : {"fwStatus", "uiStatus", "serialStatus", "rtcStatus", "flashStatus"}) {
        QWidget *item = view->findChild<QWidget *>(QString::fromLatin1(name));
        // An item that is hidden or was never made is passed over here; the count after the loop
        // makes sure that none is passed over wrongly.
        if (!item || !item->isVisible())
            continue;
        auto *value = item->findChild<ElidedLabel *>(QStringLiteral("value"));
        // shownText() is what fits on screen, text() the whole value. They are equal as long as
        // nothing was cut off with an ellipsis.
        QVERIFY2(value->shownText() == value->text(), qPrintable(QString::fromLatin1(name) + u' ' + value->shownText()));
        values << value->text();
    }
    QCOMPARE(values.first(), QString::fromLatin1(firmware));
    // Five with the web-UI item, four without. Without this count, a strip that dropped an item
    // would pass the loop above.
    QCOMPARE(values.size(), firmware.endsWith("32") ? 5 : 4);
    // The grab shows the strip, which lies below the window's fold.
    QWidget *strip = view->findChild<QWidget *>(QStringLiteral("statusStrip"));
    QScrollArea *scroll = nullptr;
    // The nearest scroll area around the strip, found by walking up its parents; the walk ends at
    // the first hit or at the top.
    for (QWidget *w = strip->parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    QVERIFY(scroll);
    scroll->ensureWidgetVisible(strip);
    // Lets the scrolling take effect and repaint before the grab.
    QCoreApplication::processEvents();
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));
    clock.settle();
}

// The logger answers its status, then dies while the app asks for its clock
// status and its last flight: the tab says what could not be read, in red,
// with the way to read again; nothing of it reads as "no flights".
void FlightViewTest::connectionCutMidway()
{
    TabFixture f;
    LoggerState state;
    f.serve(state);
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text(state.rtc);
    // A held reply is received and counted but not answered. That stops the fetch at a known
    // point: the status is in, the clock status is under way.
    held.hold = true;
    f.http.on(QStringLiteral("RTCstatus"), held);
    f.api().setDeviceIp(f.http.address());
    // Starts the fetch without waiting for it, unlike blockingWait(), so the test can look at the
    // tab in between.
    DrivenTask<void> fetch(f.api().fetchDeviceStatus());
    // From here on the status has been read, since the clock status is asked for after it. The
    // strip can therefore show its items, and the clock item is the one that loads.
    QTRY_COMPARE(f.requestsFor("/RTCstatus"), 1);

    // Opened meanwhile: what is on its way loads.
    f.show();
    QCOMPARE(f.message(), QStringLiteral("Loading..."));
    QVERIFY(!f.messageIsError());
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("Loading..."));
    QVERIFY(!f.valueIsError("rtcStatus"));
    QVERIFY(!f.find("readFailure"));
    QCOMPARE(f.find("plotCard")->toolTip(), QStringLiteral("Loading..."));

    // Listening ends before the open connections are cut. The other way round, the app could
    // connect again between the two steps and still get an answer.
    f.http.stopListening();
    f.http.closeAll();
    QTRY_VERIFY(fetch.isDone());
    // The fetch as a whole counts as done, because the status did arrive. The reads lost after it
    // are kept as failures of their own, and the tab shows them one by one.
    QVERIFY(!fetch.failed());
    QCOMPARE(f.message(), QStringLiteral("The last flight could not be read."));
    QVERIFY(f.messageIsError());
    QVERIFY(f.find("readFailure"));
    QCOMPARE(f.find<PlainLabel>("readFailureText")->text(), QStringLiteral("Some data could not be read from the device."));
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("Error"));
    QVERIFY(f.valueIsError("rtcStatus"));
    // The message was compared above; this makes sure the wrong text does not stand anywhere else
    // in the tab either.
    QVERIFY(!f.shownTexts().contains(QStringLiteral("No flights recorded")));
    QCOMPARE(f.find("plotCard")->toolTip(), QStringLiteral("The last flight could not be read."));
    f.tap(f.find("plotCard"));
    QCOMPARE(f.snack(), QStringLiteral("The last flight could not be read."));
    f.tap(f.find("statusStrip"));
    AppDialog *dialog = f.dialog("hardwareStatusDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<PlainLabel *>("rtcRow")->text(), QStringLiteral("Error"));
    QVERIFY(dialog->findChild<PlainLabel *>("rtcRow")->property("error").toBool());
    closeOpenDialogs(f.window.get());

    // Reading again while the logger is still gone says so, and the way stays.
    SnackBarHost::of(f.window.get())->dismiss();
    AppButton *reload = f.reloadButton();
    QVERIFY(reload && reload->isEnabled());
    QCOMPARE(reload->text(), QStringLiteral("RELOAD DATA"));
    // This time even the status cannot be read, so the reload as a whole fails and is reported in
    // a snack bar. The one from the card tap was dismissed before, or it could be mistaken for
    // this one.
    f.tap(reload);
    // Just the beginning is compared, as the rest is the network layer's own wording, which
    // depends on the system.
    QTRY_VERIFY(f.snack().startsWith(QStringLiteral("Connection error: Network error getting flash status: ")));
    QVERIFY(f.reloadButton() && f.reloadButton()->isEnabled());
    QVERIFY(!f.reloadButton()->isBusy());
    // The button loses its focus if it is disabled while busy; after a failed reload it must have
    // it back, so that the keyboard user can try again at once.
    QCOMPARE(f.window->focusWidget(), f.reloadButton());
    QCOMPARE(f.message(), QStringLiteral("The last flight could not be read."));
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("Error"));
}

// The logger answers again: a reload from the keyboard shows its data, the
// way to read again goes, and the keyboard focus stays in the tab.
void FlightViewTest::reloadAfterAFailedRead_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("lastFlightFailed");
    // Each row breaks a single read and leaves the others good. The notice with the reload button
    // must appear for any of the three, but the flight disappears just when its own read failed.
    QTest::newRow("last flight") << "last_flt_csvString.txt" << true;
    QTest::newRow("clock status") << "RTCstatus" << false;
    QTest::newRow("web-UI version") << "version.txt" << false;
}

void FlightViewTest::reloadAfterAFailedRead()
{
    QFETCH(QString, failing);
    QFETCH(bool, lastFlightFailed);
    TabFixture f;
    LoggerState state;
    state.firmware = "4.1.32"; // the web-UI item is shown
    f.serve(state);
    FakeLoggerHttp::Reply gone;
    // The connection is closed with no answer at all, which is a different failure from an error
    // status such as 500.
    gone.closeWithoutReply = true;
    // Must come after serve(), which would otherwise put the good answer back in place of this
    // one.
    f.http.on(failing, gone);
    f.api().setDeviceIp(f.http.address());
    blockingWait(f.api().fetchDeviceStatus());
    f.show();
    QVERIFY(f.find("readFailure"));
    QCOMPARE(f.find("flightNumberItem") == nullptr, lastFlightFailed);
    if (failing == QLatin1String("version.txt")) {
        QCOMPARE(f.valueOf("uiStatus"), QStringLiteral("Unknown"));
        QVERIFY(f.valueIsError("uiStatus"));
    }

    f.serve(state);
    AppButton *reload = f.reloadButton();
    // The reload is started with the space bar and not by a click, since the test follows the
    // focus: the button that has it goes away when the reload succeeds.
    reload->setFocus(Qt::TabFocusReason);
    QCOMPARE(f.window->focusWidget(), reload);
    QTest::keyClick(reload, Qt::Key_Space);
    // Busy while it reads: the reads it asked for load.
    QVERIFY(f.reloadButton() && f.reloadButton()->isBusy());
    // Checked straight after the key press, with no event loop in between: the tab has to turn
    // busy within the key press itself, or a second press could start another reload.
    QVERIFY(!f.reloadButton()->isEnabled());
    // This holds in every row, also where the clock status had been read well before: a reload
    // starts all the reads anew.
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("Loading..."));
    QTRY_VERIFY(!f.find("readFailure"));
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("3"));
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("OK"));
    QCOMPARE(f.valueOf("uiStatus"), QStringLiteral("UI 2.3"));
    QVERIFY(f.window->focusWidget());
    // The focused button went with the notice. Qt could then leave the window without a focus
    // widget or move it elsewhere, so the tab has to pass it on to something of its own.
    QVERIFY2(f.view->isAncestorOf(f.window->focusWidget()),
             qPrintable(f.window->focusWidget()->objectName()));
    QCOMPARE(f.snack(), QString());
}

// Another logger is connected while a reload waits for the first one: the
// tab shows the new logger at once, its way to read again free, the focus
// back; the old reload ends without a word, and a failed read of the new
// logger is shown as such.
void FlightViewTest::loggerReplacedDuringAReload()
{
    TabFixture f;
    LoggerState state;
    f.serve(state);
    FakeLoggerHttp::Reply gone;
    gone.closeWithoutReply = true;
    f.http.on(QStringLiteral("last_flt_csvString.txt"), gone);
    f.api().setDeviceIp(f.http.address());
    blockingWait(f.api().fetchDeviceStatus());
    f.show();

    FakeLoggerHttp::Reply held = FakeLoggerHttp::json(R"({"FirmwareVersion":"4.1.36","SerialID":"AV2-000742"})");
    held.hold = true;
    f.http.on(QStringLiteral("getFlashStatus"), held);
    AppButton *reload = f.reloadButton();
    reload->setFocus(Qt::TabFocusReason);
    QTest::keyClick(reload, Qt::Key_Space);
    // One request came from the first fetch and one from the reload. At 2 the reload is known to
    // wait on the held status, and the switch to the other logger falls in the middle of it.
    QTRY_COMPARE(f.requestsFor("/getFlashStatus"), 2);
    QVERIFY(f.reloadButton()->isBusy());

    // The home screen's connection to another logger, whose clock status fails.
    FakeLoggerHttp other;
    // A complete second server with its own address. It differs from the first in serial and
    // flight number, so each value on screen shows which logger it came from.
    other.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(R"({"FirmwareVersion":"4.1.36","SerialID":"AV2-000900"})"));
    other.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.4"));
    other.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("", 500));
    other.on(QStringLiteral("last_flt_csvString.txt"), FakeLoggerHttp::text("FLTnum;flight_mins\n9;4\n"));
    // Old data is cleared before the new address is set and read, so nothing of the first logger
    // can be taken for the second one's while the fetch runs.
    f.api().clearDeviceData();
    f.api().setDeviceIp(other.address());
    blockingWait(f.api().fetchDeviceStatus());
    QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV2-000900"));
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("9"));
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("Error"));
    QVERIFY(f.valueIsError("rtcStatus"));
    QVERIFY(f.find("readFailure"));
    QVERIFY(f.reloadButton()->isEnabled());
    // The button was busy for the old logger's reload, which still waits at this point. Busy
    // belongs to one reload, so the new logger's button must start out free.
    QVERIFY(!f.reloadButton()->isBusy());
    // The button went with the old logger's data: the focus stayed in the tab.
    QVERIFY(f.window->focusWidget() && f.view->isAncestorOf(f.window->focusWidget()));

    // The old logger's late answer changes nothing and says nothing.
    f.http.release();
    QTRY_VERIFY(f.http.allWritten());
    // Nothing is expected to change, so there is no condition to wait for. The pause gives the app
    // time to handle the late answer before the checks that it had no effect.
    QTest::qWait(50);
    QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV2-000900"));
    QCOMPARE(f.snack(), QString());
    QVERIFY(f.reloadButton()->isEnabled());

    // The new logger read again: its clock now answers.
    other.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("RTC OK"));
    // The tap also proves that the button works for the new logger and is not still tied to the
    // old one.
    f.tap(f.reloadButton());
    QTRY_VERIFY(!f.find("readFailure"));
    QCOMPARE(f.valueOf("rtcStatus"), QStringLiteral("OK"));
}

// The tab is left (and gone) while its reload waits: the reload ends on its
// own and touches nothing of the tab.
void FlightViewTest::tabLeftDuringAReload()
{
    TabFixture f;
    LoggerState state;
    f.serve(state);
    FakeLoggerHttp::Reply gone;
    gone.closeWithoutReply = true;
    f.http.on(QStringLiteral("RTCstatus"), gone);
    f.api().setDeviceIp(f.http.address());
    blockingWait(f.api().fetchDeviceStatus());
    f.show();
    // When it is let go, the held answer is an error. The reload thus ends by its failing path,
    // the one that would have something to tell the user, after the tab is gone.
    FakeLoggerHttp::Reply held = FakeLoggerHttp::text("", 500);
    held.hold = true;
    f.http.on(QStringLiteral("getFlashStatus"), held);
    f.tap(f.reloadButton());
    QTRY_COMPARE(f.requestsFor("/getFlashStatus"), 2);
    // Deletes the tab while its reload still waits. The guarded pointer turns null, so from here
    // on find() and the like must not be used; snack() goes by the window and still works.
    delete f.view;
    f.http.release();
    QTRY_VERIFY(f.http.allWritten());
    QTest::qWait(50);
    QVERIFY(!f.view);
    QCOMPARE(f.snack(), QString());
    // The failed status left the reads as they were, nothing loading.
    QCOMPARE(f.api().rtcState(), LoadState::failed);
    // Present from the first fetch, where only the clock status failed. A reload that fails at the
    // status must not throw away what was read before.
    QCOMPARE(f.api().lastFlightState(), LoadState::present);
}

// A Bluetooth logger's link is lost, the logger kept for a reconnect: while
// the reconnect reads it again the tab loads (it never says there is no
// device data); a reconnect that fails is a read that failed, with the way to
// read again.
void FlightViewTest::bluetoothLinkLost_data()
{
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("the logger answers again") << true;
    QTest::newRow("the reconnect is refused") << false;
}

void FlightViewTest::bluetoothLinkLost()
{
    QFETCH(bool, reconnects);
    // Declared before the tab's fixture, so that it is destroyed after it: the API service is
    // given the address of the Bluetooth service and may use it to the end.
    BleFixture ble;
    BleService &service = ble.start();
    const QString address = QStringLiteral("AA:BB:CC:DD:EE:02");
    FakeBleLogger &logger = addAnsweringBleLogger(*ble.central, address, QStringLiteral("Kestrel"), 5,
                                                  "FLTnum=9&flight_mins=3&flight_secs=7&from_NVS=0");
    TabFixture f;
    // As the home screen connects: the link, its status and last flight, then the load.
    QVERIFY(drive(*ble.clock, service.connect(BleFakes::deviceOf(logger))));
    // drive() runs each step on the fixture's manual clock, so the order and the timing of the
    // Bluetooth traffic do not depend on the machine.
    const QJsonObject status = drive(*ble.clock, service.flashStatus());
    const QMap<QString, QString> last = drive(*ble.clock, service.lastFlight());
    drive(*ble.clock, f.api().loadFromBle(&service, status, last, {}));
    f.show();
    // The web-UI version can still be on its way when loadFromBle() ends. Waiting for it lets the
    // link drop in a quiet moment, with no first read left that could be confused with the
    // reconnect's.
    QVERIFY(advanceUntil(*ble.clock, [&] { return f.api().uiVersionState() == LoadState::present; }));
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("9"));
    QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV-0000C0DE"));

    // The failure is set up before the link is lost, so that the very first reconnect already
    // meets it.
    if (!reconnects)
        ble.central->connectFailure = QStringLiteral("out of range");
    ble.central->loseLink(address);
    // Long enough for the loss to be noticed, too short for the reconnect to be over; the checks
    // that follow look at the time between the two.
    ble.clock->advance(1500ms);
    QCoreApplication::processEvents();
    // Proves that the link really is down while the tab says "Loading...". Without it, a reconnect
    // already finished or a loss not yet noticed could pass unseen.
    QCOMPARE(service.connState(), BleConnState::disconnected);
    QCOMPARE(f.message(), QStringLiteral("Loading..."));
    QVERIFY(!f.messageIsError());
    QVERIFY(!f.shownTexts().contains(QStringLiteral("NO DEVICE DATA")));
    QVERIFY(!f.find("readFailure"));

    if (reconnects) {
        // The number and the serial come from separate reads, so both are waited for before either
        // is compared.
        QVERIFY(advanceUntil(*ble.clock, [&] { return f.find("flightNumberItem") && f.find("serialStatus"); }));
        QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("9"));
        QVERIFY(advanceUntil(*ble.clock, [&] { return f.api().uiVersionState() == LoadState::present; }));
        QVERIFY(!f.find("readFailure"));
        QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV-0000C0DE"));
        return;
    }
    QVERIFY(advanceUntil(*ble.clock, [&] { return f.find("readFailure") != nullptr; }));
    QCOMPARE(f.message(), QStringLiteral("The last flight could not be read."));
    QVERIFY(f.messageIsError());
    QVERIFY(!f.shownTexts().contains(QStringLiteral("NO DEVICE DATA")));

    // The logger is back in range: Reload reconnects and reads it whole.
    ble.central->connectFailure.reset();
    AppButton *reload = f.reloadButton();
    QVERIFY(reload && reload->isEnabled());
    // Unlike the Wi-Fi case the link itself is down, so this one tap has to bring it up again
    // before it can read anything.
    f.tap(reload);
    QVERIFY(advanceUntil(*ble.clock, [&] { return f.find("flightNumberItem") && !f.find("readFailure"); }));
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("9"));
    QCOMPARE(f.valueOf("serialStatus"), QStringLiteral("AV-0000C0DE"));
    QCOMPARE(f.snack(), QString());
}

// Numbers no logger records show no value: the tab has its "-", the launch
// line no separator beside a missing date.
void FlightViewTest::absurdValues_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("shown");
    QTest::newRow("duration of eleven nines") << QByteArray("flight_mins;flight_secs") << QByteArray("99999999999;99999999999")
                                              << "en" << QByteArray("flightTimeItem") << "-";
    // 255 minutes stands for "not available", so the 7 seconds beside it must not be shown as a
    // time either.
    QTest::newRow("duration not available") << QByteArray("flight_mins;flight_secs") << QByteArray("255;7") << "en"
                                            << QByteArray("flightTimeItem") << "-";
    QTest::newRow("height 9999999999.9 m") << QByteArray("F5J_height") << QByteArray("99999999999") << "en"
                                           << QByteArray("heightItem") << "-";
    // One past the largest 32-bit signed number, and so the first height to be refused; the row
    // with 2147483647 below is the last one accepted and shows, in tenths, as 214748364.7 m.
    // Together they fix the limit from both sides.
    QTest::newRow("height 2147483648") << QByteArray("F5J_height") << QByteArray("2147483648") << "en"
                                       << QByteArray("heightItem") << "-";
    // The smallest 64-bit number has no positive counterpart, so code that negates it or takes its
    // absolute value overflows.
    QTest::newRow("height INT64_MIN") << QByteArray("F5J_height") << QByteArray("-9223372036854775808") << "en"
                                      << QByteArray("heightItem") << "-";
    QTest::newRow("highest height") << QByteArray("F5J_height") << QByteArray("2147483647") << "en"
                                    << QByteArray("heightItem") << "214748364.7 m";
    // The motor time is a difference, so each number may parse well and the result still be
    // absurd: 100000000000001 - 1 leaves 100000000000000 ms.
    QTest::newRow("motor time 100000000000000 s") << QByteArray("take_off_millis;throttle_shut_millis")
                                                  << QByteArray("1;100000000000001") << "en"
                                                  << QByteArray("motorTimeItem") << "-";
    QTest::newRow("flight number with zeros") << QByteArray("FLTnum") << QByteArray("007") << "en"
                                              << QByteArray("flightNumberItem") << "7";
    // Twelve seconds after the start of 1970 is a number but no plausible launch. The next row has
    // text that is no number at all; both must end in the same words, each in its language.
    QTest::newRow("no date") << QByteArray("takeoff_localsecs") << QByteArray("12") << "en"
                             << QByteArray("launchTimeItem") << "No Date";
    QTest::newRow("kein Datum") << QByteArray("takeoff_localsecs") << QByteArray("abc") << "de"
                                << QByteArray("launchTimeItem") << "Kein Datum";
    QTest::newRow("a date") << QByteArray("takeoff_localsecs") << QByteArray("1709579600") << "de"
                            << QByteArray("launchTimeItem") << "04.03.2024  20:13";
}

void FlightViewTest::absurdValues()
{
    QFETCH(QByteArray, columns);
    QFETCH(QByteArray, values);
    QFETCH(QString, language);
    QFETCH(QByteArray, item);
    QFETCH(QString, shown);
    const QLocale before;
    // Two settings go together: the default QLocale gives the date and number patterns, the app's
    // localizations give the words. Both are put back at the end, also after a failed check, for
    // they are global and would reach the tests that follow.
    QLocale::setDefault(QLocale(language));
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(language)));
    const auto restore = qScopeGuard([&before] {
        QLocale::setDefault(before);
        AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    });
    TabFixture f;
    LoggerState state;
    // Flight 3, unless the row is about the flight number.
    const bool number = columns == "FLTnum";
    // A row about the height gives "FLTnum;F5J_height" and "3;2147483648"; the row about the
    // flight number stands alone as "FLTnum" and "007". Without a valid flight number the card
    // would not be shown and there would be no item to read.
    state.lastFlight = (number ? columns : "FLTnum;" + columns) + '\n' + (number ? values : "3;" + values) + '\n';
    f.connect(state);
    f.show();
    QCOMPARE(f.valueOf(item.constData()), shown);
}

void FlightViewTest::plotOpensTheChartWithTheFlightNumbers()
{
    TabFixture f;
    f.connect(LoggerState());
    f.show();
    f.tap(f.find("plotCard"));
    QCOMPARE(f.charts.calls.size(), 1);
    const ChartCalls::Call call = f.charts.calls.first();
    // No data is handed over, just the id: the chart has to fetch the flight itself.
    QVERIFY(!call.flightData);
    QCOMPARE(call.flightId, std::optional<QString>("3"));
    QCOMPARE(call.title, QStringLiteral("Flight Number 3"));
    // The list runs from the latest flight down to 1, so that the chart can step through the
    // earlier ones. It is made from the last number alone; no list was asked of the logger.
    QCOMPARE(call.flightIds, std::optional<QStringList>({"3", "2", "1"}));

    f.tap(f.find("secondCard"));
    QCOMPARE(f.listFlights, 1);
}

void FlightViewTest::disabledCardTellsWhy()
{
    TabFixture f;
    LoggerState state;
    state.lastFlight = "FLTnum;flight_mins\n0;0\n";
    f.connect(state);
    f.show();
    SnackBarHost *host = SnackBarHost::of(f.window.get());
    // The timer inside the snack bar host decides how long a message stays, and its interval is
    // the way to read that time without waiting it out.
    auto *snackTimer = host->findChild<QTimer *>();
    QVERIFY(snackTimer);
    f.tap(f.find("plotCard"));
    QCOMPARE(f.snack(), QStringLiteral("No flights recorded"));
    QCOMPARE(snackTimer->interval(), 2000);
    // The second card gives the same text, so the first message has to go, or the check could pass
    // on the old one.
    host->dismiss();
    f.tap(f.find("secondCard"));
    QCOMPARE(f.snack(), QStringLiteral("No flights recorded"));
    QCOMPARE(snackTimer->interval(), 2000);
    // The taps explained themselves and did nothing else: no chart was opened and no list asked
    // for.
    QCOMPARE(f.charts.calls.size(), 0);
    QCOMPARE(f.listFlights, 0);
}

void FlightViewTest::sendFormSwap()
{
    TabFixture f;
    SettingsService &settings = f.settings();
    // With a competition chosen and its mode on, the second card is the one that sends. Without
    // either of them the tap below would not open the form.
    blockingWait(settings.updateCompetition(QStringLiteral("17"), QStringLiteral("Spring Cup"), QStringLiteral("f5j")));
    blockingWait(settings.updateCompetitionMode(true));
    f.connect(LoggerState());
    f.show();

    f.tap(f.find("secondCard"));
    QVERIFY(f.view->showsSendForm());
    QVERIFY(f.find("sendForm"));
    QVERIFY(!f.find("lastFlightSection"));
    // A notification while the form is up leaves it up.
    blockingWait(settings.updateJudgeName(QStringLiteral("Ada")));
    QVERIFY(f.find("sendForm"));

    // Plays the form's cancel button. The tab has to let the form go from inside a call the form
    // itself made, so it can be deleted only later, when the event loop runs; hence the wait
    // below.
    f.formCancel();
    QVERIFY(!f.view->showsSendForm());
    QTRY_VERIFY(!f.form); // released, not kept hidden in the tab
    QVERIFY(!f.find("sendForm"));
    QVERIFY(f.find("lastFlightSection"));
    // Cancelling returns to the flight and leaves the tab open. Just a sent form goes back home,
    // which the second half checks with the count at 1.
    QCOMPARE(f.returnHome, 0);

    // Opens a second form after the first was released, so the callback used next belongs to the
    // new one.
    f.tap(f.find("secondCard"));
    QVERIFY(f.view->showsSendForm());
    f.formSent();
    QVERIFY(!f.view->showsSendForm());
    QCOMPARE(f.returnHome, 1);
}

void FlightViewTest::sendFormScrollsInASmallWindow_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("language");
    QTest::newRow("send-form-800-light") << false << "en";
    QTest::newRow("send-form-800-dark") << true << "en";
    QTest::newRow("send-form-800-de-light") << false << "de";
    QTest::newRow("send-form-800-de-dark") << true << "de";
}

// At 800x600 the form is taller than the tab: it scrolls, and every control keeps its height.
void FlightViewTest::sendFormScrollsInASmallWindow()
{
    QFETCH(bool, dark);
    QFETCH(QString, language);

    ManualClock clock; // the app's, from its start: its home search waits on it
    CompetitionUiFixture f;
    SettingsService &settings = f.settings();
    f.judgeInCompetitionMode(dark);
    auto &locale = f.registry().get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(language));
    f.selectCompetition(QStringLiteral("1742"), QStringLiteral("u-17"));
    // The competition's state as the cloud reports it. The form preselects from it: current_round
    // "3" is the round waited for further down.
    f.cloud.on("POST", QStringLiteral("/api/status"),
               FakeCloudServer::json(R"({"current_round":"3","current_group":"2","max_round":6,"max_group":4,"is_open":true,"landing_points":["2.5","5","10"]})"));

    f.registry().setClock(&clock);
    AltrovaApp app(f.registry());
    app.theme().finishTransition();
    app.window()->resize(800, 600);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // Connected after the home screen's start, which clears the device data.
    QTest::qWait(20);
    f.connectLogger("AV2-000742", "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                                  "takeoff_localsecs;Firm_ver\n27;6;42;1234;10000;41300;1709579600;5123\n");
    // The pilot is tied to the logger by its serial: "AV2-000742" under models is the serial
    // connected just above. The list has to be there before the pilot is looked up in the next
    // step.
    f.api().setPilotsList(f.pilotsOf(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])"),
                          QStringLiteral("1742"));
    blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), settings));
    app.mainScreen()->selectDestination(1);
    auto *tab = qobject_cast<FlightView *>(app.mainScreen()->currentView());
    QVERIFY(tab);
    QWidget *card = tab->findChild<QWidget *>(QStringLiteral("secondCard"));
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    auto *form = tab->findChild<SendFlightDataView *>();
    QVERIFY(form);
    // The round comes from the cloud after the form is already open, so it has to be waited for.
    // The same goes for the time field.
    QTRY_COMPARE(form->selectedRound(), QStringLiteral("3"));
    QTRY_VERIFY(!form->timeField()->lineEdit()->text().isEmpty());
    // A picture for a look by eye, before the checks.
    QTest::qWait(50);
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));

    const QList<QWidget *> controls{form->roundBox(),    form->groupBox(),     form->heightField(),
                                    form->timeField(),   form->landingBox(),   form->penaltyField(),
                                    form->sendButton(),  form->cancelButton()};
    for (QWidget *control : controls) {
        // A layout short of room squeezes its widgets below the height they ask for. If the form
        // did not scroll, this is where it would show.
        QVERIFY2(control->height() >= control->sizeHint().height(),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(control->objectName())
                                .arg(control->height())
                                .arg(control->sizeHint().height())));
    }
    // What does not fit is reached by scrolling.
    QScrollArea *scroll = nullptr;
    // The search stops at the tab, so that a scroll area further out, around the whole tab, is not
    // taken for the form's own.
    for (QWidget *w = form->parentWidget(); w && w != tab && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    QVERIFY(scroll);
    QVERIFY(scroll->isVisible());
    scroll->ensureWidgetVisible(form->cancelButton());
    QCoreApplication::processEvents();
    // The button's place as seen through the viewport. The visible part must contain it whole; a
    // button cut in half by the edge fails.
    const QRect cancel(form->cancelButton()->mapTo(scroll->viewport(), QPoint()), form->cancelButton()->size());
    QVERIFY(scroll->viewport()->rect().contains(cancel));

    closeOpenDialogs(app.window());
    // Lets the app's pending work end while the app and its services are still alive.
    clock.settle();
}

void FlightViewTest::notificationsUpdateTheTab()
{
    TabFixture f;
    f.connect(LoggerState());
    blockingWait(f.settings().updateCompetitionMode(true));
    DeviceService &device = f.shell.registry.get<DeviceService>();
    f.show();
    QCOMPARE(f.valueOf("flightNumberItem"), QStringLiteral("3"));
    QCOMPARE(f.valueOf("timekeeperItem"), QStringLiteral("-"));
    QCOMPARE(f.valueOf("deviceItem"), QStringLiteral("-"));
    // The tab's widgets stay; a notification only changes what they show.
    const QPointer<QWidget> timekeeper = f.find("timekeeperItem");
    // Guarded pointers turn null when their widget is deleted. If the tab rebuilt itself on a
    // notification, new widgets of the same names would be found, but they would not match these.
    const QPointer<QWidget> plot = f.find("plotCard");
    QVERIFY(timekeeper && plot);

    blockingWait(f.settings().updateJudgeName(QStringLiteral("Ada Lovelace")));
    // Widgets released with deleteLater() live on until this event is handled. Carrying it out now
    // keeps a replaced widget from passing for the one in use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.find("timekeeperItem"), timekeeper.data());
    QCOMPARE(f.find("plotCard"), plot.data());
    QCOMPARE(f.valueOf("timekeeperItem"), QStringLiteral("Ada Lovelace"));
    // The way back is tried too: an empty name must bring the "-" again and not leave the last
    // name or an empty space.
    blockingWait(f.settings().updateJudgeName(QString()));
    QCOMPARE(f.valueOf("timekeeperItem"), QStringLiteral("-"));
    blockingWait(device.init());
    QVERIFY(!device.deviceId().isEmpty());
    QCOMPARE(f.valueOf("deviceItem"), device.deviceId());

    // Clearing the data takes the flight, the actions and the status away in the same call; the
    // test does not run the event loop in between.
    f.api().clearDeviceData();
    QVERIFY(f.find("lastFlightMessage"));
    QVERIFY(!f.find("actionRow"));
    QVERIFY(!f.find("statusSection"));
}

void FlightViewTest::hardwareStatusDialog_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("counters");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<QStringList>("gauges");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("uiRow");
    const QByteArray both = R"("numberOfRecordsUsed":4200,"maxRecordsAllowed":6000,"currentFlight":37,"maxFlightsAllowed":255)";
    // The gauge texts follow from the counters: 4200 of 6000 is 70, and 37 of 255 is 14.509...,
    // shown as 14.5.
    QTest::newRow("both gauges") << QByteArray("4.1.32") << both << 900 << QStringList{"70", "14.5"} << 130 << true;
    QTest::newRow("both, narrow window") << QByteArray("4.1.33") << both << 400 << QStringList{"70", "14.5"} << 124
                                         << false;
    // A maximum of 0 gives no share, so the records gauge is left out, and the one that remains is
    // drawn larger, at 150 instead of 130.
    QTest::newRow("flights only") << QByteArray("4.1.32")
                                  << QByteArray(R"("numberOfRecordsUsed":1,"maxRecordsAllowed":0,"currentFlight":37,"maxFlightsAllowed":255)")
                                  << 900 << QStringList{"14.5"} << 150 << true;
    // The size is not looked at here, as there is no gauge to compare it with.
    QTest::newRow("no counters") << QByteArray("4.1.32") << QByteArray() << 900 << QStringList{} << 0 << true;
}

void FlightViewTest::hardwareStatusDialog()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, counters);
    QFETCH(int, windowWidth);
    QFETCH(QStringList, gauges);
    QFETCH(int, size);
    QFETCH(bool, uiRow);
    TabFixture f;
    LoggerState state;
    state.firmware = firmware;
    state.counters = counters;
    state.rtc = "RTC lost.<br>";
    f.connect(state);
    // The gauges follow the window's width, not the tab's.
    f.show(windowWidth, 100);
    f.tap(f.find("statusStrip"));
    AppDialog *dialog = f.dialog("hardwareStatusDialog");
    QVERIFY(dialog);
    QStringList shown;
    for (GaugeChart *gauge : dialog->findChildren<GaugeChart *>()) {
        // findChildren() gives the gauges in the order they were added, so comparing the lists
        // checks the order as well: records first, then flights.
        shown << gauge->drawing().text;
        QCOMPARE(int(gauge->gaugeSize()), size);
    }
    QCOMPARE(shown, gauges);
    if (gauges.size() == 2) {
        const QRect records = dialog->findChild<GaugeChart *>("recordsGauge")->geometry();
        const QRect flights = dialog->findChild<GaugeChart *>("flightsGauge")->geometry();
        // QRect::right() is the last column inside the rectangle, left + width - 1, hence the
        // extra 1 to get the free space between the two.
        QCOMPARE(flights.left() - records.right() - 1, 24);
    }
    QCOMPARE(dialog->findChild<PlainLabel *>("uiRow") != nullptr, uiRow);
    auto *rtc = dialog->findChild<PlainLabel *>("rtcRow");
    QCOMPARE(rtc->text(), QStringLiteral("RTC lost"));
    QVERIFY(rtc->property("error").toBool());
    QVERIFY(!dialog->findChild<PlainLabel *>("serialRow")->property("error").toBool());
    closeOpenDialogs(f.window.get());
}

void FlightViewTest::gaugeColoursWhereTheyBelong()
{
    AppTheme::paletteFor(AppColors::light());
    GaugeChart gauge(QStringLiteral("% Rec. Used"), 30, 0, 130);
    gauge.resize(gauge.sizeHint());
    QImage image(gauge.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Drawn without the window's background, so every pixel the gauge did not paint keeps alpha 0.
    // The checks for empty places below depend on that.
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    const GaugeGeometry g = gauge.drawing();
    // drawing() gives its points relative to the ring's box. The caption lies above that box, so
    // the box's origin has to be added to reach widget coordinates.
    const QPointF origin = gauge.boxOrigin() + g.centre;
    // The y axis points down, so angles grow clockwise on screen: pi is the left end of the ring,
    // 1.5 pi the top and 2 pi the right end. The part above pi is the place on the scale: 1.15 pi
    // lies at 15 %, 1.72 pi at 72 %, 1.95 pi at 95 %.
    const auto onRing = [&](double angle) {
        return origin + QPointF(g.radius * std::cos(angle), g.radius * std::sin(angle));
    };
    QVERIFY(closeTo(pixelAt(image, onRing(1.15 * M_PI)), QColor(0x66, 0xBB, 0x6A))); // green, left
    QVERIFY(closeTo(pixelAt(image, onRing(1.45 * M_PI)), QColor(0x66, 0xBB, 0x6A))); // green, near the top
    QVERIFY(closeTo(pixelAt(image, onRing(1.72 * M_PI)), QColor(0xFF, 0xB3, 0x00))); // amber, upper right
    QVERIFY(closeTo(pixelAt(image, onRing(1.95 * M_PI)), QColor(0xF4, 0x43, 0x36))); // red, right end
    // Nothing of the ring below the centre line: its ends are flat.
    QCOMPARE(pixelAt(image, onRing(0.5 * M_PI) - QPointF(0, g.radius + 2)).alpha(), 0);
    // One pixel under the end of the ring. A round or square line cap, or an arc drawn too far,
    // would leave colour here.
    QCOMPARE(pixelAt(image, onRing(M_PI) + QPointF(0, 1)).alpha(), 0);
    QCOMPARE(pixelAt(image, onRing(0) + QPointF(0, 1)).alpha(), 0);
    // The caption above, in the small-text colour.
    QColor caption = Qt::transparent;
    for (int y = 0; y < int(gauge.boxOrigin().y()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The edges of the letters are blended with the transparent ground. The most opaque
            // pixel is one a letter covers fully, and so it has the pure text colour. If no
            // caption is drawn, the start value stays at alpha 0 and the check after the loop
            // fails.
            if (c.alpha() > caption.alpha())
                caption = c;
        }
    }
    QCOMPARE(caption.alpha(), 255);
    QVERIFY2(closeTo(caption, AppColors::light().onSurfaceVariant), qPrintable(caption.name()));
    // The needle at 30 % crosses the ring inside the green zone, in the text colour.
    const QPointF needle = origin + QPointF((g.radius + 0.5 * g.strokeWidth + 0.3) * std::cos(g.needleAngle),
                                            (g.radius + 0.5 * g.strokeWidth + 0.3) * std::sin(g.needleAngle));
    // The sampled point lies 0.3 beyond the ring's outer edge, as the radius runs along the middle
    // of the stroke. The ring does not reach it, so the colour there is the needle's.
    QVERIFY(closeTo(pixelAt(image, needle), AppColors::light().onSurface));
}

void FlightViewTest::gaugeNeedleEndsStayInView_data()
{
    QTest::addColumn<double>("value");
    // The two ends of the scale are where the needle lies flat and reaches furthest to the side,
    // so these are the values at which it could leave the widget.
    QTest::newRow("0") << 0.0;
    QTest::newRow("100") << 100.0;
}

void FlightViewTest::gaugeNeedleEndsStayInView()
{
    QFETCH(double, value);
    AppTheme::paletteFor(AppColors::light());
    // A caption narrower than the ring, so that nothing but the margin keeps the needle in view.
    GaugeChart gauge(QStringLiteral("%"), value, 0, 130);
    gauge.resize(gauge.sizeHint());
    QImage image(gauge.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const GaugeGeometry g = gauge.drawing();
    const QPointF end = gauge.boxOrigin() + g.needleTo;
    // toPoint() rounds as pixelAt() does, so the pixel checked for being inside is the one whose
    // colour is read next.
    QVERIFY2(image.rect().contains(end.toPoint()), qPrintable(QStringLiteral("%1,%2").arg(end.x()).arg(end.y())));
    // Being inside is not enough: the colour shows that the needle really is drawn right up to its
    // end.
    QVERIFY(closeTo(pixelAt(image, end), AppColors::light().onSurface));
}

void FlightViewTest::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("competition");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("logger"); // "good", "cut" (died after its status) or "absurd" (values past their fields)
    QTest::addColumn<QString>("language");
    QTest::newRow("flight-tab-light") << false << false << false << 1200 << "good" << "en";
    QTest::newRow("flight-tab-dark") << true << false << false << 1200 << "good" << "en";
    QTest::newRow("flight-tab-competition-light") << false << true << false << 1200 << "good" << "en";
    QTest::newRow("flight-tab-competition-dark-narrow") << true << true << false << 420 << "good" << "en";
    QTest::newRow("hardware-status-light") << false << false << true << 1200 << "good" << "en";
    QTest::newRow("hardware-status-dark") << true << false << true << 1200 << "good" << "en";
    QTest::newRow("hardware-status-dark-narrow") << true << false << true << 420 << "good" << "en";
    // Both languages in both looks, with a cut and an absurd logger each, give eight rows. The
    // texts for failed reads and for values that cannot be shown differ in length between the
    // languages.
    for (const char *language : {"de", "en"}) {
        for (const bool dark : {false, true}) {
            const QByteArray look = QByteArray(language) + (dark ? "-dark" : "-light");
            QTest::newRow(("flight-tab-cut-" + look).constData()) << dark << false << false << 1200 << "cut" << language;
            QTest::newRow(("flight-tab-absurd-" + look).constData()) << dark << false << false << 1200 << "absurd"
                                                                     << language;
        }
    }
    QTest::newRow("flight-tab-cut-de-dark-narrow") << true << false << false << 420 << "cut" << "de";
}

void FlightViewTest::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(bool, competition);
    QFETCH(bool, dialog);
    QFETCH(int, width);
    QFETCH(QString, logger);
    QFETCH(QString, language);

    ManualClock clock; // the app's, from its start: its home search waits on it
    TabFixture f;
    SettingsService &settings = f.settings();
    // Stored before the app is built, so that it starts in competition mode with a name and a
    // device id to show.
    if (competition) {
        blockingWait(settings.updateJudgeName(QStringLiteral("Ada Lovelace")));
        blockingWait(settings.updateCompetitionMode(true));
        blockingWait(f.shell.registry.get<DeviceService>().init());
    }
    auto &theme = f.shell.registry.get<ThemeService>();
    waitLoaded(theme);
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = f.shell.registry.get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(language));
    LoggerState state;
    state.rtc = competition ? "NO AVSync Found.<br>" : "RTC OK";
    state.firmware = "4.1.32";
    state.lastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                       "takeoff_localsecs;Firm_ver\n27;6;42;1234;10000;41300;1709579600;5123\n";
    if (logger == QLatin1String("absurd"))
        state.lastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                           "takeoff_localsecs;Firm_ver\n27;99999999999;99999999999;2147483648;1;100000000000001;0;"
                           "9223372036854775807\n";
    f.serve(state);
    // Must follow serve(), which registers good answers for these paths too. The status itself
    // stays good: the logger is known, but its clock and last flight are not.
    if (logger == QLatin1String("cut")) {
        FakeLoggerHttp::Reply gone;
        gone.closeWithoutReply = true;
        f.http.on(QStringLiteral("RTCstatus"), gone);
        f.http.on(QStringLiteral("last_flt_csvString.txt"), gone);
    }
    f.api().setDeviceIp(f.http.address());
    // Read to the end before the manual clock is put in, and it returns normally for the cut
    // logger as well, since the status did arrive.
    blockingWait(f.api().fetchDeviceStatus());

    f.shell.registry.setClock(&clock);
    AltrovaApp app(f.shell.registry);
    app.theme().finishTransition();
    app.window()->resize(width, 800);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    app.mainScreen()->selectDestination(1);
    QWidget *view = app.mainScreen()->currentView();
    // Makes sure the picture is of the flight tab and not of whatever else the main screen might
    // show at that place.
    QVERIFY(qobject_cast<FlightView *>(view));
    if (dialog) {
        QWidget *strip = view->findChild<QWidget *>("statusStrip");
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->rect().center());
    }
    QTest::qWait(50);
    QVERIFY(saveScreenshot(app.window(), QStringLiteral(ALTROVA_SCREENSHOT_DIR)));
    // Closed while the window still exists, and before the app is taken down at the end of the
    // test.
    closeOpenDialogs(app.window());
    // The home view's search began at start: let it end while its services exist.
    clock.settle();
    // The language outlives the fixture in the app's global localizations, so it goes back to
    // English for what runs next.
    blockingWait(locale.setLocale(QStringLiteral("en")));
}

// Makes the application object and runs the test class. The include after it is needed because a
// class with Q_OBJECT is defined in a .cpp: its generated code has to be compiled in here, where
// the class is known.
QTEST_MAIN(FlightViewTest)
#include "tst_flight_view.moc"
