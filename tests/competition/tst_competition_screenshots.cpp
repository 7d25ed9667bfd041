// Renders the competition screens in both themes and saves the pictures under
// the build folder, for a look by eye.
#include "support/screenshot.h"
#include "support/competition_ui_fixture.h"

#include "app/altrova_app.h"
#include "screens/main_screen.h"
#include "screens/pilot_competition_card.h"
#include "services/prefs/device_service.h"
#include "services/prefs/theme_service.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "views/competition/send_flight_data_view.h"
#include "widgets/drop_down.h"
#include "widgets/text_field.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace {
// The short wait lets layout and painting finish before the window is grabbed. A failed check here
// ends just this function; the caller goes on to release its replies and close its dialogs.
void save(QWidget *window)
{
    QTest::qWait(80);
    QVERIFY(saveScreenshot(window, QStringLiteral(ALTROVA_SCREENSHOT_DIR)));
}

// A widget of that name is shown in the window.
bool shownIn(const QWidget *window, const char *name)
{
    // Goes through all the widgets of that name, since a hidden one may come first and existing is
    // not the same as being seen.
    for (const QWidget *w : window->findChildren<QWidget *>(QString::fromLatin1(name)))
        if (w->isVisible())
            return true;
    return false;
}
} // namespace

// Each row brings the real widgets into one state, waits until that state is reached, saves the
// picture and then lets held replies go. States that pass quickly, such as loading or sending, are
// kept still by a fake server that holds its answer back.
class CompetitionScreenshots : public QObject {
    Q_OBJECT
private slots:
    void screen_data();
    void screen();
    void pilots_data();
    void pilots();
};

// Eleven states in two themes make 22 rows, with names such as competition-list-dark.
void CompetitionScreenshots::screen_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("what");
    for (const bool dark : {false, true}) {
        for (const char *what : {"list", "code", "error", "loading", "empty", "active", "assign", "send", "status", "sending", "result"}) {
            const QString tag = QStringLiteral("competition-%1-%2").arg(QLatin1String(what),
                                                                        dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTest::newRow(qPrintable(tag)) << dark << QString::fromLatin1(what);
        }
    }
}

// Sets up the servers, the settings and the logger before any widget exists, as the widgets start
// asking when they are shown. The flight states show the form alone and return early; the others
// run the whole app.
void CompetitionScreenshots::screen()
{
    QFETCH(bool, dark);
    QFETCH(QString, what);
    CompetitionUiFixture f;
    SettingsService &settings = f.settings();
    f.judgeInCompetitionMode(dark);
    const bool statusLoads = what == QLatin1String("status");
    const bool onFlight = what == QLatin1String("send") || statusLoads || what == QLatin1String("sending")
                          || what == QLatin1String("result");
    // These states need a chosen competition; without one the competition screen offers the list,
    // which is what the remaining ones show.
    if (what == QLatin1String("active") || onFlight)
        f.selectCompetition(QStringLiteral("1742"), QStringLiteral("u-17"));
    FakeCloudServer::Reply list = FakeCloudServer::json(
        what == QLatin1String("empty")
            ? QByteArray("[]")
            : QByteArray(R"([{"id":"31","name":"F5J Spring Cup 2026 - Northern Thermal League, second round with a long name","location":"Lucca","date":"2026-04-12"},
                      {"id":"32","name":"ALES Open","location":"Gorizia","date":"2026-05-01"},
                      {"id":"33","name":"F3K Winter Trophy","location":"Bled","date":"2026-01-20"}])"),
        what == QLatin1String("error") ? 500 : 200);
    // Held until the release after the picture, so the screen stays in its loading state.
    if (what == QLatin1String("loading"))
        list.pauses = {0};
    f.cloud.on("GET", QStringLiteral("/api/list"), list);
    FakeCloudServer::Reply status = FakeCloudServer::json(
        R"({"current_round":"3","current_group":"2","max_round":6,"max_group":4,"is_open":true,"landing_points":["2.5","5","10"]})");
    if (statusLoads)
        status.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/status"), status);
    f.cloud.on("POST", QStringLiteral("/api/flightdata"), FakeCloudServer::json("{}", 500));
    FakeScoringServer::Answer held;
    // Just the sending picture needs the scoring server to hold its answer; in the result state
    // the answer comes and the dialog opens.
    held.hold = what == QLatin1String("sending");
    f.scoring.answer(held);
    // One flight whose motor ran from 10000 to 41300 ms, which is 31300 ms and counts as 32 s in a
    // score.
    f.connectLogger("AV2-000742", "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                                  "takeoff_localsecs;Firm_ver\n27;6;42;1234;10000;41300;1709579600;5123\n");
    const QByteArray pilots = R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-1"]},
                                  {"FirstName":"Luca","LastName":"Rossi","pilot_number":"4","models":[]},
                                  {"FirstName":"Mia","LastName":"Schulz","pilot_number":"31","models":[]}])";
    // For the assignment no pilot has the connected logger, so there is something to assign; in
    // the other states pilot 12 has it.
    f.api().setPilotsList(f.pilotsOf(what == QLatin1String("assign") ? pilots
                                                                     : QByteArray(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])")),
                          settings.competitionId());
    // Left out for the assignment, whose logger has no pilot to look up.
    if (what != QLatin1String("assign"))
        blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), settings));

    if (onFlight) {
        // The form as the flight tab shows it; a whole window would start on the home
        // screen, whose device search clears the logger.
        auto *form = f.show(new SendFlightDataView(f.registry(), [] {}, [] {}), 1000, 780);
        // In the status state the held reply is the sign that the form is asking; in the others
        // round 3 from the reply shows that the form is filled.
        if (statusLoads)
            QTRY_COMPARE(f.cloud.pausedReplies(), 1);
        else
            QTRY_COMPARE(form->selectedRound(), QStringLiteral("3"));
        // The time comes from the logger's flight and arrives on its own, so it is waited for
        // before a picture or a send.
        QTRY_VERIFY(!form->timeField()->lineEdit()->text().isEmpty());
        if (what != QLatin1String("send") && !statusLoads) {
            const int index = form->landingBox()->findText(QStringLiteral("5 m"));
            form->landingBox()->setCurrentIndex(index);
            // Setting the index from code does not emit activated, which a combo box sends for a
            // user's pick, so the pick is signalled by hand.
            emit form->landingBox()->activated(index);
            QTest::mouseClick(form->sendButton(), Qt::LeftButton);
            // Sending is caught once the request has arrived and its answer is held; the result
            // once its dialog exists.
            if (what == QLatin1String("sending"))
                QTRY_COMPARE(f.scoring.requestLines().size(), 1);
            else
                QTRY_VERIFY(f.window->findChild<AppDialog *>(QStringLiteral("sendResultDialog")));
        }
        save(f.window.get());
        // After the picture, so that no reply is still held when the form and the fixture are
        // destroyed.
        f.scoring.release();
        f.cloud.release();
        return;
    }

    AltrovaApp app(f.registry());
    // Ends the change of theme at once, so that no picture shows colours halfway between two
    // themes.
    app.theme().finishTransition();
    app.window()->resize(1100, 780);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    if (what == QLatin1String("assign")) {
        // Opened directly over the app's window, without going through a choice of competition
        // first.
        PilotAssignmentDialog::show(app.window(), QStringLiteral("AV2-000742"), f.api(), f.nimbra(), settings);
    } else {
        // The competition screen, where the row, the error and the empty label waited for below
        // are found.
        app.mainScreen()->selectDestination(2);
        if (what == QLatin1String("list") || what == QLatin1String("code"))
            QTRY_VERIFY(app.window()->findChild<QWidget *>(QStringLiteral("competitionRow")));
        if (what == QLatin1String("code")) {
            QWidget *row = app.window()->findChild<QWidget *>(QStringLiteral("competitionRow"));
            // Clicks near the row's upper left corner instead of its centre.
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
            QTRY_VERIFY(app.window()->findChild<AppDialog *>(QStringLiteral("competitionCodeDialog")));
            // The keys go to the inner line edit, as the text field is a widget around it.
            QTest::keyClicks(app.window()->findChild<TextField *>(QStringLiteral("competitionCodeField"))->lineEdit(),
                             QStringLiteral("K7-2026"));
        }
        // The label is checked for being visible, since it may exist hidden while the load is
        // still running.
        if (what == QLatin1String("error"))
            QTRY_VERIFY(shownIn(app.window(), "competitionsError"));
        if (what == QLatin1String("loading"))
            QTRY_COMPARE(f.cloud.pausedReplies(), 1);
        if (what == QLatin1String("empty"))
            QTRY_VERIFY(shownIn(app.window(), "noCompetitionsLabel"));
    }
    save(app.window());
    f.cloud.release();
    // Open dialogs are closed before the app and the services they were given go out of scope; the
    // short wait lets the closing run.
    closeOpenDialogs(app.window());
    QTest::qWait(20);
}

// The card, the form and the assignment dialog while the chosen
// competition's pilots load, and after their load failed.
void CompetitionScreenshots::pilots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("what");
    for (const bool dark : {false, true}) {
        for (const char *state : {"loading", "failed", "assigned"}) {
            for (const char *what : {"card", "form", "dialog"}) {
                // With the pilot assigned just the dialog is drawn, so each theme has seven rows:
                // three each for loading and failed, and one for assigned.
                if (QLatin1String(state) == QLatin1String("assigned") && QLatin1String(what) != QLatin1String("dialog"))
                    continue;
                const QString tag = QStringLiteral("pilots-%1-%2-%3")
                                        .arg(QLatin1String(state), QLatin1String(what),
                                             dark ? QStringLiteral("dark") : QStringLiteral("light"));
                QTest::newRow(qPrintable(tag)) << dark << QString::fromLatin1(state) << QString::fromLatin1(what);
            }
        }
    }
}

// Brings the pilots' load into the wanted state first and draws afterwards. The form starts the
// load itself, while in the whole app the home view does.
void CompetitionScreenshots::pilots()
{
    QFETCH(bool, dark);
    QFETCH(QString, state);
    QFETCH(QString, what);
    CompetitionUiFixture f;
    f.judgeInCompetitionMode(dark);
    f.selectCompetition(QStringLiteral("1742"), QStringLiteral("u-17"));
    const bool failed = state == QLatin1String("failed");
    const bool assigned = state == QLatin1String("assigned");
    // The loading state also gets an empty list as its body, but the pause below keeps it from
    // arriving before the picture.
    FakeCloudServer::Reply pilots = FakeCloudServer::json(
        failed ? QByteArray("{}")
               : assigned ? QByteArray(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])")
                          : QByteArray("[]"),
        failed ? 500 : 200);
    if (!failed && !assigned)
        pilots.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), pilots);
    f.cloud.on("POST", QStringLiteral("/api/status"),
               FakeCloudServer::json(R"({"current_round":"3","current_group":"2","max_round":6,"max_group":4,"is_open":true})"));
    f.cloud.on("GET", QStringLiteral("/api/listFw"), FakeCloudServer::json("[]"));
    const QByteArray lastFlight = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                                  "takeoff_localsecs;Firm_ver\n27;6;42;1234;10000;41300;1709579600;5123\n";
    // Waits for the sign of each state: the service's own state for failed and present, and a held
    // reply for loading, where the service has nothing to show yet. A check that fails in here
    // leaves just the lambda.
    const auto settled = [&] {
        if (failed)
            QTRY_COMPARE(f.api().pilotsState(f.settings().competitionId()), ApiService::PilotsState::failed);
        else if (assigned)
            QTRY_COMPARE(f.api().pilotsState(f.settings().competitionId()), ApiService::PilotsState::present);
        else
            QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    };

    if (what == QLatin1String("form")) {
        f.connectLogger("AV2-000742", lastFlight);
        // Without the home view nothing else asks for the pilots, so the test does; the logger is
        // connected first.
        f.api().loadPilots(f.nimbra(), f.settings(), ApiService::PilotsFetch::fresh);
        settled();
        auto *form = f.show(new SendFlightDataView(f.registry(), [] {}, [] {}), 1000, 780);
        QTRY_COMPARE(form->selectedRound(), QStringLiteral("3"));
        // The note has to be up in both states the form is drawn in, loading and failed.
        QTRY_VERIFY(form->pilotsNote()->isVisible());
        QTest::qWait(50);
        save(f.window.get());
        f.cloud.release();
        return;
    }

    AltrovaApp app(f.registry());
    app.theme().finishTransition();
    app.window()->resize(1100, 780);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    // The home view's search asks for the pilots; the flight view shows the card.
    settled();
    // Leaves the home view before the logger is connected, because the device search there clears
    // the logger and the card would lose its pilot and flight.
    app.mainScreen()->selectDestination(1);
    f.connectLogger("AV2-000742", lastFlight);
    // The card may not exist yet when this is first tried, so the pointer is tested before its
    // visibility.
    QTRY_VERIFY(app.mainScreen()->card() && app.mainScreen()->card()->isVisible());
    if (what == QLatin1String("dialog"))
        PilotAssignmentDialog::show(app.window(), QStringLiteral("AV2-000742"), f.api(), f.nimbra(), f.settings());
    save(app.window());
    // Lets the held pilots reply go after the picture, so the load can end before the app and the
    // services are destroyed.
    f.cloud.release();
    closeOpenDialogs(app.window());
    QTest::qWait(20);
}

QTEST_MAIN(CompetitionScreenshots)
#include "tst_competition_screenshots.moc"
