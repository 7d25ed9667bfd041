// The native chart screen over the real device data service, with the fake
// logger speaking HTTP on loopback and a manual clock.
#include "flight_maps.h"

#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "support/async_drive.h"
#include "support/event_settle.h"
#include "support/shell_fixture.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/chart/chart_legend.h"
#include "views/chart/flight_chart.h"
#include "views/chart/flight_export_button.h"
#include "views/chart/grafino_plotly_view.h"
#include "views/chart/plotly_view.h"
#include "views/chart/web_view_plotly_view.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"

#include <QDir>
#include <QJsonDocument>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Compact JSON, the body that the fake logger sends for a flight.
QByteArray jsonBytes(const QJsonObject &map)
{
    return QJsonDocument(map).toJson(QJsonDocument::Compact);
}

// A flight with a known shape: altitude rises 1 m per second for 100 s.
QJsonObject rampFlight(int dataVer = 300, int flightNumber = 12)
{
    QJsonArray records;
    // Includes both ends, so there are 101 samples from 0 to 100 s. The altitude i * 10 is in
    // tenths, i metres, and the throttle input goes from 1000 to 2000.
    for (int i = 0; i <= 100; ++i) {
        QJsonArray r{i, i * 1000, i * 10, 1000 + i * 10};
        // Version 300 needs three more entries: energy up to 500 (50.0), current 100 (10.0) and
        // voltage 120 (12.0). The other versions get one, a throttle output of 12000 that reads as
        // 1200.
        if (dataVer == 300)
            r << 5 * i << 100 << 120;
        else
            r << 12000;
        records.append(r);
    }
    // Launch height and motor off share the 30 s mark. The landing sample is at 99 s while the
    // flight time says 1:40, so a test can tell which of the two a label uses.
    return QJsonObject{{"FLTnum", flightNumber},        {"data_ver", dataVer}, {"takeoff_localsecs", 1700000000},
                       {"F5J_millis", 30000},           {"F5J_height", 300},    {"throttle_shut_millis", 30000},
                       {"landing_millis", 99000},       {"flight_mins", 1},     {"flight_secs", 40},
                       {"records", records}};
}

// A page stack in a window, on a registry with a manual clock and a logger on loopback.
struct ChartFixture {
    // Members are destroyed from the last to the first, so the window and its pages go before the
    // logger, the registry and the clock they use. Keep the window below those three.
    ManualClock clock;
    ShellRegistry shell;
    FakeLoggerHttp http;
    std::unique_ptr<QWidget> window;
    PageStack *stack = nullptr;
    ApiService *api = nullptr;

    explicit ChartFixture(bool withWifi = true)
    {
        // Goes in before the first service is fetched from the registry, so that the service can
        // find the manual clock there.
        shell.registry.setClock(&clock);
        api = &shell.registry.get<ApiService>();
        // Without this the service has no address to reach, which is how the tests get a lost
        // connection.
        if (withWifi)
            api->setDeviceIp(http.address());
        window = std::make_unique<QWidget>();
        // A fixed size, because several tests work with pixel positions and the room that labels
        // have in the plot.
        window->resize(1100, 640);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new PageStack(new QWidget, window.get());
        layout->addWidget(stack);
    }

    // Opens the page as the app would. With a map the page shows that flight and asks the logger
    // for nothing; without one it fetches the flight by its id. No list of ids means no
    // navigation. The pointer is good only while the page is on the stack, so a test that pops it
    // needs a QPointer.
    GrafinoPlotlyView *open(std::optional<QJsonObject> map, std::optional<QString> id,
                            std::optional<QStringList> ids = std::nullopt)
    {
        auto *page = new GrafinoPlotlyView(shell.registry, std::move(map), std::move(id), QStringLiteral("Last flight"),
                                           std::move(ids));
        stack->push(page);
        window->show();
        return page;
    }

    // Serves every flight number with the ramp flight of that number.
    void serveFlights(int dataVer = 300)
    {
        // The query has the form "flight=12". The part after the equals sign becomes the flight's
        // number, so each reply can be told from the others.
        http.on(QStringLiteral("structsaved.json"), [dataVer](const FakeLoggerHttp::Request &r) {
            const int number = QString::fromLatin1(r.query).section(u'=', 1).toInt();
            return FakeLoggerHttp::json(jsonBytes(rampFlight(dataVer, number)));
        });
    }
};

// True once the page stops loading, and that includes a failed load. Tests that need the flight
// have to look at the error or the data as well.
bool loaded(GrafinoPlotlyView *view)
{
    return view && !view->isLoading();
}

// Widget pixel of a time on the plot, the plot laid out.
QPoint pixelAt(FlightChart *chart, double time, double height = 50)
{
    // Coordinates turn into pixels through the axis rectangle and ranges, which are up to date
    // only after a replot. Without it a press could land beside the intended sample.
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    return QPoint(int(std::lround(chart->plot()->xAxis->coordToPixel(time))),
                  int(std::lround(chart->plot()->yAxis->coordToPixel(height))));
}

} // namespace

class TestGrafinoPlotlyView : public QObject {
    Q_OBJECT
private slots:
    // The fonts are loaded once for the whole class, since the tests measure and draw texts.
    void initTestCase() { AppTheme::loadFonts(); }

    void builtChart_data();
    void builtChart();
    void timesGoingBackDrawAsCurve();
    void legendTogglesAxes();
    void fileModeNeedsNoLogger();
    void flightWithoutSamplesSaysSo_data();
    void flightWithoutSamplesSaysSo();
    void noRouteReturnsHome();
    void navigationFetchesNeighbours();
    void failureTexts_data();
    void failureTexts();
    void pageClosedWhileFetching();
    void byteCounterWhileLoading();
    void labelsToggleAndMeasure();
    void eventLabelsFollowTheFieldRanges_data();
    void eventLabelsFollowTheFieldRanges();
    void eventLabelsStayInsideThePlot_data();
    void eventLabelsStayInsideThePlot();
    void longPressNeedsStillPointer();
    void zoomStaysOnTimeAxis();
    void rendererFollowsSetting();
    void screenshots_data();
    void screenshots();
};

void TestGrafinoPlotlyView::builtChart_data()
{
    QTest::addColumn<int>("dataVer");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<QStringList>("shownSeries");
    QTest::addColumn<QStringList>("axes");
    QTest::addColumn<QStringList>("shownAxes");
    // Version 200 has a throttle output and no battery values. The output is built with its axis,
    // but both start hidden.
    QTest::newRow("200") << 200 << QStringList{"Altitude", "Throttle In", "Throttle Out"}
                         << QStringList{"Altitude", "Throttle In"}
                         << QStringList{"altitude", "throttleIn", "throttleOut", "time"}
                         << QStringList{"altitude", "throttleIn", "time"};
    // Five series, of which only altitude and throttle input show at first. The axes are listed in
    // alphabetical order because the test sorts what it finds.
    QTest::newRow("300") << 300 << QStringList{"Altitude", "Throttle In", "Voltage", "Current", "Energy"}
                         << QStringList{"Altitude", "Throttle In"}
                         << QStringList{"altitude", "current", "energy", "throttleIn", "time", "voltage"}
                         << QStringList{"altitude", "throttleIn", "time"};
}

void TestGrafinoPlotlyView::builtChart()
{
    QFETCH(int, dataVer);
    ChartFixture f;
    auto *view = f.open(rampFlight(dataVer), QStringLiteral("12"));
    QTRY_VERIFY(loaded(view));
    QCOMPARE(f.http.requestCount(), 0); // the map came with the page
    FlightChart *chart = view->chart();

    QTEST(chart->seriesNames(), "series");
    QStringList shown;
    for (const QString &name : chart->seriesNames()) {
        if (chart->series(name)->visible())
            shown << name;
    }
    QTEST(shown, "shownSeries");
    QStringList axes;
    QStringList shownAxes;
    for (const char *name : {"time", "altitude", "throttleIn", "voltage", "current", "energy", "throttleOut"}) {
        // axis() gives null for an axis that the flight's data doesn't call for, so asking for all
        // seven names also finds the ones that shouldn't exist.
        if (QCPAxis *axis = chart->axis(name)) {
            axes << name;
            if (axis->visible())
                shownAxes << name;
        }
    }
    // Sorting makes the comparison independent of the loop's order. The series names above aren't
    // sorted: their order matters and is compared as it is.
    axes.sort();
    shownAxes.sort();
    QTEST(axes, "axes");
    QTEST(shownAxes, "shownAxes");

    // Titles, sides and the scales.
    QCOMPARE(chart->axis("time")->label(), "Seconds");
    // The time axis spans exactly the first to the last sample, without a margin.
    QCOMPARE(chart->axis("time")->range(), QCPRange(0, 100));
    QCOMPARE(chart->axis("altitude")->label(), "Meters");
    QCOMPARE(chart->axis("altitude")->axisType(), QCPAxis::atLeft);
    // 0..100 m: step 20, top one step above 100.
    QCOMPARE(chart->axis("altitude")->range(), QCPRange(0, 120));
    QCPAxis *throttleIn = chart->axis("throttleIn");
    QCOMPARE(throttleIn->label(), QString::fromUtf8("PWM In (µs)"));
    QCOMPARE(throttleIn->axisType(), QCPAxis::atRight);
    QCOMPARE(throttleIn->labelColor(), QColor(0xFF095409));
    // Only the altitude draws grid lines; a second grid with other steps would cross it.
    QCOMPARE(throttleIn->grid()->visible(), false);
    QCOMPARE(chart->axis("altitude")->grid()->pen().style(), Qt::CustomDashLine);
    if (dataVer == 200) {
        // Input 1000..2000 and output 1200 share one scale.
        QCOMPARE(throttleIn->range(), QCPRange(950, 2050));
        QCOMPARE(chart->axis("throttleOut")->range(), QCPRange(950, 2050));
        QCOMPARE(chart->axis("throttleOut")->label(), QString::fromUtf8("PWM Out (µs)"));
    } else {
        QCOMPARE(chart->axis("energy")->label(), QString::fromUtf8("Energy (W·min)"));
        QCOMPARE(chart->axis("voltage")->labelColor(), QColor(0xFF00ACC7));
        const QCPRange energy = chart->axis("energy")->range();
        QVERIFY(energy.lower < 0 && energy.upper > 50); // 0..50 W·min with room
    }
    // Times that never go back are drawn as a graph. timesGoingBackDrawAsCurve() covers the other
    // case.
    QVERIFY(qobject_cast<QCPGraph *>(chart->series("Altitude")));
    // Colour and width for each series by name. The throttle input is the one thinner line, at
    // 1.5.
    const QMap<QString, QPair<QRgb, double>> looks{
        {"Altitude", {0xFF194BAF, 2}}, {"Throttle In", {0xFF095409, 1.5}}, {"Voltage", {0xFF00ACC7, 2}},
        {"Current", {0xFFFF6F00, 2}},  {"Energy", {0xFF9A0000, 2}},      {"Throttle Out", {0xFF9A0000, 2}}};
    for (const QString &name : chart->seriesNames()) {
        QCOMPARE(chart->series(name)->pen().color(), QColor(looks.value(name).first));
        QCOMPARE(chart->series(name)->pen().widthF(), looks.value(name).second);
    }
    // The series has to hang on its own axis, or its values would be drawn against another scale.
    QCOMPARE(chart->series("Altitude")->valueAxis(), chart->axis("altitude"));
}

void TestGrafinoPlotlyView::timesGoingBackDrawAsCurve()
{
    QJsonObject map = rampFlight(200);
    QJsonArray records = map["records"].toArray();
    // Goes in after the sample of 49 s with a time of 10 s, and moves the sample of 50 s to index
    // 51.
    records.insert(50, QJsonArray{999, 10000, 500, 1500, 15000}); // a sample back in time
    map["records"] = records;
    ChartFixture f;
    auto *view = f.open(map, QStringLiteral("12"));
    QTRY_VERIFY(loaded(view));
    // A QCPGraph sorts its points by time and would move the late sample next to 10 s. A QCPCurve
    // keeps the order of the records, so the line really runs back.
    auto *curve = qobject_cast<QCPCurve *>(view->chart()->series("Altitude"));
    QVERIFY(curve);
    // Record order is kept.
    QCOMPARE(curve->data()->at(50)->key, 10.0);
    QCOMPARE(curve->data()->at(51)->key, 50.0);
}

void TestGrafinoPlotlyView::legendTogglesAxes()
{
    ChartFixture f;
    f.serveFlights(300);
    // Opened without a map, so that both this flight and the next one come from the logger.
    auto *view = f.open(std::nullopt, QStringLiteral("12"), QStringList{"12", "11"});
    QTRY_VERIFY(loaded(view));
    FlightChart *chart = view->chart();
    LegendItem *voltage = chart->legend()->item("Voltage");
    // The voltage starts switched off, so the first click has to show it and the second to hide
    // it.
    QVERIFY(voltage && !voltage->isOn());

    QTest::mouseClick(voltage, Qt::LeftButton);
    QVERIFY(chart->series("Voltage")->visible());
    QVERIFY(chart->axis("voltage")->visible());
    // The page keeps the choice as well as the chart, because the chart is built anew for the next
    // flight.
    QCOMPARE(view->seriesVisible().value("Voltage"), true);
    QTest::mouseClick(voltage, Qt::LeftButton);
    QVERIFY(!chart->series("Voltage")->visible());
    QVERIFY(!chart->axis("voltage")->visible());

    // "Altitude" hides its line, never its axis.
    QTest::mouseClick(chart->legend()->item("Altitude"), Qt::LeftButton);
    QVERIFY(!chart->series("Altitude")->visible());
    QVERIFY(chart->axis("altitude")->visible());
    // Hiding the altitude isn't noted as a choice to keep, which is why it is visible again on
    // flight 11 below.
    QVERIFY(!view->seriesVisible().contains("Altitude"));

    // Shown current and hidden throttle carry over to the next flight, series and axis alike.
    QTest::mouseClick(chart->legend()->item("Current"), Qt::LeftButton);
    QTest::mouseClick(chart->legend()->item("Throttle In"), Qt::LeftButton);
    QVERIFY(!chart->axis("throttleIn")->visible());
    // findChildren returns the buttons in the order of the child tree. Here index 1 is the left
    // arrow, 2 the right one and 4 the label switch, so a button added before them shifts these
    // indexes.
    QTest::mouseClick(view->findChildren<IconButton *>().at(1), Qt::LeftButton); // left arrow: flight 11
    // Waits for the id along with the end of loading, so the state of flight 12 can't pass for the
    // new one.
    QTRY_VERIFY(loaded(view) && view->shownFlightId() == QString("11"));
    QVERIFY(chart->series("Current")->visible());
    QVERIFY(chart->axis("current")->visible());
    // The legend entry has to agree with the series it stands for, or the next click would seem to
    // do nothing.
    QVERIFY(chart->legend()->item("Current")->isOn());
    QVERIFY(!chart->series("Throttle In")->visible());
    QVERIFY(!chart->axis("throttleIn")->visible());
    QVERIFY(chart->series("Altitude")->visible());
}

void TestGrafinoPlotlyView::fileModeNeedsNoLogger()
{
    // No logger address is set: a flight opened with its map has to work without any connection.
    ChartFixture f(false);
    auto *view = f.open(rampFlight(300, 5), QStringLiteral("5"));
    QTRY_VERIFY(loaded(view));
    QCOMPARE(f.http.requestCount(), 0);
    QVERIFY(!view->error());
    QVERIFY(!view->hasNav());
    // 1700000000 is 14 November 2023 in every zone from UTC-10 to UTC+9.
    QVERIFY2(view->titleText().startsWith(QString::fromUtf8("Flight Number 5 · 11/1")), qPrintable(view->titleText()));
    QVERIFY(view->findChild<FlightExportButton *>()->isEnabled());
    QCOMPARE(view->findChild<FlightExportButton *>()->flightNumber(), std::optional<QString>("5"));
}

void TestGrafinoPlotlyView::flightWithoutSamplesSaysSo_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QJsonValue>("records");
    // Undefined leaves the key out of the map altogether, see the insert in the test.
    QTest::newRow("no records") << QStringLiteral("en") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("an empty list") << QStringLiteral("en") << QJsonValue(QJsonArray{});
    // The record has 3 entries and the parser needs 4, so it is skipped and the flight ends up as
    // empty as the other two.
    QTest::newRow("records too short, in German") << QStringLiteral("de") << QJsonValue(QJsonArray{QJsonArray{0, 100, 20}});
}

// The bare axes of a flight without samples say why they are bare, in the
// app's language; the next flight with samples draws without the note.
void TestGrafinoPlotlyView::flightWithoutSamplesSaysSo()
{
    QFETCH(QString, language);
    QFETCH(QJsonValue, records);
    // Has to be set before the page opens, since the chart takes the note's text while it is
    // built.
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(language)));
    const QString said = AppLocalizations::of().flightNoData();
    ChartFixture f;
    f.serveFlights();
    // The launch fields are valid on purpose: with samples they would give an event label, so its
    // absence below means something.
    QJsonObject empty{{"FLTnum", 5}, {"data_ver", 300}, {"F5J_millis", 3000}, {"F5J_height", 500}};
    if (!records.isUndefined())
        empty.insert(QStringLiteral("records"), records);
    auto *view = f.open(empty, QStringLiteral("5"), QStringList{"5", "4"});
    QTRY_VERIFY(loaded(view));
    // Back to English for the tests that follow, as the setting is global. The note already on the
    // chart keeps the language it was made in.
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
    QVERIFY(!view->error());
    // A flight without samples counts as parsed. It is neither a failure nor a page that is still
    // loading.
    QVERIFY(view->parsed());
    QCOMPARE(view->chart()->note(), said);
    QVERIFY(view->chart()->isVisible());
    // The note is drawn in the middle of the plot, and nothing else on the
    // chart: no axis, tick, grid line, legend entry or event label (an F5J
    // launch is logged).
    QVERIFY(view->chart()->legend()->items().isEmpty());
    // The chart reveals itself with an animation. It is ended and drawn at once so that the pixels
    // below are those of the final picture.
    view->chart()->finishAnimation();
    view->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    // Counts the pixels of the whole chart, outside the given rectangle, that differ from the
    // background by more than 24 in some colour channel. The tolerance keeps faint shading from
    // counting as drawn.
    const auto inkedBesideTheNote = [&](QRect note) {
        const QImage chart = view->chart()->grab().toImage();
        // The rectangle arrives in the plot's coordinates, but the picture is of the chart around
        // it, so it is moved by the plot's position.
        note.translate(view->chart()->plot()->mapTo(view->chart(), QPoint()));
        // The background colour is taken near the top edge in the middle, so the count works for
        // any theme as long as nothing is drawn at that point.
        const QColor background = chart.pixelColor(chart.width() / 2, 2);
        int inked = 0;
        for (int y = 0; y < chart.height(); ++y)
            for (int x = 0; x < chart.width(); ++x) {
                const QColor c = chart.pixelColor(x, y);
                inked += !note.contains(x, y) && (qAbs(c.red() - background.red()) > 24
                                                  || qAbs(c.green() - background.green()) > 24
                                                  || qAbs(c.blue() - background.blue()) > 24);
            }
        return inked;
    };
    const QRect area = view->chart()->plot()->axisRect()->rect();
    // A band 40 pixels high across the middle of the plot. With a height of 400, 180 are taken off
    // at the top and 180 at the bottom.
    const QRect noteBox = area.adjusted(0, area.height() / 2 - 20, 0, -(area.height() / 2 - 20));
    const QImage plot = view->chart()->plot()->grab().toImage();
    // The note's text colour. Pixels are matched by lightness within 30, so the softened edges of
    // the letters may count too.
    const QColor ink = AppTheme::colors().onSurfaceVariant;
    int inked = 0;
    for (int y = noteBox.top(); y <= noteBox.bottom(); ++y)
        for (int x = noteBox.left(); x < noteBox.right(); ++x)
            inked += qAbs(plot.pixelColor(x, y).lightness() - ink.lightness()) < 30;
    // Enough pixels to show that a text is there; which text it is was compared above.
    QVERIFY2(inked > 50, qPrintable(QString::number(inked)));
    QCOMPARE(inkedBesideTheNote(noteBox), 0);

    // The next flight has its axes and its legend again.
    blockingWait(view->goTo(1));
    QVERIFY(loaded(view));
    QVERIFY(view->parsed() && !view->parsed()->altitude.isEmpty());
    QCOMPARE(view->chart()->note(), QString());
    // The five series of version 300.
    QCOMPARE(view->chart()->legend()->items().size(), 5);
    view->chart()->finishAnimation();
    view->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    // An empty rectangle contains no point, so the whole chart is counted. A high count also shows
    // that the zero found before wasn't a counter that finds nothing.
    QVERIFY(inkedBesideTheNote(QRect()) > 1000);
}

void TestGrafinoPlotlyView::noRouteReturnsHome()
{
    ChartFixture f(false);
    auto *view = f.open(std::nullopt, QStringLiteral("7"), QStringList{"8", "7", "6"});
    QTRY_VERIFY(loaded(view));
    // A lost connection gets a short text for the user and not the "Error: ..." form that
    // failureTexts() expects for other failures.
    QCOMPARE(view->errorText(), "Device disconnected");
    QVERIFY(view->errorIsFriendly());
    // The page gives up before it opens a connection, since there is no address to connect to.
    QCOMPARE(f.http.connectionCount(), 0);
    QVERIFY(!view->findChild<FlightExportButton *>()->isEnabled());
    // The arrows work again after a failure.
    QVERIFY(view->canNext() && view->canPrev());
    QCOMPARE(f.api->returnHomeRequests().value(), 0);
    // The return home is asked for 3 s after the failure: not yet at 2999 ms, and once at the next
    // millisecond. The manual clock makes that limit exact and costs no waiting.
    f.clock.advance(2999ms);
    QCOMPARE(f.api->returnHomeRequests().value(), 0);
    f.clock.advance(1ms);
    QCOMPARE(f.api->returnHomeRequests().value(), 1);
}

void TestGrafinoPlotlyView::navigationFetchesNeighbours()
{
    ChartFixture f;
    f.serveFlights();
    auto *view = f.open(std::nullopt, QStringLiteral("12"), QStringList{"12", "11", "10", "9"});
    // Checked before the event loop has run, so the page must be loading from the moment it is
    // opened.
    QVERIFY(view->isLoading());
    QVERIFY(!view->canNext() && !view->canPrev()); // nothing moves while loading
    QTRY_VERIFY(loaded(view));
    QCOMPARE(f.http.lastRequest().query, QByteArray("flight=12"));
    QVERIFY(view->canNext());
    // 12 is the first of the list, so there is nothing newer to go to.
    QVERIFY(!view->canPrev());
    QVERIFY2(view->titleText().startsWith("Flight Number 12 "), qPrintable(view->titleText()));

    const auto arrows = view->findChildren<IconButton *>();
    IconButton *left = arrows.at(1);
    IconButton *right = arrows.at(2);
    QVERIFY(left->isVisible() && right->isVisible());
    // The title sits between its arrows, the right one just after the text.
    auto *title = view->findChild<ElidedLabel *>();
    QVERIFY(title && left->geometry().right() < title->x());
    // Measured from the width of the text and not of the label, because the label may be wider
    // than what it shows.
    QVERIFY2(right->x() - title->x() - title->fontMetrics().horizontalAdvance(title->text()) < 24,
             qPrintable(QString::number(right->x())));
    QVERIFY(left->isEnabled() && !right->isEnabled());
    // The arrows stay under the pointer: the next flight loads without its date.
    const QPoint rightAt = right->mapTo(view, QPoint());
    QTest::mouseClick(left, Qt::LeftButton);
    QVERIFY(view->isLoading());
    // The old flight is dropped at once, so its curve and date can't stand under the new number.
    QVERIFY(!view->parsed() && !view->flightData() && !view->dateLabel());
    // Lets a pending layout run first. Otherwise the button would still have its old position and
    // the comparison would pass without showing anything.
    QCoreApplication::processEvents();
    QCOMPARE(right->mapTo(view, QPoint()), rightAt);
    QTRY_VERIFY(loaded(view));
    QCOMPARE(view->shownFlightId(), std::optional<QString>("11"));
    QCOMPARE(right->mapTo(view, QPoint()), rightAt);
    QCOMPARE(f.http.lastRequest().query, QByteArray("flight=11"));
    QVERIFY(left->isEnabled() && right->isEnabled());
    QTest::mouseClick(right, Qt::LeftButton);
    QTRY_VERIFY(loaded(view));
    QCOMPARE(view->shownFlightId(), std::optional<QString>("12"));
    // Flight 12 came from the cache: no third request.
    QCOMPARE(f.http.requestCount(), 2);
    // Indexes outside the list do nothing.
    blockingWait(view->goTo(-1));
    blockingWait(view->goTo(4));
    QCOMPARE(view->shownFlightId(), std::optional<QString>("12"));
    // goTo must also leave the loading state alone for a bad index, or the arrows would stay
    // blocked.
    QVERIFY(!view->isLoading());
}

void TestGrafinoPlotlyView::failureTexts_data()
{
    QTest::addColumn<FakeLoggerHttp::Reply>("reply");
    QTest::addColumn<QString>("text");
    // Only the beginning of the message is compared, as what follows depends on the network layer.
    QTest::newRow("server error") << FakeLoggerHttp::text("boom", 500) << "Error: Network error getting flight data: ";
    // The reply itself succeeds, and it is the parser that refuses the content. Its
    // FormatException has to arrive as a text on the page.
    QTest::newRow("records not a list") << FakeLoggerHttp::json(R"({"records": {"a": 1}})")
                                        << "Error: FormatException: \"records\" is not a list";
    // Entries are counted from zero, so entry 1 is the second value, "x".
    QTest::newRow("sample not a number") << FakeLoggerHttp::json(R"({"records": [[0, "x", 1, 2]]})")
                                         << "Error: FormatException: entry 1 of a record is not a number";
}

void TestGrafinoPlotlyView::failureTexts()
{
    QFETCH(FakeLoggerHttp::Reply, reply);
    QFETCH(QString, text);
    ChartFixture f;
    f.http.on(QStringLiteral("structsaved.json"), reply);
    // Flight 3 is the second in its list, so after the failure the way back to flight 4 must be
    // open.
    auto *view = f.open(std::nullopt, QStringLiteral("3"), QStringList{"4", "3"});
    QTRY_VERIFY(loaded(view));
    QVERIFY2(view->errorText().startsWith(text), qPrintable(view->errorText()));
    QVERIFY(!view->errorIsFriendly());
    // A flight that can't be parsed leaves no data behind either, so nothing remains that could be
    // exported.
    QVERIFY(!view->flightData());
    QVERIFY(view->canPrev());
    // Only a lost link goes home.
    f.clock.advance(10s);
    QCOMPARE(f.api->returnHomeRequests().value(), 0);
}

void TestGrafinoPlotlyView::pageClosedWhileFetching()
{
    ChartFixture f;
    FakeLoggerHttp::Reply held = FakeLoggerHttp::json(jsonBytes(rampFlight()));
    // The reply is kept back until release() is called, which leaves the time in between to the
    // test.
    held.hold = true;
    f.http.on(QStringLiteral("structsaved.json"), held);
    // A QPointer turns null when the page is destroyed, so the test can watch for that without
    // touching freed memory.
    QPointer<GrafinoPlotlyView> view = f.open(std::nullopt, QStringLiteral("12"), QStringList{"12", "11"});
    // The request must have reached the logger before the page is closed; otherwise there would be
    // no running fetch to outlive it.
    QTRY_COMPARE(f.http.requestCount(), 1);
    QVERIFY(f.stack->pop());
    QTRY_VERIFY(!view);
    f.http.release();
    // The fetch ends inside the service, which caches it; nothing else happens.
    QTRY_VERIFY(f.http.allWritten());
    // Lets whatever the reply has set off run to its end, so a late use of the closed page would
    // show up here.
    settleEvents();
    DrivenTask<FlightDataMap> cached(f.api->getFlightData(QStringLiteral("12")));
    // Finished with no event loop in between, so the flight comes from the service's cache. The
    // unchanged request count below confirms it.
    QVERIFY(cached.isDone());
    QCOMPARE(cached.result(), rampFlight());
    QCOMPARE(f.http.requestCount(), 1);
    // A new page for the same flight gets the cached map, and it must not inherit an error from
    // the page that was closed.
    auto *again = f.open(std::nullopt, QStringLiteral("12"));
    QTRY_VERIFY(loaded(again));
    QVERIFY(!again->error());
    QCOMPARE(f.http.requestCount(), 1);
    QCOMPARE(f.api->returnHomeRequests().value(), 0);
}

void TestGrafinoPlotlyView::byteCounterWhileLoading()
{
    ChartFixture f;
    FakeLoggerHttp::Reply held = FakeLoggerHttp::json(jsonBytes(rampFlight()));
    held.hold = true;
    f.http.on(QStringLiteral("structsaved.json"), held);
    auto *view = f.open(std::nullopt, QStringLiteral("12"));
    QTRY_COMPARE(f.http.requestCount(), 1);
    // Nothing has arrived, so the counter is still empty.
    QCOMPARE(view->byteText(), QString());
    // The progress is set by hand, since the held reply delivers no bytes: 1536 / 1024 is 1.5.
    f.api->wifiProgress().setValue(1536);
    QCOMPARE(view->byteText(), "1.5 KB");
    auto *label = view->findChild<QLabel *>(QString(), Qt::FindChildrenRecursively);
    Q_UNUSED(label);
    bool shown = false;
    // byteText() only tells what the page would write. This looks for a visible label that really
    // carries the text.
    for (QLabel *l : view->findChildren<QLabel *>())
        shown = shown || (l->isVisible() && l->text() == "1.5 KB");
    QVERIFY(shown);
    f.http.release();
    QTRY_VERIFY(loaded(view));
    QCOMPARE(view->byteText(), QString()); // the counter goes with the load
}

// The native chart's event labels by the rule of the fields (the same table
// as the chart page's).
void TestGrafinoPlotlyView::eventLabelsFollowTheFieldRanges_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QStringList>("labels");
    // One row per case of the shared table, which keeps this chart and the web page to the same
    // expectations.
    for (const flightmaps::EventLabelCase &c : flightmaps::eventLabelCases())
        QTest::newRow(c.name) << flightmaps::eventLabelFlight(c.fields) << c.labels;
}

void TestGrafinoPlotlyView::eventLabelsFollowTheFieldRanges()
{
    QFETCH(QJsonObject, map);
    ManualClock clock;
    // The chart alone is enough here: built directly from a parsed flight, with no page, registry
    // or logger.
    FlightChart chart(clock);
    chart.build(FlightChartData::parseFlight(map), {}, false);
    // Event labels on and an empty measurement, so the labels found are those of the events only.
    chart.updateMarks(true, MeasureState{});
    QStringList texts;
    for (ChartLabelItem *label : chart.labels())
        texts << label->text();
    QTEST(texts, "labels");
}

void TestGrafinoPlotlyView::labelsToggleAndMeasure()
{
    ChartFixture f;
    auto *view = f.open(rampFlight(), QStringLiteral("12"));
    QTRY_VERIFY(loaded(view));
    FlightChart *chart = view->chart();
    const auto texts = [chart] {
        QStringList out;
        for (ChartLabelItem *l : chart->labels())
            out << l->text();
        return out;
    };
    // The order is fixed: launch, motor off, landing, and after them the measurement's labels. The
    // landing shows the flight time of 1:40, not the 99 s of landing_millis.
    QCOMPARE(texts(), (QStringList{"F5J: 30.0m", "Motor Off: 00:30", "Landing: 01:40"}));
    // F5J right and up, motor off left and down, landing left and up.
    QList<QPointF> offsets;
    for (ChartLabelItem *l : chart->labels())
        offsets << l->offset();
    // Offsets are in pixels with y growing downwards, so -30 lies above the point.
    QCOMPARE(offsets, (QList<QPointF>{{20, -30}, {-40, 40}, {-40, -40}}));

    // Press and hold at 10 s, then at 20 s: samples (10 s, 10 m) and (20 s, 20 m).
    FlightPlot *plot = chart->plot();
    // A press and hold without real waiting: the clock is moved by exactly the time a long press
    // takes while the button is down.
    const auto hold = [&](double time, double height) {
        const QPoint at = pixelAt(chart, time, height);
        QTest::mousePress(plot, Qt::LeftButton, {}, at);
        f.clock.advance(FlightPlot::kLongPress);
        QTest::mouseRelease(plot, Qt::LeftButton, {}, at);
    };
    hold(10.2, 90); // the press's height plays no part
    // 10.2 s is nearest to the sample at 10 s, and the marker sits on that sample at 10 m, not at
    // the 90 m of the pointer.
    QCOMPARE(view->measure().step, 1);
    QCOMPARE(view->measure().markers, QList<FlightPoint>{FlightPoint({10, 10})});
    QCOMPARE(chart->labels().size(), 3); // a marker, no labels yet
    hold(19.8, 0);
    QCOMPARE(view->measure().step, 2);
    // From (10, 10) to (20, 20) it is 10 s and 10 m, which makes 1.00 m/s. The first three labels
    // are the events and are left out.
    QCOMPARE(texts().mid(3), (QStringList{"10.00s", "10.00m", "1.00 m/s"}));
    QVERIFY(chart->labels().last()->isBoxed());
    // Time above the run's middle, height left of the rise, rate on the line's middle.
    const QList<ChartLabelItem *> measured = chart->labels().mid(3);
    // The middle of each line from (10, 10) to (20, 20): the run at (15, 10), the rise at (20, 15)
    // and the slope at (15, 15).
    QCOMPARE(measured[0]->position->coords(), QPointF(15, 10));
    QCOMPARE(int(measured[0]->alignment()), int(Qt::AlignHCenter | Qt::AlignBottom));
    QCOMPARE(measured[1]->position->coords(), QPointF(20, 15));
    QCOMPARE(int(measured[1]->alignment()), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(measured[2]->position->coords(), QPointF(15, 15));
    QCOMPARE(int(measured[2]->alignment()), int(Qt::AlignCenter));

    // Hiding the event labels keeps the measurement.
    view->toggleLabels();
    // Only the measurement's three labels are left. The switch concerns the event labels alone.
    QCOMPARE(texts(), (QStringList{"10.00s", "10.00m", "1.00 m/s"}));
    QCOMPARE(view->findChildren<IconButton *>().at(4)->toolTip(), "Show labels");
    view->toggleLabels();
    QCOMPARE(texts().size(), 6);

    // The third hold clears the measurement and picks nothing, so only the three event labels
    // remain.
    hold(50, 50);
    QCOMPARE(view->measure().step, 0);
    QCOMPARE(texts().size(), 3);
    // Far left of the first sample picks it.
    hold(-1000, 0);
    // The time pressed lies far outside the plot and still gives the nearest sample, the one at 0
    // s.
    QCOMPARE(view->measure().markers, QList<FlightPoint>{FlightPoint({0, 0})});
}

void TestGrafinoPlotlyView::eventLabelsStayInsideThePlot_data()
{
    QTest::addColumn<int>("motorOffMs");
    QTest::addColumn<int>("landingMs");
    QTest::addColumn<bool>("moved");
    // Motor off goes 40 pixels to the left of its point, which at 1 s would cross the plot's left
    // edge. At 100 s the launch label, 20 to the right, would cross the other one.
    QTest::newRow("motor off at the left edge, landing at the right") << 1000 << 100000 << true;
    QTest::newRow("both well inside: where their offsets put them") << 40000 << 60000 << false;
}

void TestGrafinoPlotlyView::eventLabelsStayInsideThePlot()
{
    QFETCH(int, motorOffMs);
    QFETCH(int, landingMs);
    QFETCH(bool, moved);
    ChartFixture f;
    QJsonObject map = rampFlight();
    map["throttle_shut_millis"] = motorOffMs;
    map["landing_millis"] = landingMs;
    // The launch is put at the landing's time so that a label with an offset to the right is
    // tested at the right edge too.
    map["F5J_millis"] = landingMs;
    // 99.5 m, high in a plot that ends at 120 m, with a label that goes up from there.
    map["F5J_height"] = 995;
    auto *view = f.open(map, QStringLiteral("12"));
    QTRY_VERIFY(loaded(view));
    FlightChart *chart = view->chart();
    chart->finishAnimation();
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const QRectF area = chart->plot()->axisRect()->rect();
    const QList<ChartLabelItem *> labels = chart->labels();
    QCOMPARE(labels.size(), 3);
    bool anyMoved = false;
    for (ChartLabelItem *label : labels) {
        // The box as drawn, after any shift that keeps it inside. It exists only once the plot has
        // been drawn, hence the replot above.
        const QRectF box = label->boxRect();
        QVERIFY2(area.contains(box), qPrintable(label->text()));
        // Where the label's centre would be without a shift: the pixel of its point plus the
        // offset.
        const QPointF centre = label->position->pixelPosition() + label->offset();
        // Half a pixel is allowed for rounding. A label counts as moved only beyond that.
        anyMoved = anyMoved || (box.center() - centre).manhattanLength() > 0.5;
    }
    // Tested both ways: labels near an edge have to move, and labels with enough room must stay
    // where their offsets put them.
    QCOMPARE(anyMoved, moved);
}

void TestGrafinoPlotlyView::longPressNeedsStillPointer()
{
    ChartFixture f;
    f.serveFlights();
    auto *view = f.open(std::nullopt, QStringLiteral("12"), QStringList{"12", "11"});
    QTRY_VERIFY(loaded(view));
    FlightPlot *plot = view->chart()->plot();
    const QPoint at = pixelAt(view->chart(), 40);

    // Released early.
    QTest::mousePress(plot, Qt::LeftButton, {}, at);
    // One millisecond short of a long press.
    f.clock.advance(FlightPlot::kLongPress - 1ms);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, at);
    // Time goes on after the release, so a press timer left running would fire here and set a
    // marker.
    f.clock.advance(1s);
    QCOMPARE(view->measure().step, 0);
    // Moved away (a pan).
    QTest::mousePress(plot, Qt::LeftButton, {}, at);
    // 30 pixels turn the press into a pan, and the wait for a long press has to end although the
    // button is still down.
    QTest::mouseMove(plot, at + QPoint(30, 0));
    f.clock.advance(1s);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, at + QPoint(30, 0));
    QCOMPARE(view->measure().step, 0);
    // Held still, it marks; navigating clears the mark.
    QTest::mousePress(plot, Qt::LeftButton, {}, at);
    f.clock.advance(FlightPlot::kLongPress);
    QTest::mouseRelease(plot, Qt::LeftButton, {}, at);
    QCOMPARE(view->measure().step, 1);
    QTest::mouseClick(view->findChildren<IconButton *>().at(1), Qt::LeftButton);
    // Cleared at the click and not when the next flight arrives: the marker belongs to a sample of
    // the old flight.
    QCOMPARE(view->measure().step, 0);
    QVERIFY(view->measure().markers.isEmpty());
    QTRY_VERIFY(loaded(view));
    QCOMPARE(view->chart()->labels().size(), 3); // the new flight's event labels only
}

void TestGrafinoPlotlyView::zoomStaysOnTimeAxis()
{
    ChartFixture f;
    auto *view = f.open(rampFlight(), QStringLiteral("12"));
    QTRY_VERIFY(loaded(view));
    FlightChart *chart = view->chart();
    FlightPlot *plot = chart->plot();
    // Kept to show that zooming changes the time axis only.
    const QCPRange altitude = chart->axis("altitude")->range();
    const QPoint at = pixelAt(chart, 50);
    // An angle delta of 120 is one notch of a usual wheel. Thirty of them are far more than it
    // takes to reach the limit.
    for (int i = 0; i < 30; ++i) {
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
    }
    // Down to 1 % of the flight, never further; the heights stay.
    QCOMPARE(chart->axis("time")->range().size(), 1.0);
    QCOMPARE(chart->axis("altitude")->range(), altitude);
    QTest::mouseDClick(plot, Qt::LeftButton, {}, at);
    // The double-click obeys the same limit as the wheel.
    QCOMPARE(chart->axis("time")->range().size(), 1.0);
    view->resetZoom();
    QCOMPARE(chart->axis("time")->range(), QCPRange(0, 100));
    // A double-click zooms in twofold, the time under the pointer staying put.
    QTest::mouseDClick(plot, Qt::LeftButton, {}, pixelAt(chart, 25));
    // The range halves from 100 to 50 s. 25 s lay at a quarter of the width and has to stay there:
    // 25 - 12.5 = 12.5, and 12.5 + 50 = 62.5. The 0.2 covers rounding the position to a whole
    // pixel.
    const QCPRange zoomed = chart->axis("time")->range();
    QVERIFY2(qAbs(zoomed.lower - 12.5) < 0.2 && qAbs(zoomed.upper - 62.5) < 0.2,
             qPrintable(QString("%1..%2").arg(zoomed.lower).arg(zoomed.upper)));
    // A pan never leaves the flight.
    plot->xAxis->moveRange(-500);
    // The range is stopped at the start of the flight instead of showing time before it.
    QCOMPARE(chart->axis("time")->range().lower, 0.0);
}

void TestGrafinoPlotlyView::rendererFollowsSetting()
{
    ChartFixture f;
    auto &settings = f.shell.loadedSettings();
    auto *page = new PlotlyView(f.shell.registry, rampFlight(), QStringLiteral("12"), "t", std::nullopt);
    f.stack->push(page);
    f.window->show();
    // Makes the test start from the native chart whatever the setting's initial value is.
    if (settings.usePlotly())
        blockingWait(settings.updateUsePlotly(false));
    QTRY_VERIFY(qobject_cast<GrafinoPlotlyView *>(page->renderer()));
    // Turns null when the renderer is destroyed, which proves that a switch really removes the old
    // one and doesn't just hide it.
    QPointer<QWidget> first = page->renderer();
    QTRY_VERIFY(loaded(qobject_cast<GrafinoPlotlyView *>(first.data())));
    // The web page renderer replaces it, then a native one from its own initial state.
    blockingWait(settings.updateUsePlotly(true));
    QTRY_VERIFY(!first);
    QPointer<QWidget> web = page->renderer();
    QVERIFY(qobject_cast<WebViewPlotlyView *>(web));
    blockingWait(settings.updateUsePlotly(false));
    QTRY_VERIFY(!web);
    auto *second = qobject_cast<GrafinoPlotlyView *>(page->renderer());
    QVERIFY(second);
    // The new renderer has to load the flight by itself, as nothing is left of the first one.
    QTRY_VERIFY(loaded(second));
}

void TestGrafinoPlotlyView::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("state");
    // Two themes with eight states each give 16 rows. The row's name is also the name of the
    // picture file, so it must be unique.
    for (const bool dark : {false, true}) {
        const QString theme = dark ? "dark" : "light";
        for (const QString state : {"chart", "measure", "loading", "error", "nosamples", "hidden", "zoomed-left",
                                    "zoomed-right"})
            QTest::newRow(qPrintable("chart-" + theme + "-" + state)) << dark << state;
    }
}

void TestGrafinoPlotlyView::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(QString, state);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);

    // The error state comes from a missing logger address, the same way as in
    // noRouteReturnsHome().
    ChartFixture f(state != "error");
    FakeLoggerHttp::Reply reply = FakeLoggerHttp::json(jsonBytes(flightmaps::flight(300, 2400)));
    // Only the loading state holds the reply back, so that the page is still waiting when the
    // picture is taken.
    reply.hold = state == "loading";
    f.http.on(QStringLiteral("structsaved.json"), reply);
    // Without "records" the page shows the note in place of a chart.
    const QJsonObject noSamples{{"FLTnum", 12}, {"data_ver", 300}, {"takeoff_localsecs", 1718000000}};
    auto *view = f.open(state == "nosamples" ? std::optional(noSamples) : std::nullopt, QStringLiteral("12"),
                        QStringList{"13", "12", "11"});
    if (state == "loading") {
        QTRY_COMPARE(f.http.requestCount(), 1);
        // 49452 bytes, shown as 48.3 KB.
        f.api->wifiProgress().setValue(48 * 1024 + 300);
    } else {
        QTRY_VERIFY(loaded(view));
    }
    if (state == "chart" || state == "measure") {
        // A freshly loaded chart is still revealing its curves. The animation is ended so that the
        // picture shows them whole and comes out the same in each run.
        QVERIFY(view->chart()->isAnimating());
        view->chart()->finishAnimation();
        QVERIFY(!view->chart()->isAnimating());
        QCOMPARE(view->chart()->reveal(), 1.0);
        QTest::mouseClick(view->chart()->legend()->item("Voltage"), Qt::LeftButton);
        // Puts the pointer over the plot at 130 s, so the picture includes what the chart shows
        // under a pointer.
        const QPoint at = pixelAt(view->chart(), 130);
        QTest::mouseMove(view->chart()->plot(), at);
    }
    if (state == "hidden" || state.startsWith("zoomed")) {
        view->chart()->finishAnimation();
        // Altitude hidden, Voltage shown: greyed and struck through, and back.
        if (state == "hidden") {
            QTest::mouseClick(view->chart()->legend()->item("Altitude"), Qt::LeftButton);
            QTest::mouseClick(view->chart()->legend()->item("Voltage"), Qt::LeftButton);
        }
        // The motor-off and F5J labels' point (48 s) at the left edge, the landing's (239.9 s) at the right.
        if (state == "zoomed-left")
            view->chart()->plot()->xAxis->setRange(47.8, 90);
        if (state == "zoomed-right")
            view->chart()->plot()->xAxis->setRange(200, 240);
        // Label boxes are placed during drawing, so the new range has to be drawn before they are
        // checked.
        view->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
        const QRectF area = view->chart()->plot()->axisRect()->rect();
        // A label whose point is outside the zoomed range isn't held to the rule. If the point is
        // inside, the whole box must be inside too.
        for (ChartLabelItem *label : view->chart()->labels())
            QVERIFY2(!area.contains(label->position->pixelPosition()) || area.contains(label->boxRect()),
                     qPrintable(label->text()));
    }
    if (state == "measure") {
        // Two long presses complete a measurement. A third would clear it again.
        for (const double t : {60.0, 120.0}) {
            const QPoint at = pixelAt(view->chart(), t);
            QTest::mousePress(view->chart()->plot(), Qt::LeftButton, {}, at);
            f.clock.advance(FlightPlot::kLongPress);
            QTest::mouseRelease(view->chart()->plot(), Qt::LeftButton, {}, at);
        }
        // Moves the pointer away from the second point, so that it doesn't cover the measurement
        // in the picture.
        QTest::mouseMove(view->chart()->plot(), pixelAt(view->chart(), 170));
    }
    view->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    // Gives queued layout and paint events a moment to run before the window is grabbed.
    QTest::qWait(30);
    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString file = dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    // The picture is saved to be looked at and isn't compared with anything, so only a failed save
    // fails the test here.
    QVERIFY(f.window->grab().save(file));
    // Lets the waiting reply go before the fixture is taken down.
    if (state == "loading")
        f.http.release();
}

// Needs a full QApplication because it creates widgets, unlike the guiless tests of the plain
// rules.
QTEST_MAIN(TestGrafinoPlotlyView)
#include "tst_grafino_plotly_view.moc"
