// Pictures of the screens whose look the kit decides (radio rows, scroll bars,
// drop-down lists, focus, the flights list's badges, dialogs, the pilot card),
// in both themes, opened the way the app opens them. The whole screen is
// grabbed, so that lists that open in windows of their own show too. Needs an
// X server: set ALTROVA_FINISH_GRABS to a folder and run on the xcb platform.
#include "support/competition_ui_fixture.h"

#include "app/altrova_app.h"
#include "screens/main_screen.h"
#include "services/debug_log_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/theme_service.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "views/competition/send_flight_data_view.h"
#include "views/firmware/firmware_zip.h"
#include "widgets/app_theme.h"
#include "widgets/drop_down.h"
#include "widgets/text_field.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

namespace {
// Saves the whole primary screen as a PNG under the given name, replacing an earlier picture of
// that name. The folder is made if it is missing. A failed save marks the row as failed but
// returns only from this function, so the caller still closes its lists and dialogs.
void grabScreen(const QString &name)
{
    // Gives repaints and short animations time to end before the picture is taken.
    QTest::qWait(250);
    const QString dir = qEnvironmentVariable("ALTROVA_FINISH_GRABS");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    // Window 0 stands for the whole screen, which is what brings popups and dialogs with windows
    // of their own into the picture.
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    qInfo("saved %s", qPrintable(path));
}

// Finds a descendant by its object name, hidden or not, and gives null when there is none. Callers
// that need it on the screen wait for isVisible() as well.
QWidget *named(QWidget *in, const char *name)
{
    return in->findChild<QWidget *>(QString::fromLatin1(name));
}

// Four flights whose numbers have 1, 4, 5 and 6 digits (7, 1310, 13105, 131057), so the list shows
// narrow and wide numbers together. The first two have comp_num 4, the last two 5.
const QByteArray kRecords = "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                            "takeoff_localsecs;Firm_ver;task_num;comp_num\n"
                            "7;5;3;812;1000;31000;1709579600;5123;1;4\n"
                            "1310;6;42;1234;10000;41300;1709579700;5123;2;4\n"
                            "13105;7;12;1022;10000;40000;1709579800;5123;1;5\n"
                            "131057;4;2;999;10000;38000;1709579900;4100;1;5\n";
} // namespace

class FinishGrabs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void scene_data();
    void scene();
};

// A skip in initTestCase skips the whole test, so an ordinary test run without the folder takes no
// pictures and does not fail.
void FinishGrabs::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("ALTROVA_FINISH_GRABS"))
        QSKIP("set ALTROVA_FINISH_GRABS to a folder (and run on an X server) to take the pictures");
    // Installed once, before the first scene builds an app.
    DebugLog::instance().installGlobalCapture();
}

// Makes a light and a dark row for each scene: 22 scenes give 44 rows. The row's name, such as
// "usb-view-dark", is also the name of its picture.
void FinishGrabs::scene_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("what");
    // A comma-separated list of scenes to take, all of them when it is unset.
    // "flight-cards,usb-view" gives 4 rows. Names are compared whole and without trimming, so a
    // space after the comma would keep a scene from matching.
    const QString only = qEnvironmentVariable("ALTROVA_FINISH_ONLY");
    // The beginnings and endings of these names steer scene(): "-de" picks the language, "hover"
    // and "focus" the pointer and the focus, and the first word the setup. Renaming one can change
    // what its picture shows.
    for (const char *what : {"pilot-dialog", "settings-scroll", "send-round-list", "settings-language-list",
                             "maintenance-tab-click", "maintenance-tab-keyboard", "flights-list", "flights-list-de",
                             "zip-password-dialog", "debug-log-save", "card-competition", "card-pilot-mode",
                             "card-competition-hover", "flight-cards", "maintenance-cards-hover", "maintenance-cards-focus",
                             "maintenance-tile-focus", "maintenance-wifi-form", "settings-tiles", "settings-tile-hover",
                             "competition-view", "usb-view"}) {
        if (!only.isEmpty() && !only.split(u',').contains(QString::fromLatin1(what)))
            continue;
        for (const bool dark : {false, true}) {
            const QString tag = QStringLiteral("%1-%2").arg(QLatin1String(what), dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QTest::newRow(qPrintable(tag)) << dark << QString::fromLatin1(what);
        }
    }
}

// Runs in three stages: settings and server replies first, then the app and its window, then the
// branch for this scene, which goes to the view, waits for its widgets and takes the picture. The
// final lines close what a branch left open.
void FinishGrabs::scene()
{
    QFETCH(bool, dark);
    QFETCH(QString, what);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    CompetitionUiFixture f;
    SettingsService &settings = f.settings();
    blockingWait(f.registry().get<DeviceService>().init());
    auto &theme = f.registry().get<ThemeService>();
    waitLoaded(theme);
    // Theme and language are stored before the app is built, so it starts in them.
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = f.registry().get<LocaleService>();
    waitLoaded(locale);
    blockingWait(locale.setLocale(what.endsWith(QLatin1String("-de")) ? QStringLiteral("de") : QStringLiteral("en")));

    // True for the pilot dialog, the send form, both card-competition scenes and the competition
    // view. "card-pilot-mode" is not among them: it gets a competition below but the mode is not
    // switched on.
    const bool competition = what.startsWith(QLatin1String("pilot")) || what.startsWith(QLatin1String("send"))
        || what.startsWith(QLatin1String("card-competition")) || what == QLatin1String("competition-view");
    if (competition) {
        blockingWait(settings.updateJudgeName(QStringLiteral("Ada Lovelace")));
        blockingWait(settings.updateCompetitionMode(true));
    }
    if (competition || what.startsWith(QLatin1String("card")))
        f.selectCompetition(QStringLiteral("1742"), QStringLiteral("u-17"));
    // The current round 3 given here is what the send form is later expected to have selected.
    f.cloud.on("POST", QStringLiteral("/api/status"),
               FakeCloudServer::json(R"({"current_round":"3","current_group":"2","max_round":6,"max_group":4,"is_open":true,"landing_points":["2.5","5","10"]})"));
    f.logger.on(QStringLiteral("FLT_records.txt"), FakeLoggerHttp::text(kRecords));

    AltrovaApp app(f.registry());
    // Ends a running theme change at once, so that no picture shows colours halfway between the
    // two themes.
    app.theme().finishTransition();
    // The lower window leaves the settings less room than they need, so their scroll bar shows.
    const int height = what == QLatin1String("settings-scroll") ? 560 : 860;
    // Placed at the screen's origin, since the picture is of the screen and not of the window.
    app.window()->setGeometry(0, 0, 1380, height);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    QWidget *window = app.window();
    // Focus shows only in the active window.
    window->activateWindow();
    // Only a warning: scenes that do not depend on the focus are still worth taking.
    if (!QTest::qWaitForWindowActive(window))
        qWarning("the window is not active: focus does not show");
    QTest::qWait(100);
    // The home view's search clears the device data: the logger connects once another view shows.
    const auto connectLogger = [&] {
        f.connectLogger("AV2-000742", "FLTnum;flight_mins;flight_secs;F5J_height;take_off_millis;throttle_shut_millis;"
                                      "takeoff_localsecs;Firm_ver\n27;6;42;1234;10000;41300;1709579600;5123\n");
    };

    if (what == QLatin1String("pilot-dialog")) {
        // The view is changed first and the logger connected after it; the other scenes that
        // connect a logger keep the same order.
        app.mainScreen()->selectDestination(1);
        connectLogger();
        // None of the three pilots has the model AV2-000742 of the connected logger, so it belongs
        // to nobody yet. The three entries are also the three rows counted below.
        f.api().setPilotsList(f.pilotsOf(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-1"]},
                                            {"FirstName":"Luca","LastName":"Rossi","pilot_number":"4","models":[]},
                                            {"FirstName":"Mia","LastName":"Schulz","pilot_number":"31","models":[]}])"),
                              settings.competitionId());
        QTRY_VERIFY(named(window, "pilotCompetitionCard"));
        QTest::mouseClick(named(window, "pilotCompetitionCard"), Qt::LeftButton);
        QTRY_VERIFY(named(window, "pilotAssignmentDialog"));
        const auto rows = window->findChildren<QWidget *>(QStringLiteral("pilotRow"));
        // Checked before rows[1] is used, so a missing row fails the test instead of reading past
        // the end of the list.
        QVERIFY(rows.size() == 3);
        QTest::mouseClick(rows[1], Qt::LeftButton);
        grabScreen(tag);
    } else if (what == QLatin1String("settings-scroll")) {
        app.mainScreen()->selectDestination(5);
        auto *scroll = window->findChild<QScrollArea *>();
        // Only makes sure that there is a scroll area; the picture shows it unscrolled.
        QVERIFY(scroll);
        grabScreen(tag);
    } else if (what == QLatin1String("send-round-list")) {
        app.mainScreen()->selectDestination(1);
        connectLogger();
        blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), settings));
        f.api().setPilotsList(f.pilotsOf(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])"),
                                  settings.competitionId());
        // Asked again after the list is set: only now does it have a pilot with the logger's model
        // AV2-000742.
        blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), settings));
        QWidget *send = nullptr;
        // A click on a disabled card does nothing, so being found is not enough.
        QTRY_VERIFY((send = named(window, "secondCard")) && send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
        SendFlightDataView *form = nullptr;
        QTRY_VERIFY((form = window->findChild<SendFlightDataView *>()));
        // Waits until the status reply has been taken in, so that the list opens with round 3
        // chosen.
        QTRY_COMPARE(form->selectedRound(), QStringLiteral("3"));
        auto *round = window->findChild<DropDown *>(QStringLiteral("roundBox"));
        QTest::mouseClick(round, Qt::LeftButton);
        QTRY_VERIFY(round->view()->isVisible());
        QTest::qWait(150);
        QAbstractItemView *view = round->view();
        // Puts the pointer on the second entry, index 1, so that a hovered row shows in the open
        // list.
        QTest::mouseMove(view->viewport(), view->visualRect(round->model()->index(1, 0)).center());
        QTest::qWait(100);
        grabScreen(tag);
        // The list is a popup window of its own and is closed before the next row begins.
        round->hidePopup();
    } else if (what == QLatin1String("settings-language-list")) {
        app.mainScreen()->selectDestination(5);
        auto *language = window->findChild<DropDown *>(QStringLiteral("languageDropDown"));
        QTest::mouseClick(language, Qt::LeftButton);
        QTRY_VERIFY(language->view()->isVisible());
        QTest::qWait(150);
        QAbstractItemView *view = language->view();
        // Index 3 is the fourth entry. The index has to exist, or the rectangle is empty and no
        // row is hovered.
        QTest::mouseMove(view->viewport(), view->visualRect(language->model()->index(3, 0)).center());
        QTest::qWait(100);
        grabScreen(tag);
        language->hidePopup();
    } else if (what.startsWith(QLatin1String("maintenance-tab"))) {
        // This branch has to stand before the one for "maintenance-", which these two names would
        // match as well.
        app.mainScreen()->selectDestination(3);
        QWidget *tabs = nullptr;
        QTRY_VERIFY((tabs = named(window, "maintenanceTabs")));
        // The tab is hit by its position, at three quarters of the bar's width: in a bar 800 wide
        // the click lands at x = 600.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() * 3 / 4, tabs->height() / 2));
        QTest::qWait(100);
        if (what.endsWith(QLatin1String("keyboard"))) {
            // Away and back by the keyboard: the focus now shows.
            tabs->clearFocus();
            // A widget that already has the focus gets no new focus event, which is why it is
            // cleared first. The reason given tells the widget that the keyboard brought the
            // focus.
            tabs->setFocus(Qt::TabFocusReason);
            QTest::qWait(50);
        }
        // Moves the pointer to the lower left corner, away from the tabs, so that no hover mixes
        // with the look of the chosen tab.
        QTest::mouseMove(window, QPoint(5, window->height() - 5));
        grabScreen(tag);
    } else if (what.startsWith(QLatin1String("flights-list"))) {
        app.mainScreen()->selectDestination(2);
        connectLogger();
        // Leaves the view and comes back, so that it is entered again with the logger connected.
        app.mainScreen()->selectDestination(1);
        app.mainScreen()->selectDestination(2);
        QTRY_VERIFY(named(window, "flightList") && named(window, "flightList")->isVisible());
        grabScreen(tag);
    } else if (what == QLatin1String("zip-password-dialog")) {
        app.mainScreen()->selectDestination(3);
        // Not waited for, since the answer comes only when the dialog closes and the test itself
        // has to type into it. The variable lives until the dialog has been closed at the end of
        // this branch.
        auto asking = BetaZipPasswordDialog::ask(app.mainScreen(), QString(), QString());
        QTRY_VERIFY(window->findChild<BetaZipPasswordDialog *>());
        QTest::keyClicks(window->findChild<BetaZipPasswordDialog *>()->field()->lineEdit(), QStringLiteral("secret"));
        grabScreen(tag);
        closeOpenDialogs(window);
    } else if (what == QLatin1String("debug-log-save")) {
        app.mainScreen()->selectDestination(5);
        QWidget *tile = named(window, "shareDebugLogTile");
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(40, tile->height() / 2));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QFileDialog *>()));
        QTRY_VERIFY(dialog->isVisible());
        // Tells the reader of the run's output which folder the dialog in the picture shows.
        qInfo("save dialog starts in %s", qPrintable(dialog->directory().absolutePath()));
        grabScreen(tag);
        // Closes the dialog without choosing a file.
        dialog->reject();
    } else if (what.startsWith(QLatin1String("card"))) {
        app.mainScreen()->selectDestination(1);
        connectLogger();
        // "card-pilot-mode" skips this, so its card is shown without a pilots list.
        if (competition) {
            f.api().setPilotsList(f.pilotsOf(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])"),
                                  settings.competitionId());
            blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), settings));
        }
        QTRY_VERIFY(named(window, "pilotCompetitionCard"));
        if (what.endsWith(QLatin1String("hover"))) {
            QWidget *card = named(window, "pilotCompetitionCard");
            QTest::mouseMove(card, card->rect().center());
        }
        grabScreen(tag);
    } else if (what == QLatin1String("flight-cards")) {
        app.mainScreen()->selectDestination(1);
        connectLogger();
        QWidget *plot = nullptr;
        QTRY_VERIFY((plot = named(window, "plotCard")) && plot->isVisible());
        QTest::mouseMove(plot, plot->rect().center());
        grabScreen(tag);
    } else if (what.startsWith(QLatin1String("maintenance-"))) {
        app.mainScreen()->selectDestination(3);
        QWidget *header = nullptr;
        QTRY_VERIFY((header = named(window, "expandHeader")) && header->isVisible());
        // Opens the section under the header; the tiles used below are looked up after it.
        QTest::mouseClick(header, Qt::LeftButton);
        QTest::qWait(50);
        const auto tile = [&](const char *name) { return named(window, name); };
        if (what.endsWith(QLatin1String("hover"))) {
            QWidget *card = named(window, "downloadFlightDataCard");
            QTest::mouseMove(card, card->rect().center());
        } else if (what.endsWith(QLatin1String("cards-focus"))) {
            // The focus is on this card while the pointer rests on the header, so the focus look
            // is not mixed with a hover on the same card.
            named(window, "deviceConfigurationCard")->setFocus(Qt::TabFocusReason);
            QTest::mouseMove(header, header->rect().center());
        } else if (what.endsWith(QLatin1String("tile-focus"))) {
            tile("checkFirmwareTile")->setFocus(Qt::TabFocusReason);
            // The pointer goes to another tile, which puts a focused and a hovered tile side by
            // side in one picture.
            QTest::mouseMove(tile("migrateTile"), tile("migrateTile")->rect().center());
        } else if (what.endsWith(QLatin1String("wifi-form"))) {
            QTest::mouseClick(named(window, "deviceConfigurationCard"), Qt::LeftButton);
            QTest::qWait(300);
        }
        grabScreen(tag);
    } else if (what.startsWith(QLatin1String("settings-tile"))) {
        app.mainScreen()->selectDestination(5);
        QWidget *tile = nullptr;
        QTRY_VERIFY((tile = named(window, "shareDebugLogTile")) && tile->isVisible());
        // "settings-tiles" has no "hover" at its end and so shows the tile with keyboard focus.
        if (what.endsWith(QLatin1String("hover")))
            QTest::mouseMove(tile, tile->rect().center());
        else
            tile->setFocus(Qt::TabFocusReason);
        grabScreen(tag);
    } else if (what == QLatin1String("competition-view")) {
        // The same destination shows the flights list in the scenes without competition mode; here
        // the mode was switched on above.
        app.mainScreen()->selectDestination(2);
        QTest::qWait(500);
        grabScreen(tag);
    } else if (what == QLatin1String("usb-view")) {
        app.mainScreen()->selectDestination(4);
        QTest::qWait(1500);
        grabScreen(tag);
    }
    // The pilot dialog, for one, is still open here. It has to close while the app and the fixture
    // exist, and the short wait after it lets the events of closing run.
    closeOpenDialogs(window);
    QTest::qWait(50);
}

QTEST_MAIN(FinishGrabs)
#include "tst_finish_grabs.moc"
