// The settings screen on real services over a temporary preferences file.
#include "fakes/fake_cloud_server.h"
#include "fakes/manual_clock.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"
#include "support/window_dialogs.h"
#include "support/stored_prefs.h"

#include "app/altrova_app.h"
#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "services/cloud/firmware_update_check.h"
#include "services/cloud/nimbra_service.h"
#include "services/debug_log_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "support/blocking_wait.h"
#include "views/settings/settings_dialogs.h"
#include "views/settings/settings_tile.h"
#include "views/settings/settings_view.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/drop_down.h"
#include "widgets/navigation.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/toggle_switch.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace {

// Handed to the view as the expected beta phrase, so the tests can type the right one. They also
// search the log for it.
const QString kPhrase = QStringLiteral("testphras");

// Stands in for the cloud's firmware check: counts the checks and what they saw.
class FakeFirmwareCheck : public FirmwareUpdateCheck {
public:
    int calls = 0;
    // Read from the settings at the moment of the call. It stays false if the check runs before
    // the new setting has taken effect, which makes a wrong order visible.
    bool betaAllowedAtCall = false;

    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &settings) override
    {
        ++calls;
        betaAllowedAtCall = settings.allowBetaFirmware();
        co_return QStringLiteral("Actualizado");
    }
};

// The tests fill this with designated initialisers, which must follow the order of the fields
// here.
struct FixtureOptions {
    // When false, the view is built while the stored values are still being read.
    bool waitForLoad = true;
    // Else the registry's cloud client runs the check.
    bool fakeFirmwareCheck = true;
    // Else the toolkit's save dialog asks.
    bool scriptedSaveDialog = true;
};

// A window holding the settings view, with the test's seams.
struct SettingsFixture {
    // The order of the members matters. They are destroyed from the last to the first, so the
    // window and its view go before the save path, the fake check and the services that the view
    // uses.
    ShellRegistry shell;
    FakeFirmwareCheck firmware;
    // What the save dialog answers; none: cancelled.
    std::optional<QString> savePath;
    // Shows whether the view asked at all: an empty log must leave it at 0, and a second save must
    // raise it to 2.
    int savePrompts = 0;
    QString suggestedName;
    std::unique_ptr<QWidget> window;
    // The window owns the view. This pointer becomes null when the view is deleted, so a test may
    // delete it early without a second deletion later.
    QPointer<SettingsView> view;

    // prepare runs on the store before the services read it.
    explicit SettingsFixture(const std::function<void(PreferencesStore &)> &prepare = {}, FixtureOptions options = {})
    {
        if (prepare)
            prepare(*shell.store);
        if (options.waitForLoad) {
            shell.loadedSettings();
            waitLoaded(theme());
            waitLoaded(locale());
        }
        window = std::make_unique<QWidget>();
        window->resize(1000, 900);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SettingsViewSeams seams;
        seams.betaPassphrase = kPhrase;
        if (options.fakeFirmwareCheck)
            seams.firmwareCheck = &firmware;
        // The answer is read when the dialog is asked for, not when the view is built, so a test
        // can set savePath after the fixture exists. The function points back to the fixture,
        // which therefore has to stay where it is.
        if (options.scriptedSaveDialog)
            seams.pickSavePath = [this](QWidget *, QString name, QString) -> QCoro::Task<std::optional<QString>> {
                ++savePrompts;
                suggestedName = name;
                co_return savePath;
            };
        // The view gets its seams when it is built, so they must be complete by now.
        view = new SettingsView(shell.registry, seams);
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        // Only a warning: a test that really needs the exposed window fails at its own checks.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
    }

    template <class S>
    static void waitLoaded(S &service)
    {
        if (!QTest::qWaitFor([&] { return service.isLoaded(); }, 2000))
            qWarning("a service did not load");
    }

    SettingsService &settings() { return shell.registry.get<SettingsService>(); }
    ThemeService &theme() { return shell.registry.get<ThemeService>(); }
    LocaleService &locale() { return shell.registry.get<LocaleService>(); }

    AppDialog *dialog(const QString &name) const { return visibleDialog(window.get(), name); }
    int openDialogs() const { return openDialogCount(window.get()); }
    SnackBarHost *snack() const { return SnackBarHost::of(window.get()); }

    // Waits for one answer of the store: every write issued before it, and
    // whatever its answer led to, has happened by then.
    void settle() { blockingWait(shell.store->getString(QStringLiteral("settle"))); }
};

// Gives null when there is no dialog or no button of that name in it.
AppButton *button(QWidget *dialog, const char *name)
{
    return dialog ? dialog->findChild<AppButton *>(QString::fromLatin1(name)) : nullptr;
}

// The name belongs to the whole text field, while typing needs the line edit inside it. Null when
// either the dialog or the field is absent.
QLineEdit *field(QWidget *dialog, const char *name)
{
    auto *f = dialog ? dialog->findChild<TextField *>(QString::fromLatin1(name)) : nullptr;
    return f ? f->lineEdit() : nullptr;
}

} // namespace

// Each test builds its own services and window. Most steps go one of two ways: a value changed in
// a service must appear in the view, or a click must reach the service and then the store. Since
// the store answers later, a change is awaited with the QTRY macros. The absence of a change is
// checked after settle(), when a wrong write would have arrived.
class SettingsViewTest : public QObject {
    Q_OBJECT
private slots:
    // The log is shared by the whole process, so lines left by an earlier row would break the row
    // that needs an empty one.
    void init() { DebugLog::instance().resetForTests(); }

    void layoutFollowsTheServices_data();
    void layoutFollowsTheServices();
    void languageEntriesInOrder();
    void switchShowsTheServiceNotTheClick();

    void competitionOffShowsNoDialog();
    void competitionWarningRefused();
    void competitionOnAfterJudgeName_data();
    void competitionOnAfterJudgeName();

    void betaWrongPhraseKeepsDialogOpen_data();
    void betaWrongPhraseKeepsDialogOpen();
    void betaEnterConfirmsNothing();
    void betaRightPhraseThenDisclaimer_data();
    void betaRightPhraseThenDisclaimer();
    void betaOnChecksEveryVariantWithTheCloud();
    void betaOffNeedsNoDialog();

    void viewGoneWhileDialogOpen_data();
    void viewGoneWhileDialogOpen();

    void urlFieldsByMode_data();
    void urlFieldsByMode();
    void urlFieldUpdatesOnEveryKeystroke_data();
    void urlFieldUpdatesOnEveryKeystroke();
    void urlFieldsTakeStoredValuesArrivingLater();

    void shareDebugLog_data();
    void shareDebugLog();

    void shareDebugLogThroughTheSaveDialog();
    void insideMainScreen();
    void keepsItsPlaceWhenShownAgain();
    void screenshots_data();
    void screenshots();
};

void SettingsViewTest::layoutFollowsTheServices_data()
{
    QTest::addColumn<QString>("storedTheme");
    QTest::addColumn<bool>("competition");
    QTest::addColumn<bool>("darkSwitch");
    QTest::addColumn<QString>("themeTitle");
    QTest::addColumn<QString>("themeIcon");
    QTest::addColumn<QString>("competitionTitle");
    QTest::addColumn<QString>("competitionIcon");
    QTest::newRow("system theme, pilot") << "system" << false << false << "Switch to Dark Mode" << "light_mode"
                                         << "Pilot Mode" << "person";
    // The empty text means that no theme is stored at all. The screen must then look as it does
    // for the system theme.
    QTest::newRow("absent theme") << "" << false << false << "Switch to Dark Mode" << "light_mode" << "Pilot Mode"
                                  << "person";
    QTest::newRow("dark theme, competition") << "dark" << true << true << "Switch to Light Mode" << "dark_mode"
                                             << "Competition Mode" << "trophy";
}

void SettingsViewTest::layoutFollowsTheServices()
{
    QFETCH(QString, storedTheme);
    QFETCH(bool, competition);
    QFETCH(bool, darkSwitch);
    // The function runs inside the fixture's constructor, so capturing the row's values by
    // reference is enough.
    SettingsFixture s([&](PreferencesStore &store) {
        if (!storedTheme.isEmpty())
            storeValue(store, QStringLiteral("theme_mode"), storedTheme);
        storeValue(store, QStringLiteral("isCompetitionMode"), competition);
        storeValue(store, QStringLiteral("allowBetaFirmware"), true);
    });
    SettingsView &v = *s.view;
    QCOMPARE(v.titleLabel()->text(), QStringLiteral("Settings"));
    // The title must take its colour from the current theme, so the comparison asks the theme and
    // not a fixed value.
    QCOMPARE(v.titleLabel()->palette().color(QPalette::WindowText), AppTheme::colors().primary);
    QVERIFY(v.titleLabel()->font().bold());
    QCOMPARE(v.themeSwitch()->isChecked(), darkSwitch);
    QTEST(v.themeTile()->title(), "themeTitle");
    QTEST(v.themeTile()->iconName(), "themeIcon");
    QCOMPARE(v.competitionSwitch()->isChecked(), competition);
    QTEST(v.competitionTile()->title(), "competitionTitle");
    QTEST(v.competitionTile()->iconName(), "competitionIcon");
    QCOMPARE(v.competitionTile()->subtitle(), QStringLiteral("Change?"));
    QVERIFY(v.betaSwitch()->isChecked());
    // Nothing was stored for this switch in any row, so this checks that it is on by default.
    QVERIFY(v.plotlySwitch()->isChecked());
    QCOMPARE(v.debugLogTile()->title(), QStringLiteral("Send diagnostic log"));
    QCOMPARE(v.debugLogTile()->subtitle(), QStringLiteral("BLE / Wi-Fi communication, to send to support"));
    // The log's subtitle is in small text, smaller than the competition card's.
    const auto subtitleSize = [](SettingsTile *tile) {
        return tile->findChild<QLabel *>(QStringLiteral("tileSubtitle"))->font().pixelSize();
    };
    QVERIFY(subtitleSize(v.debugLogTile()) < subtitleSize(v.competitionTile()));

    // The cards stand in the screen's order, top to bottom.
    const QList<QWidget *> order = {v.competitionTile(), v.themeTile(), v.languageTile(), v.betaTile(), v.plotlyTile(),
                                    v.tessaroUrlField(), v.debugLogTile()};
    // Positions are compared in the view's coordinates, because the tiles need not share a parent.
    for (int i = 1; i < order.size(); ++i)
        QVERIFY(order[i - 1]->mapTo(&v, QPoint()).y() < order[i]->mapTo(&v, QPoint()).y());

    // A change made elsewhere shows at once; the system mode is not dark.
    blockingWait(s.theme().updateThemeMode(darkSwitch ? ThemeMode::system : ThemeMode::dark));
    QCOMPARE(v.themeSwitch()->isChecked(), !darkSwitch);
    QCOMPARE(v.themeTile()->title(), darkSwitch ? QStringLiteral("Switch to Dark Mode") : QStringLiteral("Switch to Light Mode"));

    // The switch picks light or dark, never the system mode.
    v.themeSwitch()->click();
    // Traced from a light start: the change above turned the switch on, so the click turns it off
    // and gives light. From a dark start the change gave the system mode with the switch off, so
    // the click gives dark.
    QCOMPARE(s.theme().themeMode(), darkSwitch ? ThemeMode::dark : ThemeMode::light);
    // The service has the new mode at once, while the store may need a moment longer.
    QTRY_COMPARE(storedString(*s.shell.store, QStringLiteral("theme_mode")),
                 std::optional<QString>(darkSwitch ? QStringLiteral("dark") : QStringLiteral("light")));
}

void SettingsViewTest::languageEntriesInOrder()
{
    // Italian stands second from last, so the wheel test below has an entry on either side that a
    // wrong step could pick.
    SettingsFixture s([](PreferencesStore &store) { storeValue(store, QStringLiteral("locale_code"), QStringLiteral("it")); });
    DropDown *list = s.view->languageDropDown();
    QStringList values, labels;
    for (int i = 0; i < list->count(); ++i) {
        values << list->itemData(i).toString();
        labels << list->itemText(i);
    }
    // The system entry comes first and the others follow by their own names, which puts Czech last
    // although its code is "cs".
    QCOMPARE(values, (QStringList{"sys", "de", "en", "es", "fr", "it", "cs"}));
    // Each language is written in its own words, so a user can find it whatever language is set.
    // Only the system entry is translated.
    QCOMPARE(labels, (QStringList{AppLocalizations::of().systemLanguage(), "Deutsch", "English", "Español", "Français",
                                  "Italiano", "Čeština"}));
    QCOMPARE(list->currentText(), QStringLiteral("Italiano"));

    // The wheel over the list scrolls the page and picks nothing.
    for (const int delta : {-120, 120}) {
        // One notch in each direction: a list that ignored only one of them would still change the
        // language on the other.
        const QPointF at(list->width() / 2.0, list->height() / 2.0);
        QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list, &wheel);
    }
    QCoreApplication::processEvents();
    QCOMPARE(list->currentText(), QStringLiteral("Italiano"));
    QCOMPARE(s.locale().locale(), std::optional<QString>(QStringLiteral("it")));

    // Choosing an entry hands its value to the service; "sys" follows the system.
    emit list->activated(4);
    // Entry 4 is "fr" in the order checked above. The signal is sent directly, so no popup has to
    // be opened. The shown text may follow only after the service has taken the value.
    QTRY_COMPARE(list->currentText(), QStringLiteral("Français"));
    QCOMPARE(s.locale().locale(), std::optional<QString>(QStringLiteral("fr")));
    emit list->activated(0);
    QTRY_COMPARE(list->currentIndex(), 0);
    // The service holds no language of its own for "sys", while the store keeps the word itself,
    // so the choice is remembered as a choice.
    QCOMPARE(s.locale().locale(), std::nullopt);
    QCOMPARE(storedString(*s.shell.store, QStringLiteral("locale_code")), std::optional<QString>(QStringLiteral("sys")));
}

void SettingsViewTest::switchShowsTheServiceNotTheClick()
{
    SettingsFixture s;
    ToggleSwitch *plotly = s.view->plotlySwitch();
    // Counts the announcements of the settings service, the only thing that may move the switch.
    QSignalSpy stored(&s.settings(), &Notifier::changed);
    QVERIFY(plotly->isChecked());
    plotly->click();
    // Until the service has stored and announced the value, the switch shows the old one.
    QVERIFY(plotly->isChecked());
    // One click must give exactly one announcement; a second one would mean that the switch, when
    // set from the service, wrote its value back.
    QTRY_COMPARE(stored.count(), 1);
    QVERIFY(!plotly->isChecked());
    QCOMPARE(storedBool(*s.shell.store, QStringLiteral("usePlotly")), std::optional<bool>(false));
    // And a change from elsewhere moves it back.
    blockingWait(s.settings().updateUsePlotly(true));
    QVERIFY(plotly->isChecked());
}

void SettingsViewTest::competitionOffShowsNoDialog()
{
    SettingsFixture s([](PreferencesStore &store) { storeValue(store, QStringLiteral("isCompetitionMode"), true); });
    s.view->competitionSwitch()->click();
    // Checked at once and again after the mode has gone off, so a dialog that opens late is caught
    // as well.
    QCOMPARE(s.openDialogs(), 0);
    QTRY_VERIFY(!s.view->competitionSwitch()->isChecked());
    QVERIFY(!s.settings().isCompetitionMode());
    QCOMPARE(s.openDialogs(), 0);
}

void SettingsViewTest::competitionWarningRefused()
{
    // The stored judge gives the refusal something to preserve: cancelling must leave the name as
    // it was.
    SettingsFixture s([](PreferencesStore &store) { storeValue(store, QStringLiteral("judgeName"), QStringLiteral("Eva")); });
    s.view->competitionSwitch()->click();
    // The click alone must not move the switch, as the user has agreed to nothing yet.
    QVERIFY(!s.view->competitionSwitch()->isChecked());
    AppDialog *warning = s.dialog(QStringLiteral("competitionModeWarningDialog"));
    QVERIFY(warning);
    QCOMPARE(warning->findChild<PlainLabel *>()->text(), QStringLiteral("Timekeeper Mode"));
    // A click outside the card does not close it.
    QTest::mouseClick(warning, Qt::LeftButton, {}, QPoint(4, 4));
    // The point (4, 4) lies in the corner of the dialog's area, away from the card in its middle.
    QVERIFY(warning->isVisible());
    button(warning, "cancelButton")->click();
    QTRY_COMPARE(s.openDialogs(), 0);
    QVERIFY(!s.settings().isCompetitionMode());
    QCOMPARE(s.settings().judgeName(), std::optional<QString>(QStringLiteral("Eva")));
    QVERIFY(!s.view->competitionSwitch()->isChecked());
    // The refused flow is over: the switch asks again.
    s.settle();
    s.view->competitionSwitch()->click();
    QVERIFY(s.dialog(QStringLiteral("competitionModeWarningDialog")));
}

void SettingsViewTest::competitionOnAfterJudgeName_data()
{
    QTest::addColumn<QString>("typed"); // replaces the stored name; "" empties the field
    QTest::addColumn<QString>("closeWith");
    QTest::addColumn<bool>("modeOn");
    QTest::addColumn<QString>("judge"); // "<none>": removed
    // Confirming an empty field removes the stored judge, and the mode still goes on: a name is
    // not required.
    QTest::newRow("emptied, confirm") << "" << "confirmButton" << true << "<none>";
    // Cancel does not stop this step. The mode goes on and even the typed name is kept, with its
    // outer blanks removed. Only Escape, in the last row, leaves both mode and name as they were.
    QTest::newRow("name, cancel") << "  Jana Novak " << "cancelButton" << true << "Jana Novak";
    QTest::newRow("name, Enter") << "Luca" << "enter" << true << "Luca";
    QTest::newRow("Escape aborts") << "Luca" << "escape" << false << "Eva";
}

void SettingsViewTest::competitionOnAfterJudgeName()
{
    QFETCH(QString, typed);
    QFETCH(QString, closeWith);
    QFETCH(bool, modeOn);
    QFETCH(QString, judge);
    SettingsFixture s([](PreferencesStore &store) { storeValue(store, QStringLiteral("judgeName"), QStringLiteral("Eva")); });
    QSignalSpy settingsChanged(&s.settings(), &Notifier::changed);
    // The competition screens that the mode brings read the new name at once.
    std::optional<QString> judgeAtModeOn = QStringLiteral("<mode never on>");
    connect(&s.settings(), &Notifier::changed, this, [&] {
        // Keeps the judge seen at the first announcement with the mode on. The starting text marks
        // that this has not happened, so later announcements cannot hide a name that came too
        // late.
        if (s.settings().isCompetitionMode() && judgeAtModeOn == QStringLiteral("<mode never on>"))
            judgeAtModeOn = s.settings().judgeName();
    });
    s.view->competitionSwitch()->click();
    button(s.dialog(QStringLiteral("competitionModeWarningDialog")), "acceptButton")->click();
    AppDialog *names = nullptr;
    // The second dialog opens only after the first has been answered, so it is looked for until it
    // appears.
    QTRY_VERIFY((names = s.dialog(QStringLiteral("judgeNameDialog"))));
    QLineEdit *name = field(names, "judgeNameField");
    // The stored name is offered for editing, which is why the rows describe replacing or emptying
    // it.
    QCOMPARE(name->text(), QStringLiteral("Eva"));
    // The keys below go to this field, and the row for Enter and Escape depends on the dialog
    // having given it the focus.
    QTRY_VERIFY(name->hasFocus());
    QTest::mouseClick(names, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(names->isVisible());
    name->clear();
    QTest::keyClicks(name, typed);
    if (closeWith == QLatin1String("enter"))
        QTest::keyClick(name, Qt::Key_Return);
    else if (closeWith == QLatin1String("escape"))
        QTest::keyClick(name, Qt::Key_Escape);
    else
        button(names, qPrintable(closeWith))->click();
    QTRY_COMPARE(s.openDialogs(), 0);

    // A mode that must go on can be awaited. One that must stay off cannot, so a full round trip
    // to the store gives a wrong write the time to show.
    if (modeOn)
        QTRY_VERIFY(s.view->competitionSwitch()->isChecked());
    else
        s.settle();
    QCOMPARE(s.settings().isCompetitionMode(), modeOn);
    QCOMPARE(s.view->competitionSwitch()->isChecked(), modeOn);
    const auto stored = storedString(*s.shell.store, QStringLiteral("judgeName"));
    QCOMPARE(stored.value_or(QStringLiteral("<none>")), judge);
    QCOMPARE(s.settings().judgeName().value_or(QStringLiteral("<none>")), judge);
    QCOMPARE(storedBool(*s.shell.store, QStringLiteral("isCompetitionMode")).value_or(false), modeOn);
    // The name has to be in the service before the mode goes on. The other order would give the
    // competition screens the old judge, "Eva", for a moment.
    if (modeOn)
        QCOMPARE(judgeAtModeOn.value_or(QStringLiteral("<none>")), judge);
}

void SettingsViewTest::betaWrongPhraseKeepsDialogOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("wrong") << "wrongword";
    // The phrase is compared as typed. Blanks are not removed here, unlike those around the
    // judge's name.
    QTest::newRow("trailing blank") << kPhrase + QLatin1Char(' ');
    QTest::newRow("upper case") << kPhrase.toUpper();
    QTest::newRow("empty") << "";
}

void SettingsViewTest::betaWrongPhraseKeepsDialogOpen()
{
    QFETCH(QString, typed);
    SettingsFixture s;
    // Starts before the first key, so everything logged while the phrase is typed and refused is
    // seen.
    LogCapture log;
    s.view->betaSwitch()->click();
    QVERIFY(!s.view->betaSwitch()->isChecked());
    AppDialog *dialog = s.dialog(QStringLiteral("betaPasswordDialog"));
    QVERIFY(dialog);
    auto *passField = dialog->findChild<TextField *>(QStringLiteral("betaPasswordField"));
    QLineEdit *pass = passField->lineEdit();
    // The keys would be lost if they were sent before the field has the focus.
    QTRY_VERIFY(pass->hasFocus());
    QTest::keyClicks(pass, typed);
    // Every character is hidden behind a bullet.
    QCOMPARE(pass->displayText(), QString(typed.size(), QChar(0x2022)));
    // A wrong phrase brings no error while it is being typed; only Confirm judges it.
    QCOMPARE(passField->errorText(), QString());
    button(dialog, "confirmButton")->click();
    QCOMPARE(passField->errorText(), QStringLiteral("Incorrect password"));
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(dialog->isVisible());

    button(dialog, "cancelButton")->click();
    QTRY_COMPARE(s.openDialogs(), 0);
    // After Cancel nothing should happen, so the test waits for the store before it looks for an
    // unwanted change.
    s.settle();
    QVERIFY(!s.settings().allowBetaFirmware());
    QVERIFY(!s.view->betaSwitch()->isChecked());
    QCOMPARE(s.firmware.calls, 0);
    // The empty row has typed nothing to search for. The others are searched without their outer
    // blanks, so the row with the trailing blank also finds the plain phrase if it was logged.
    if (!typed.trimmed().isEmpty())
        QCOMPARE(log.linesWith(typed.trimmed()), QStringList());
    // The cancelled flow is over: the switch asks again.
    s.view->betaSwitch()->click();
    QVERIFY(s.dialog(QStringLiteral("betaPasswordDialog")));
}

void SettingsViewTest::betaEnterConfirmsNothing()
{
    SettingsFixture s;
    s.view->betaSwitch()->click();
    AppDialog *dialog = s.dialog(QStringLiteral("betaPasswordDialog"));
    QLineEdit *pass = field(dialog, "betaPasswordField");
    // The right phrase is used on purpose. If Enter confirmed, the disclaimer would open, and the
    // failure would be plain to see.
    QTest::keyClicks(pass, kPhrase);
    QTest::keyClick(pass, Qt::Key_Return);
    // Return and the Enter of the number pad are two different keys for Qt, so both are tried.
    QTest::keyClick(pass, Qt::Key_Enter);
    // With the focus on Confirm, Enter still does nothing.
    button(dialog, "confirmButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button(dialog, "confirmButton"), Qt::Key_Return);
    // Handles whatever the keys may have queued, so a delayed confirmation would show before the
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(dialog->isVisible());
    // No error text either: the phrase has not been judged at all.
    QCOMPARE(dialog->findChild<TextField *>()->errorText(), QString());
    QVERIFY(!s.dialog(QStringLiteral("betaDisclaimerDialog")));
    QCOMPARE(s.openDialogs(), 1);
    // The flow still waits for an answer. It is ended here, before the fixture goes.
    closeOpenDialogs(s.window.get());
}

void SettingsViewTest::betaRightPhraseThenDisclaimer_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("I Accept") << true;
    QTest::newRow("Cancel") << false;
}

void SettingsViewTest::betaRightPhraseThenDisclaimer()
{
    QFETCH(bool, accept);
    SettingsFixture s;
    LogCapture log;
    s.view->betaSwitch()->click();
    AppDialog *dialog = s.dialog(QStringLiteral("betaPasswordDialog"));
    QTest::keyClicks(field(dialog, "betaPasswordField"), kPhrase);
    button(dialog, "confirmButton")->click();
    AppDialog *disclaimer = nullptr;
    QTRY_VERIFY((disclaimer = s.dialog(QStringLiteral("betaDisclaimerDialog"))));
    // The dialogs follow each other; the phrase dialog must not remain under the disclaimer.
    QVERIFY(!s.dialog(QStringLiteral("betaPasswordDialog")));
    QTest::mouseClick(disclaimer, Qt::LeftButton, {}, QPoint(4, 4));
    // The disclaimer too needs an explicit answer and stays open on a click beside its card.
    QVERIFY(disclaimer->isVisible());
    button(disclaimer, accept ? "acceptButton" : "cancelButton")->click();
    QTRY_COMPARE(s.openDialogs(), 0);

    if (accept) {
        // The switch follows the service, so its being on shows that the setting has been taken
        // over.
        QTRY_VERIFY(s.view->betaSwitch()->isChecked());
        QTRY_COMPARE(storedBool(*s.shell.store, QStringLiteral("allowBetaFirmware")), std::optional<bool>(true));
        // One check, and it already sees beta firmware allowed.
        QTRY_COMPARE(s.firmware.calls, 1);
        // The setting must come before the check. In the other order this check would miss the
        // beta firmware the user has just allowed.
        QVERIFY(s.firmware.betaAllowedAtCall);
    } else {
        // Cancelling the disclaimer undoes the right phrase: beta stays off and no check is
        // started.
        s.settle();
        QVERIFY(!s.settings().allowBetaFirmware());
        QCOMPARE(s.firmware.calls, 0);
    }
    // Also after a correct entry the phrase must not appear in the log, which users can send to
    // support.
    QCOMPARE(log.linesWith(kPhrase), QStringList());
}

void SettingsViewTest::betaOnChecksEveryVariantWithTheCloud()
{
    FakeCloudServer cloud;
    QVERIFY(cloud.isListening());
    // An empty list is a valid answer with nothing to download, so the requests for the lists are
    // the only ones of interest.
    cloud.on("GET", QStringLiteral("/api/listFw"), FakeCloudServer::json("[]"));
    QTemporaryDir documents;
    // The server and the folder are declared before the fixture, so they outlive the services that
    // use them.
    SettingsFixture s({}, {.fakeFirmwareCheck = false});
    // A real cloud client that keeps its downloads in the temporary folder and not in the user's
    // documents.
    s.shell.registry.set<NimbraService>(
        std::make_unique<NimbraService>(*s.shell.store, s.shell.registry.clock(), documents.filePath("Documents")));
    // Sends the client to the local server. This has to be done before the switch starts the
    // check.
    blockingWait(s.settings().updateTessaroUrl(cloud.baseUrl()));

    s.view->betaSwitch()->click();
    AppDialog *dialog = s.dialog(QStringLiteral("betaPasswordDialog"));
    QTest::keyClicks(field(dialog, "betaPasswordField"), kPhrase);
    button(dialog, "confirmButton")->click();
    AppDialog *disclaimer = nullptr;
    QTRY_VERIFY((disclaimer = s.dialog(QStringLiteral("betaDisclaimerDialog"))));
    button(disclaimer, "acceptButton")->click();

    // One check, with beta already allowed: the plain and the beta lists, each with and without Bluetooth.
    QTRY_COMPARE(cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 4);
    s.settle();
    // Counted again after the store has answered, so a second check started by the same change
    // would show as more than four.
    QCOMPARE(cloud.requestsTo("GET", QStringLiteral("/api/listFw")).size(), 4);
    QStringList queries;
    for (const auto &request : cloud.requestsTo("GET", QStringLiteral("/api/listFw")))
        queries << QString::fromLatin1(request.query);
    // Sorted because the order of the requests is not part of what is checked, only the set of
    // them.
    queries.sort();
    // Two choices, Bluetooth and beta, give 2 x 2 = 4 lists. The empty query is the plain list.
    QCOMPARE(queries, QStringList({"", "beta", "ble", "ble&beta"}));
}

void SettingsViewTest::betaOffNeedsNoDialog()
{
    SettingsFixture s([](PreferencesStore &store) { storeValue(store, QStringLiteral("allowBetaFirmware"), true); });
    s.view->betaSwitch()->click();
    QCOMPARE(s.openDialogs(), 0);
    QTRY_VERIFY(!s.view->betaSwitch()->isChecked());
    QVERIFY(!s.settings().allowBetaFirmware());
    // Turning beta off must not start a firmware check; only turning it on does.
    QCOMPARE(s.firmware.calls, 0);
}

void SettingsViewTest::viewGoneWhileDialogOpen_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("returnHome"); // the return-home path closes the dialogs (else the view is deleted)
    QTest::newRow("warning, view deleted") << "warning" << false;
    QTest::newRow("judge name, view deleted") << "judge" << false;
    QTest::newRow("judge name, return home") << "judge" << true;
    QTest::newRow("beta phrase, view deleted") << "beta" << false;
    QTest::newRow("disclaimer, view deleted") << "disclaimer" << false;
    QTest::newRow("disclaimer, return home") << "disclaimer" << true;
}

void SettingsViewTest::viewGoneWhileDialogOpen()
{
    QFETCH(QString, flow);
    QFETCH(bool, returnHome);
    SettingsFixture s;
    // The dialog in which the flow stops. Each flow replaces it as it moves on, so it names the
    // one that is open when the view goes.
    AppDialog *last = nullptr;
    if (flow == QLatin1String("warning") || flow == QLatin1String("judge")) {
        s.view->competitionSwitch()->click();
        last = s.dialog(QStringLiteral("competitionModeWarningDialog"));
        if (flow == QLatin1String("judge")) {
            button(last, "acceptButton")->click();
            QTRY_VERIFY((last = s.dialog(QStringLiteral("judgeNameDialog"))));
            // Text that would be stored if the flow went on, so that the check for no judge at the
            // end means something.
            QTest::keyClicks(field(last, "judgeNameField"), QStringLiteral("Tom"));
        }
    } else {
        s.view->betaSwitch()->click();
        last = s.dialog(QStringLiteral("betaPasswordDialog"));
        // The right phrase makes the later Confirm a real answer; a wrong one would only have kept
        // the dialog open.
        QTest::keyClicks(field(last, "betaPasswordField"), kPhrase);
        if (flow == QLatin1String("disclaimer")) {
            button(last, "confirmButton")->click();
            QTRY_VERIFY((last = s.dialog(QStringLiteral("betaDisclaimerDialog"))));
        }
    }
    QVERIFY(last);
    if (returnHome) {
        // The result is the number of dialogs closed. Exactly 1 shows that the earlier dialog of
        // the flow had already gone.
        QCOMPARE(closeOpenDialogs(s.window.get()), 1);
    } else {
        // Deletes the view in the middle of its flow. The pointer in the fixture becomes null, and
        // the window does not delete the view again.
        delete s.view;
        // The dialog belongs to the window: the user can still answer it.
        QVERIFY(last->isVisible());
        // The agreeing button is pressed each time, as it is the answer that would change
        // something. With the view gone it may only close the dialog.
        const char *yes = flow == QLatin1String("beta")    ? "confirmButton"
                          : flow == QLatin1String("judge") ? "confirmButton"
                                                           : "acceptButton";
        button(last, yes)->click();
    }
    QTRY_COMPARE(s.openDialogs(), 0);
    // Lets a flow that wrongly went on reach the store before the settings are checked.
    s.settle();
    QVERIFY(!s.settings().isCompetitionMode());
    QCOMPARE(s.settings().judgeName(), std::nullopt);
    QVERIFY(!s.settings().allowBetaFirmware());
    QCOMPARE(s.firmware.calls, 0);
}

void SettingsViewTest::urlFieldsByMode_data()
{
    QTest::addColumn<bool>("competition");
    QTest::newRow("pilot mode") << false;
    QTest::newRow("competition mode") << true;
}

void SettingsViewTest::urlFieldsByMode()
{
    QFETCH(bool, competition);
    SettingsFixture s([&](PreferencesStore &store) {
        storeValue(store, QStringLiteral("isCompetitionMode"), competition);
        storeValue(store, QStringLiteral("venteloUrl"), QStringLiteral("http://127.0.0.1:8101"));
        storeValue(store, QStringLiteral("tessaroUrl"), QStringLiteral("http://127.0.0.1:8102"));
    });
    auto *ventelo = s.view->findChild<QLineEdit *>(QStringLiteral("venteloUrlField"));
    auto *tessaro = s.view->findChild<QLineEdit *>(QStringLiteral("tessaroUrlField"));
    QVERIFY(ventelo && tessaro);
    // Only the competition mode shows this address. The cloud's address is shown in both modes.
    QCOMPARE(ventelo->isVisible(), competition);
    QVERIFY(tessaro->isVisible());
    // The hidden field is filled too, so it is correct at once when the mode changes.
    QCOMPARE(ventelo->text(), QStringLiteral("http://127.0.0.1:8101"));
    QCOMPARE(tessaro->text(), QStringLiteral("http://127.0.0.1:8102"));
    QCOMPARE(s.view->venteloUrlField()->label(), QStringLiteral("Ventelo URL"));
    QCOMPARE(s.view->tessaroUrlField()->label(), QStringLiteral("Tessaro URL"));
    QCOMPARE(s.view->tessaroUrlField()->leadingIcon(), QStringLiteral("link"));

    // The mode switched elsewhere shows or hides the scoring service's field.
    blockingWait(s.settings().updateCompetitionMode(!competition));
    // The same field widget is asked again: it is shown or hidden, not built anew.
    QCOMPARE(ventelo->isVisible(), !competition);
}

void SettingsViewTest::urlFieldUpdatesOnEveryKeystroke_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("otherKey");
    QTest::newRow("cloud service") << "tessaroUrlField" << "tessaroUrl" << "venteloUrl";
    QTest::newRow("scoring service") << "venteloUrlField" << "venteloUrl" << "tessaroUrl";
}

void SettingsViewTest::urlFieldUpdatesOnEveryKeystroke()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    QFETCH(QString, otherKey);
    // The competition mode is on so that both address fields are visible. They start with the same
    // address, so a key written to the wrong one would be noticed.
    SettingsFixture s([](PreferencesStore &store) {
        storeValue(store, QStringLiteral("isCompetitionMode"), true);
        storeValue(store, QStringLiteral("tessaroUrl"), QStringLiteral("http://127.0.0.1:8102"));
        storeValue(store, QStringLiteral("venteloUrl"), QStringLiteral("http://127.0.0.1:8102"));
    });
    // Picks the service's value that belongs to a stored key, so one test can serve both fields.
    const auto url = [&](const QString &k) {
        return k == QLatin1String("tessaroUrl") ? s.settings().tessaroUrl() : s.settings().venteloUrl();
    };
    auto *edit = s.view->findChild<QLineEdit *>(field);
    QVERIFY(edit && edit->isVisible());
    QSignalSpy updates(&s.settings(), &Notifier::changed);
    edit->setFocus();
    edit->setCursorPosition(7); // after "http://"
    QTest::keyClicks(edit, QStringLiteral("ab"));
    // The service has the new text as soon as the key has been handled. Its announcement and the
    // stored value may come later and are awaited.
    QCOMPARE(url(key), QStringLiteral("http://ab127.0.0.1:8102"));
    // Two characters give two updates: each key is passed on by itself, without waiting for the
    // end of the typing.
    QTRY_COMPARE(updates.count(), 2);
    QTRY_COMPARE(storedString(*s.shell.store, key), std::optional<QString>(QStringLiteral("http://ab127.0.0.1:8102")));
    // The other service keeps its address.
    QCOMPARE(url(otherKey), QStringLiteral("http://127.0.0.1:8102"));
    QCOMPARE(storedString(*s.shell.store, otherKey), std::optional<QString>(QStringLiteral("http://127.0.0.1:8102")));
    // The notifications left the text and the cursor where the user put them.
    QCOMPARE(edit->text(), QStringLiteral("http://ab127.0.0.1:8102"));
    // The cursor was at 7 and two characters were typed, so it must be at 9. Setting the text
    // again on each announcement would have moved it to the end.
    QCOMPARE(edit->cursorPosition(), 9);
    // No validation: an emptied field is stored as it is.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // The service holds an empty text now, neither the old address nor a default one.
    QCOMPARE(url(key), QString());
}

void SettingsViewTest::urlFieldsTakeStoredValuesArrivingLater()
{
    // The view is built before the stored settings have been read.
    SettingsFixture s(
        [](PreferencesStore &store) {
            storeValue(store, QStringLiteral("tessaroUrl"), QStringLiteral("http://127.0.0.1:8102"));
        },
        {.waitForLoad = false});
    // Makes sure the case is the intended one. If the settings were already loaded, the test would
    // pass without checking anything about late values.
    QVERIFY(!s.settings().isLoaded());
    QLineEdit *tessaro = s.view->tessaroUrlField()->lineEdit();
    // The field was empty or held a default when it was built, and it takes the stored address
    // once the settings have been read.
    QTRY_COMPARE(tessaro->text(), QStringLiteral("http://127.0.0.1:8102"));
    // Taken once: a later change elsewhere does not overwrite what the field shows.
    blockingWait(s.settings().updateTessaroUrl(QStringLiteral("http://127.0.0.1:9")));
    // Rewriting the field on a later change could wipe out what a user is typing. The service
    // holds the new address here while the field keeps the first.
    QCOMPARE(tessaro->text(), QStringLiteral("http://127.0.0.1:8102"));
}

void SettingsViewTest::shareDebugLog_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("answer"); // "<cancel>", a file name in the temporary folder, or a path that fails
    QTest::addColumn<QString>("snack");  // with %1 for the path; "" for none
    QTest::newRow("empty log") << true << "<cancel>" << AppLocalizations::of().debugLogEmpty();
    QTest::newRow("saved") << false << "report.txt" << "Saved to %1";
    QTest::newRow("cancelled") << false << "<cancel>" << "";
    // The folder does not exist, so the write itself fails after the user has chosen a path.
    QTest::newRow("write fails") << false << "missing/dir/report.txt" << "Error: Could not write %1";
}

void SettingsViewTest::shareDebugLog()
{
    QFETCH(bool, empty);
    QFETCH(QString, answer);
    QFETCH(QString, snack);
    QTemporaryDir dir;
    SettingsFixture s;
    // The line is put straight into the log, which makes it the only one that the report must
    // contain.
    if (!empty)
        DebugLog::instance().offer(QStringLiteral("[BLE] connected to AV-0000742A"));
    const QString path = dir.filePath(answer);
    // Left without a path, the scripted dialog answers as if the user had cancelled.
    if (answer != QLatin1String("<cancel>"))
        s.savePath = path;
    // Takes away any message already shown, so the one found below comes from this save.
    s.snack()->dismiss();
    s.view->debugLogTile()->setFocus(Qt::TabFocusReason);
    // The tile must also work from the keyboard, so it is focused and pressed with the space bar.
    QTest::keyClick(s.view->debugLogTile(), Qt::Key_Space);
    // With an empty log there is nothing to save, and the user is told so without being asked for
    // a file.
    QCOMPARE(s.savePrompts, empty ? 0 : 1);
    if (!empty)
        QVERIFY(s.suggestedName.startsWith(QStringLiteral("altrova-diag-")));
    if (snack.isEmpty()) {
        // A cancelled save must say nothing, so pending events are handled first to let an
        // unwanted message appear.
        QCoreApplication::processEvents();
        QVERIFY(!s.snack()->isShowing());
    } else {
        QTRY_VERIFY(s.snack()->isShowing());
        // The path is filled in only where the text has a place for it, as QString::arg() warns
        // when there is none.
        const QString expected = snack.contains(QLatin1String("%1")) ? snack.arg(path) : snack;
        // Only the beginning is compared, because a failed write may add the system's reason
        // behind the path.
        QVERIFY2(s.snack()->text().startsWith(expected), qPrintable(s.snack()->text()));
    }
    // Whichever way the save ended, the next one asks again.
    if (!empty) {
        QTest::keyClick(s.view->debugLogTile(), Qt::Key_Space);
        // Success, cancelling and failure must each leave the tile ready for another save. A flow
        // that stayed marked as running would keep the count at 1.
        QTRY_COMPARE(s.savePrompts, 2);
    }
    if (answer == QLatin1String("report.txt")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray report = file.readAll();
        QVERIFY(report.startsWith("Altrova diagnostic log (BLE / Wi-Fi)\n"));
        QVERIFY(report.contains("[BLE] connected to AV-0000742A"));
    } else {
        // Neither cancelling nor failing may leave a file behind, not even an empty one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
}

void SettingsViewTest::shareDebugLogThroughTheSaveDialog()
{
    QTemporaryDir dir;
    SettingsFixture s({}, {.scriptedSaveDialog = false});
    DebugLog::instance().offer(QStringLiteral("[BLE] connected to AV-0000742A"));
    // Opens the dialog with a click and waits up to 2 seconds for it to be visible, giving null if
    // it does not come. The old message is removed first, so each save is judged by its own.
    const auto openDialog = [&]() -> QFileDialog * {
        s.snack()->dismiss();
        QTest::mouseClick(s.view->debugLogTile(), Qt::LeftButton);
        QFileDialog *d = nullptr;
        if (!QTest::qWaitFor([&] { return (d = s.window->findChild<QFileDialog *>()) && d->isVisible(); }, 2000))
            return nullptr;
        return d;
    };

    QFileDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("debugLogSaveDialog"));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->nameFilters(), QStringList{"Text (*.txt)"});
    // Only the file name counts here; the folder depends on the machine.
    const QString suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
    // The log runs on the real clock in this test, so the name is checked by its pattern: eight
    // digits for the day and six for the time.
    QVERIFY2(QRegularExpression(QStringLiteral("^altrova-diag-\\d{8}-\\d{6}\\.txt$")).match(suggested).hasMatch(),
             qPrintable(suggested));
    // Cancelled: nothing written, nothing said.
    dialog->reject();
    // Waits until the old dialog is deleted. Otherwise the next search could find it again in
    // place of the new one.
    QTRY_VERIFY(!s.window->findChild<QFileDialog *>());
    QCoreApplication::processEvents();
    QVERIFY(!s.snack()->isShowing());

    // A name typed without its extension gets ".txt".
    dialog = openDialog();
    QVERIFY(dialog);
    dialog->setDirectory(dir.path());
    dialog->selectFile(QStringLiteral("support"));
    // accept() is protected in QFileDialog, so it is called by name through Qt's meta-object
    // system. This takes the same way as the dialog's own button.
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    const QString path = QDir(dir.path()).absoluteFilePath(QStringLiteral("support.txt"));
    QTRY_VERIFY(s.snack()->isShowing());
    QCOMPARE(s.snack()->text(), QStringLiteral("Saved to ") + path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("Altrova diagnostic log (BLE / Wi-Fi)\n"));
    // The folder holds the completed name alone, so no second file was written under the bare
    // name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"support.txt"});

    // Started from the keyboard, refused by the file system: the window's
    // keyboard focus is still on the tile once the dialog has gone.
    s.snack()->dismiss();
    s.view->debugLogTile()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(s.view->debugLogTile(), Qt::Key_Space);
    // Opened without the helper above, since that one uses the mouse and this part is about the
    // keyboard.
    QVERIFY(QTest::qWaitFor([&] { return (dialog = s.window->findChild<QFileDialog *>()) && dialog->isVisible(); }, 2000));
    dialog->setDirectory(dir.path());
    // The folder in this name does not exist, so the save is refused and an error is shown.
    dialog->selectFile(QStringLiteral("missing/report.txt"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY(s.snack()->isShowing());
    QVERIFY2(s.snack()->text().startsWith(QStringLiteral("Error: ")), qPrintable(s.snack()->text()));
    QTRY_VERIFY(!s.window->findChild<QFileDialog *>());
    // This asks the window for its own focus widget, which is known even while the window is not
    // active. The application's focus widget would be null at that time.
    QCOMPARE(s.window->focusWidget(), s.view->debugLogTile());
    // As the window manager gives the window back its activation.
    s.window->activateWindow();
    QTRY_COMPARE(QApplication::focusWidget(), s.view->debugLogTile());
}

void SettingsViewTest::insideMainScreen()
{
    ShellRegistry shell;
    shell.loadedSettings();
    AltrovaApp app(shell.registry);
    app.theme().finishTransition();
    app.window()->resize(1100, 800);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    MainScreen *screen = app.mainScreen();
    // Settings is destination 5 in pilot mode. With the competition mode on it becomes 4, as
    // checked further down.
    screen->selectDestination(5);
    auto *view = qobject_cast<SettingsView *>(screen->currentView());
    QVERIFY(view);
    QVERIFY(!view->venteloUrlField()->isVisible());

    // Through both dialogs with the real services: the mode goes on and the
    // main screen shows the same settings view at its new place.
    view->competitionSwitch()->click();
    AppDialog *warning = app.window()->findChild<AppDialog *>(QStringLiteral("competitionModeWarningDialog"));
    QVERIFY(warning && warning->isVisible());
    warning->findChild<AppButton *>(QStringLiteral("acceptButton"))->click();
    AppDialog *names = nullptr;
    // The main screen may be rearranging itself meanwhile, so the dialog is looked for in the
    // window and must also be visible.
    QTRY_VERIFY((names = app.window()->findChild<AppDialog *>(QStringLiteral("judgeNameDialog"))) && names->isVisible());
    QTest::keyClicks(names->findChild<QLineEdit *>(), QStringLiteral("Eva"));
    names->findChild<AppButton *>(QStringLiteral("confirmButton"))->click();
    QTRY_COMPARE(screen->selectedIndex(), 4);
    // The comparison is by pointer. The view that started the change must survive it, since its
    // flow is still running when the destinations are rebuilt.
    QCOMPARE(screen->currentView(), view);
    QTRY_VERIFY(view->competitionSwitch()->isChecked());
    QVERIFY(view->venteloUrlField()->isVisible());
    QCOMPARE(shell.registry.get<SettingsService>().judgeName(), std::optional<QString>(QStringLiteral("Eva")));

    // A language chosen here re-reads every text at once.
    auto &locale = shell.registry.get<LocaleService>();
    QTRY_VERIFY(locale.isLoaded());
    DropDown *list = view->languageDropDown();
    // Entry 1 is German, the first after the system entry.
    emit list->activated(1);
    // The expected texts are looked up directly for German, independent of the language that the
    // app has switched to.
    const auto german = lookupAppLocalizations(QLocale(QStringLiteral("de")));
    QTRY_COMPARE(view->titleLabel()->text(), german->settingsTitle());
    QCOMPARE(view->competitionTile()->title(), german->competitionMode());
    // Of the entries only the system one is translated, so it has to be written anew while the
    // list keeps its choice.
    QCOMPARE(list->itemText(0), german->systemLanguage());
    QCOMPARE(list->currentText(), QStringLiteral("Deutsch"));
    QCOMPARE(view->tessaroUrlField()->label(), german->tessaroUrl());
    // The texts are shared by the whole process. Left in German, they would break the English
    // texts expected by later tests.
    blockingWait(locale.setLocale(QStringLiteral("en")));
}

// The main screen makes a new view each time one is shown: shown again, the
// settings screen stands where the user left it, as the flights list does.
void SettingsViewTest::keepsItsPlaceWhenShownAgain()
{
    ShellRegistry shell;
    shell.loadedSettings();
    AltrovaApp app(shell.registry);
    app.theme().finishTransition();
    // The low height makes the page longer than the window, so there is something to scroll.
    app.window()->resize(1000, 460);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    MainScreen *screen = app.mainScreen();
    NavigationBase *rail = screen->rail();
    // Changes the screen by a click on the rail, as a user would. A failed comparison in here ends
    // only this helper, and the test is marked as failed all the same.
    const auto show = [&](MainViewKind kind) {
        QTest::mouseClick(rail, Qt::LeftButton, {}, rail->itemRect(mainViewIndex(kind, false)).center());
        QCOMPARE(screen->currentKind(), kind);
    };
    // Finds the scroll area anew each time, as every visit to the screen has another one. Null
    // when another screen is shown.
    const auto settingsScroll = [&]() -> QScrollArea * {
        auto *view = qobject_cast<SettingsView *>(screen->currentView());
        return view ? view->findChild<QScrollArea *>(QStringLiteral("settingsScroll")) : nullptr;
    };
    // Scrolled as a user does, with the wheel.
    const auto wheel = [](QScrollArea *area, int notches) {
        // Positive notches move the page down and negative ones up. Qt counts 120 for a notch and
        // takes a negative value as down, so the sign is turned round here.
        const QPoint middle = area->viewport()->rect().center();
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(middle, area->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, notches < 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(area->viewport(), &event);
        }
    };

    show(MainViewKind::settings);
    // Becomes null when the scroll area is deleted, which the test uses to see that the old view
    // is gone.
    QPointer<QScrollArea> area = settingsScroll();
    QVERIFY(area);
    // The range is known only after the layout has run. More than 150 pixels leaves room for two
    // notches without reaching the end.
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 150);
    wheel(area, 2);
    const int place = area->verticalScrollBar()->value();
    // The place must lie strictly between top and end. At either of them a view that simply opens
    // there would seem to have remembered it.
    QVERIFY2(place > 0 && place < area->verticalScrollBar()->maximum(), qPrintable(QString::number(place)));

    show(MainViewKind::maintenance);
    // The old view must really be deleted. If it were kept, its scroll bar would trivially still
    // be in place.
    QTRY_VERIFY(!area);
    show(MainViewKind::settings);
    area = settingsScroll();
    QVERIFY(area);
    // The new view can take up its place only when its content has its height, so the value is
    // awaited.
    QTRY_COMPARE(area->verticalScrollBar()->value(), place);

    // A place taken after coming back is the one kept next.
    wheel(area, -1);
    const int next = area->verticalScrollBar()->value();
    // A different place from the first, so the last check cannot pass on the value remembered
    // earlier.
    QVERIFY(next < place);
    show(MainViewKind::maintenance);
    QTRY_VERIFY(!area);
    show(MainViewKind::settings);
    area = settingsScroll();
    QTRY_COMPARE(area->verticalScrollBar()->value(), next);
}

void SettingsViewTest::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("competition");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("language");
    // The row name is the file name of the picture, so it has to be unique in the folder.
    QTest::newRow("settings-light") << false << false << 1200 << "" << "en";
    QTest::newRow("settings-dark") << true << false << 1200 << "" << "en";
    QTest::newRow("settings-light-competition") << false << true << 1200 << "" << "en";
    QTest::newRow("settings-dark-competition") << true << true << 1200 << "" << "en";
    QTest::newRow("settings-light-narrow") << false << false << 420 << "" << "en";
    QTest::newRow("settings-dark-narrow-competition") << true << true << 420 << "" << "en";
    QTest::newRow("settings-light-beta-phrase") << false << false << 1200 << "beta" << "en";
    QTest::newRow("settings-dark-beta-phrase") << true << false << 1200 << "beta" << "en";
    QTest::newRow("settings-light-warning") << false << false << 1200 << "warning" << "en";
    QTest::newRow("settings-dark-judge") << true << false << 1200 << "judge" << "en";
    // The longest texts: every language at the narrow width, two of them also wide.
    QTest::newRow("settings-light-de") << false << true << 1200 << "" << "de";
    QTest::newRow("settings-dark-cs") << true << true << 1200 << "" << "cs";
    // The first letter is enough to tell these five apart. Czech and French are drawn dark, the
    // other three light. So "cs" gives the row settings-dark-narrow-cs, with the competition mode
    // on to show the most text.
    for (const char *language : {"de", "cs", "es", "fr", "it"})
        QTest::addRow("settings-%s-narrow-%s", language[0] == 'c' || language[0] == 'f' ? "dark" : "light", language)
            << (language[0] == 'c' || language[0] == 'f') << true << 420 << "" << language;
    QTest::newRow("settings-light-de-warning") << false << false << 1200 << "warning" << "de";
    QTest::newRow("settings-dark-cs-beta-phrase") << true << false << 1200 << "beta" << "cs";
}

void SettingsViewTest::screenshots()
{
    QFETCH(bool, dark);
    QFETCH(bool, competition);
    QFETCH(int, width);
    QFETCH(QString, dialog);
    QFETCH(QString, language);

    ManualClock clock; // the app's, from its start: its start-up checks wait on it
    ShellRegistry shell;
    // The clock is set before the services are fetched, so they start on it and not on the real
    // one. It is declared before the registry and outlives it.
    shell.registry.setClock(&clock);
    auto &settings = shell.loadedSettings();
    if (competition)
        blockingWait(settings.updateCompetitionMode(true));
    // Loopback addresses keep the requests of the app on this machine, and they give the pictures
    // a fixed text in both fields.
    blockingWait(settings.updateTessaroUrl(QStringLiteral("http://127.0.0.1:9")));
    blockingWait(settings.updateVenteloUrl(QStringLiteral("http://127.0.0.1:9/scores")));
    auto &theme = shell.registry.get<ThemeService>();
    QVERIFY(QTest::qWaitFor([&] { return theme.isLoaded(); }, 2000));
    blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    auto &locale = shell.registry.get<LocaleService>();
    QVERIFY(QTest::qWaitFor([&] { return locale.isLoaded(); }, 2000));
    blockingWait(locale.setLocale(language));

    AltrovaApp app(shell.registry);
    app.theme().finishTransition();
    app.window()->resize(width, 900);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(app.window()));
    MainScreen *screen = app.mainScreen();
    // Settings is the last destination in both modes, so the index comes from the number of
    // screens: 6 - 1 = 5 in pilot mode and 5 - 1 = 4 in competition mode.
    screen->selectDestination(int(screen->viewKinds().size()) - 1);
    auto *view = qobject_cast<SettingsView *>(screen->currentView());
    QVERIFY(view);
    // A wrong phrase is confirmed on purpose, so the picture also shows the error text and its
    // room is checked below.
    if (dialog == QLatin1String("beta")) {
        view->betaSwitch()->click();
        auto *d = app.window()->findChild<BetaPasswordDialog *>();
        QTest::keyClicks(d->field()->lineEdit(), QStringLiteral("wrong"));
        d->findChild<AppButton *>(QStringLiteral("confirmButton"))->click();
    } else if (dialog == QLatin1String("warning") || dialog == QLatin1String("judge")) {
        view->competitionSwitch()->click();
        // The judge's dialog can be reached only through the warning, so this case goes one step
        // further from the same click.
        if (dialog == QLatin1String("judge")) {
            app.window()->findChild<AppDialog *>(QStringLiteral("competitionModeWarningDialog"))
                ->findChild<AppButton *>(QStringLiteral("acceptButton"))
                ->click();
            QTRY_VERIFY(app.window()->findChild<JudgeNameDialog *>());
            QTest::keyClicks(app.window()->findChild<JudgeNameDialog *>()->field()->lineEdit(), QStringLiteral("Eva"));
        }
    }
    QTest::qWait(50);

    const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    const QImage image = app.window()->grab().toImage();
    QVERIFY(image.save(file));
    // An open dialog changes what lies over the page, so the plain colour is compared only without
    // one.
    if (dialog.isEmpty()) {
        // The page keeps the theme's background beside the column of cards.
        const QColor page = dark ? QColor(0x0F172A) : QColor(0xF1F5F9);
        // The point is 12 pixels from the right edge and halfway down: x = 1188 in the wide window
        // and 408 in the narrow one.
        QCOMPARE(image.pixelColor(width - 12, 450), page);
    }
    qInfo("saved %s", qPrintable(file));
    // No text is cut: each label gets the room its text needs at the window's width.
    QStringList cut;
    // With a dialog open, its own texts are checked and not those of the page behind it. The cast
    // gives both branches of the choice a common type.
    QWidget *root = dialog.isEmpty() ? static_cast<QWidget *>(view) : app.window()->findChild<AppDialog *>();
    QVERIFY(root);
    // What lies outside the visible part of the page (or the dialog's card) is cut too.
    QWidget *frame = dialog.isEmpty() ? view->findChild<QScrollArea *>()->viewport() : root;
    // The right border in the window's coordinates. Everything below is mapped the same way, so
    // widgets at any depth can be compared with it.
    const int right = frame->mapTo(app.window(), QPoint(frame->width(), 0)).x();
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // Visibility is asked relative to the root, so a label hidden by the mode is skipped. One
        // that is merely scrolled out of view is still checked.
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        // A wrapping label may grow in height, so the height needed at its present width counts. A
        // label on one line needs its full width.
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
        // A label can have all the room its text needs and still reach beyond the visible part, so
        // its right edge is checked as well.
        if (!fits || label->mapTo(app.window(), QPoint(label->width(), 0)).x() > right)
            cut << label->text();
    }
    // A card may stick out although its labels fit. Its object name is reported, as it has no text
    // of its own.
    for (RoundedPanel *card : root->findChildren<RoundedPanel *>()) {
        if (card->isVisibleTo(root) && card->mapTo(app.window(), QPoint(card->width(), 0)).x() > right)
            cut << card->objectName();
    }
    // Every entry is measured, not only the chosen one, since a longer one may be picked later.
    // Besides its text an entry needs 48 pixels: one 200 wide asks for a list of at least 248.
    for (DropDown *list : root->findChildren<DropDown *>()) {
        for (int i = 0; i < list->count(); ++i)
            if (list->fontMetrics().horizontalAdvance(list->itemText(i)) + 48 > list->width())
                cut << list->itemText(i);
    }
    // All the texts that do not fit are gathered first, so one run names every one of them in the
    // message.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
    // The dialog and the flow that waits for it end while the window is still there. After that
    // the language goes back to English for the tests that follow.
    closeOpenDialogs(app.window());
    blockingWait(locale.setLocale(QStringLiteral("en")));
    // The start-up checks (the home search, the firmware lists) end while
    // their services exist.
    clock.settle();
}

// Widgets need a full application with a window system, which this macro sets up before it runs
// the tests.
QTEST_MAIN(SettingsViewTest)
#include "tst_settings_view.moc"
