// The device settings tab in a plain window over the real device data
// service: the fake logger on loopback, or a fake Bluetooth link.
#include "support/device_form_fixture.h"
#include "support/log_capture.h"
#include "support/python_run.h"

#include "views/maintenance/altrova_settings_tab.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"
#include "widgets/step_slider.h"
#include "widgets/toggle_switch.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>

namespace {

// Adds to the shared device fixture what the tab needs: the logger's four replies, showing and
// leaving the tab, and reading back what was saved. A test sets the replies and the connection
// first and opens the tab afterwards, because the load begins with the tab.
struct TabFixture : DeviceFormFixture {
    // Counts the calls of the host's callback, which the tab makes after a successful save.
    int saved = 0;
    // A QPointer turns null when the widget is destroyed, whether by close or by its parent
    // window, so no dangling pointer stays behind.
    QPointer<AltrovaSettingsTab> tab;

    // Both types are pasted in as raw JSON. A text needs its own quotes, as in "\"F5K_\"", while a
    // bare 7 gives a number and so a type the load refuses.
    void serve(const QByteArray &fwType, const QByteArray &hwType, const QByteArray &config)
    {
        http.on(QStringLiteral("getFlashStatus"),
                FakeLoggerHttp::json("{\"FwType\":" + fwType + ",\"FirmwareVersion\":\"4.1.36\"}"));
        http.on(QStringLiteral("hwstatus"), FakeLoggerHttp::json("{\"hw_type\":" + hwType + "}"));
        http.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text(config));
        // The default save succeeds. A test that wants another outcome registers its own reply for
        // the same name after calling serve.
        http.on(QStringLiteral("saveKestoConfig"), FakeLoggerHttp::text("OK"));
    }

    // Shows the tab and waits for its load.
    bool open(QSize size = {900, 1000})
    {
        tab = show<AltrovaSettingsTab>(
            [this](QWidget *w) { return new AltrovaSettingsTab(shell.registry, [this] { ++saved; }, w); }, size);
        // Waits for the end of the load, not for its success: the result is true for a failed load
        // too, so tests of failures check loadFailure as well.
        return waitFor([this] { return !tab->isLoading(); });
    }
    // What the host does when the tab is left.
    void close()
    {
        // Deletes at once instead of closing the window, so replies still under way find the tab
        // gone. The events run afterwards let queued work finish.
        delete tab;
        QCoreApplication::processEvents();
    }

    ToggleSwitch *sw(SettingsSwitch which) const { return tab->switchFor(which); }
    static bool locked(const ToggleSwitch *s)
    {
        // The lock is applied to the row that holds the switch and its label, so both the enabled
        // state and the opacity are read from the parent.
        const QWidget *row = s->parentWidget();
        const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(row->graphicsEffect());
        // A row without an opacity effect counts as fully opaque.
        const bool halfOpaque = effect && qFuzzyCompare(effect->opacity(), 0.5);
        // Half opaque and enabled, or opaque and disabled, are the two mismatches. Both make the
        // comparison true, and the warning tells them apart from a row that is simply free.
        if (halfOpaque == row->isEnabled())
            qWarning("a row's opacity does not match its lock");
        return !row->isEnabled() && halfOpaque;
    }
    QJsonObject savedForm() const
    {
        // Takes the first save request, so a test that saves twice would still see the first form.
        // Without a save the result is an empty object.
        for (const auto &r : http.requests())
            if (r.path == "/saveKestoConfig")
                return pythonParseQs(r.body);
        return {};
    }
    bool saveSent() const { return paths().contains(QStringLiteral("POST /saveKestoConfig")); }
};

// Expected forms are compared as JSON objects, so the order of the keys in the literals does not
// matter.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// Runs the tab against fake devices and checks what the user sees together with what is sent. Each
// test builds its own fixture, so replies, counters and sessions do not carry over. The usual
// order is serve, connect, open, act on the controls, then wait for the host callback or the
// message before reading the requests. Loads and saves are asynchronous, so a check without that
// wait could pass before anything happened.
class AltrovaSettingsTabTest : public QObject {
    Q_OBJECT

private slots:
    void competitionFirmwareIsLockedAndSaved()
    {
        TabFixture f;
        // The text disagrees with the firmware on training and both triggers, so values taken from
        // it by mistake would show. The name and the password are there for the log checks at the
        // end.
        f.serve("\"F5K_\"", "2",
                "NameInKesto: Blue 7\nWifiPass: s3cret\nTraining: y\nAltitudeTrigger: 200\nTimeTrigger: 1\n"
                "AlwaysOn: y\nLedBrightness: 85\nAVOrientation: flat\n");
        f.useWifi();
        // Starts before the tab is opened, so the lines logged while loading are covered as well
        // as those from the save.
        LogCapture log;
        QVERIFY(f.open());

        // The firmware's values, whatever the text said, in locked controls.
        QVERIFY(!f.sw(SettingsSwitch::training)->isChecked());
        QVERIFY(!f.sw(SettingsSwitch::faiMode)->isChecked());
        QVERIFY(f.sw(SettingsSwitch::altitudeSwitch)->isChecked());
        QVERIFY(f.sw(SettingsSwitch::motorEnable)->isChecked());
        for (SettingsSwitch s : {SettingsSwitch::training, SettingsSwitch::faiMode, SettingsSwitch::altitudeSwitch,
                                 SettingsSwitch::motorEnable, SettingsSwitch::alwaysOn, SettingsSwitch::motorLogging,
                                 SettingsSwitch::altitudeLogging})
            QVERIFY(f.locked(f.sw(s)));
        // The orientation is not governed by the firmware type and stays free even when the other
        // switches are locked.
        QVERIFY(!f.locked(f.sw(SettingsSwitch::orientationFlat)));
        // The firmware's 60 and 7 replace the 200 and 1 of the text.
        QCOMPARE(f.tab->altitudeTriggerField()->text(), QStringLiteral("60"));
        QCOMPARE(f.tab->timeTriggerField()->text(), QStringLiteral("7"));
        QVERIFY(!f.tab->altitudeTriggerField()->isEnabled());
        QVERIFY(!f.tab->timeTriggerField()->isEnabled());
        // Hardware type 2 shows this switch.
        QVERIFY(f.tab->darkModeSwitch()->isVisible());
        // A loaded value between the slider's steps shows as it is.
        QCOMPARE(f.visible<PlainLabel>(QStringLiteral("ledBrightnessValue"))->text(), QStringLiteral("85%"));
        // The slider moves in steps of ten but must not round a loaded value: 85 stays 85, and the
        // save below sends it unchanged.
        QCOMPARE(f.tab->ledSlider()->value(), 85);

        // A click on a locked switch changes nothing.
        f.tap(f.sw(SettingsSwitch::training));
        QVERIFY(!f.sw(SettingsSwitch::training)->isChecked());

        QVERIFY(f.tab->saveButton()->isEnabled());
        f.tap(f.tab->saveButton());
        // The callback is the sign that the save has finished, so the message and the request can
        // be read after it.
        QVERIFY(f.waitFor([&] { return f.saved == 1; }));
        QCOMPARE(f.snack(), QStringLiteral("Command Save sent successfully"));
        // The forced values are sent, not those of the text. The empty altitude-logging setting is
        // still a field of the form, and dark mode is absent because the text did not set it.
        QCOMPARE(f.savedForm(), json(R"({"idCompMode":["AltitudeSwitch"],"idAltitudeTrigger":["60"],
            "idTimeTrigger":["7"],"idMotorEnable":["EmergencyMotorEnable"],"idLogMode":["AlwaysOn"],
            "idAtitudeLoggingSetting":[""],"idAVOrientation":["AVOrientationFlat"],"idShowFlightOLED":["ShowFlightOLED"],
            "idLedBrightness":["85"]})"));
        // Neither the configuration text nor the form reaches the log.
        QVERIFY(log.linesWith(QStringLiteral("s3cret")).isEmpty());
        QVERIFY(log.linesWith(QStringLiteral("idCompMode")).isEmpty());
        QVERIFY(log.linesWith(QStringLiteral("Blue 7")).isEmpty());
    }

    void standardFirmwareSavesItsSwitches()
    {
        TabFixture f;
        // Two modes are on in the text. The load keeps both, since the rule that one excludes the
        // other applies when a switch is tapped.
        f.serve("\"STD__\"", "1", "Training: y\nAltitudeSwitch: y\nAltitudeTrigger: 100\nTimeTrigger: 20\n"
                                  "MotorLogging: y\nDarkMode: y\n");
        f.useWifi();
        QVERIFY(f.open());
        QVERIFY(f.sw(SettingsSwitch::training)->isChecked());
        QVERIFY(f.sw(SettingsSwitch::altitudeSwitch)->isChecked());
        QVERIFY(!f.locked(f.sw(SettingsSwitch::motorLogging)));
        // The altitude switch is on, and with the standard firmware that frees the trigger fields.
        QVERIFY(f.tab->altitudeTriggerField()->isEnabled());
        // No brightness line: no slider; hardware type 1: no dark-mode switch.
        QVERIFY(!f.tab->ledSlider()->isVisible());
        QVERIFY(!f.tab->darkModeSwitch()->isVisible());

        // Typing in a trigger field is sent as typed.
        f.tab->timeTriggerField()->selectAll();
        QTest::keyClicks(f.tab->timeTriggerField(), "2x");
        f.tap(f.tab->saveButton());
        QVERIFY(f.waitFor([&] { return f.saved == 1; }));
        // The text 2x goes out unchecked, both modes are sent as a list, and dark mode is sent
        // although its switch is hidden for this hardware type.
        QCOMPARE(f.savedForm(), json(R"({"idCompMode":["Training","AltitudeSwitch"],"idAltitudeTrigger":["100"],
            "idTimeTrigger":["2x"],"idLogMode":["MotorLogging"],"idAtitudeLoggingSetting":[""],
            "idShowFlightOLED":["ShowFlightOLED"],"idDarkMode":["DarkMode"]})"));
    }

    // Over Bluetooth the text is rendered from the logger's reply: lines inside
    // its name set nothing the tab shows, and the save holds the logger's
    // values and the user's change, nothing from the name.
    void lineBreaksInTheNameSetNothing()
    {
        TabFixture f;
        f.ble.hwStatusReply = QJsonObject{{"hw_type", 1}};
        // The name holds each kind of line break followed by a valid setting. If a break reached
        // the rendered text as it is, those lines would be read as keys and bring up the slider or
        // turn on AlwaysOn.
        f.ble.configGetReply = QJsonObject{{"name_in_kesto", "Glider\nLedBrightness: 50\r\nDarkMode: y\rAlwaysOn: y"},
                                           {"alt_trigger", 120}, {"altitude_switch", true}, {"motor_logging", true}};
        f.useBluetooth();
        QVERIFY(f.open());
        // The slider is shown when the text has a brightness line, so a hidden slider proves that
        // the name did not supply one.
        QVERIFY(!f.tab->ledSlider()->isVisible());
        QVERIFY(!f.sw(SettingsSwitch::alwaysOn)->isChecked());
        QCOMPARE(f.tab->altitudeTriggerField()->text(), QStringLiteral("120"));
        // One change by the user, so the save can be seen to combine it with the values the logger
        // reported.
        f.tap(f.sw(SettingsSwitch::motorEnable));
        f.tap(f.tab->saveButton());
        QVERIFY(f.waitFor([&] { return f.saved == 1; }));
        QCOMPARE(f.ble.requests.size(), size_t(1));
        // The exact text is compared, including the order of the keys. The altitude trigger goes
        // out as the number 120. Neither a brightness nor a time trigger is sent, since the logger
        // reported none.
        QCOMPARE(QString::fromStdString(f.ble.requests.back()),
                 QStringLiteral(R"({"cmd":"config_set","training":false,"fai_mode":false,"altitude_switch":true,)"
                                R"("always_on":false,"motor_logging":true,"altitude_logging":false,"motor_enable":true,)"
                                R"("show_flight_oled":true,"dark_mode":false,"alt_trigger":120,"av_orientation":2})"));
    }

    void switchRulesOnScreen()
    {
        TabFixture f;
        // The altitude switch is off in this text, so the trigger fields start out locked, and
        // hardware type 2 gives the dark-mode switch tapped at the end.
        f.serve("\"STD__\"", "2", "Training: y\nAlwaysOn: y\n");
        f.useWifi();
        QVERIFY(f.open());
        // The standard firmware's triggers follow the altitude switch.
        QVERIFY(!f.tab->altitudeTriggerField()->isEnabled());
        QVERIFY(!f.tab->timeTriggerField()->isEnabled());
        // One tap has two effects to check: training goes off because the modes exclude each
        // other, and the triggers are unlocked without a new load.
        f.tap(f.sw(SettingsSwitch::altitudeSwitch));
        QVERIFY(f.sw(SettingsSwitch::altitudeSwitch)->isChecked());
        QVERIFY(!f.sw(SettingsSwitch::training)->isChecked());
        QVERIFY(f.tab->altitudeTriggerField()->isEnabled());
        QVERIFY(f.tab->timeTriggerField()->isEnabled());

        // The logging switch that is on stays on when tapped.
        f.tap(f.sw(SettingsSwitch::alwaysOn));
        QVERIFY(f.sw(SettingsSwitch::alwaysOn)->isChecked());
        QVERIFY(f.tab->settings().alwaysOn);
        // The setting belongs to altitude logging and stays locked until that switch is turned on
        // below.
        QVERIFY(!f.tab->altitudeLoggingSettingField()->isEnabled());
        f.tap(f.sw(SettingsSwitch::altitudeLogging));
        QVERIFY(!f.sw(SettingsSwitch::alwaysOn)->isChecked());
        QVERIFY(f.sw(SettingsSwitch::altitudeLogging)->isChecked());
        QVERIFY(f.tab->altitudeLoggingSettingField()->isEnabled());

        // The orientation label follows its switch; dark mode sets its own value.
        auto *orientation = f.tab->findChild<QWidget *>(QStringLiteral("idAVOrientationFlatRow"));
        QCOMPARE(orientation->findChild<PlainLabel *>()->text(), QStringLiteral("Vertical"));
        f.tap(f.sw(SettingsSwitch::orientationFlat));
        QCOMPARE(orientation->findChild<PlainLabel *>()->text(), QStringLiteral("Flat"));
        // Dark mode has its own switch outside the group rules, so its effect is read from the
        // settings directly.
        f.tap(f.tab->darkModeSwitch());
        QVERIFY(f.tab->settings().darkMode);
    }

    void ledSliderSteps()
    {
        TabFixture f;
        // A value between two steps is the starting point, because there a plain plus or minus ten
        // would give 95 or 75.
        f.serve("\"STD__\"", "1", "LedBrightness: 85\n");
        f.useWifi();
        QVERIFY(f.open());
        StepSlider *slider = f.tab->ledSlider();
        auto *value = f.visible<PlainLabel>(QStringLiteral("ledBrightnessValue"));
        // From between two steps the keys go to the next step.
        slider->setFocus();
        // From 85 the right key goes up to the next step, 90. From there the left key moves a
        // whole step down to 80.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(value->text(), QStringLiteral("90%"));
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(value->text(), QStringLiteral("80%"));
        // A press lands on the nearest step and shows the value above the thumb.
        const QPoint at = slider->thumbCenter(50) + QPoint(3, 0);
        // Press and release are sent separately because the value indicator is shown just while
        // the button is held down.
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QVERIFY(slider->isValueIndicatorShown());
        QCOMPARE(slider->valueLabel(), QStringLiteral("50%"));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        QVERIFY(!slider->isValueIndicatorShown());
        QCOMPARE(value->text(), QStringLiteral("50%"));
        QCOMPARE(f.tab->settings().ledBrightness, 50);
        f.tap(f.tab->saveButton());
        QVERIFY(f.waitFor([&] { return f.saved == 1; }));
        // The number chosen with the mouse reaches the form; the query-string parser returns it as
        // a list with one text.
        QCOMPARE(f.savedForm().value("idLedBrightness"), QJsonValue(QJsonArray{"50"}));
    }

    void saveFailureKeepsValues()
    {
        TabFixture f;
        f.serve("\"STD__\"", "1", "AlwaysOn: y\n");
        // Registered after serve so that it takes the place of the successful reply.
        f.http.on(QStringLiteral("saveKestoConfig"), FakeLoggerHttp::text("busy", 500));
        f.useWifi();
        QVERIFY(f.open());
        f.tap(f.sw(SettingsSwitch::motorEnable));
        f.tap(f.tab->saveButton());
        // A failed save does not call the host, so the message is what marks the end of the
        // attempt.
        QVERIFY(f.waitFor([&] { return !f.snack().isEmpty(); }));
        // The start of the message is compared, leaving the detail after the colon open, and the
        // whole message is printed on a mismatch.
        QVERIFY2(f.snack().startsWith(QStringLiteral("Error: Exception: Failed to save configuration: ")),
                 qPrintable(f.snack()));
        QCOMPARE(f.saved, 0);
        // The user's change stays on screen and the button is usable again, so the save can be
        // repeated without entering anything anew.
        QVERIFY(f.sw(SettingsSwitch::motorEnable)->isChecked());
        QVERIFY(f.tab->saveButton()->isEnabled());
    }

    void failedLoadCannotOverwrite_data()
    {
        // Each row breaks the load at another point: no connection, a reply of the wrong type, or
        // a missing configuration. The behaviour afterwards has to be the same.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("fwType");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("configMissing");
        // The replies are in place, but no connection is made, so the load fails before it can ask
        // for them.
        QTest::newRow("no logger") << "Error: DeviceDisconnectedException: no WiFi IP and no BLE link"
                                   << QByteArray("\"STD__\"") << false << false;
        // The 7 has no quotes and is a JSON number, which the reading of the firmware type
        // refuses.
        QTest::newRow("type not text") << "Error: FormatException: FwType is not text" << QByteArray("7") << true
                                       << false;
        QTest::newRow("no configuration") << "Error: Exception: Network error getting configuration: "
                                          << QByteArray("\"STD__\"") << true << true;
    }
    void failedLoadCannotOverwrite()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, fwType);
        QFETCH(bool, connected);
        QFETCH(bool, configMissing);
        TabFixture f;
        f.serve(fwType, "1", "Training: y\n");
        // A 404 in place of the configuration, set after serve so that it is the reply in force.
        if (configMissing)
            f.http.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("gone", 404));
        if (connected)
            f.useWifi();
        LogCapture log;
        // This holds for a failed load as well, because it waits just for the loading to end.
        QVERIFY(f.open());
        QVERIFY(f.tab->loadFailure());
        QVERIFY(!f.tab->saveButton()->isEnabled());
        auto *text = f.visible<PlainLabel>(QStringLiteral("failureText"));
        QVERIFY(text);
        QVERIFY2(text->text().startsWith(failure), qPrintable(text->text()));
        // A failure may contain text from a device or the network. As plain text it is shown
        // literally and not read as markup.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // The form stays hidden, since its controls would show defaults that do not come from the
        // logger.
        QVERIFY(!f.visible(QStringLiteral("settingsForm")));
        QCOMPARE(log.startingWith(QStringLiteral("Error loading config: ")).size(), 1);
        // The button is disabled, but the tap is made anyway and the events are run, so a request
        // that slipped through would have been recorded.
        f.tap(f.tab->saveButton());
        QCoreApplication::processEvents();
        QVERIFY(!f.saveSent());

        // Opening the tab again loads again.
        f.close();
        // Restores the good replies, including the configuration that one row had replaced, and
        // connects for the row that started without a connection.
        f.serve("\"STD__\"", "1", "Training: y\n");
        f.useWifi();
        QVERIFY(f.open());
        QVERIFY(!f.tab->loadFailure());
        QVERIFY(f.sw(SettingsSwitch::training)->isChecked());
        QVERIFY(f.tab->saveButton()->isEnabled());
    }

    void anotherLoggerMidLoad()
    {
        TabFixture f;
        f.serve("\"STD__\"", "1", "Training: y\n");
        f.http.on(QStringLiteral("AltrovaConfig"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("Training: y\n");
            // The reply is held back until release is called, which keeps the load open for as
            // long as the test needs.
            reply.hold = true;
            return reply;
        });
        f.useWifi();
        // The tab is shown directly, because the open helper would wait for a load that cannot end
        // before the reply is released.
        f.tab = f.show<AltrovaSettingsTab>(
            [&f](QWidget *w) { return new AltrovaSettingsTab(f.shell.registry, [&f] { ++f.saved; }, w); });
        // The request has to be out before the session changes; otherwise the whole load would
        // belong to the new session and succeed.
        QVERIFY(f.waitFor([&] { return f.paths().contains(QStringLiteral("GET /AltrovaConfig")); }));
        // Another logger is connected while the first one's text is on its way.
        f.api().startSession();
        f.http.release();
        QVERIFY(f.waitFor([&] { return !f.tab->isLoading(); }));
        QCOMPARE(f.tab->loadFailure().value_or(QString()), QStringLiteral("Bad state: The connected logger changed"));
        // Settings of one logger must not be saved to another, so the save is blocked here just as
        // after other failed loads.
        QVERIFY(!f.tab->saveButton()->isEnabled());
    }

    void anotherLoggerBeforeSave()
    {
        TabFixture f;
        f.serve("\"STD__\"", "1", "Training: y\n");
        f.useWifi();
        QVERIFY(f.open());
        // The values on screen were read from the logger before this one.
        f.api().startSession();
        f.tap(f.tab->saveButton());
        // The message is read straight after the tap, without waiting, so the session is compared
        // before any request is made.
        QCOMPARE(f.snack(), QStringLiteral("Error: Bad state: The connected logger changed"));
        QCoreApplication::processEvents();
        QVERIFY(!f.saveSent());
        QCOMPARE(f.saved, 0);
    }

    void tabLeftWhileSaving()
    {
        TabFixture f;
        f.serve("\"STD__\"", "1", "Training: y\n");
        f.http.on(QStringLiteral("saveKestoConfig"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("OK");
            // Holding the reply keeps the save unfinished while the tab is deleted.
            reply.hold = true;
            return reply;
        });
        f.useWifi();
        QVERIFY(f.open());
        f.tap(f.tab->saveButton());
        // The request must have left before the tab is closed, or the test would not cover a reply
        // that arrives for a deleted tab.
        QVERIFY(f.waitFor([&] { return f.saveSent(); }));
        f.close();
        f.http.release();
        // Gives the released reply time to arrive. Without the pause both checks below would pass
        // simply because nothing had happened yet.
        QTest::qWait(50);
        // The save went out; nothing is shown and the host is not called for a tab that is gone.
        QCOMPARE(f.saved, 0);
        QCOMPARE(f.snack(), QString());
    }

    void prefetchPausedWhileOpen()
    {
        TabFixture f;
        // Holding transfers keeps the first prefetch under way, so that one is running and two are
        // waiting when the tab opens.
        f.ble.holdTransfers = true;
        f.ble.hwStatusReply = QJsonObject{{"hw_type", 2}};
        f.ble.configGetReply = QJsonObject{{"training", true}};
        f.useBluetooth();
        f.api().prefetchFlights({"3", "4", "5"});
        // Waits until the first transfer has really begun; opening the tab earlier could drop that
        // one too.
        QVERIFY(f.waitFor([&] { return f.ble.heldTransfers() == 1; }));

        QVERIFY(f.open());
        QVERIFY(f.tab->darkModeSwitch()->isVisible());
        // The queued prefetches are gone; the one under way ends.
        f.ble.release();
        // Moves the fixture's clock on by four seconds in steps of 400 ms and runs the events
        // after each, so a prefetch that waits for a timer would get its chance to start.
        for (int i = 0; i < 10; ++i) {
            f.clock.advance(std::chrono::milliseconds(400));
            QCoreApplication::processEvents();
        }
        // The filter matches any command containing flight, so it would also catch flights 4 and 5
        // if their transfers had been queued again.
        QCOMPARE(f.ble.commands.filter(QStringLiteral("flight")), QStringList{"flight_telemetry 3"});
        QVERIFY(!f.ble.commands.contains(QStringLiteral("flights_list")));

        // Leaving the tab starts the list and last-flight prefetch again.
        f.close();
        // Transfers have to run freely again before the wait, so that the restarted prefetch is
        // not held like the first one.
        f.ble.holdTransfers = false;
        QVERIFY(f.waitFor([&] {
            // The clock is advanced inside the condition, so each poll brings the delayed restart
            // nearer.
            f.clock.advance(std::chrono::milliseconds(100));
            return f.ble.commands.contains(QStringLiteral("flights_list"));
        }));
    }

    void screenshots_data()
    {
        // The row names become the file names of the images, so they have to be unique and usable
        // as such. The last row's bare 7 gives the failure view.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("fwType");
        QTest::addColumn<int>("width");
        QTest::newRow("settings-tab-std-light") << false << QByteArray("\"STD__\"") << 900;
        QTest::newRow("settings-tab-f3k-dark") << true << QByteArray("\"F3K_6\"") << 900;
        QTest::newRow("settings-tab-f5k-light-narrow") << false << QByteArray("\"F5K_\"") << 460;
        QTest::newRow("settings-tab-k4k6-dark-narrow") << true << QByteArray("\"K4-K6\"") << 460;
        QTest::newRow("settings-tab-failed-dark") << true << QByteArray("7") << 900;
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, fwType);
        QFETCH(int, width);
        TabFixture f;
        // The theme is set before the tab is built, so the first painting already uses it.
        f.setTheme(dark);
        // Hardware type 2 and a brightness line bring up the optional dark-mode switch and slider,
        // so the images show them wherever the load succeeds.
        f.serve(fwType, "2", "Training: y\nAltitudeSwitch: y\nAltitudeTrigger: 100\nTimeTrigger: 20\nAlwaysOn: y\n"
                             "LedBrightness: 80\nAVOrientation: flat\nDarkMode: y\n");
        f.useWifi();
        QVERIFY(f.open(QSize(width, 1150)));
        // A short pause lets layout and painting settle before the window is grabbed.
        QTest::qWait(50);
        const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
        // Creates missing parent directories too; saving an image does not create them and would
        // fail.
        QDir().mkpath(dir);
        // The check covers the writing of the file. The picture itself is not compared with
        // anything, so a changed look does not fail the test.
        QVERIFY(f.window->grab().save(dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + ".png"));
    }
};

// Widgets need an application object, so this main creates one, unlike a test that runs without a
// window.
QTEST_MAIN(AltrovaSettingsTabTest)
#include "tst_altrova_settings_tab.moc"
