// The send-score form over the real services, a fake cloud and a fake scoring service.
#include "fakes/manual_clock.h"
#include "screens/main_screen.h"
#include "screens/main_views.h"
#include "services/prefs/device_service.h"
#include "support/competition_ui_fixture.h"
#include "support/log_capture.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "views/competition/send_flight_data_view.h"
#include "views/flights/flight_view.h"
#include "widgets/app_theme.h"
#include "widgets/drop_down.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <ctime>

// Exercises the score form by working its widgets and checking the requests, dialogs and callbacks
// that come of it. Two tests call the form's static list builders from data tables; the others
// build a FormFixture, which owns the window, the scripted servers and the clock. A server's
// answer has to be scripted before the step that asks for it: opening the form requests the
// competition's status, and Send goes first to the scoring service and, once that accepts, to the
// cloud. Held answers freeze the form halfway, so its state can be read before release() lets it
// go on.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {
// The values tie in with what the tests expect: 3 and 7 become 03:07, 853 becomes 85.3, and the
// two millisecond stamps are 60300 ms apart, which the cloud copy reports as a motor_time of 61.
// The stamp 1709579600 is 19:13:20 UTC on 4 March 2024.
const QByteArray kLastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                               "takeoff_localsecs;Firm_ver\n3;3;7;853;10000;70300;1709579600;4105\n";
// The plainest status: no current round and no limits, so round and group stay on Next (99), and
// because it is open no closed warning gets in the way of a click.
const QByteArray kOpen = R"({"current_round":null,"is_open":true})";

// A base of its own, listed first: the clock outlives the services that use it.
struct FormClock {
    ManualClock clock;
};

// Bases are destroyed in reverse order, so swapping these two would destroy the clock while the
// services still point to it.
struct FormFixture : FormClock, CompetitionUiFixture {
    // Becomes null by itself when the form is deleted, whether by its window, by the flight tab or
    // by a test, so it can be checked after any step that might have removed the form.
    QPointer<SendFlightDataView> view;
    // Counts runs of the form's first callback. Comparing it with 0 before a result is closed and
    // with 1 after it shows both that the call waits for OK and that it is not made twice.
    int sent = 0;
    int cancelled = 0;

    // Runs once both bases exist and before any form is opened, so the form's requests and
    // time-outs are measured on this clock from the start.
    FormFixture() { registry().setClock(&clock); }
    ~FormFixture()
    {
        // What the form set off (a request still out, its time-outs) ends
        // while its services exist.
        if (window)
            closeOpenDialogs(window.get());
        // Dialogs first, then the window with the form, then the clock. This body runs before the
        // base destructors, so whatever the form still does on its way out finds its services
        // alive.
        window.reset();
        clock.settle();
    }

    // A logger whose pilot is number 12, or none.
    void connect(bool withPilot = true, const QByteArray &serial = "AV2-000742")
    {
        // The competition comes first: the pilot list below is stored under its id, and a list
        // kept under another id does not count for the form.
        selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
        connectLogger(serial, kLastFlight);
        if (withPilot) {
            // The pilot is matched through "models", which has to contain the logger's serial.
            // With another serial the lookup finds nobody and the form would offer the assignment
            // dialog.
            api().setPilotsList(pilotsOf(R"([{"LastName":"Rossi","pilot_number":"12","models":["AV2-000742"]}])"),
                                QStringLiteral("17"));
            // Waits for the lookup to end, so the pilot is known before the form opens. Otherwise
            // the form could open without a pilot number and the tests that click Send would
            // depend on timing.
            blockingWait(api().updateCurrentPilotInfo(nimbra(), settings()));
        }
    }
    void open(const QByteArray &status = kOpen)
    {
        // The form asks for the status as soon as it opens, so the answer has to be in place
        // before it is built.
        cloud.on("POST", QStringLiteral("/api/status"), FakeCloudServer::json(status));
        openWithStatusScripted();
    }
    void openWithStatusScripted()
    {
        // Expects /api/status to be scripted already. Tests that need a held or failing status
        // script it themselves and call this instead of open().
        view = show(new SendFlightDataView(registry(), [this] { ++sent; }, [this] { ++cancelled; }));
    }
    // Waits until the request has reached the cloud, which is not yet the moment the form has
    // taken in the reply. A test that depends on the reply's content goes on to poll the form, for
    // instance with QTRY_COMPARE on selectedRound().
    void statusApplied() { QTRY_COMPARE(cloud.requestsTo("POST", QStringLiteral("/api/status")).size(), 1); }
    // A connected logger's form, its score sent with the landing and held by
    // the scoring server until released; the cloud takes the copy.
    void sendHeld(const QString &landing)
    {
        connect();
        cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
        // A held answer lets the request arrive and be recorded but keeps the reply back. The body
        // is left at its default, which the form takes as an accepted score.
        FakeScoringServer::Answer held;
        held.hold = true;
        scoring.answer(held);
        open();
        statusApplied();
        pick(view->landingBox(), landing);
        click(view, "sendButton");
        // On return the score is out and unanswered, so the form is in its sending state until the
        // test calls scoring.release().
        QTRY_COMPARE(scoring.requestLines().size(), 1);
    }
    static QStringList items(DropDown *box, bool values = false)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << (values ? box->itemData(i).toString() : box->itemText(i));
        return out;
    }
    static void pick(DropDown *box, const QString &text)
    {
        const int index = box->findText(text);
        // findText gives -1 for a label that is not in the list. Stopping here names the missing
        // label in the failure and keeps activated(-1) from reaching the form.
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        // Moving the index from code is not a user's pick, so the signal that stands for one is
        // emitted by hand; the form then sees the same sequence as after a click in the list.
        emit box->activated(index);
    }
    QString resultTitleColor(AppDialog *d) const
    {
        // Takes the first label found under the dialog to be its title, so the title has to stay
        // ahead of the message among the dialog's children. The colour comes back as "#rrggbb"
        // text.
        return d->findChildren<PlainLabel *>().first()->palette().color(QPalette::WindowText).name();
    }
};
} // namespace

// Qt Test runs the private slots in the order declared, initTestCase once before the rest, and
// calls a test once for each row of the slot with the same name plus _data. Each test that needs a
// form makes its own fixture, so none relies on what another left behind.
class TstSendFlightDataView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dropdownOptions_data();
    void dropdownOptions();
    void landingOptions_data();
    void landingOptions();
    void formFromTheLastFlight_data();
    void formFromTheLastFlight();
    void whileThePilotsLoad_data();
    void whileThePilotsLoad();
    void numbersPastTheirFieldsAreNotPrefilled_data();
    void numbersPastTheirFieldsAreNotPrefilled();
    void statusFillsTheChoices();
    void statusLimitsAreCapped();
    void statusDropsALandingItDoesNotOffer();
    void closedWarningOnce();
    void statusFailureKeepsTheDefaults();
    void sends_data();
    void sends();
    void scoringRefusedSendsNothingToTheCloud();
    void hiddenWhileScoring();
    void competitionChangedWhileScoring();
    void statusLoadingAndALateStatus();
    void noWayOutWhileTheScoreIsOnItsWay_data();
    void noWayOutWhileTheScoreIsOnItsWay();
    void keyboardBackAfterARefusedScore();
};

void TstSendFlightDataView::initTestCase()
{
    // In a POSIX zone string the offset counts westward, so -2 means two hours ahead of UTC, with
    // no summer time. The take-off at 19:13:20 UTC therefore reads 21:13:20 in the cloud copy,
    // whatever zone the machine is set to. tzset() makes the C library take up the new value.
    qputenv("TZ", "XYZ-2");
    tzset();
}

void TstSendFlightDataView::dropdownOptions_data()
{
    // A column's type has to be known to Qt's meta-type system, which is what the declaration at
    // the top of the file provides.
    QTest::addColumn<std::optional<int>>("max");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("items"); // value:label, ...
    using M = std::optional<int>;
    QTest::newRow("no limit, next") << M() << "99" << "99:Next";
    // Without a limit no numbers are listed, yet the current round still gets an entry after Next,
    // so the box can show it.
    QTest::newRow("no limit, round 4") << M() << "4" << "99:Next,4:4";
    // The list is built in three steps: 1 up to the limit, then Next, then the current value if it
    // is not there yet. With limit 2 and current 3 that gives 1, 2, Next, 3; in the row below, 2
    // is already listed and is not added again.
    QTest::newRow("current beyond the limit") << M(2) << "3" << "1:1,2:2,99:Next,3:3";
    QTest::newRow("current within") << M(3) << "2" << "1:1,2:2,3:3,99:Next";
    // Zero and negative limits act like no limit: nothing is counted up, and a current value of 1
    // is appended after Next just as 4 was above.
    QTest::newRow("limit 0") << M(0) << "99" << "99:Next";
    QTest::newRow("negative limit") << M(-2) << "1" << "99:Next,1:1";
    QTest::newRow("limit -5") << M(-5) << "99" << "99:Next";
    // At most 1 to 98: 99 is Next.
    QStringList upTo98;
    for (int i = 1; i <= 98; ++i)
        upTo98 << QStringLiteral("%1:%1").arg(i);
    // The full list has 99 entries, 98 numbers and Next. Every larger limit has to give exactly
    // this text; a list that followed the int limit would need over two thousand million entries.
    const QString capped = upTo98.join(u',') + QStringLiteral(",99:Next");
    QTest::newRow("limit 98") << M(98) << "99" << capped;
    QTest::newRow("a million") << M(1000000) << "99" << capped;
    QTest::newRow("the int limit") << M(2147483647) << "99" << capped;
    // The cap applies to the counted numbers, not to the current value: 500 is still appended, as
    // the hundredth entry.
    QTest::newRow("the int limit, current beyond the list") << M(2147483647) << "500" << capped + QStringLiteral(",500:500");
}

void TstSendFlightDataView::dropdownOptions()
{
    QFETCH(std::optional<int>, max);
    QFETCH(QString, current);
    QFETCH(QString, items);
    QStringList out;
    for (const auto &item : SendFlightDataView::buildDropdownOptions(max, current))
        out << item.value + u':' + item.label;
    // Joining the list into one string checks values, labels and order together, and a failure
    // shows the whole list.
    QCOMPARE(out.join(u','), items);
}

void TstSendFlightDataView::landingOptions_data()
{
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QStringList>("options"); // empty: the options stay
    // Each point becomes a label even if it is no number, so x gives "x m". The largest one that
    // parses, here 10, then gives "> 10.0m" with one decimal, and "> 75m" closes the list.
    QTest::newRow("5, 10 and x") << QStringList{"5", "10", "x"}
                                 << QStringList{"5 m", "10 m", "x m", "> 10.0m", "> 75m"};
    QTest::newRow("2.5 alone") << QStringList{"2.5"} << QStringList{"2.5 m", "> 2.5m", "> 75m"};
    // The "more than" entry comes from the largest point, not from the last: 8 arrives first and
    // still gives "> 8.0m", while the points keep their order.
    QTest::newRow("order as received") << QStringList{"8", "2"} << QStringList{"8 m", "2 m", "> 8.0m", "> 75m"};
    // The search for the largest point starts at 0, so -3 does not lower it and x does not count,
    // which leaves "> 0.0m".
    QTest::newRow("none parses, or below 0") << QStringList{"-3", "x"} << QStringList{"-3 m", "x m", "> 0.0m", "> 75m"};
    QTest::newRow("no points") << QStringList() << QStringList();
}

void TstSendFlightDataView::landingOptions()
{
    QFETCH(QStringList, points);
    QFETCH(QStringList, options);
    const std::optional<QStringList> made = SendFlightDataView::landingOptionsFor(points);
    // An empty expected list stands for "no value returned", which tells the form to keep the
    // options it has. That differs from an empty list, which would leave nothing to pick.
    QCOMPARE(made.has_value(), !options.isEmpty());
    if (made)
        QCOMPARE(*made, options);
}

void TstSendFlightDataView::formFromTheLastFlight_data()
{
    QTest::addColumn<bool>("lastFlight");
    // The bytes are put into the JSON as they are, so they carry their own quotes: "12" with
    // quotes is a number given as text, and a bare pair of quotes is a pilot whose number is
    // empty. The word none loads a list that lacks this logger.
    QTest::addColumn<QByteArray>("pilotNumber"); // empty: no pilot found
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("pilotOf"); // the competition the pilot was found for
    QTest::addColumn<QByteArray>("cloudPilots"); // the cloud's list of competition 17; empty: its load fails
    QTest::addColumn<bool>("dialogOpens");
    QTest::addColumn<int>("pilotRequests"); // the form asks for a list nobody loaded
    const QString c17 = QStringLiteral("17");
    // This pilot's only model is AV2-1, so for the logger AV2-000742 the list is loaded but has no
    // match.
    const QByteArray others = R"([{"LastName":"Rossi","pilot_number":"3","models":["AV2-1"]}])";
    QTest::newRow("flight, pilot") << true << QByteArray(R"("12")") << QByteArray("AV2-000742") << c17 << others
                                   << false << 0;
    QTest::newRow("flight, no pilot in the list loaded")
        << true << QByteArray("none") << QByteArray("AV2-000742") << c17 << others << true << 0;
    QTest::newRow("flight, no list loaded") << true << QByteArray() << QByteArray("AV2-000742") << c17 << others
                                            << true << 1;
    // Whether the logger has a pilot is not known: no assignment offered unasked.
    QTest::newRow("flight, no list loaded, its load fails")
        << true << QByteArray() << QByteArray("AV2-000742") << c17 << QByteArray() << false << 1;
    // A pilot is found here, but an empty number counts as none: the assignment is offered. The
    // list is already loaded, so no request goes out.
    QTest::newRow("pilot with an empty number") << true << QByteArray(R"("")") << QByteArray("AV2-000742") << c17
                                                << others << true << 0;
    // The list loaded for competition 16 says nothing about 17, so the form asks the cloud once,
    // finds no match in the answer and offers the assignment.
    QTest::newRow("pilot of another competition")
        << true << QByteArray(R"("12")") << QByteArray("AV2-000742") << QStringLiteral("16") << others << true << 1;
    // With no serial there is no logger to assign a pilot to, so the form neither asks for the
    // list nor opens the dialog.
    QTest::newRow("no flight, no pilot, no serial") << false << QByteArray() << QByteArray() << c17 << others << false
                                                    << 0;
}

void TstSendFlightDataView::formFromTheLastFlight()
{
    QFETCH(bool, lastFlight);
    QFETCH(QByteArray, pilotNumber);
    QFETCH(QByteArray, serial);
    QFETCH(QString, pilotOf);
    QFETCH(QByteArray, cloudPilots);
    QFETCH(bool, dialogOpens);
    QFETCH(int, pilotRequests);
    FormFixture f;
    f.selectCompetition(pilotOf, QStringLiteral("u-") + pilotOf);
    f.connectLogger(serial, lastFlight ? kLastFlight : QByteArray());
    if (pilotNumber == "none") {
        f.api().setPilotsList(f.pilotsOf(R"([{"LastName":"Rossi","pilot_number":"3","models":["AV2-1"]}])"), pilotOf);
    } else if (!pilotNumber.isEmpty()) {
        f.api().setPilotsList(
            f.pilotsOf(R"([{"LastName":"Rossi","pilot_number":)" + pilotNumber + R"(,"models":["AV2-000742"]}])"),
            pilotOf);
        blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), f.settings()));
        // Holds for the empty number too: the lookup returns a value that happens to be empty, and
        // it is the form that has to treat it as no pilot.
        QVERIFY(f.api().pilotNumber());
    }
    // In the row with competition 16 this is the switch under test: the pilot was found before it,
    // the form opens after it. In the other rows it selects 17 a second time.
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // Scripted in every row, also where no request is expected, so that an unwanted one is
    // answered and shows up in the count.
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               cloudPilots.isEmpty() ? FakeCloudServer::json("{}", 500) : FakeCloudServer::json(cloudPilots));
    QCOMPARE(f.api().lastFlight().has_value(), lastFlight);
    f.open();
    const QString height = lastFlight ? f.api().lastFlight()->value(QStringLiteral("F5J_height")) : QStringLiteral("-");
    QTRY_COMPARE(f.view->heightField()->lineEdit()->text(), height);
    QCOMPARE(f.view->timeField()->lineEdit()->text(), lastFlight ? QStringLiteral("03:07") : QStringLiteral("00:00"));
    QCOMPARE(f.view->penaltyField()->lineEdit()->text(), QStringLiteral("0"));
    QVERIFY(f.view->timeField()->lineEdit()->isReadOnly());
    // No landing has been picked yet, and the form does not choose one itself, so Send is off even
    // in the row with a flight and a pilot.
    QVERIFY(!f.view->sendButton()->isEnabled());
    QTRY_COMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), pilotRequests);
    QTRY_COMPARE(f.dialog("pilotAssignmentDialog") != nullptr, dialogOpens);
    // Where no dialog is expected the check above passes at its first look. The pause and the
    // second look catch a dialog that opens late.
    QTest::qWait(50);
    QCOMPARE(f.dialog("pilotAssignmentDialog") != nullptr, dialogOpens);
    // The form looks no pilot up: it asks only for a list nobody loaded.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), pilotRequests);
}

// A competition whose pilots are slow to come: the form says so and waits
// for them before it offers the assignment or sends.
void TstSendFlightDataView::whileThePilotsLoad_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("the logger's pilot comes") << "listed";
    QTest::newRow("no pilot for the logger") << "unlisted";
    QTest::newRow("the load fails") << "fails";
}

void TstSendFlightDataView::whileThePilotsLoad()
{
    QFETCH(QString, outcome);
    FormFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.connectLogger("AV2-000742", kLastFlight);
    FakeCloudServer::Reply pilots = FakeCloudServer::json(
        outcome == "unlisted" ? QByteArray(R"([{"LastName":"Rossi","pilot_number":"3","models":["AV2-1"]}])")
                              : QByteArray(R"([{"LastName":"Rossi","pilot_number":"12","models":["AV2-000742"]}])"),
        outcome == "fails" ? 500 : 200);
    // Keeps the reply back until cloud.release(), so the form can be opened while the load is
    // still running.
    pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    // As the competition tab's choice loads them.
    f.api().loadPilots(f.nimbra(), f.settings(), ApiService::PilotsFetch::fresh);
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    f.open();
    f.statusApplied();
    // The landing is picked first so that the pending pilot list is the one thing keeping Send
    // off. Without it the check on the button below would pass for the wrong reason.
    f.pick(f.view->landingBox(), QStringLiteral("5 m"));
    QTRY_VERIFY(f.view->pilotsNote()->isVisible());
    QCOMPARE(f.view->pilotsNoteText()->text(), QStringLiteral("Loading pilots…"));
    QVERIFY(f.view->findChild<QWidget *>(QStringLiteral("pilotsRing"))->isVisible());
    QCOMPARE(f.view->pilotsNoteText()->palette().color(QPalette::WindowText), AppTheme::colors().onSurfaceVariant);
    QVERIFY(!f.view->sendButton()->isEnabled());
    QTest::qWait(50);
    QVERIFY(!f.dialog("pilotAssignmentDialog"));

    f.cloud.release();
    // Send comes on in all three outcomes, also when the load failed or lists no pilot for the
    // logger; the outcomes differ in the note and the dialog.
    QTRY_VERIFY(f.view->sendButton()->isEnabled());
    if (outcome == "listed") {
        QVERIFY(!f.view->pilotsNote()->isVisible());
        QTest::qWait(50);
        QVERIFY(!f.dialog("pilotAssignmentDialog"));
        QCOMPARE(f.api().pilotNumber(), std::optional<QString>(QStringLiteral("12")));
    } else if (outcome == "unlisted") {
        QTRY_VERIFY(f.dialog("pilotAssignmentDialog"));
        QVERIFY(!f.view->pilotsNote()->isVisible());
    } else {
        // Whether the logger has a pilot is not known: the form says why, and
        // no assignment opens unasked.
        QTRY_VERIFY(f.view->pilotsNote()->isVisible());
        QTest::qWait(50);
        QVERIFY(!f.dialog("pilotAssignmentDialog"));
    }
    if (outcome == "fails") {
        QCOMPARE(f.view->pilotsNoteText()->text(), QStringLiteral("Error loading pilots"));
        QCOMPARE(f.view->pilotsNoteText()->palette().color(QPalette::WindowText), AppTheme::colors().error);
        auto *failure = f.view->findChild<PlainLabel *>(QStringLiteral("pilotsFailureText"));
        QVERIFY(failure->isVisible());
        // Just the start of the text is compared; what follows describes the failed request.
        QVERIFY2(failure->text().startsWith(QStringLiteral("Exception: Network error fetching pilots: ")),
                 qPrintable(failure->text()));
        QVERIFY(!f.view->findChild<QWidget *>(QStringLiteral("pilotsRing"))->isVisible());
    }
    // One request in all: the form joined the load already under way and did not start a second
    // one, even after a failure.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

// A number no logger records is not put into the form, so it is never sent as
// the score's time or height.
void TstSendFlightDataView::numbersPastTheirFieldsAreNotPrefilled_data()
{
    QTest::addColumn<QByteArray>("values"); // flight_mins;flight_secs;F5J_height
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QByteArray>("sent"); // the scoring query's time and height
    // The query writes the time as minutes followed by two digits of seconds, so 03:07 is 307 and
    // not 187 seconds. The height loses its decimal: 85.3 goes out as 85.
    QTest::newRow("in range") << QByteArray("3;7;853") << "03:07" << "85.3" << QByteArray("&T=307&H=85&");
    // The largest 32-bit int still fits. It also shows that the decimal is cut and not rounded, as
    // 214748364.7 is sent as 214748364.
    QTest::newRow("highest height") << QByteArray("3;7;2147483647") << "03:07" << "214748364.7"
                                    << QByteArray("&T=307&H=214748364&");
    // One more than the int limit is past the field: the form shows "-" and sends 0, while the
    // time from the same flight is kept.
    QTest::newRow("height 2147483648") << QByteArray("3;7;2147483648") << "03:07" << "-" << QByteArray("&T=307&H=0&");
    QTest::newRow("height INT64_MIN") << QByteArray("3;7;-9223372036854775808") << "03:07" << "-"
                                      << QByteArray("&T=307&H=0&");
    QTest::newRow("duration of eleven nines") << QByteArray("99999999999;99999999999;853") << "-" << "85.3"
                                              << QByteArray("&T=0&H=85&");
    // Time and height are judged separately: 255 minutes empties the time and sends T=0, but the
    // height stays at 85.
    QTest::newRow("duration not available") << QByteArray("255;7;853") << "-" << "85.3" << QByteArray("&T=0&H=85&");
}

void TstSendFlightDataView::numbersPastTheirFieldsAreNotPrefilled()
{
    QFETCH(QByteArray, values);
    QFETCH(QString, time);
    QFETCH(QString, height);
    QFETCH(QByteArray, sent);
    FormFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // Just the columns under test are given, so this flight has no take-off or throttle stamps;
    // the score has to go out all the same.
    f.connectLogger("AV2-000742", "FLTnum;flight_mins;flight_secs;F5J_height\n3;" + values + "\n");
    f.api().setPilotsList(f.pilotsOf(R"([{"LastName":"Rossi","pilot_number":"12","models":["AV2-000742"]}])"),
                          QStringLiteral("17"));
    blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), f.settings()));
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    f.open();
    f.statusApplied();
    QTRY_COMPARE(f.view->timeField()->lineEdit()->text(), time);
    QCOMPARE(f.view->heightField()->lineEdit()->text(), height);
    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    f.click(f.view, "sendButton");
    QTRY_COMPARE(f.scoring.requestLines().size(), 1);
    // The expected piece begins and ends with an ampersand, so H=85 cannot be matched by a longer
    // number such as 853.
    QVERIFY2(f.scoring.query().contains(sent), f.scoring.query().constData());
    AppDialog *result = nullptr;
    // The assignment sits inside the polled condition, so each try looks the dialog up again and
    // result is set once it exists. The inner parentheses mark the assignment as intended.
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    f.click(result, "okButton");
    QTRY_COMPARE(f.sent, 1);
}

void TstSendFlightDataView::statusFillsTheChoices()
{
    FormFixture f;
    f.connect();
    // The current round lies beyond its own limit, the group is left out, and the points mix
    // numbers with text. The round is a JSON number here and a string in other tests, and both are
    // read.
    f.open(R"({"current_round":3,"max_round":2,"is_open":true,"landing_points":[5,10,"x"]})");
    f.statusApplied();
    QTRY_COMPARE(f.view->selectedRound(), QStringLiteral("3"));
    QCOMPARE(f.items(f.view->roundBox()), (QStringList{"1", "2", "Next", "3"}));
    QCOMPARE(f.view->roundBox()->currentText(), QStringLiteral("3"));
    QCOMPARE(f.view->selectedGroup(), QStringLiteral("99"));
    QCOMPARE(f.view->groupBox()->currentText(), QStringLiteral("Next"));
    QCOMPARE(f.items(f.view->landingBox()), (QStringList{"5 m", "10 m", "x m", "> 10.0m", "> 75m"}));
    // A new list of landings leaves nothing selected: a landing has to be picked by hand, while
    // round and group start on a value.
    QCOMPARE(f.view->landingBox()->currentIndex(), -1);
    // A pick sets the choice.
    f.pick(f.view->roundBox(), QStringLiteral("Next"));
    QCOMPARE(f.view->selectedRound(), QStringLiteral("99"));
    QVERIFY(!f.dialog("flightClosedDialog"));
}

void TstSendFlightDataView::statusLimitsAreCapped()
{
    FormFixture f;
    f.connect();
    // Made before the form opens, so the lines written while the status is taken in are caught.
    LogCapture capture;
    f.open(R"({"current_round":5,"current_group":2,"max_round":2147483647,"max_group":1000000,"is_open":true})");
    f.statusApplied();
    QTRY_COMPARE(f.view->selectedRound(), QStringLiteral("5"));
    for (DropDown *box : {f.view->roundBox(), f.view->groupBox()}) {
        const QStringList items = f.items(box);
        // 98 numbers and Next; index 97 therefore holds "98". The current round 5 and group 2 are
        // within the list and add no entry of their own.
        QCOMPARE(items.size(), 99);
        QCOMPARE(items.value(97), QStringLiteral("98"));
        QCOMPARE(items.last(), QStringLiteral("Next"));
    }
    QCOMPARE(f.view->groupBox()->currentText(), QStringLiteral("2"));
    // One line for the round's limit and one for the group's.
    QCOMPARE(capture.linesWith(QStringLiteral("capped at 98")).size(), 2);
}

void TstSendFlightDataView::statusDropsALandingItDoesNotOffer()
{
    FormFixture f;
    f.connect();
    FakeCloudServer::Reply held = FakeCloudServer::json(R"({"current_round":"2","current_group":"4","is_open":true,
                                                             "landing_points":["5","10"]})");
    held.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/status"), held);
    f.openWithStatusScripted();
    QCOMPARE(f.items(f.view->landingBox()), SendFlightDataView::defaultLandingOptions());
    QCOMPARE(f.items(f.view->landingBox()).size(), 17);
    f.pick(f.view->landingBox(), QStringLiteral("12 m"));
    // The form can be used before the status arrives: the default landings are enough to turn Send
    // on.
    QVERIFY(f.view->sendButton()->isEnabled());
    f.pick(f.view->roundBox(), QStringLiteral("Next"));
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    f.cloud.release();
    // The status replaces the round picked before it came, and drops the landing.
    QTRY_COMPARE(f.view->selectedRound(), QStringLiteral("2"));
    QCOMPARE(f.view->selectedGroup(), QStringLiteral("4"));
    QVERIFY(!f.view->selectedLanding());
    QVERIFY(!f.view->sendButton()->isEnabled());
    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    QVERIFY(f.view->sendButton()->isEnabled());
}

void TstSendFlightDataView::closedWarningOnce()
{
    FormFixture f;
    f.connect();
    f.open(R"({"current_round":"1","is_open":false})");
    AppDialog *warning = nullptr;
    QTRY_VERIFY((warning = f.dialog("flightClosedDialog")));
    QCOMPARE(f.window->findChildren<AppDialog *>(QStringLiteral("flightClosedDialog")).size(), 1);
    // A click near the corner, away from the button, must leave the warning open: it has to be
    // closed on purpose.
    QTest::mouseClick(warning, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(warning->isVisible());
    f.click(warning, "closeButton");
    QTRY_VERIFY(!f.dialog("flightClosedDialog"));
    // Gives a second warning the time to appear before its absence is checked.
    QTest::qWait(50);
    QVERIFY(!f.dialog("flightClosedDialog"));
    // The form goes on working.
    f.pick(f.view->landingBox(), QStringLiteral("> 15m"));
    QVERIFY(f.view->sendButton()->isEnabled());
}

void TstSendFlightDataView::statusFailureKeepsTheDefaults()
{
    LogCapture capture;
    FormFixture g;
    g.connect();
    g.cloud.on("POST", QStringLiteral("/api/status"), FakeCloudServer::json("{}", 500));
    g.openWithStatusScripted();
    // The failure leaves no mark on the form, so the log line is what tells that the reply has
    // been dealt with and the defaults below are final.
    QTRY_VERIFY(!capture.all().filter(QStringLiteral("Failed to load competition status: ")).isEmpty());
    QVERIFY(capture.all().contains(QStringLiteral("Failed to load competition status: Exception: Network error fetching "
                                                  "competition status: Bad response (status 500) [")
                                   + g.cloud.baseUrl() + QStringLiteral("/api/status]")));
    QCOMPARE(g.view->selectedRound(), QStringLiteral("99"));
    QCOMPARE(g.items(g.view->roundBox()), QStringList{"Next"});
    QCOMPARE(g.items(g.view->landingBox()), SendFlightDataView::defaultLandingOptions());
    QVERIFY(!g.dialog("flightClosedDialog"));
}

void TstSendFlightDataView::sends_data()
{
    QTest::addColumn<int>("cloudStatus");
    QTest::addColumn<bool>("green");
    QTest::addColumn<QString>("message"); // %1: the cloud's base URL
    QTest::newRow("both accepted") << 200 << true << "Data sent successfully";
    // The score itself was accepted, so this is a partial success: the message has a line for each
    // service and the title takes the error colour. The form still reports the score as sent
    // afterwards.
    QTest::newRow("cloud copy refused") << 500 << false
                                        << "Ventelo: Data sent successfully\nNimbra: Network error sending flight data: "
                                           "Bad response (status 500) [%1/api/flightdata]";
}

void TstSendFlightDataView::sends()
{
    QFETCH(int, cloudStatus);
    QFETCH(bool, green);
    QFETCH(QString, message);
    FormFixture f;
    // Stored before the form opens; the name comes back as timekeeper_id at the end of the cloud
    // copy.
    blockingWait(f.settings().updateJudgeName(QStringLiteral("Eva")));
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}", cloudStatus));
    FakeScoringServer::Answer held;
    held.hold = true;
    f.scoring.answer(held);
    f.open();
    f.statusApplied();
    // Makes sure the flight's time is in the form before Send, so that the zero in the query below
    // is the form's doing and not an empty field.
    QTRY_COMPARE(f.view->timeField()->lineEdit()->text(), QStringLiteral("03:07"));
    f.pick(f.view->landingBox(), QStringLiteral("> 75m"));
    f.view->penaltyField()->lineEdit()->setText(QStringLiteral("-5"));
    f.click(f.view, "sendButton");
    QTRY_COMPARE(f.scoring.requestLines().size(), 1);
    QVERIFY(f.view->isSending());
    QVERIFY(!f.view->sendButton()->isEnabled());
    // No way out of the form until the outcome is shown.
    QVERIFY(!f.view->cancelButton()->isEnabled());
    QVERIFY(!f.view->backButton()->isEnabled());
    // Read once at the start: a change now does not alter what is on its way.
    f.view->penaltyField()->lineEdit()->setText(QStringLiteral("7"));
    // A landing beyond 75 m voids the flight's figures: time, height and landing go out as 0 with
    // GT75m=Y, although the form shows 03:07. The penalty is the -5 read at Send, not the 7 typed
    // since.
    QCOMPARE(f.scoring.query(), QByteArray("ACTION=ImportScore&ID=17&RD=99&GR=99&P=12&T=0&H=0&LDG=0&GT75m=Y&PLTY=-5"));
    // The cloud copy waits for the scoring service's answer, which is still held.
    QVERIFY(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).isEmpty());
    f.scoring.release();

    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    QCOMPARE(result->findChild<PlainLabel *>(QStringLiteral("resultMessage"))->text(),
             message.contains(QLatin1String("%1")) ? message.arg(f.cloud.baseUrl()) : message);
    QCOMPARE(f.resultTitleColor(result), green ? QStringLiteral("#01793f") : AppTheme::colors().error.name());
    QVERIFY(!f.view->isSending());
    QVERIFY(f.view->cancelButton()->isEnabled());
    QVERIFY(f.view->backButton()->isEnabled());
    const auto copies = f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata"));
    QCOMPARE(copies.size(), 1);
    const QString device = f.registry().get<DeviceService>().deviceId();
    // The whole body is compared as text, so key order and types count: pilot_number is a JSON
    // number, not a string. The time of sending is a fixed text, which works because the services
    // run on the manual clock. The device id is read from its service because it is not a constant
    // of the test.
    QCOMPARE(QString::fromUtf8(copies.first().body),
             QStringLiteral(R"({"comp_id":"17","comp_uuid":"u-17","pilot_number":12,"serial_id":"AV2-000742",)"
                            R"("round":99,"group":99,"re_flight_no":0,"time":0,"height":0,"landing":0,"gt75m":"Y",)"
                            R"("penalty":-5,"hw_model":"AV V2","fw_version":"4.1.36","motor_time":61,)"
                            R"("takeoff_datetime":"2024-03-04T21:13:20.000","date_sent":"2026-06-01T12:00:00.000",)"
                            R"("mobile_id":")")
                 + device + QStringLiteral(R"(","timekeeper_id":"Eva"})"));
    // Sent only once the result has been read.
    QTest::mouseClick(result, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(result->isVisible());
    QCOMPARE(f.sent, 0);
    f.click(result, "okButton");
    QTRY_COMPARE(f.sent, 1);
    QCOMPARE(f.scoring.requestLines().size(), 1);
}

void TstSendFlightDataView::scoringRefusedSendsNothingToTheCloud()
{
    FormFixture f;
    f.connect();
    FakeScoringServer::Answer refused;
    refused.body = "Round closed";
    f.scoring.answer(refused);
    f.open();
    f.statusApplied();
    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    f.click(f.view, "sendButton");
    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    QCOMPARE(result->findChild<PlainLabel *>(QStringLiteral("resultMessage"))->text(),
             QStringLiteral("Ventelo: Round closed"));
    QCOMPARE(f.resultTitleColor(result), AppTheme::colors().error.name());
    // The landing label "10 m" is turned back into a number and sent with one decimal.
    QVERIFY(f.scoring.query().contains("&LDG=10.0&"));
    f.click(result, "okButton");
    // The first dialog has to be gone before Send is clicked again; otherwise the lookup after the
    // second send could find this one.
    QTRY_VERIFY(!f.dialog("sendResultDialog"));
    QTest::qWait(50);
    QCOMPARE(f.sent, 0);
    QVERIFY(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).isEmpty());
    // The form stays, ready for another go with the same values.
    QVERIFY(f.view->isVisible());
    QCOMPARE(f.view->selectedLanding(), std::optional<QString>(QStringLiteral("10 m")));
    QVERIFY(f.view->sendButton()->isEnabled());
    f.scoring.answer(FakeScoringServer::Answer());
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    f.click(f.view, "sendButton");
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    // query(0) and query(1) are the first and second requests: the refusal changed nothing in what
    // is sent.
    QCOMPARE(f.scoring.query(1), f.scoring.query(0));
    f.click(result, "okButton");
    QTRY_COMPARE(f.sent, 1);
}

void TstSendFlightDataView::hiddenWhileScoring()
{
    FormFixture f;
    f.sendHeld(QStringLiteral("> 15m"));
    // The checks inside sendHeld() return from that helper alone, so the test has to ask whether
    // one of them failed. Going on would use a form that never got as far as sending.
    if (QTest::currentTestFailed())
        return;
    // The flight tab hides the form (and deletes it later).
    f.view->hide();
    f.scoring.release();
    // The score was accepted: its copy still goes to the cloud.
    QTRY_COMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).size(), 1);
    QTest::qWait(100);
    // A hidden form shows no result and does not call back, though the work behind it runs to its
    // end.
    QVERIFY(!f.dialog("sendResultDialog"));
    QCOMPARE(f.sent, 0);
    // The step has ended: its sending flag with it.
    QVERIFY(!f.view->isSending());
    // Deleting the form takes it out of its parent and sets the pointer to null, so the fixture's
    // teardown does not delete it again.
    delete f.view;
}

void TstSendFlightDataView::competitionChangedWhileScoring()
{
    FormFixture f;
    f.sendHeld(QStringLiteral("10 m"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(f.scoring.query().contains("ID=17&") && f.scoring.query().contains("&P=12&"));
    // Another competition chosen meanwhile: pilot 12's score is competition
    // 17's, and so is its copy.
    f.selectCompetition(QStringLiteral("18"), QStringLiteral("u-18"));
    f.scoring.release();
    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    QCOMPARE(result->findChild<PlainLabel *>(QStringLiteral("resultMessage"))->text(),
             QStringLiteral("Data sent successfully"));
    QCOMPARE(f.resultTitleColor(result), QStringLiteral("#01793f"));
    const auto copies = f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata"));
    QCOMPARE(copies.size(), 1);
    QVERIFY2(copies.first().body.startsWith(R"({"comp_id":"17","comp_uuid":"u-17","pilot_number":12,)"),
             copies.first().body.constData());
    f.click(result, "okButton");
    QTRY_COMPARE(f.sent, 1);
}

// While the competition's status loads, round and group say so; a status
// that comes after Send does not change what the form shows for that send.
void TstSendFlightDataView::statusLoadingAndALateStatus()
{
    FormFixture f;
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    FakeCloudServer::Reply status =
        FakeCloudServer::json(R"({"current_round":"5","current_group":"3","max_round":6,"is_open":true})");
    status.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/status"), status);
    f.openWithStatusScripted();
    // The cloud is now holding the status reply, so what follows is seen in the loading state.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.view->roundLoadingSign()->isVisible());
    QVERIFY(f.view->groupLoadingSign()->isVisible());
    QCOMPARE(f.view->roundLoadingSign()->findChild<PlainLabel *>()->text(), QStringLiteral("Loading..."));
    QCOMPARE(f.view->roundBox()->currentText(), QStringLiteral("Next"));
    // Nothing moves when the sign goes.
    const QPoint landingAt = f.view->landingBox()->mapTo(f.view, QPoint());

    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    f.click(f.view, "sendButton");
    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    // The score leaves with Next for both, since the status naming round 5 and group 3 has not
    // arrived.
    QVERIFY(f.scoring.query().contains("&RD=99&GR=99&"));
    QVERIFY(!f.view->roundLoadingSign()->isVisible());
    f.cloud.release();
    // Zero paused replies says that the cloud has let the reply go, not that the form has read it;
    // the short wait after it gives the form time to do so.
    QTRY_VERIFY(f.cloud.pausedReplies() == 0);
    QTest::qWait(50);
    QCOMPARE(f.view->roundBox()->currentText(), QStringLiteral("Next"));
    QCOMPARE(f.view->groupBox()->currentText(), QStringLiteral("Next"));
    QCOMPARE(f.view->landingBox()->currentText(), QStringLiteral("10 m"));
    QCOMPARE(f.view->landingBox()->mapTo(f.view, QPoint()), landingAt);
    f.click(result, "okButton");
    QTRY_COMPARE(f.sent, 1);
}

// From Send until its result is shown, no way leaves the form where the app
// shows it (the flight tab of the main screen): its arrow, Cancel, Escape, the
// mouse's back button, the rail and the bottom bar are held alike. The score
// goes out once and its outcome is always shown; then every way is free.
void TstSendFlightDataView::noWayOutWhileTheScoreIsOnItsWay_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QByteArray>("answer"); // the scoring service's; empty: accepted
    QTest::newRow("the arrow, then accepted") << "arrow" << QByteArray();
    QTest::newRow("Cancel, then refused") << "cancel" << QByteArray("Round closed");
    QTest::newRow("Escape, then refused") << "escape" << QByteArray("Round closed");
    QTest::newRow("the mouse's back button, then accepted") << "mouseBack" << QByteArray();
    QTest::newRow("the main rail, then accepted") << "rail" << QByteArray();
    QTest::newRow("the bottom bar, then refused") << "bar" << QByteArray("Round closed");
}

void TstSendFlightDataView::noWayOutWhileTheScoreIsOnItsWay()
{
    QFETCH(QString, way);
    QFETCH(QByteArray, answer);
    FormFixture f;
    // Set before the main screen is built, so that it comes up in competition mode with the flight
    // tab's send card.
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connect();
    f.cloud.on("POST", QStringLiteral("/api/status"), FakeCloudServer::json(kOpen));
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}"));
    FakeScoringServer::Answer held;
    held.hold = true;
    if (!answer.isEmpty())
        held.body = answer;
    f.scoring.answer(held);
    // The flight tab is real; the other views stand in.
    const MainViewFactory factory = [](MainViewKind kind, const MainViewCallbacks &callbacks,
                                       ServiceRegistry &registry) -> QWidget * {
        if (kind == MainViewKind::flight)
            return createMainView(kind, callbacks, registry);
        // Empty widgets with the real views' object names are enough to switch to, and they start
        // no requests of their own that could disturb the counts.
        auto *standIn = new QWidget;
        standIn->setObjectName(mainViewName(kind));
        return standIn;
    };
    auto *screen = new MainScreen(f.registry(), factory);
    // Kept in the fixture's window, so the fixture's teardown closes its dialogs and destroys it
    // before the services end.
    f.window = std::make_unique<PageStack>(screen);
    f.window->resize(900, 760);
    SnackBarHost::of(f.window.get());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    screen->selectDestination(mainViewIndex(MainViewKind::flight, true));
    QPointer<FlightView> flight = qobject_cast<FlightView *>(screen->currentView());
    QVERIFY(flight);
    auto *sendCard = flight->findChild<QWidget *>(QStringLiteral("secondCard"));
    QTRY_VERIFY(sendCard->isVisible() && sendCard->isEnabled());
    QTest::mouseClick(sendCard, Qt::LeftButton, {}, sendCard->rect().center());
    // The flight tab builds this form itself, with its own callbacks, so the fixture's sent
    // counter plays no part here; the outcome is read from the tab shown at the end.
    QTRY_VERIFY((f.view = flight->findChild<SendFlightDataView *>()) && f.view->isVisible());
    f.statusApplied();
    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    f.click(f.view, "sendButton");
    QTRY_COMPARE(f.scoring.requestLines().size(), 1);
    // The Send button's spinner says why.
    QVERIFY(f.view->sendButton()->isBusy());
    QVERIFY(!screen->rail()->isEnabled());
    QVERIFY(!screen->bottomBar()->isEnabled());

    // Stays enabled while the score is out, which gives Escape and the mouse's back button a place
    // on the form to arrive at.
    QWidget *field = f.view->penaltyField()->lineEdit();
    if (way == "arrow") {
        QTest::mouseClick(f.view->backButton(), Qt::LeftButton);
    } else if (way == "cancel") {
        QTest::mouseClick(f.view->cancelButton(), Qt::LeftButton);
    } else if (way == "escape") {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Escape);
    } else if (way == "mouseBack") {
        QTest::mouseClick(field, Qt::BackButton, {}, field->rect().center());
    } else {
        if (way == "bar") {
            // The bottom bar belongs to the narrow layout: at 900 the screen shows the rail, at
            // 500 it has to switch first, or the clicks would go to a bar that is not in use.
            f.window->resize(500, 760);
            QTRY_VERIFY(!screen->isWide());
        }
        NavigationBase *nav = way == "rail" ? static_cast<NavigationBase *>(screen->rail()) : screen->bottomBar();
        for (int i = 0; i < screen->destinations().size(); ++i) {
            QTest::mouseClick(nav, Qt::LeftButton, {}, nav->itemRect(i).center());
            // Each destination is tried twice, by click and by call. The call does not pass
            // through the disabled bar or rail, so the screen itself has to refuse the change.
            screen->selectDestination(i);
        }
    }
    // Lets anything the attempt has queued take effect before the form is checked. The pointer is
    // tested first, as a way out that worked might have deleted the form.
    QCoreApplication::processEvents();
    QVERIFY(f.view && f.view->isVisible() && f.view->isSending());
    QVERIFY(flight->showsSendForm());
    QCOMPARE(screen->currentKind(), std::optional<MainViewKind>(MainViewKind::flight));

    f.scoring.release();
    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    QCOMPARE(result->findChild<PlainLabel *>(QStringLiteral("resultMessage"))->text(),
             answer.isEmpty() ? QStringLiteral("Data sent successfully") : QStringLiteral("Ventelo: Round closed"));
    QCOMPARE(f.scoring.requestLines().size(), 1);
    // A refused score leaves no copy in the cloud; an accepted one leaves exactly one, however
    // many ways out were tried.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/flightdata")).size(), answer.isEmpty() ? 1 : 0);
    // The outcome is shown: every way is free again.
    QVERIFY(screen->rail()->isEnabled() && screen->bottomBar()->isEnabled());
    QVERIFY(f.view->backButton()->isEnabled() && f.view->cancelButton()->isEnabled());
    f.click(result, "okButton");
    if (answer.isEmpty()) {
        // Accepted: the flight tab goes home.
        QTRY_COMPARE(screen->currentKind(), std::optional<MainViewKind>(MainViewKind::home));
    } else {
        // Refused: the form stays for another go, and Escape leaves it now.
        QTRY_VERIFY(!f.dialog("sendResultDialog"));
        QVERIFY(f.view->isVisible());
        field->setFocus();
        // The same key on the same field that had no effect during the send, which shows that the
        // hold was lifted and not the key ignored.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!flight->showsSendForm());
    }
    QCOMPARE(f.scoring.requestLines().size(), 1);
}

// Send turns off while the score is on its way and a dialog tells the
// outcome: afterwards the keyboard is back on the form, not lost.
void TstSendFlightDataView::keyboardBackAfterARefusedScore()
{
    FormFixture f;
    f.connect();
    FakeScoringServer::Answer refused;
    refused.body = "Round closed";
    // Holding the refusal leaves time to see Send turned off while it has the focus, which is the
    // moment the keyboard could be lost.
    refused.hold = true;
    f.scoring.answer(refused);
    f.open();
    f.window->activateWindow();
    // Qt reports a focus widget just for an active window, so the focus checks below mean nothing
    // until this has passed.
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.statusApplied();
    f.pick(f.view->landingBox(), QStringLiteral("10 m"));
    f.view->sendButton()->setFocus(Qt::TabFocusReason);
    // Pressed from the keyboard, so the focus is on Send itself when the button is disabled.
    QTest::keyClick(f.view->sendButton(), Qt::Key_Space);
    QTRY_COMPARE(f.scoring.requestLines().size(), 1);
    QVERIFY(!f.view->sendButton()->isEnabled());
    f.scoring.release();
    AppDialog *result = nullptr;
    QTRY_VERIFY((result = f.dialog("sendResultDialog")));
    // The key goes to whichever widget has the focus, so this closes the dialog only if the dialog
    // took the focus when it opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!f.dialog("sendResultDialog"));
    // QCOMPARE wants the same type on both sides, hence the cast. The focus returns to Send, so
    // another press of Space would try again.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.view->sendButton()));
    QCOMPARE(f.sent, 0);
}

// Supplies main() with a QApplication, which the widgets need. The class with its Q_OBJECT is
// declared in this source file, so the moc output has to be included below it.
QTEST_MAIN(TstSendFlightDataView)
#include "tst_send_flight_data_view.moc"
